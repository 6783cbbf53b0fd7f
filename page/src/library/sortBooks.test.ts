import { describe, expect, it } from 'vitest';
import { compareBooks, sortBooks } from './filterBooks';
import { rankCodeUnits, rankTexts } from './ranks';
import { book } from './testBooks';
import type { SortKey } from './types';

function seeded(seed: number): () => number {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
}

// Few distinct values, so that every rule meets many ties; accents, case, digits and
// punctuation, so that keyed and collator-compared texts mix.
function tiedLibrary(count: number) {
  const random = seeded(9);
  const pick = <T>(list: readonly T[]): T => list[Math.floor(random() * list.length)] as T;
  const titles = [
    'Dune',
    'dune',
    'Éclair',
    'eclair',
    'Book 2',
    'Book 10',
    'Book 02',
    "Ender's Game",
    'Ça',
    'zebra',
    'Zebra!',
    '',
    'a-b',
    'ab',
    'Ωmega',
  ];
  const names = ['Banks', 'banks', 'Le Guin', 'Lem', 'Łem', 'Ölgür'];
  const seriesNames = [null, '', 'Dune', 'DUNE', 'Foundation', 'Ça Saga'];
  const times = ['2024-01-01 10:00:00', '2024-01-01 10:00:01', '2023-05-06 00:00:00'];
  return Array.from({ length: count }, (_, n) =>
    book({
      id: 1 + ((n * 7919) % (count * 3)),
      title: pick(titles),
      authors: Array.from({ length: Math.floor(random() * 3) }, () => pick(names)),
      series: pick(seriesNames),
      index: pick([null, 0, 1, 1.5, 2, 10]),
      rating: pick([null, 1, 4, 4, 5]),
      added: pick(times),
    }),
  );
}

describe('sortBooks agrees with the rules compared one pair at a time', () => {
  const books = tiedLibrary(1500);
  it.each(['recent', 'title', 'author', 'series', 'rating'] as SortKey[])('%s', (sort) => {
    const expected = [...books].sort(compareBooks(sort)).map((b) => b.id);
    expect(sortBooks(books, sort).map((b) => b.id)).toEqual(expected);
  });

  it('one list sorted by every key in turn, the ranks by id and title made once, gives each sort', () => {
    // Both orders of the keys: the shared ranks may be made by a sort that uses the title or by one that does not.
    for (const keys of [
      ['recent', 'title', 'author', 'series', 'rating'],
      ['rating', 'series', 'author', 'title', 'recent'],
    ] as SortKey[][]) {
      const shared = {};
      for (const sort of keys) {
        const expected = [...books].sort(compareBooks(sort)).map((b) => b.id);
        expect(sortBooks(books, sort, shared).map((b) => b.id)).toEqual(expected);
      }
      expect(Object.keys(shared).sort()).toEqual(['ids', 'titles']);
    }
  });

  it('handles no book and one book', () => {
    expect(sortBooks([], 'title')).toEqual([]);
    const one = [book({ id: 3 })];
    expect(sortBooks(one, 'series')).toEqual(one);
  });
});

describe('ranks', () => {
  it('gives texts equal to the collator one rank, keyed or not', () => {
    const ranks = Array.from(rankTexts(['b', 'Éclair', 'eclair', 'B', 'a', 'ECLAIR', 'é']).of);
    expect(ranks).toEqual([1, 3, 3, 1, 0, 3, 2]);
  });

  it('orders plain texts by code units, even with a NUL inside', () => {
    expect(Array.from(rankCodeUnits(['b', 'a', 'B', 'a']).of)).toEqual([2, 1, 0, 1]);
    expect(Array.from(rankCodeUnits(['a\u0000b', 'a', 'a\u0000a']).of)).toEqual([2, 0, 1]);
  });
});
