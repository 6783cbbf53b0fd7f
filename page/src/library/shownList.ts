// The books a view shows, worked out for one change at a time of a long library: the
// same books in the same order as `filterBooks`, found with less work.
// - The whole library is sorted once for each sort key and list of books, and a view
//   keeps its books in that order: the order decides every tie (by id at last), so
//   leaving books out of a sorted list equals sorting the books that are left.
// - Each book's lower-cased search text is made once for as long as the record lives,
//   kept by book id (a lookup by id is several times quicker than by record).
// - A query that only narrows the one before (each earlier word lies inside a word of
//   the new one) tests only the books the earlier query found.
// - `sortedLibrary` and `prepareSearch` can be called ahead of a first sort or search,
//   while the page is idle.
// - A new list that differs from the last by a few records (an edit of one book, a
//   removal) takes the last list's orders over: the few records are taken out and
//   placed anew, which costs a small part of a sort.
// Page thread only.

import { compareBooks, searchText, searchTokens, sortBooks, viewTest } from './filterBooks';
import type { CollectionLike, LibraryView, ListBook, SortKey } from './types';

/** True when every book holding each of `next`'s words also holds each of `previous`'s. */
export function narrows(previous: readonly string[], next: readonly string[]): boolean {
  return previous.every((word) => next.some((longer) => longer.includes(word)));
}

interface Found<B> {
  inView: readonly B[];
  tokens: string[];
  books: B[];
}

export class ShownList<B extends ListBook> {
  private sorted = new WeakMap<readonly B[], Map<SortKey, readonly B[]>>();
  // Each book's search text by id, and the record it was made from.
  private texts: string[] = [];
  private textOwners: B[] = [];
  private view: { key: unknown[]; books: readonly B[] } | null = null;
  private found: Found<B> | null = null;

  /** The whole library in `sort` order, sorted once per list of books. */
  sortedLibrary(books: readonly B[], sort: SortKey): readonly B[] {
    let bySort = this.sorted.get(books);
    if (bySort === undefined) {
      bySort = new Map();
      this.sorted.set(books, bySort);
    }
    let order = bySort.get(sort);
    if (order === undefined) {
      order = sortBooks(books, sort);
      bySort.set(sort, order);
    }
    return order;
  }

  /**
   * Makes the orders of `after` from those of `before` where the two lists differ in few
   * records (replaced, added or removed ones): the orders come out as sorting `after`
   * would make them. Does nothing when they differ in many.
   */
  carry(before: readonly B[], after: readonly B[]): void {
    const orders = this.sorted.get(before);
    if (orders === undefined || orders.size === 0 || this.sorted.has(after)) return;
    const limit = Math.max(16, after.length >> 6);
    if (Math.abs(before.length - after.length) > limit) return;
    let gone: B[] = [];
    let added: B[] = [];
    if (before.length === after.length) {
      // Replaced records keep their places in the list (an edit maps the list).
      for (let i = 0; i < after.length && added.length <= limit; i += 1) {
        if (before[i] !== after[i]) {
          gone.push(before[i] as B);
          added.push(after[i] as B);
        }
      }
    } else {
      const was = new Set(before);
      const now = new Set(after);
      gone = before.filter((book) => !now.has(book));
      added = after.filter((book) => !was.has(book));
    }
    if (added.length > limit || gone.length > limit) return;
    const leaving = new Set(gone);
    const carried = new Map<SortKey, readonly B[]>();
    for (const [sort, order] of orders) {
      const compare = compareBooks(sort);
      const kept = leaving.size === 0 ? order : order.filter((book) => !leaving.has(book));
      const coming = added.slice().sort(compare);
      const merged: B[] = [];
      let from = 0;
      for (const book of coming) {
        // The first place whose book sorts after this one, by halving.
        let low = from;
        let high = kept.length;
        while (low < high) {
          const middle = (low + high) >>> 1;
          if (compare(kept[middle] as B, book) < 0) low = middle + 1;
          else high = middle;
        }
        for (let i = from; i < low; i += 1) merged.push(kept[i] as B);
        merged.push(book);
        from = low;
      }
      for (let i = from; i < kept.length; i += 1) merged.push(kept[i] as B);
      carried.set(sort, merged);
    }
    this.sorted.set(after, carried);
  }

  /** True when the library is already sorted by `sort`. */
  isSorted(books: readonly B[], sort: SortKey): boolean {
    return this.sorted.get(books)?.has(sort) ?? false;
  }

  /** The books of `view`, in `sort` order. */
  viewBooks(
    books: readonly B[],
    view: LibraryView,
    sort: SortKey,
    collections: readonly CollectionLike[],
  ): readonly B[] {
    const key = [books, view, sort, collections];
    if (this.view && this.view.key.every((part, i) => part === key[i])) return this.view.books;
    const library = this.sortedLibrary(books, sort);
    const inView = view.kind === 'all' ? library : library.filter(viewTest(view, collections));
    this.view = { key, books: inView };
    return inView;
  }

  /** The books of `view` that hold every word of `query`, in `sort` order (see `filterBooks`). */
  books(
    books: readonly B[],
    view: LibraryView,
    query: string,
    sort: SortKey,
    collections: readonly CollectionLike[] = [],
  ): B[] {
    const inView = this.viewBooks(books, view, sort, collections);
    const tokens = searchTokens(query);
    const last = this.found;
    let found: B[];
    if (tokens.length === 0) found = inView.slice();
    else if (last !== null && last.inView === inView && narrows(last.tokens, tokens))
      found = this.matching(last.books, tokens);
    else found = this.matching(inView, tokens);
    this.found = { inView, tokens, books: found };
    return found;
  }

  /**
   * Makes the search texts of books [from, from + count) ahead of a first search, which
   * then only compares; answers where it stopped.
   */
  prepareSearch(books: readonly B[], from: number, count: number): number {
    const end = Math.min(books.length, from + count);
    for (let i = from; i < end; i += 1) this.searchText(books[i] as B);
    return end;
  }

  private searchText(book: B): string {
    const { id } = book;
    if (this.textOwners[id] === book) return this.texts[id] as string;
    const text = searchText(book);
    this.texts[id] = text;
    this.textOwners[id] = book;
    return text;
  }

  private matching(books: readonly B[], tokens: readonly string[]): B[] {
    const kept: B[] = [];
    outer: for (const book of books) {
      const text = this.searchText(book);
      for (const token of tokens) if (!text.includes(token)) continue outer;
      kept.push(book);
    }
    return kept;
  }
}
