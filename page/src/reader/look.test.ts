import { describe, expect, it } from 'vitest';
import type { PreferenceStorage } from '../frame/storage';
import { loadLook, lookStorageKey, saveLook, stepLook, type Look } from './look';

function memory(value: string | null): PreferenceStorage & { stored: Map<string, string> } {
  const stored = new Map<string, string>();
  if (value !== null) stored.set(lookStorageKey, value);
  return { stored, get: (key) => stored.get(key) ?? null, set: (key, text) => void stored.set(key, text) };
}

const broken: PreferenceStorage = {
  get: () => {
    throw new Error('storage is off');
  },
  set: () => {
    throw new Error('storage is off');
  },
};

describe('loadLook', () => {
  const cases: [string, PreferenceStorage, boolean, Look][] = [
    ['nothing stored, light system', memory(null), false, { scale: 1.15, font: 'serif', paper: 'paper' }],
    ['nothing stored, dark system', memory(null), true, { scale: 1.15, font: 'serif', paper: 'night' }],
    [
      'a stored paper wins over the system',
      memory('{"paper":"white"}'),
      true,
      { scale: 1.15, font: 'serif', paper: 'white' },
    ],
    [
      'each field judged by itself',
      memory('{"scale":1.2,"font":"sans","paper":"night"}'),
      false,
      { scale: 1.15, font: 'sans', paper: 'night' },
    ],
    [
      'a step is taken exactly',
      memory('{"scale":1.9,"font":"book","paper":"sepia"}'),
      false,
      { scale: 1.9, font: 'book', paper: 'paper' },
    ],
    ['a text given as scale', memory('{"scale":"1.3"}'), false, { scale: 1.15, font: 'serif', paper: 'paper' }],
    ['not JSON', memory('{scale'), false, { scale: 1.15, font: 'serif', paper: 'paper' }],
    ['not an object', memory('[1.3]'), true, { scale: 1.15, font: 'serif', paper: 'night' }],
    ['storage that cannot be read', broken, false, { scale: 1.15, font: 'serif', paper: 'paper' }],
  ];
  it.each(cases)('%s', (_label, storage, dark, expected) => {
    expect(loadLook(storage, dark)).toEqual(expected);
  });
});

describe('saving and stepping', () => {
  it('stores the compact text with its keys in order, and ignores a storage failure', () => {
    const storage = memory(null);
    saveLook({ paper: 'white', font: 'sans', scale: 1.15 } as Look, storage);
    expect(storage.stored.get(lookStorageKey)).toBe('{"scale":1.15,"font":"sans","paper":"white"}');
    expect(() => saveLook({ scale: 1.15, font: 'sans', paper: 'white' }, broken)).not.toThrow();
  });

  it('steps through the eight sizes and stops at both ends', () => {
    const look: Look = { scale: 1.15, font: 'serif', paper: 'paper' };
    expect(stepLook(look, 1).scale).toBe(1.3);
    expect(stepLook(look, -1).scale).toBe(1.05);
    expect(stepLook({ ...look, scale: 1.9 }, 1)).toEqual({ ...look, scale: 1.9 });
    expect(stepLook({ ...look, scale: 0.85 }, -1)).toEqual({ ...look, scale: 0.85 });
  });
});
