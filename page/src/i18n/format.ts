// Dates, times and sizes in the page's language.
import type { Language } from './languages';

/** A date (seconds since 1970) in the long date style of the language. */
export function formatDateIn(language: Language, seconds: number): string {
  return formatMillisDateIn(language, seconds * 1000);
}

/** A date held in milliseconds since 1970 (the last backup), in the long style. */
export function formatMillisDateIn(language: Language, millis: number): string {
  return new Intl.DateTimeFormat(language, { dateStyle: 'long' }).format(new Date(millis));
}

/** A time of day (seconds since 1970) in the short time style: sync times. */
export function formatTimeIn(language: Language, seconds: number): string {
  return new Intl.DateTimeFormat(language, { timeStyle: 'short' }).format(new Date(seconds * 1000));
}

const KB = 1024;
const MB = 1024 * 1024;
const GB = 1024 * 1024 * 1024;

/** A size in bytes as KB (whole, at least 1), MB (one decimal) or GB (up to one decimal). */
export function formatSizeIn(language: Language, bytes: number): string {
  if (bytes >= GB) {
    return `${new Intl.NumberFormat(language, { maximumFractionDigits: 1 }).format(bytes / GB)} GB`;
  }
  if (bytes < MB) return `${Math.max(1, Math.round(bytes / KB))} KB`;
  const megabytes = new Intl.NumberFormat(language, { minimumFractionDigits: 1, maximumFractionDigits: 1 });
  return `${megabytes.format(bytes / MB)} MB`;
}
