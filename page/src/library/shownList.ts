// The books a view shows, worked out for one change at a time of a long library: the
// same books in the same order as `filterBooks`, found with less work.
// - The whole library is sorted once for each sort key and list of books, and a view
//   keeps its books in that order: the order decides every tie (by id at last), so
//   leaving books out of a sorted list equals sorting the books that are left.
// - Each book's lower-cased search text is made once for as long as the record lives,
//   kept by book id (a lookup by id is several times quicker than by record).
// - Once every book's text is made ahead, the texts are also joined a part at a time into
//   long texts, and a word is looked for in those: one scan of a long text, hopping to
//   the next book after each find, is many times quicker in the web view than a test of
//   each book's own text (a call per book, on texts spread over the memory). A book's
//   own text is then kept as a piece of the joined one, not as a copy.
// - A query that only narrows the one before (each earlier word lies inside a word of
//   the new one) tests only the books the earlier query found, when those are few.
// - `sortedLibrary` and `prepareSearch` can be called ahead of a first sort or search,
//   while the page is idle.
// - A new list that differs from the last by a few records (an edit of one book, a
//   removal, the books a sync pass changed) takes the last list's orders over: the few records are taken out and
//   placed anew, which costs a small part of a sort.
// Page thread only.

import { compareBooks, searchText, searchTokens, sortBooks, viewTest, type SharedRanks } from './filterBooks';
import { listChange, type ListChange } from './listChange';
import { insertSorted, mergeSorted } from './mergeSorted';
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

/** Books [first, first + ids.length) of a list: their search texts joined by line breaks. */
interface JoinedPart {
  /** The place of its first book in the list. */
  from: number;
  text: string;
  /** Where each book's text starts in `text`, and one past the last book's separator. */
  starts: Int32Array;
  ids: Int32Array;
}

/** The joined texts of one list of books, made in order; usable once they cover it all. */
interface Joined<B> {
  books: readonly B[];
  parts: JoinedPart[];
  /** The books covered so far. */
  done: number;
  largestId: number;
}

/** Book ids the joined texts can count by (the ids of a library: small whole numbers). */
const countableId = (id: number) => Number.isInteger(id) && id >= 0 && id < 1 << 22;
/** Up to this many earlier finds, a narrowing query tests those books' own texts. */
const fewFound = 1000;
/**
 * Up to this many records left and came, a sorted order is carried over by taking each
 * out and putting each in at its place (the engine's own copying and moving, which is
 * many times quicker than a pass of our own over a long list).
 */
const fewChanged = 64;

/**
 * `order` without the records `gone` and with the records `coming` each at the place
 * `compare` gives it: the order sorting the changed list makes, as `compare` never ties
 * two records.
 */
function spliced<B>(
  order: readonly B[],
  gone: readonly B[],
  coming: readonly B[],
  compare: (a: B, b: B) => number,
): B[] {
  const next = order.slice();
  for (const book of gone) {
    const at = next.indexOf(book);
    if (at >= 0) next.splice(at, 1);
  }
  insertSorted(next, coming, compare);
  return next;
}

export class ShownList<B extends ListBook> {
  private sorted = new WeakMap<readonly B[], Map<SortKey, readonly B[]>>();
  // The ranks by id and by title of each list, made by its first sort for the others.
  private sharedRanks = new WeakMap<readonly B[], SharedRanks>();
  // Each book's search text by id, and the record it was made from.
  private texts: string[] = [];
  private textOwners: B[] = [];
  private joined: Joined<B> | null = null;
  /** The joined texts of the last list, while those of a new list are made from its parts. */
  private lastJoined: Joined<B> | null = null;
  // The book ids of a list in its order, for picking found books without reading each record.
  private listIds = new WeakMap<readonly B[], Int32Array>();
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
      let shared = this.sharedRanks.get(books);
      if (shared === undefined) {
        shared = {};
        this.sharedRanks.set(books, shared);
      }
      order = sortBooks(books, sort, shared);
      bySort.set(sort, order);
    }
    return order;
  }

  /**
   * Makes the orders of `after` from those of `before` where the two lists differ in few
   * records (replaced, added or removed ones): the orders come out as sorting `after`
   * would make them. Does nothing when they differ in many. `change` is what they differ
   * in, when the caller worked it out already (listChange).
   */
  carry(before: readonly B[], after: readonly B[], change?: ListChange<B> | null): void {
    const orders = this.sorted.get(before);
    if (orders === undefined || orders.size === 0 || this.sorted.has(after)) return;
    const found = change === undefined ? listChange(before, after) : change;
    if (found === null) return;
    const leaving = new Set(found.gone);
    const carried = new Map<SortKey, readonly B[]>();
    for (const [sort, order] of orders) {
      const compare = compareBooks(sort);
      const coming = found.added.slice().sort(compare);
      if (found.gone.length + coming.length <= fewChanged) {
        carried.set(sort, spliced(order, found.gone, coming, compare));
        continue;
      }
      const kept = leaving.size === 0 ? order : order.filter((book) => !leaving.has(book));
      carried.set(sort, mergeSorted(kept, coming, compare));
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
    const joined = this.joined;
    if (tokens.length === 0) found = inView.slice();
    else if (
      last !== null &&
      last.inView === inView &&
      narrows(last.tokens, tokens) &&
      (last.books.length <= fewFound || joined?.books !== books || joined.done < books.length)
    )
      found = this.matching(last.books, tokens);
    else if (joined?.books === books && joined.done === books.length && tokens.length < 255)
      found = this.joinedMatching(joined, inView, tokens);
    else found = this.matching(inView, tokens);
    this.found = { inView, tokens, books: found };
    return found;
  }

  /**
   * Makes the search texts of books [from, from + count) ahead of a first search, which
   * then only compares; answers where it stopped. Parts made in order from the first
   * book are joined too, and a search of the whole list looks in those once all are.
   */
  prepareSearch(books: readonly B[], from: number, count: number): number {
    const end = Math.min(books.length, from + count);
    if (from === 0) {
      const last = this.joined;
      this.lastJoined = last !== null && last.done === last.books.length ? last : null;
      this.joined = { books, parts: [], done: 0, largestId: 0 };
    }
    const joined = this.joined;
    const joining = joined !== null && joined.books === books && joined.done === from;
    // A part of the last list that holds the very same records (a sync pass or an edit
    // changed books elsewhere in the list) is taken over as it is.
    const kept = joining ? this.keptPart(books, from, end) : null;
    if (joined !== null && kept !== null) {
      joined.parts.push(kept);
      for (const id of kept.ids) joined.largestId = Math.max(joined.largestId, id);
      return this.joinedUpTo(joined, end);
    }
    const texts: string[] = [];
    const starts = new Int32Array(joining ? end - from + 1 : 0);
    const ids = new Int32Array(joining ? end - from : 0);
    let at = 0;
    let countable = true;
    for (let i = from; i < end; i += 1) {
      const book = books[i] as B;
      const text = this.searchText(book);
      if (!joining) continue;
      texts.push(text);
      starts[i - from] = at;
      ids[i - from] = book.id;
      at += text.length + 1;
      if (countableId(book.id)) joined.largestId = Math.max(joined.largestId, book.id);
      else countable = false;
    }
    if (joining && countable) {
      starts[end - from] = at;
      const part = { from, text: texts.join('\n'), starts, ids };
      joined.parts.push(part);
      this.keepPieces(part);
      return this.joinedUpTo(joined, end);
    }
    this.joined = null;
    this.lastJoined = null;
    return end;
  }

  /**
   * Keeps each book's search text of a joined part as a piece of the part's text: the
   * engine keeps such a piece as a reference into the joined text, a few bytes a book in
   * place of a copy of every text (13 MB at 100,000 books). The records stay the texts' owners.
   */
  private keepPieces({ text, starts, ids }: JoinedPart): void {
    for (let i = 0; i < ids.length; i += 1)
      this.texts[ids[i] as number] = text.slice(starts[i] as number, (starts[i + 1] as number) - 1);
  }

  private joinedUpTo(joined: Joined<B>, end: number): number {
    joined.done = end;
    if (end === joined.books.length) {
      this.lastJoined = null;
      // The library's orders made so far: the first search of the whole library picks from one.
      for (const order of this.sorted.get(joined.books)?.values() ?? []) this.idsOf(order);
    }
    return end;
  }

  /** The last list's joined part of books [from, end), when it holds the same records. */
  private keptPart(books: readonly B[], from: number, end: number): JoinedPart | null {
    const last = this.lastJoined;
    const part = last?.parts.find((p) => p.from === from);
    if (last === null || part === undefined || part.ids.length !== end - from) return null;
    for (let i = from; i < end; i += 1) if (books[i] !== last.books[i]) return null;
    return part;
  }

  private idsOf(list: readonly B[]): Int32Array {
    let ids = this.listIds.get(list);
    if (ids === undefined) {
      ids = new Int32Array(list.length);
      for (let i = 0; i < list.length; i += 1) ids[i] = (list[i] as B).id;
      this.listIds.set(list, ids);
    }
    return ids;
  }

  private searchText(book: B): string {
    const { id } = book;
    if (this.textOwners[id] === book) return this.texts[id] as string;
    const text = searchText(book);
    this.texts[id] = text;
    this.textOwners[id] = book;
    return text;
  }

  /** The books of `inView` that hold every token, found in the joined texts of the whole list. */
  private joinedMatching(joined: Joined<B>, inView: readonly B[], tokens: readonly string[]): B[] {
    // How many of the tokens, taken in turn, each book holds: a book counts the k-th
    // token only when it held every one before it.
    const held = new Uint8Array(joined.largestId + 1);
    tokens.forEach((token, k) => {
      for (const { text, starts, ids } of joined.parts) {
        let book = 0;
        let from = 0;
        for (;;) {
          const at = text.indexOf(token, from);
          if (at < 0) break;
          while ((starts[book + 1] as number) <= at) book += 1;
          const id = ids[book] as number;
          if (held[id] === k) held[id] = k + 1;
          book += 1;
          if (book >= ids.length) break;
          from = starts[book] as number;
        }
      }
    });
    const all = tokens.length;
    const ids = this.idsOf(inView);
    const kept: B[] = [];
    for (let i = 0; i < ids.length; i += 1) if (held[ids[i] as number] === all) kept.push(inView[i] as B);
    return kept;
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
