// Two small records of the browser storage that several views use: the appearance
// (system, light or dark) and the time of the last backup. Page thread only.

import type { Theme } from '../commands/records';

export type Appearance = 'system' | 'light' | 'dark';

export const appearanceKey = 'kesta.appearance';
export const lastBackupKey = 'kesta.last-backup';

interface Storage {
  get(key: string): string | null;
  set(key: string, value: string): void;
}

const local: Storage = {
  get: (key) => localStorage.getItem(key),
  set: (key, value) => localStorage.setItem(key, value),
};

/** The stored appearance: "light" or "dark" exactly, anything else (or a failure) "system". */
export function readAppearance(storage: Storage = local): Appearance {
  try {
    const stored = storage.get(appearanceKey);
    return stored === 'light' || stored === 'dark' ? stored : 'system';
  } catch {
    return 'system';
  }
}

/** Sets the window theme: none for "system", else the appearance itself. */
export function applyAppearance(
  appearance: Appearance,
  setTheme: (theme: Theme) => Promise<unknown>,
): Promise<unknown> {
  return setTheme(appearance === 'system' ? null : appearance);
}

/** Applies the appearance, then stores it; a failed apply stores nothing. */
export async function chooseAppearance(
  appearance: Appearance,
  setTheme: (theme: Theme) => Promise<unknown>,
  storage: Storage = local,
): Promise<void> {
  await applyAppearance(appearance, setTheme);
  try {
    storage.set(appearanceKey, appearance);
  } catch {
    // The window has the theme for this run; the choice is not remembered.
  }
}

/** Stores now as the time of the last successful backup; a storage failure is ignored. */
export function recordBackup(now: number = Date.now(), storage: Storage = local): void {
  try {
    storage.set(lastBackupKey, String(now));
  } catch {
    // Only the settings page's note about the last backup is affected.
  }
}

/** The time of the last backup in milliseconds, or null when none was made here. */
export function readLastBackup(storage: Storage = local): number | null {
  try {
    const value = Number(storage.get(lastBackupKey));
    return Number.isFinite(value) && value > 0 ? value : null;
  } catch {
    return null;
  }
}
