// Works out the books a view shows: the view's own test, the search tokens, one sort.
// Pure: the input list is never changed and nothing is kept between calls.

import { compareText, sameText } from './compareText';
import { descending, orderOf, rankCodeUnits, rankNumbers, rankPairs, rankTexts, type Ranks } from './ranks';
import type { CollectionLike, LibraryView, ListBook, SortKey } from './types';

/** The search's tokens: trimmed, lower-cased, split at white space, no empty pieces. */
export function searchTokens(query: string): string[] {
  const trimmed = query.trim().toLowerCase();
  return trimmed === '' ? [] : trimmed.split(/\s+/u);
}

/** The view's own test of a book. */
export function viewTest(view: LibraryView, collections: readonly CollectionLike[]): (book: ListBook) => boolean {
  switch (view.kind) {
    case 'all':
      return () => true;
    case 'starred':
      return (book) => book.starred;
    case 'status':
      return (book) => book.status === view.status;
    case 'collection': {
      const collection = collections.find((c) => c.id === view.id);
      const members = new Set(collection ? collection.book_ids : []);
      return (book) => members.has(book.id);
    }
    case 'author':
      return (book) => book.metadata.authors.some((author) => sameText(author, view.name));
    case 'series':
      return (book) => sameText(book.metadata.series ?? '', view.name);
    case 'tag':
      return (book) => book.metadata.tags.some((tag) => sameText(tag, view.name));
  }
}

/**
 * The book's searched texts, lower-cased: title, authors, series and tags. A token
 * holds no white space, so it is found in these texts joined by blanks exactly when
 * it is found in one of them; testing them one by one saves building the joined text.
 */
export function searchFields(book: ListBook): string[] {
  const { title, authors, series, tags } = book.metadata;
  const fields = [title.toLowerCase()];
  for (const author of authors) fields.push(author.toLowerCase());
  if (series) fields.push(series.toLowerCase());
  for (const tag of tags) fields.push(tag.toLowerCase());
  return fields;
}

/** The searched texts joined by line breaks: one text to look for each token in. */
export function searchText(book: ListBook): string {
  return searchFields(book).join('\n');
}

export function holdsEveryToken(fields: readonly string[], tokens: readonly string[]): boolean {
  for (const token of tokens) {
    let found = false;
    for (const field of fields) {
      if (field.includes(token)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

function hasSeries(book: ListBook): boolean {
  const series = book.metadata.series;
  return series !== undefined && series !== null && series !== '';
}

function seriesIndex(book: ListBook): number {
  const index = book.metadata.series_index;
  return typeof index === 'number' && !Number.isNaN(index) ? index : Number.POSITIVE_INFINITY;
}

/** Ranks of the sort key's own rule, or null for the title sort, which has none. */
function ruleRanks(books: readonly ListBook[], sort: SortKey, idRanks: Ranks): Ranks | null {
  switch (sort) {
    case 'recent':
      // Later first; equal times put the greater id first, so no two books ever tie.
      return rankPairs(descending(rankCodeUnits(books.map((book) => book.added_at))), descending(idRanks));
    case 'title':
      return null;
    case 'author':
      // A book without authors compares as the empty text and comes first.
      return rankTexts(books.map((book) => book.metadata.authors.join(', ')));
    case 'series': {
      // Books with a series first, by series name, then by position (a missing
      // position after every number); books without one go straight to the title.
      const withSeries = new Int32Array(books.length);
      const positions = new Float64Array(books.length);
      books.forEach((book, i) => {
        const has = hasSeries(book);
        withSeries[i] = has ? 0 : 1;
        positions[i] = has ? seriesIndex(book) : 0;
      });
      const names = rankTexts(books.map((book) => (hasSeries(book) ? (book.metadata.series as string) : '')));
      return rankPairs(rankPairs({ of: withSeries, count: 2 }, names), rankNumbers(positions));
    }
    case 'rating':
      return rankNumbers(Float64Array.from(books, (book) => -(book.rating ?? 0)));
  }
}

/**
 * The sort key's rules as one comparison of two books: the order `sortBooks` makes,
 * for placing a few books into a sorted list without sorting it again.
 */
export function compareBooks(sort: SortKey): (a: ListBook, b: ListBook) => number {
  const rule: Record<SortKey, (a: ListBook, b: ListBook) => number> = {
    recent: (a, b) => (a.added_at === b.added_at ? b.id - a.id : a.added_at < b.added_at ? 1 : -1),
    title: () => 0,
    author: (a, b) => compareText(a.metadata.authors.join(', '), b.metadata.authors.join(', ')),
    series: (a, b) => {
      if (hasSeries(a) !== hasSeries(b)) return hasSeries(a) ? -1 : 1;
      if (!hasSeries(a)) return 0;
      const name = compareText(a.metadata.series as string, b.metadata.series as string);
      return name || Math.sign(seriesIndex(a) - seriesIndex(b)) || 0;
    },
    rating: (a, b) => (b.rating ?? 0) - (a.rating ?? 0),
  };
  const first = rule[sort];
  return (a, b) => first(a, b) || compareText(a.metadata.title, b.metadata.title) || a.id - b.id;
}

/**
 * The ranks every sort of one list of books shares: by id and by title. A caller that
 * sorts the same list by several keys passes one of these to each sort, which then
 * ranks the ids and the titles once for all of them.
 */
export interface SharedRanks {
  ids?: Ranks;
  titles?: Ranks;
}

/**
 * Sorts a copy of the books (stable) by the sort key, then title, then the smaller id.
 * `shared` holds the ranks of this same list of books made by earlier sorts, and keeps
 * those this sort makes.
 */
export function sortBooks<B extends ListBook>(books: readonly B[], sort: SortKey, shared: SharedRanks = {}): B[] {
  if (books.length < 2) return books.slice();
  const idRanks = (shared.ids ??= rankNumbers(Float64Array.from(books, (book) => book.id)));
  let ranks = ruleRanks(books, sort, idRanks);
  // The recent order never ties between two books, so it never reaches the title.
  if (sort !== 'recent') {
    const titles = (shared.titles ??= rankTexts(books.map((book) => book.metadata.title)));
    ranks = ranks === null ? titles : rankPairs(ranks, titles);
  }
  ranks = rankPairs(ranks as Ranks, idRanks);
  return Array.from(orderOf(ranks), (i) => books[i] as B);
}

/**
 * The books of `view` whose title, authors, series and tags hold every word of
 * `query` (a plain lower-cased substring test, accents not folded), in `sort` order.
 */
export function filterBooks<B extends ListBook>(
  books: readonly B[],
  view: LibraryView,
  query: string,
  sort: SortKey,
  collections: readonly CollectionLike[] = [],
): B[] {
  const tokens = searchTokens(query);
  const inView = viewTest(view, collections);
  const kept = books.filter((book) => {
    if (!inView(book)) return false;
    return tokens.length === 0 || holdsEveryToken(searchFields(book), tokens);
  });
  return sortBooks(kept, sort);
}
