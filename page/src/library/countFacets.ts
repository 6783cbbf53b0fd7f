// Counts the authors, series and tags of a list of books for the sidebar and the dialogs.
// Pure; the list is not changed.

import { compareText } from './compareText';
import type { Facet, Facets, ListBook } from './types';

// Past this many names on one book, earlier copies are found through a set.
const shortList = 16;

// Counts each name of one book's list once (a name listed twice on one book counts once
// for that book). A book's list is mostly a few names long, so an earlier copy is looked
// for in the list itself: a large library then counts without making anything per book.
function tally(counts: Map<string, number>, names: readonly string[]): void {
  if (names.length > shortList) {
    for (const name of new Set(names)) if (name !== '') counts.set(name, (counts.get(name) ?? 0) + 1);
    return;
  }
  for (let i = 0; i < names.length; i += 1) {
    const name = names[i] as string;
    if (name === '' || names.indexOf(name) < i) continue;
    counts.set(name, (counts.get(name) ?? 0) + 1);
  }
}

function tallyOne(counts: Map<string, number>, name: string): void {
  counts.set(name, (counts.get(name) ?? 0) + 1);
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
    if (metadata.series) tallyOne(series, metadata.series);
    tally(tags, metadata.tags);
  }
  return { authors: ordered(authors), series: ordered(series), tags: ordered(tags) };
}
