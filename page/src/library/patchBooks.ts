// The library list after a sync pass changed a few books, made from the list the page
// holds and the changed books' records, in place of reading the whole library again: the
// result equals the list the program would answer now (books in ascending id). Records
// that did not change keep their objects, so what was worked out for them (sorted
// orders, search texts, drawn cards) stays valid. Pure.

import { mergeSorted } from './mergeSorted';

interface Keyed {
  id: number;
  uuid: string;
}

/** True when two answers of the program hold the same values (records, short lists). */
export function sameValues(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/**
 * `books` with the books of `uuids` made as the program holds them now: `records` are
 * those of them that still exist (a named uuid without a record was removed). A changed
 * book keeps its place, a new one joins in id order, and a book whose record equals the
 * one held keeps its object. Answers `books` itself when nothing differs.
 */
export function patchBooks<B extends Keyed>(books: readonly B[], uuids: readonly string[], records: readonly B[]): B[] {
  const named = new Set(uuids);
  const fresh = new Map<string, B>();
  for (const record of records) {
    named.add(record.uuid);
    fresh.set(record.uuid, record);
  }
  let differs = false;
  const kept: B[] = [];
  for (const book of books) {
    if (!named.has(book.uuid)) {
      kept.push(book);
      continue;
    }
    const record = fresh.get(book.uuid);
    // A book made anew under the same uuid has a new id, and joins in its new place.
    if (record === undefined || record.id !== book.id) {
      differs = true;
      continue;
    }
    fresh.delete(book.uuid);
    if (sameValues(record, book)) kept.push(book);
    else {
      kept.push(record);
      differs = true;
    }
  }
  if (fresh.size === 0) return differs ? kept : (books as B[]);
  const byId = (a: B, b: B) => a.id - b.id;
  return mergeSorted(kept, [...fresh.values()].sort(byId), byId);
}
