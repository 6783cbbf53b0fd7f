import { describe, expect, it } from 'vitest';
import { filterBooks } from './filterBooks';
import { patchBooks } from './patchBooks';
import { ShownList } from './shownList';
import { book, ids } from './testBooks';
import { sortKeys, type LibraryView, type ShelfBook } from './types';

// A book as the program lists it: with its uuid.
type Held = ShelfBook & { uuid: string };
const held = (b: ShelfBook): Held => b as Held;

// The library as the program lists it: ascending id, with ties in every sort.
const words = ['Silent', 'River', 'Garden', 'Dune', 'Harbour', 'Orchard'];
function library(size: number): Held[] {
  return Array.from({ length: size }, (_, i) =>
    held(
      book({
        id: i + 1,
        title: `${words[i % words.length]} ${words[(i * 5) % words.length]}`,
        authors: i % 4 === 0 ? [] : [`${words[(i * 7) % words.length]} Author`],
        series: i % 3 === 0 ? null : words[i % 2],
        index: i % 5,
        starred: i % 2 === 0,
        rating: i % 6 === 0 ? null : i % 5,
        added: `2024-01-0${1 + (i % 5)} 00:00:00`,
      }),
    ),
  );
}

const renamed = (b: Held, title: string): Held => ({ ...b, metadata: { ...b.metadata, title } });
const newBook = (id: number, title: string) =>
  held(book({ id, title, authors: ['Ann Leaf'], starred: true, rating: 5 }));

// Each row: what another device did, as the whole list the program now answers, and the
// uuids its pass named. Patching the held list with the named books' records must give
// that list, and the shown books of every view, query and sort must be the ones worked out
// from it afresh.
type Case = [what: string, size: number, change: (books: Held[]) => Held[], named: (books: Held[]) => string[]];
const uuidsOf = (...list: number[]) => list.map((id) => `uuid-${id}`);
const cases: Case[] = [
  [
    'a changed record is updated in place',
    40,
    (b) => b.map((x) => (x.id === 7 ? renamed(x, 'Aardvark') : x)),
    () => uuidsOf(7),
  ],
  ['a new book is inserted in id order', 40, (b) => [...b, newBook(41, 'Middle Book')], () => uuidsOf(41)],
  ['a removed book is dropped', 40, (b) => b.filter((x) => x.id !== 12), () => uuidsOf(12)],
  [
    'a book that leaves the view and the search by its change',
    40,
    (b) => b.map((x) => (x.id === 3 ? { ...renamed(x, 'Zebra'), starred: false } : x)),
    () => uuidsOf(3),
  ],
  ['a named book that did not change', 40, (b) => b, () => uuidsOf(5, 6)],
  ['a named uuid that no list holds', 40, (b) => b, () => ['uuid-nowhere']],
  [
    'a book made anew under its uuid, with a new id',
    40,
    (b) => [...b.filter((x) => x.id !== 9), { ...newBook(50, 'Again'), uuid: 'uuid-9' }],
    () => uuidsOf(9),
  ],
  [
    'one removed, one added and one changed in a long library',
    400,
    (b) => [
      ...b.filter((x) => x.id !== 5).map((x) => (x.id === 300 ? renamed(x, 'Silent Sea') : x)),
      newBook(401, 'Garden Gate'),
    ],
    () => uuidsOf(5, 300, 401),
  ],
  [
    'seventy retitled in a longer library (carried by merging, not one by one)',
    5000,
    (b) => b.map((x) => (x.id % 70 === 3 ? renamed(x, `Orchard ${x.id}`) : x)),
    (b) => b.filter((x) => x.id % 70 === 3).map((x) => x.uuid),
  ],
  [
    'seventy removed and seventy added in a longer library',
    5000,
    (b) => [
      ...b.filter((x) => x.id % 70 !== 5),
      ...Array.from({ length: 70 }, (_, k) => newBook(5001 + k, `Harbour ${k}`)),
    ],
    (b) => [
      ...b.filter((x) => x.id % 70 === 5).map((x) => x.uuid),
      ...Array.from({ length: 70 }, (_, k) => `uuid-${5001 + k}`),
    ],
  ],
];

const views: LibraryView[] = [{ kind: 'all' }, { kind: 'starred' }];
const queries = ['', 'silent', 'garden river'];

describe('patchBooks', () => {
  it.each(cases)('%s', (_what, size, change, named) => {
    const before = library(size);
    const after = change(before.map((b) => structuredClone(b)));
    const uuids = named(before);
    const records = after.filter((b) => uuids.includes(b.uuid)).map((b) => structuredClone(b));

    const patched = patchBooks(before, uuids, records);
    expect(patched).toEqual(after);
    // Records the pass left as they were keep their objects: what was worked out for them stays.
    const heldBefore = new Map(before.map((b) => [b.uuid, b]));
    for (const b of patched) {
      const held = heldBefore.get(b.uuid);
      if (held?.id !== b.id) continue;
      if (JSON.stringify(held) === JSON.stringify(b)) expect(b).toBe(held);
    }

    for (const sort of sortKeys)
      for (const view of views)
        for (const query of queries) {
          const shown = new ShownList<Held>();
          shown.books(before, view, query, sort);
          shown.carry(before, patched);
          expect(shown.isSorted(patched, sort), `${sort}: the order is carried over, not sorted anew`).toBe(true);
          expect(ids(shown.books(patched, view, query, sort)), `${view.kind} "${query}" by ${sort}`).toEqual(
            ids(filterBooks(after, view, query, sort)),
          );
        }
  });

  it('answers the list it was given when nothing differs', () => {
    const books = library(10);
    expect(patchBooks(books, uuidsOf(2), [structuredClone(books[1] as Held)])).toBe(books);
    expect(patchBooks(books, [], [])).toBe(books);
  });
});
