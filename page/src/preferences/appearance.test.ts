import { describe, expect, it } from 'vitest';
import type { Theme } from '../commands/records';
import { MemoryStorage } from '../frame/testFrame';
import { applyAppearance, chooseAppearance, readAppearance, readLastBackup, recordBackup } from './appearance';

describe('appearance and last backup', () => {
  it('reads light or dark exactly, anything else as system', () => {
    const storage = new MemoryStorage();
    expect(readAppearance(storage)).toBe('system');
    for (const [stored, read] of [
      ['dark', 'dark'],
      ['light', 'light'],
      ['Dark', 'system'],
      ['blue', 'system'],
    ]) {
      storage.values.set('kesta.appearance', stored as string);
      expect(readAppearance(storage)).toBe(read);
    }
    storage.failReads = true;
    expect(readAppearance(storage)).toBe('system');
  });

  it('passes system to the window as no theme, and stores a choice only once applied', async () => {
    const themes: Theme[] = [];
    const setTheme = async (theme: Theme) => {
      themes.push(theme);
      if (theme === 'dark') throw 'the window theme cannot be changed';
    };
    const storage = new MemoryStorage();
    await applyAppearance('system', setTheme);
    await chooseAppearance('light', setTheme, storage);
    await expect(chooseAppearance('dark', setTheme, storage)).rejects.toBe('the window theme cannot be changed');
    expect(themes).toEqual([null, 'light', 'dark']);
    expect(storage.values.get('kesta.appearance')).toBe('light');
  });

  it('keeps the time of the last backup, and reads nothing useful as none', () => {
    const storage = new MemoryStorage();
    expect(readLastBackup(storage)).toBeNull();
    recordBackup(1_700_000_000_000, storage);
    expect(readLastBackup(storage)).toBe(1_700_000_000_000);
    for (const text of ['0', 'soon', '-5']) {
      storage.values.set('kesta.last-backup', text);
      expect(readLastBackup(storage)).toBeNull();
    }
    storage.failWrites = true;
    expect(() => recordBackup(1, storage)).not.toThrow();
  });
});
