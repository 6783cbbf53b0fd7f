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

/** The names of one kind a book carries, each once, as `tally` counts them. */
function namesOf(book: ListBook, kind: keyof Facets): string[] {
  const { metadata } = book;
  const names =
    kind === 'authors' ? metadata.authors : kind === 'tags' ? metadata.tags : metadata.series ? [metadata.series] : [];
  return [...new Set(names)].filter((name) => name !== '');
}

/** The first place in `list` whose name sorts after `name`. */
function placeAfter(list: readonly Facet[], name: string): number {
  let low = 0;
  let high = list.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (compareText((list[middle] as Facet)[0], name) <= 0) low = middle + 1;
    else high = middle;
  }
  return low;
}

/** One kind's counts with `changes` (name -> books gained or lost) laid over; null when unsure. */
function patchKind(list: Facet[], changes: Map<string, number>): Facet[] | null {
  if (changes.size === 0) return list;
  let next: Facet[] | null = null;
  for (const [name, delta] of changes) {
    const current: readonly Facet[] = next ?? list;
    const at = placeAfter(current, name) - 1;
    const found = at >= 0 && (current[at] as Facet)[0] === name;
    // Names that collate equal stand in the order of the books that carry them first,
    // which a change of those books can turn: they are counted afresh.
    const twin = (i: number) => {
      const other = current[i];
      return other !== undefined && other[0] !== name && compareText(other[0], name) === 0;
    };
    if (twin(at) || twin(at - 1) || twin(at + 1)) return null;
    if (delta === 0) continue;
    const count = (found ? (current[at] as Facet)[1] : 0) + delta;
    if (count < 0) return null;
    next ??= list.slice();
    if (found && count === 0) next.splice(at, 1);
    else if (found) next[at] = [name, count];
    else next.splice(at + 1, 0, [name, count]);
  }
  return next ?? list;
}

/**
 * The counts of a list of books that differs from the counted one by the records `gone`
 * and `added`, made from `facets` without counting the whole list again: equal to
 * `countFacets` of the new list. A kind whose counts stay keeps its list, and `facets`
 * itself is answered when none changes. Null when the change touches names that
 * collate equal to others (their order is decided by the whole list).
 */
export function patchFacets(facets: Facets, gone: readonly ListBook[], added: readonly ListBook[]): Facets | null {
  const kinds = ['authors', 'series', 'tags'] as const;
  const patched: Partial<Facets> = {};
  let differs = false;
  for (const kind of kinds) {
    const changes = new Map<string, number>();
    for (const book of gone) for (const name of namesOf(book, kind)) changes.set(name, (changes.get(name) ?? 0) - 1);
    for (const book of added) for (const name of namesOf(book, kind)) changes.set(name, (changes.get(name) ?? 0) + 1);
    const list = patchKind(facets[kind], changes);
    if (list === null) return null;
    patched[kind] = list;
    differs ||= list !== facets[kind];
  }
  return differs ? (patched as Facets) : facets;
}
