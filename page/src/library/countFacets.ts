// Counts the authors, series and tags of a list of books for the sidebar and the dialogs.
// Pure; the list is not changed.

import { compareText } from './compareText';
import type { Facet, Facets, ListBook } from './types';

function tally(counts: Map<string, number>, names: readonly string[]): void {
  // A name listed twice on one book counts once for that book.
  const seen = new Set<string>();
  for (const name of names) {
    if (name === '' || seen.has(name)) continue;
    seen.add(name);
    counts.set(name, (counts.get(name) ?? 0) + 1);
  }
}

function ordered(counts: Map<string, number>): Facet[] {
  // The Map keeps first occurrence order and the sort is stable, so names that
  // collate equal ("Tolkien", "tolkien") stay apart in the order they first appear.
  return [...counts.entries()].sort((a, b) => compareText(a[0], b[0]));
}

/** The authors, series and tags of the books, each with its number of books, by name. */
export function countFacets(books: readonly ListBook[]): Facets {
  const authors = new Map<string, number>();
  const series = new Map<string, number>();
  const tags = new Map<string, number>();
  for (const book of books) {
    const { metadata } = book;
    tally(authors, metadata.authors);
    if (metadata.series) tally(series, [metadata.series]);
    tally(tags, metadata.tags);
  }
  return { authors: ordered(authors), series: ordered(series), tags: ordered(tags) };
}
