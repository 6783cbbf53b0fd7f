// The library views' one door to the page's translations: every text they show goes
// through these functions. Stand-in until the translation engine lands: English only.

import type { ReadingStatus } from './types';

type Values = Readonly<Record<string, unknown>>;

function fill(text: string, values: Values): string {
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

export function translate(text: string, values: Values = {}): string {
  return fill(text, values);
}

export function plural(text: string, count: number, values: Values = {}): string {
  const forms = text.split('|');
  const form = (count === 1 ? forms[0] : forms[forms.length - 1]) ?? text;
  return fill(form, { n: count.toLocaleString('en'), ...values });
}

export function translateMessage(x: unknown): string {
  return x instanceof Error && x.constructor === Error ? x.message : String(x);
}

export function formatDate(seconds: number): string {
  return new Date(seconds * 1000).toLocaleDateString('en', { dateStyle: 'long' } as Intl.DateTimeFormatOptions);
}

export const readingStatuses: readonly ReadingStatus[] = ['none', 'want_to_read', 'reading', 'finished'];
export const statusLabels: Readonly<Record<ReadingStatus, string>> = {
  none: 'Unread',
  want_to_read: 'Want to read',
  reading: 'Reading',
  finished: 'Finished',
};
