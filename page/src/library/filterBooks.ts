// Works out the books a view shows: the view's own test, the search tokens, one sort.
// Pure: the input list is never changed and nothing is kept between calls.

import { compareText, sameText } from './compareText';
import type { CollectionLike, LibraryView, ListBook, SortKey } from './types';

/** The search's tokens: trimmed, lower-cased, split at white space, no empty pieces. */
export function searchTokens(query: string): string[] {
  const trimmed = query.trim().toLowerCase();
  return trimmed === '' ? [] : trimmed.split(/\s+/u);
}

function viewTest(view: LibraryView, collections: readonly CollectionLike[]): (book: ListBook) => boolean {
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

function searchText(book: ListBook): string {
  const { title, authors, series, tags } = book.metadata;
  return [title, ...authors, series ?? '', ...tags].join(' ').toLowerCase();
}

/** A book with what its sort reads worked out once, not once per comparison. */
interface Keyed<B> {
  book: B;
  title: string;
  key: string;
  index: number;
}

function hasSeries(book: ListBook): boolean {
  const series = book.metadata.series;
  return series !== undefined && series !== null && series !== '';
}

function seriesIndex(book: ListBook): number {
  const index = book.metadata.series_index;
  return typeof index === 'number' && !Number.isNaN(index) ? index : Number.POSITIVE_INFINITY;
}

function sortKeyText<B extends ListBook>(book: B, sort: SortKey): string {
  switch (sort) {
    case 'author':
      return book.metadata.authors.join(', ');
    case 'series':
      return hasSeries(book) ? (book.metadata.series as string) : '';
    default:
      return '';
  }
}

/** The rule of the sort key itself; 0 hands the pair to the shared tie-breaks. */
function firstRule<B extends ListBook>(sort: SortKey): (a: Keyed<B>, b: Keyed<B>) => number {
  switch (sort) {
    case 'recent':
      return (a, b) => {
        const at = a.book.added_at;
        const bt = b.book.added_at;
        if (at !== bt) return at < bt ? 1 : -1;
        return b.book.id - a.book.id;
      };
    case 'title':
      return () => 0;
    case 'author':
      return (a, b) => compareText(a.key, b.key);
    case 'series':
      return (a, b) => {
        const aHas = a.key !== '';
        const bHas = b.key !== '';
        if (aHas !== bHas) return aHas ? -1 : 1;
        // Books without a series fall straight to the title order.
        if (!aHas) return 0;
        const byName = compareText(a.key, b.key);
        if (byName !== 0) return byName;
        if (a.index === b.index) return 0;
        return a.index < b.index ? -1 : 1;
      };
    case 'rating':
      return (a, b) => (b.book.rating ?? 0) - (a.book.rating ?? 0);
  }
}

/** Sorts a copy of the books by the sort key, then title, then the smaller id. */
export function sortBooks<B extends ListBook>(books: readonly B[], sort: SortKey): B[] {
  const keyed: Keyed<B>[] = books.map((book) => ({
    book,
    title: book.metadata.title,
    key: sortKeyText(book, sort),
    index: sort === 'series' ? seriesIndex(book) : 0,
  }));
  const rule = firstRule<B>(sort);
  keyed.sort((a, b) => {
    const first = rule(a, b);
    if (first !== 0) return first;
    const byTitle = compareText(a.title, b.title);
    if (byTitle !== 0) return byTitle;
    return a.book.id - b.book.id;
  });
  return keyed.map((k) => k.book);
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
    if (tokens.length === 0) return true;
    const text = searchText(book);
    return tokens.every((token) => text.includes(token));
  });
  return sortBooks(kept, sort);
}
