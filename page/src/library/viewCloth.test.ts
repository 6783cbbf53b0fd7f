import { describe, expect, it } from 'vitest';
import { viewCloth, viewKey } from './viewCloth';
import type { LibraryView } from './types';

describe('viewCloth', () => {
  const cases: [LibraryView, string][] = [
    [{ kind: 'all' }, 'green'],
    [{ kind: 'starred' }, 'ochre'],
    [{ kind: 'status', status: 'none' }, 'teal'],
    [{ kind: 'status', status: 'want_to_read' }, 'blue'],
    [{ kind: 'status', status: 'reading' }, 'rust'],
    [{ kind: 'status', status: 'finished' }, 'plum'],
    [{ kind: 'collection', id: 7 }, 'blue'],
    [{ kind: 'collection', id: 12 }, 'green'],
    [{ kind: 'collection', id: 5 }, 'teal'],
    [{ kind: 'tag', name: 'abc' }, 'plum'],
    [{ kind: 'tag', name: 'Fantasy' }, 'rust'],
    [{ kind: 'author', name: 'fantasy' }, 'rust'],
    [{ kind: 'series', name: '' }, 'green'],
  ];
  it.each(cases)('%j is %s', (view, cloth) => {
    expect(viewCloth(view)).toBe(cloth);
  });

  it('hashes code points, not UTF-16 units', () => {
    // U+1F4D6 is one code point: h = 128214 mod 9973 = 8538, and 8538 mod 6 = 0.
    expect(viewCloth({ kind: 'tag', name: '\u{1F4D6}' })).toBe('green');
  });

  it('gives the same colour to any casing of a long name', () => {
    const name = 'The Stormlight Archive — Ünïcode';
    expect(viewCloth({ kind: 'series', name })).toBe(viewCloth({ kind: 'series', name: name.toUpperCase() }));
  });
});

describe('viewKey', () => {
  it.each([
    [{ kind: 'all' }, 'all:'],
    [{ kind: 'collection', id: 3 }, 'collection:3'],
    [{ kind: 'series', name: 'Dune' }, 'series:Dune'],
    [{ kind: 'status', status: 'reading' }, 'status:reading'],
  ] as [LibraryView, string][])('%j has the key %s', (view, key) => {
    expect(viewKey(view)).toBe(key);
  });
});
