import { describe, expect, it } from 'vitest';
import { filterBooks } from './filterBooks';
import { narrows, ShownList } from './shownList';
import { book, ids } from './testBooks';
import type { LibraryView, ShelfBook, SortKey } from './types';

// A library with ties everywhere: few titles, authors, series and ratings, so that every
// sort reaches its later keys and the id.
const words = ['Silent', 'River', 'silence', 'Garden', 'Éclair', 'eclair', 'Dune', 'dune messiah'];
function library(size: number): ShelfBook[] {
  return Array.from({ length: size }, (_, i) =>
    book({
      id: (i * 37) % size || size,
      title: `${words[i % words.length]} ${words[(i * 3) % words.length]}`,
      authors: i % 5 === 0 ? [] : [`${words[(i * 7) % words.length]} Author`],
      series: i % 4 === 0 ? null : words[(i * 5) % 3],
      index: i % 6 === 0 ? null : i % 7,
      tags: i % 3 === 0 ? ['Fantasy'] : ['sf', 'Garden'],
      starred: i % 2 === 0,
      status: i % 3 === 0 ? 'reading' : 'none',
      rating: i % 4 === 1 ? null : i % 6,
      added: `2024-01-0${1 + (i % 5)} 00:00:00`,
    }),
  );
}

const collections = [{ id: 7, name: 'Weekend', book_ids: [3, 1, 99, 40, 41] }];

// One change after another, as a user makes them: each step's list must be the list
// filterBooks works out from scratch.
type Step = { view?: LibraryView; query?: string; sort?: SortKey; edit?: boolean };
const steps: [string, Step][] = [
  ['all books by title', {}],
  ['typing a word', { query: 's' }],
  ['typing on', { query: 'si' }],
  ['typing on', { query: 'sile' }],
  ['a longer word narrows', { query: 'silent' }],
  ['deleting a letter widens', { query: 'silen' }],
  ['a second word', { query: 'silen river' }],
  ['the words swapped', { query: 'river silen' }],
  ['two words joined', { query: 'riversilen' }],
  ['another word altogether', { query: 'garden' }],
  ['a sort change keeps the query', { sort: 'author' }],
  ['sorted by rating', { sort: 'rating' }],
  ['sorted by series', { sort: 'series' }],
  ['sorted by recent', { sort: 'recent' }],
  ['cleared', { query: '' }],
  ['a tag view', { view: { kind: 'tag', name: 'FANTASY' } }],
  ['typing in the tag view', { query: 'dune' }],
  ['typing on in the tag view', { query: 'dune m' }],
  ['a book changed', { edit: true }],
  ['a series view', { view: { kind: 'series', name: 'river' }, query: '', sort: 'series' }],
  ['a collection', { view: { kind: 'collection', id: 7 }, sort: 'title' }],
  ['starred, typing', { view: { kind: 'starred' }, query: 'éc' }],
  ['back to all, accents matter', { view: { kind: 'all' }, query: 'ecl' }],
];

describe('the shown list', () => {
  it('matches filterBooks after every change', () => {
    let books = library(400);
    const shown = new ShownList<ShelfBook>();
    let state = { view: { kind: 'all' } as LibraryView, query: '', sort: 'title' as SortKey };
    for (const [what, step] of steps) {
      state = { ...state, ...step };
      if (step.edit) {
        // A new list with one record replaced, as the store does on an edit.
        books = books.map((b) =>
          b.id === 9 ? { ...b, metadata: { ...b.metadata, title: 'Dune Messiah', tags: ['fantasy'] } } : b,
        );
      }
      const got = shown.books(books, state.view, state.query, state.sort, collections);
      expect(ids(got), what).toEqual(ids(filterBooks(books, state.view, state.query, state.sort, collections)));
    }
  });

  it('sorts the library once per key and list of books', () => {
    const books = library(50);
    const shown = new ShownList<ShelfBook>();
    expect(shown.isSorted(books, 'author')).toBe(false);
    const first = shown.sortedLibrary(books, 'author');
    expect(shown.isSorted(books, 'author')).toBe(true);
    expect(shown.sortedLibrary(books, 'author')).toBe(first);
    expect(shown.isSorted(books.slice(), 'author')).toBe(false);
  });
});

describe('narrows', () => {
  const cases: [string[], string[], boolean][] = [
    [[], ['a'], true],
    [['a'], [], false],
    [['sil'], ['silent'], true],
    [['silent'], ['sil'], false],
    [['a', 'b'], ['ab'], true],
    [['ab'], ['a', 'b'], false],
    [['river', 'sil'], ['silent', 'rivers'], true],
  ];
  it.each(cases)('%j then %j: %s', (previous, next, expected) => {
    expect(narrows(previous, next)).toBe(expected);
  });
});
