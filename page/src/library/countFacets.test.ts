import { describe, expect, it } from 'vitest';
import { applyBulkEdit } from './applyBulkEdit';
import { applyCollectionEdit, withoutBooks } from './collectionEdits';
import { compareText } from './compareText';
import { countFacets, patchFacets } from './countFacets';
import { listChange } from './listChange';
import { book, type BookSpec } from './testBooks';
import type { BulkEdit, Facet, Facets, ShelfBook } from './types';

describe('countFacets', () => {
  it('counts each name once per book, drops empty names and orders by collation', () => {
    const facets = countFacets([
      book({ id: 1, authors: ['Tolkien', ''], series: 'Middle-earth', tags: ['fantasy', 'fantasy', 'Classic'] }),
      book({ id: 2, authors: ['tolkien', 'Banks'], series: '', tags: ['Fantasy'] }),
      book({ id: 3, authors: ['Tolkien'], series: 'middle-earth', tags: [] }),
      book({ id: 4, authors: ['Ägir'], series: null, tags: ['Book 10', 'Book 2'] }),
    ]);
    // Case variants stay separate entries, in the order they first occur.
    expect(facets.authors).toEqual([
      ['Ägir', 1],
      ['Banks', 1],
      ['Tolkien', 2],
      ['tolkien', 1],
    ]);
    expect(facets.series).toEqual([
      ['Middle-earth', 1],
      ['middle-earth', 1],
    ]);
    expect(facets.tags).toEqual([
      ['Book 2', 1],
      ['Book 10', 1],
      ['Classic', 1],
      ['fantasy', 1],
      ['Fantasy', 1],
    ]);
  });

  it('gives three empty lists for no books', () => {
    expect(countFacets([])).toEqual({ authors: [], series: [], tags: [] });
  });

  // The plain count: a set of each book's names, in the order they first occur.
  function plainCount(books: readonly ShelfBook[]): Facets {
    const count = (lists: (readonly string[])[]): Facet[] => {
      const counts = new Map<string, number>();
      for (const names of lists)
        for (const name of new Set(names)) if (name !== '') counts.set(name, (counts.get(name) ?? 0) + 1);
      return [...counts.entries()].sort((a, b) => compareText(a[0], b[0]));
    };
    return {
      authors: count(books.map((b) => b.metadata.authors)),
      series: count(books.map((b) => (b.metadata.series ? [b.metadata.series] : []))),
      tags: count(books.map((b) => b.metadata.tags)),
    };
  }
  const many = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => `${prefix} ${i % 7}`);

  it.each<[string, BookSpec[]]>([
    [
      'repeats and empty names within one book',
      [
        { id: 1, authors: ['A', 'B', 'A', '', 'B', ''], tags: ['x', 'x', 'X'] },
        { id: 2, authors: ['B'], tags: ['', 'x'] },
      ],
    ],
    [
      'case variants first seen on a later book',
      [
        { id: 1, authors: ['le guin'], series: 'earthsea' },
        { id: 2, authors: ['Le Guin', 'le guin'], series: 'Earthsea' },
        { id: 3, authors: ['LE GUIN'], series: 'earthsea' },
      ],
    ],
    [
      'books with long lists of names, repeated',
      [
        { id: 1, tags: many('tag', 40), authors: many('Author', 17) },
        { id: 2, tags: [...many('tag', 16), 'tag 0'], authors: ['Author 3'] },
      ],
    ],
    ['no names at all', [{ id: 1 }, { id: 2, series: '' }]],
  ])('counts as a set of each book’s names does: %s', (_name, specs) => {
    const books = specs.map(book);
    expect(countFacets(books)).toEqual(plainCount(books));
  });
});

describe('applyBulkEdit', () => {
  const plain = book({ id: 1, tags: ['Fiction', 'Old'], status: 'none', starred: false });

  it.each<[string, BulkEdit, string[]]>([
    [
      'adds tags once, ignoring case, in order',
      { add_tags: ['Fiction', 'fiction', 'New', 'NEW'] },
      ['Fiction', 'Old', 'New'],
    ],
    ['removes tags ignoring case', { remove_tags: ['FICTION'] }, ['Old']],
    [
      'removes before adding, so a tag can be re-cased',
      { remove_tags: ['fiction'], add_tags: ['FICTION'] },
      ['Old', 'FICTION'],
    ],
    ['leaves tags alone without tag keys', { starred: true }, ['Fiction', 'Old']],
  ])('%s', (_name, edit, tags) => {
    expect(applyBulkEdit(plain, edit).metadata.tags).toEqual(tags);
  });

  it('adds Fiction then removes it through its upper-case spelling', () => {
    const bare = book({ id: 2, tags: [] });
    const added = applyBulkEdit(bare, { add_tags: ['Fiction', 'fiction'] });
    expect(added.metadata.tags).toEqual(['Fiction']);
    expect(applyBulkEdit(added, { remove_tags: ['FICTION'] }).metadata.tags).toEqual([]);
  });

  it('takes star and status from the edit only when it has them', () => {
    expect(applyBulkEdit(plain, { starred: true })).toMatchObject({ starred: true, status: 'none' });
    expect(applyBulkEdit(plain, { status: 'reading' })).toMatchObject({ starred: false, status: 'reading' });
    expect(applyBulkEdit({ ...plain, starred: true }, { starred: false }).starred).toBe(false);
  });

  it('returns a new record and leaves the old one and collections alone', () => {
    const edited = applyBulkEdit(plain, { add_tags: ['X'], add_to_collection: 3 });
    expect(edited).not.toBe(plain);
    expect(plain.metadata.tags).toEqual(['Fiction', 'Old']);
    expect(edited.files).toBe(plain.files);
    expect(edited.metadata.title).toBe(plain.metadata.title);
  });
});

describe('collection edits', () => {
  const collections = [
    { id: 1, name: 'A', book_ids: [1, 2] },
    { id: 2, name: 'B', book_ids: [3] },
  ];

  it('adds without repeats, takes out, and leaves other collections as they were', () => {
    const added = applyCollectionEdit(collections, [2, 3, 3, 4], { add_to_collection: 1 });
    expect(added[0]?.book_ids).toEqual([1, 2, 3, 4]);
    expect(added[1]).toBe(collections[1]);
    const taken = applyCollectionEdit(collections, [2, 9], { remove_from_collection: 1 });
    expect(taken[0]?.book_ids).toEqual([1]);
    expect(applyCollectionEdit(collections, [1], { starred: true })).toEqual(collections);
  });

  it('drops removed books from every collection', () => {
    const left = withoutBooks(collections, [2, 3]);
    expect(left.map((c) => c.book_ids)).toEqual([[1], []]);
    expect(withoutBooks(collections, [7])[0]).toBe(collections[0]);
  });
});

describe('patchFacets', () => {
  // The library the counts start from: shared authors and tags, a series of three, and
  // names that collate equal ("Tolkien", "tolkien") but stand apart.
  const library = (): ShelfBook[] => [
    book({ id: 1, authors: ['Ann Leaf'], series: 'Dune', tags: ['sf', 'classic'] }),
    book({ id: 2, authors: ['Tolkien'], series: 'Middle-earth', tags: ['fantasy'] }),
    book({ id: 3, authors: ['Ann Leaf', 'Bo Hill'], series: 'Dune', tags: ['sf'] }),
    book({ id: 4, authors: ['tolkien'], tags: ['Fantasy', 'fantasy'] }),
    book({ id: 5, authors: ['Cy Moss'], series: 'Dune', tags: [] }),
    book({ id: 6, authors: ['Bo Hill'], tags: ['classic'] }),
  ];
  const edit = (books: ShelfBook[], id: number, spec: Partial<BookSpec>) =>
    books.map((b) => (b.id === id ? book({ ...specOf(b), ...spec }) : b));
  const specOf = (b: ShelfBook): BookSpec => ({
    id: b.id,
    title: b.metadata.title,
    authors: [...b.metadata.authors],
    series: b.metadata.series,
    tags: [...b.metadata.tags],
  });

  // Each row: a change of the library, and whether the counts can be carried over it
  // ('carried'), stay the very same object ('same'), or must be counted afresh ('recount').
  // Carried or not, what the page shows must equal a fresh count of the new list.
  type Row = [what: string, change: (books: ShelfBook[]) => ShelfBook[], outcome: 'same' | 'carried' | 'recount'];
  const rows: Row[] = [
    ['a retitled book', (b) => edit(b, 3, { title: 'Retitled elsewhere' }), 'same'],
    ['an author renamed to a new name', (b) => edit(b, 5, { authors: ['Abe Zed'] }), 'carried'],
    [
      'the last book of an author and a series changed',
      (b) => edit(b, 5, { authors: ['Bo Hill'], series: null }),
      'carried',
    ],
    ['a tag added twice to one book', (b) => edit(b, 6, { tags: ['classic', 'new', 'new'] }), 'carried'],
    ['a book removed', (b) => b.filter((x) => x.id !== 1), 'carried'],
    [
      'a book added with new names',
      (b) => [...b, book({ id: 7, authors: ['Zoe Ash'], series: 'Axe', tags: ['z'] })],
      'carried',
    ],
    ['a new name that collates equal to one held', (b) => edit(b, 5, { authors: ['cy moss', 'Cy Moss'] }), 'recount'],
    ['a book whose name has a twin changed', (b) => edit(b, 2, { authors: ['Ann Leaf'] }), 'recount'],
    ['an empty series and empty names', (b) => edit(b, 1, { series: '', authors: ['', 'Ann Leaf'] }), 'carried'],
  ];

  it.each(rows)('%s', (_what, change, outcome) => {
    const before = library();
    const after = change(before);
    const found = listChange(before, after);
    expect(found).not.toBeNull();
    const counted = countFacets(before);
    const patched = patchFacets(counted, found?.gone ?? [], found?.added ?? []);
    if (outcome === 'recount') {
      expect(patched).toBeNull();
      return;
    }
    expect(patched).toEqual(countFacets(after));
    if (outcome === 'same') expect(patched).toBe(counted);
    else expect(patched).not.toBe(counted);
    // A kind whose counts stay keeps its list: the lists drawn from it are not made again.
    for (const kind of ['authors', 'series', 'tags'] as const)
      if (JSON.stringify(counted[kind]) === JSON.stringify(patched?.[kind]))
        expect(patched?.[kind]).toBe(counted[kind]);
  });
});
