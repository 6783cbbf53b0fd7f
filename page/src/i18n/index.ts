// The page's language and its texts. Every text the page shows passes through
// `translate`, `plural` or `translateMessage`. The language is chosen once when the page
// loads; `setLanguage` changes it and stores the choice. Page thread only.

import { formatDateIn, formatMillisDateIn, formatSizeIn, formatTimeIn } from './format';
import { chooseLanguage, isLanguage, languageStorageKey, type Language } from './languages';
import { isWindows } from './platform';
import { translationTable } from './rows';
import { createTranslator, type Values } from './translator';

export { languages, languageCodes, type Language } from './languages';
export { isLinux, isWindows, passwordStoreLabel } from './platform';
export { messageText, type Values } from './translator';

function storedLanguage(): string | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage.getItem(languageStorageKey);
  } catch {
    return null;
  }
}

function preferredLanguages(): readonly string[] {
  if (typeof navigator === 'undefined') return [];
  return navigator.languages ?? (navigator.language ? [navigator.language] : []);
}

let language: Language = chooseLanguage(storedLanguage(), preferredLanguages());

/** The current language code. */
export function currentLanguage(): Language {
  return language;
}

/** Makes the language current and stores it; a storage failure is ignored. */
export function setLanguage(code: Language): void {
  if (!isLanguage(code)) return;
  language = code;
  try {
    localStorage.setItem(languageStorageKey, code);
  } catch {
    // The page still speaks the language for this run.
  }
}

const translator = createTranslator(translationTable, () => language, isWindows);

export const translate = (text: string, values?: Values): string => translator.translate(text, values);
export const plural = (text: string, count: number, values?: Values): string => translator.plural(text, count, values);
export const translateMessage = (message: unknown): string => translator.translateMessage(message);
export const failure = (heading: string, message: unknown): string => translator.failure(heading, message);
export const keyLabel = (text: string): string => translator.keyLabel(text);

export const formatDate = (seconds: number): string => formatDateIn(language, seconds);
export const formatMillisDate = (millis: number): string => formatMillisDateIn(language, millis);
export const formatTime = (seconds: number): string => formatTimeIn(language, seconds);
export const formatSize = (bytes: number): string => formatSizeIn(language, bytes);

/** The four reading statuses in display order, and their labels (rows, for `translate`). */
export const readingStatuses = ['none', 'want_to_read', 'reading', 'finished'] as const;
export const statusLabels: Readonly<Record<(typeof readingStatuses)[number], string>> = {
  none: 'Unread',
  want_to_read: 'Want to read',
  reading: 'Reading',
  finished: 'Finished',
};
