// Choices the library header makes among the shown books: which books stand as
// spines, and which book "Pick one for me" opens.

import type { ListBook } from './types';

/** At most this many spines stand in the header. */
export const spineLimit = 12;

/** The books being read first, then the others, each in list order, cut to the limit. */
export function spineBooks<B extends ListBook>(books: readonly B[]): B[] {
  // One pass that stops once the row is full of books being read: the header asks on
  // every change of a view that can hold the whole library.
  const reading: B[] = [];
  const others: B[] = [];
  for (const book of books) {
    if (book.status === 'reading') {
      reading.push(book);
      if (reading.length === spineLimit) break;
    } else if (others.length < spineLimit) others.push(book);
  }
  return reading.concat(others).slice(0, spineLimit);
}

/**
 * A random shown book other than the open one, unfinished books first; null when
 * there is none. `random` gives a number in [0, 1), as Math.random does.
 */
export function pickBook<B extends ListBook>(
  shown: readonly B[],
  openBookId: number | null,
  random: () => number = Math.random,
): B | null {
  const candidates = shown.filter((book) => book.id !== openBookId);
  const unfinished = candidates.filter((book) => book.status !== 'finished');
  const kept = unfinished.length > 0 ? unfinished : candidates;
  if (kept.length === 0) return null;
  return kept[Math.min(kept.length - 1, Math.floor(random() * kept.length))] as B;
}
