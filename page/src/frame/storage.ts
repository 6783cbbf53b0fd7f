// The browser storage of the page's preferences. Reading or writing may throw (storage
// switched off, full, or missing); callers decide what a failure means for them.

export interface PreferenceStorage {
  get(key: string): string | null;
  set(key: string, value: string): void;
}

export const browserStorage: PreferenceStorage = {
  get: (key) => localStorage.getItem(key),
  set: (key, value) => localStorage.setItem(key, value),
};

export const layoutStorageKey = 'kesta.library-layout';
