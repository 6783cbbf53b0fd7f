// The library list after a sync pass changed a few books, made from the list the page
// holds and the changed books' records, in place of reading the whole library again: the
// result equals the list the program would answer now (books in ascending id). Records
// that did not change keep their objects, so what was worked out for them (sorted
// orders, search texts, drawn cards) stays valid. Pure.

import { insertSorted, mergeSorted } from './mergeSorted';

interface Keyed {
  id: number;
  uuid: string;
}

/** Up to this many books left or came, each is taken out or put in on its own. */
const fewChanged = 64;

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
  // The list is copied at the first difference and changed in place (the engine's own
  // copying is many times quicker than building a long list book by book).
  let next: B[] | null = null;
  const leaving: number[] = [];
  for (let i = 0; i < books.length; i += 1) {
    const book = books[i] as B;
    if (!named.has(book.uuid)) continue;
    const record = fresh.get(book.uuid);
    // A book made anew under the same uuid has a new id, and joins in its new place.
    if (record === undefined || record.id !== book.id) {
      leaving.push(i);
      continue;
    }
    fresh.delete(book.uuid);
    if (!sameValues(record, book)) (next ??= books.slice())[i] = record;
  }
  if (next === null && leaving.length === 0 && fresh.size === 0) return books as B[];
  let patched = next ?? books.slice();
  if (leaving.length > fewChanged) {
    const gone = new Set(leaving);
    patched = patched.filter((_, i) => !gone.has(i));
  } else for (let k = leaving.length - 1; k >= 0; k -= 1) patched.splice(leaving[k] as number, 1);
  if (fresh.size === 0) return patched;
  const byId = (a: B, b: B) => a.id - b.id;
  const coming = [...fresh.values()].sort(byId);
  if (coming.length > fewChanged) return mergeSorted(patched, coming, byId);
  insertSorted(patched, coming, byId);
  return patched;
}
