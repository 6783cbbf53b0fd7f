// Search and sort over a library of 50,000 books, as every keystroke and sort change
// does it. Goals: under 16 ms to filter with a three-word query, under 120 ms for a
// full sort. Run with `npx vitest bench --run`; the figures are read, never asserted.

import { bench, describe } from 'vitest';
import { filterBooks } from '../src/library/filterBooks';
import { sortKeys } from '../src/library/types';
import { generatedLibrary } from './generatedLibrary';

const library = generatedLibrary(50_000);

describe('filterBooks over 50,000 books', () => {
  bench('three-word query, recent sort', () => {
    filterBooks(library, { kind: 'all' }, 'night le guin', 'recent');
  });
  bench('three-word query matching nothing', () => {
    filterBooks(library, { kind: 'all' }, 'zzz yyy xxx', 'recent');
  });
});

describe('full sort of 50,000 books', () => {
  for (const sort of sortKeys) {
    bench(`sort ${sort}`, () => {
      filterBooks(library, { kind: 'all' }, '', sort);
    });
  }
});
