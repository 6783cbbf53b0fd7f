import { describe, expect, it } from 'vitest';
import { compareText, sameText } from './compareText';
import { filterBooks, searchTokens } from './filterBooks';
import { book, ids } from './testBooks';
import type { LibraryView, SortKey } from './types';

const library = [
  book({
    id: 1,
    title: 'The Hobbit',
    authors: ['J. R. R. Tolkien'],
    tags: ['Fantasy'],
    starred: true,
    status: 'finished',
  }),
  book({ id: 2, title: 'Dune', authors: ['Frank Herbert'], series: 'Dune', index: 1, status: 'reading', tags: ['SF'] }),
  book({ id: 3, title: 'Dune Messiah', authors: ['Frank Herbert'], series: 'dune', index: 2, tags: ['sf'] }),
  book({ id: 4, title: 'Éclair', authors: ['tolkien'], status: 'want_to_read' }),
  book({ id: 5, title: 'eclair', authors: [], series: '', tags: ['Fantasy', 'Cooking'] }),
];
const collections = [{ id: 7, name: 'Weekend', book_ids: [3, 1, 99] }];

describe('filterBooks views', () => {
  const cases: [string, LibraryView, number[]][] = [
    ['all', { kind: 'all' }, [1, 2, 3, 4, 5]],
    ['starred', { kind: 'starred' }, [1]],
    ['status reading', { kind: 'status', status: 'reading' }, [2]],
    ['status none', { kind: 'status', status: 'none' }, [3, 5]],
    ['collection keeps only members', { kind: 'collection', id: 7 }, [1, 3]],
    ['collection that no longer exists', { kind: 'collection', id: 8 }, []],
    ['author ignores case', { kind: 'author', name: 'TOLKIEN' }, [4]],
    ['series ignores case', { kind: 'series', name: 'DUNE' }, [2, 3]],
    ['series of empty name matches books without one', { kind: 'series', name: '' }, [1, 4, 5]],
    ['tag ignores case', { kind: 'tag', name: 'fantasy' }, [1, 5]],
    ['tag of another spelling', { kind: 'tag', name: 'SF' }, [2, 3]],
  ];
  it.each(cases)('%s', (_name, view, expected) => {
    expect(ids(filterBooks(library, view, '', 'title', collections)).sort((a, b) => a - b)).toEqual(expected);
  });

  it('leaves the input list alone and answers a new one', () => {
    const copy = [...library];
    const shown = filterBooks(library, { kind: 'all' }, '', 'rating');
    expect(library).toEqual(copy);
    expect(shown).not.toBe(library);
  });

  it('treats omitted collections as none', () => {
    expect(filterBooks(library, { kind: 'collection', id: 7 }, '', 'title')).toEqual([]);
  });
});

describe('filterBooks search tokens', () => {
  const cases: [string, string, number[]][] = [
    ['only spaces shows the whole view', '   \t ', [1, 2, 3, 4, 5]],
    ['author and title words', 'tolkien hobbit', [1]],
    ['words in any order', 'hobbit tolkien', [1]],
    ['upper case query', 'DUNE', [2, 3]],
    ['series and tags are searched', 'cooking', [5]],
    ['every token must match', 'dune messiah herbert', [3]],
    ['a token matching nothing', 'dune zebra', []],
    ['accents are not folded', 'é', [4]],
    ['plain letter misses the accented one', 'eclair', [5]],
    ['substring inside a word', 'obbi', [1]],
    ['tokens do not span fields', 'hobbitj.', []],
  ];
  it.each(cases)('%s', (_name, query, expected) => {
    expect(ids(filterBooks(library, { kind: 'all' }, query, 'title')).sort((a, b) => a - b)).toEqual(expected);
  });

  it('splits at every run of white space', () => {
    expect(searchTokens('  Dune \n\t Messiah  ')).toEqual(['dune', 'messiah']);
    expect(searchTokens('')).toEqual([]);
  });

  it('does not search the description or files', () => {
    const withDescription = {
      ...book({ id: 9, title: 'Plain' }),
      metadata: { ...book({ id: 9, title: 'Plain' }).metadata, description: 'secret' },
    };
    expect(filterBooks([withDescription], { kind: 'all' }, 'secret', 'title')).toEqual([]);
    expect(filterBooks([withDescription], { kind: 'all' }, 'epub', 'title')).toEqual([]);
  });
});

describe('filterBooks sorts', () => {
  const order = (books: ReturnType<typeof book>[], sort: SortKey) => ids(filterBooks(books, { kind: 'all' }, '', sort));

  it('recent: later added first, equal times by the greater id', () => {
    const books = [
      book({ id: 1, added: '2024-05-01 10:00:00' }),
      book({ id: 2, added: '2024-05-03 09:00:00' }),
      book({ id: 3, added: '2024-05-01 10:00:00' }),
      book({ id: 4, added: '2023-12-31 23:59:59' }),
    ];
    expect(order(books, 'recent')).toEqual([2, 3, 1, 4]);
  });

  it('title: numeric digit runs, case and accents equal, ties by id', () => {
    const books = [
      book({ id: 5, title: 'Book 10' }),
      book({ id: 4, title: 'eclair' }),
      book({ id: 3, title: 'Book 2' }),
      book({ id: 2, title: 'Éclair' }),
      book({ id: 1, title: 'apple' }),
    ];
    expect(order(books, 'title')).toEqual([1, 3, 5, 2, 4]);
  });

  it('author: joined authors, a book without authors first, ties by title then id', () => {
    const books = [
      book({ id: 1, title: 'B', authors: ['Le Guin'] }),
      book({ id: 2, title: 'A', authors: ['Banks', 'Zahn'] }),
      book({ id: 3, title: 'C', authors: [] }),
      book({ id: 4, title: 'A', authors: ['le guin'] }),
      book({ id: 5, title: 'A', authors: ['Banks'] }),
      book({ id: 6, title: 'A', authors: ['Le Guin'] }),
    ];
    // "Banks" sorts before "Banks, Zahn"; the two Le Guin books titled A fall to the id.
    expect(order(books, 'author')).toEqual([3, 5, 2, 4, 6, 1]);
  });

  it('series: by name, then position with the missing one last, then books without series by title', () => {
    const books = [
      book({ id: 1, title: 'Zeta', series: null }),
      book({ id: 2, title: 'Dune Unnumbered', series: 'Dune', index: null }),
      book({ id: 3, title: 'Foundation', series: 'Foundation', index: 1 }),
      book({ id: 4, title: 'Dune Messiah', series: 'dune', index: 2 }),
      book({ id: 5, title: 'Alpha', series: '' }),
      book({ id: 6, title: 'Dune', series: 'Dune', index: 1 }),
      book({ id: 7, title: 'Half', series: 'Dune', index: 1.5 }),
      book({ id: 8, title: 'Prelude', series: 'Dune', index: 0 }),
    ];
    expect(order(books, 'series')).toEqual([8, 6, 7, 4, 2, 3, 5, 1]);
  });

  it('series: equal positions fall to the title', () => {
    const books = [
      book({ id: 1, title: 'B', series: 'S', index: 1 }),
      book({ id: 2, title: 'A', series: 's', index: 1 }),
    ];
    expect(order(books, 'series')).toEqual([2, 1]);
  });

  it('rating: rated books before unrated, equal ratings by title then id', () => {
    const books = [
      book({ id: 1, title: 'Unrated', rating: null }),
      book({ id: 2, title: 'Zed', rating: 4 }),
      book({ id: 3, title: 'Ann', rating: 4 }),
      book({ id: 4, title: 'Top', rating: 5 }),
      book({ id: 5, title: 'Low', rating: 1 }),
      book({ id: 6, title: 'Another unrated' }),
    ];
    expect(order(books, 'rating')).toEqual([4, 3, 2, 5, 6, 1]);
  });
});

describe('compareText and sameText', () => {
  it.each([
    ['a', 'A', 0],
    ['é', 'e', 0],
    ['2', '10', -1],
    ['b', 'a', 1],
  ] as const)('compareText(%s, %s) has the sign %d', (a, b, sign) => {
    expect(Math.sign(compareText(a, b))).toBe(sign);
  });

  it.each([
    ['Tolkien', 'TOLKIEN', true],
    ['Straße', 'STRASSE', false],
    ['Ünal', 'ünal', true],
    [' dune', 'dune', false],
    ['é', 'e', false],
  ] as const)('sameText(%s, %s) is %s', (a, b, same) => {
    expect(sameText(a, b)).toBe(same);
  });
});
