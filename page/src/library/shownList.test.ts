import { describe, expect, it, vi } from 'vitest';
import { filterBooks, sortBooks } from './filterBooks';
import { narrows, ShownList } from './shownList';
import { book, ids } from './testBooks';
import { sortKeys, type LibraryView, type ShelfBook, type SortKey } from './types';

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

// A new list with one record replaced, as the store does on an edit.
const edited = (books: ShelfBook[]) =>
  books.map((b) => (b.id === 9 ? { ...b, metadata: { ...b.metadata, title: 'Dune Messiah', tags: ['fantasy'] } } : b));

function expectFiltered(
  shown: ShownList<ShelfBook>,
  books: ShelfBook[],
  state: { view: LibraryView; query: string; sort: SortKey },
  what: string,
) {
  const got = shown.books(books, state.view, state.query, state.sort, collections);
  expect(ids(got), what).toEqual(ids(filterBooks(books, state.view, state.query, state.sort, collections)));
}

describe('the shown list', () => {
  it('matches filterBooks after every change', () => {
    let books = library(400);
    const shown = new ShownList<ShelfBook>();
    let state = { view: { kind: 'all' } as LibraryView, query: '', sort: 'title' as SortKey };
    for (const [what, step] of steps) {
      state = { ...state, ...step };
      if (step.edit) books = edited(books);
      expectFiltered(shown, books, state, what);
    }
  });

  it('finds the same books with its search texts made ahead in parts', () => {
    const books = library(400);
    const shown = new ShownList<ShelfBook>();
    expect([0, 150, 300].map((from) => shown.prepareSearch(books, from, 150))).toEqual([150, 300, 400]);
    const all: LibraryView = { kind: 'all' };
    for (const query of ['sil', 'éclair author', 'fantasy dune', 'garden'])
      expect(ids(shown.books(books, all, query, 'title')), query).toEqual(ids(filterBooks(books, all, query, 'title')));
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

describe('the search in the joined texts', () => {
  // Makes the texts ahead in parts, as the store does while the page is idle.
  function prepared(books: ShelfBook[], part: number): ShownList<ShelfBook> {
    const shown = new ShownList<ShelfBook>();
    for (let from = 0; from < books.length;) from = shown.prepareSearch(books, from, part);
    return shown;
  }

  it('matches filterBooks after every change', () => {
    let books = library(400);
    let shown = prepared(books, 130);
    let state = { view: { kind: 'all' } as LibraryView, query: '', sort: 'title' as SortKey };
    for (const [what, step] of steps) {
      state = { ...state, ...step };
      if (step.edit) {
        books = edited(books);
        // The texts joined for the old list must not answer for the new one, before or after it is joined.
        expectFiltered(shown, books, { ...state, query: 'messiah' }, what);
        shown = prepared(books, 130);
      }
      expectFiltered(shown, books, state, what);
    }
  });

  it('takes over the parts of the last list that hold the same books, and finds as filterBooks does', () => {
    const all: LibraryView = { kind: 'all' };
    let books = library(400);
    const oldTitle = (books[6] as ShelfBook).metadata.title;
    const shown = prepared(books, 130);
    const retitle = (id: number, title: string) => (b: ShelfBook[]) =>
      b.map((x) => (x.id === id ? { ...x, metadata: { ...x.metadata, title } } : x));
    const changes: [string, (b: ShelfBook[]) => ShelfBook[]][] = [
      ['a book of the first part retitled', retitle(7, 'Messiah Orchard')],
      ['a book of the last part retitled', retitle(390, 'Quiet Messiah')],
      ['a book removed', (b) => b.filter((x) => x.id !== 200)],
    ];
    for (const [what, change] of changes) {
      books = change(books);
      for (let from = 0; from < books.length;) from = shown.prepareSearch(books, from, 130);
      for (const query of ['messiah', 'orchard', 'sil', oldTitle])
        expect(ids(shown.books(books, all, query, 'title')), `${what}: ${query}`).toEqual(
          ids(filterBooks(books, all, query, 'title')),
        );
    }
  });

  // Books whose texts meet at the edges of the joined parts (two books a part).
  const edges = [
    book({ id: 5, title: 'ab', authors: ['xy'] }),
    book({ id: 2, title: 'cd', tags: ['abab'] }),
    book({ id: 8, title: 'dcba' }),
    book({ id: 1, title: 'zz', series: 'ab cd' }),
    book({ id: 3, title: 'Łódź ab' }),
  ];
  const queries: [string, number[]][] = [
    ['ab', [5, 2, 1, 3]],
    ['b', [5, 2, 8, 1, 3]],
    ['bc', []],
    ['xycd', []],
    ['y', [5]],
    ['cd ab', [2, 1]],
    ['ab ab', [5, 2, 1, 3]],
    ['zz cd', [1]],
    ['ab zz dcba', []],
    ['łódź', [3]],
    ['a b c d', [2, 8, 1]],
  ];
  it.each(queries)('%j finds %j', (query, found) => {
    const shown = prepared(edges, 2);
    const got = shown.books(edges, { kind: 'all' }, query, 'recent');
    expect(ids(got)).toEqual(ids(filterBooks(edges, { kind: 'all' }, query, 'recent')));
    expect(new Set(ids(got))).toEqual(new Set(found));
  });

  // A query that narrows the last tests each book the last one found in the book's own
  // text, which is then a piece of the joined one: every piece must hold its book's text
  // whole and nothing of its neighbours'.
  it.each([
    ['x', 'xy', 'xyc'],
    ['c', 'cd', 'cd ab', 'dcba'],
    ['z', 'zz', 'zz cd', 'zz ab cd'],
    ['a', 'ab', 'abab', 'ababc'],
    ['ł', 'łó', 'łódź ab'],
  ])('narrowing %j then %j and on finds as filterBooks does', (...narrowing) => {
    const shown = prepared(edges, 2);
    for (const query of narrowing)
      expect(ids(shown.books(edges, { kind: 'all' }, query, 'recent')), query).toEqual(
        ids(filterBooks(edges, { kind: 'all' }, query, 'recent')),
      );
  });

  it('looks in the joined texts, not in each book, once every text is made', () => {
    // Large enough that 's' finds more books than a narrowing query tests one by one.
    const books = library(3000);
    const all: LibraryView = { kind: 'all' };
    const tests = vi.spyOn(String.prototype, 'includes');
    try {
      new ShownList<ShelfBook>().books(books, all, 'garden', 'title');
      expect(tests.mock.calls.length).toBeGreaterThanOrEqual(books.length);
      const shown = prepared(books, 1000);
      tests.mockClear();
      for (const query of ['s', 'si', 'garden', 'river sil']) shown.books(books, all, query, 'title');
      expect(tests.mock.calls.length).toBeLessThan(20);
    } finally {
      tests.mockRestore();
    }
  });

  it('finds books with ids it cannot count by in their own texts', () => {
    const books = [book({ id: -4, title: 'Silent' }), book({ id: 2 ** 40, title: 'silence' }), ...library(20)];
    const shown = prepared(books, 7);
    for (const query of ['sil', 'silent', 'garden'])
      expect(ids(shown.books(books, { kind: 'all' }, query, 'title')), query).toEqual(
        ids(filterBooks(books, { kind: 'all' }, query, 'title')),
      );
  });
});

describe('orders carried over to a changed list', () => {
  const base = library(400);
  const change = (id: number, edit: (b: ShelfBook) => ShelfBook) => (list: ShelfBook[]) =>
    list.map((b) => (b.id === id ? edit(b) : b));
  const edits: [string, (list: ShelfBook[]) => ShelfBook[], boolean][] = [
    ['a title changed', change(9, (b) => ({ ...b, metadata: { ...b.metadata, title: 'Aardvark' } })), true],
    [
      'a title equal to others but for case',
      change(10, (b) => ({ ...b, metadata: { ...b.metadata, title: 'DUNE dune' } })),
      true,
    ],
    ['starred', change(11, (b) => ({ ...b, starred: !b.starred })), true],
    ['rated highest', change(12, (b) => ({ ...b, rating: 5 })), true],
    ['rating cleared', change(13, (b) => ({ ...b, rating: null })), true],
    [
      'series and position',
      change(14, (b) => ({ ...b, metadata: { ...b.metadata, series: 'River', series_index: 0.5 } })),
      true,
    ],
    ['series removed', change(15, (b) => ({ ...b, metadata: { ...b.metadata, series: null } })), true],
    ['authors changed', change(16, (b) => ({ ...b, metadata: { ...b.metadata, authors: ['Éclair Author'] } })), true],
    ['added last', change(17, (b) => ({ ...b, added_at: '2030-01-01 00:00:00' })), true],
    ['two books removed', (list) => list.filter((b) => b.id !== 20 && b.id !== 21), true],
    ['a book added', (list) => [...list, book({ id: 1000, title: 'Silent Dune', added: '2024-01-03 00:00:00' })], true],
    ['every book changed', (list) => list.map((b) => ({ ...b, starred: !b.starred })), false],
  ];
  it.each(edits)('%s', (_what, edit, carried) => {
    const shown = new ShownList<ShelfBook>();
    for (const key of sortKeys) shown.sortedLibrary(base, key);
    const after = edit(base);
    shown.carry(base, after);
    for (const key of sortKeys) {
      expect(shown.isSorted(after, key), key).toBe(carried);
      expect(ids(shown.sortedLibrary(after, key)), key).toEqual(ids(sortBooks(after, key)));
    }
  });

  it('carries only the orders made, and nothing from a list never sorted', () => {
    const shown = new ShownList<ShelfBook>();
    shown.sortedLibrary(base, 'rating');
    const after = change(9, (b) => ({ ...b, rating: 1 }))(base);
    shown.carry(base, after);
    expect(sortKeys.filter((key) => shown.isSorted(after, key))).toEqual(['rating']);
    const later = change(9, (b) => ({ ...b, rating: 2 }))(base);
    shown.carry(base.slice(), later);
    expect(sortKeys.filter((key) => shown.isSorted(later, key))).toEqual([]);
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
