// Text comparison shared by every sort and name match of the library.
// One collator serves all sorts: building an Intl.Collator is far costlier than
// using one, and a sort of the whole library calls it hundreds of thousands of times.

/**
 * The system's locale (not the page's interface language) at base strength:
 * case and accents do not tell texts apart, and digit runs compare by value.
 */
const sortCollator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

/** Collections in the sidebar compare digit runs as text ("Book 10" before "Book 2"). */
const nameCollator = new Intl.Collator(undefined, { sensitivity: 'base' });

/** Negative, zero or positive, as `a` sorts before, with or after `b`. */
export const compareText: (a: string, b: string) => number = sortCollator.compare;

/** Orders the sidebar's collection names. */
export const compareNames: (a: string, b: string) => number = nameCollator.compare;

/** True when the two texts are equal once lower-cased (full Unicode, no trimming). */
export function sameText(a: string, b: string): boolean {
  return a === b || a.toLowerCase() === b.toLowerCase();
}
