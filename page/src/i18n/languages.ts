// The five languages of the page and how the starting one is chosen.

export const languageCodes = ['en', 'pl', 'de', 'es', 'pt'] as const;
export type Language = (typeof languageCodes)[number];

/** The languages in the selector's order, each with the name it shows. */
export const languages: readonly { code: Language; name: string }[] = [
  { code: 'en', name: 'English' },
  { code: 'pl', name: 'Polski' },
  { code: 'de', name: 'Deutsch' },
  { code: 'es', name: 'Español' },
  { code: 'pt', name: 'Português' },
];

export const languageStorageKey = 'kesta.language';

export function isLanguage(code: unknown): code is Language {
  return typeof code === 'string' && (languageCodes as readonly string[]).includes(code);
}

/**
 * The language at start: a stored choice of one of the five codes, else the first of
 * the browser's preferred languages whose first two letters name one, else English.
 */
export function chooseLanguage(stored: string | null, preferred: readonly string[]): Language {
  if (isLanguage(stored)) return stored;
  for (const tag of preferred) {
    const code = tag.slice(0, 2).toLowerCase();
    if (isLanguage(code)) return code;
  }
  return 'en';
}
