// Dense ranks for sorting large book lists. A ranking gives each item a whole number
// below `count` such that items compare as their ranks do (equal items share one).
// Rankings combine by pairs with counting sorts, and texts are ranked by one native
// sort of collation keys, so a sort of 50,000 books needs no JavaScript comparison
// per pair of books: fast enough to run on every change of the view.

import { collationKey, compareText } from './compareText';

export interface Ranks {
  of: Int32Array;
  count: number;
}

/** Ranks along an order: a new rank starts wherever `same` tells neighbours apart. */
function ranksAlong(order: ArrayLike<number>, same: (x: number, y: number) => boolean): Ranks {
  const of = new Int32Array(order.length);
  let rank = -1;
  for (let at = 0; at < order.length; at += 1) {
    const i = order[at] as number;
    if (at === 0 || !same(order[at - 1] as number, i)) rank += 1;
    of[i] = rank;
  }
  return { of, count: rank + 1 };
}

/** Ranks of numbers, ascending (no NaN). */
export function rankNumbers(values: Float64Array): Ranks {
  const sorted = values.slice().sort();
  let distinct = 0;
  for (let i = 0; i < sorted.length; i += 1) {
    if (i === 0 || sorted[i] !== sorted[distinct - 1]) sorted[distinct++] = sorted[i] as number;
  }
  const of = new Int32Array(values.length);
  for (let i = 0; i < values.length; i += 1) {
    const value = values[i] as number;
    let low = 0;
    let high = distinct - 1;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if ((sorted[middle] as number) < value) low = middle + 1;
      else high = middle;
    }
    of[i] = low;
  }
  return { of, count: distinct };
}

/** Reverses a ranking: the highest rank becomes 0. */
export function descending(ranks: Ranks): Ranks {
  const top = ranks.count - 1;
  return { of: ranks.of.map((rank) => top - rank), count: ranks.count };
}

/** The items of `order` reordered stably by their rank (a counting sort). */
function stableBy(order: Int32Array, ranks: Ranks): Int32Array {
  const starts = new Int32Array(ranks.count + 1);
  for (let i = 0; i < order.length; i += 1)
    starts[(ranks.of[i] as number) + 1] = (starts[(ranks.of[i] as number) + 1] as number) + 1;
  for (let r = 1; r <= ranks.count; r += 1) starts[r] = (starts[r] as number) + (starts[r - 1] as number);
  const out = new Int32Array(order.length);
  for (const i of order) {
    const rank = ranks.of[i] as number;
    const at = starts[rank] as number;
    out[at] = i;
    starts[rank] = at + 1;
  }
  return out;
}

function identity(length: number): Int32Array {
  const order = new Int32Array(length);
  for (let i = 0; i < length; i += 1) order[i] = i;
  return order;
}

/** Ranks of the pairs (a, b): by `a`, then by `b`. */
export function rankPairs(a: Ranks, b: Ranks): Ranks {
  const order = stableBy(stableBy(identity(a.of.length), b), a);
  return ranksAlong(order, (x, y) => a.of[x] === a.of[y] && b.of[x] === b.of[y]);
}

/** The positions of the items in the order of their ranks, ties in list order. */
export function orderOf(ranks: Ranks): Int32Array {
  return stableBy(identity(ranks.of.length), ranks);
}

// Texts are tagged with their position behind a NUL, which sorts below every
// character of a key; the tag's characters stay below 0x100 so that the texts keep
// V8's fast one-byte form. Three characters of seven bits hold 2,097,152 positions.
const taggable = 1 << 21;

function tag(i: number): string {
  return String.fromCharCode(0x20 + ((i >>> 14) & 127), 0x20 + ((i >>> 7) & 127), 0x20 + (i & 127));
}

function untag(text: string): number {
  const n = text.length;
  return (
    ((text.charCodeAt(n - 3) - 0x20) << 14) | ((text.charCodeAt(n - 2) - 0x20) << 7) | (text.charCodeAt(n - 1) - 0x20)
  );
}

/** The positions sorted by their texts in code-unit order, with one native sort. */
function sortByCodeUnits(texts: readonly string[], positions: readonly number[]): number[] {
  if (positions.length >= taggable || positions.some((i) => (texts[i] as string).includes('\u0000'))) {
    // Too many to tag, or a NUL that would break the tagging: compare pairs instead.
    return [...positions].sort((x, y) => {
      const a = texts[x] as string;
      const b = texts[y] as string;
      return a < b ? -1 : a > b ? 1 : x - y;
    });
  }
  const tagged = positions.map((i) => `${texts[i] as string}\u0000${tag(i)}`);
  tagged.sort();
  return tagged.map(untag);
}

// A date and time as the library stores them, "2024-05-01 10:00:00": the separators
// sit at fixed places, so the digits read as one number order as the texts do.
const dateTimeSeparators: Readonly<Record<number, number>> = { 4: 0x2d, 7: 0x2d, 10: 0x20, 13: 0x3a, 16: 0x3a };
const dateTimeLength = 19;

function dateTimeNumber(text: string): number | null {
  if (text.length !== dateTimeLength) return null;
  let value = 0;
  for (let i = 0; i < dateTimeLength; i += 1) {
    const code = text.charCodeAt(i);
    const separator = dateTimeSeparators[i];
    if (separator !== undefined) {
      if (code !== separator) return null;
    } else if (code >= 0x30 && code <= 0x39) {
      value = value * 10 + (code - 0x30);
    } else {
      return null;
    }
  }
  return value;
}

/** Ranks of texts compared as plain code units (fixed-width date texts, for one). */
export function rankCodeUnits(texts: readonly string[]): Ranks {
  const numbers = new Float64Array(texts.length);
  let allDates = true;
  for (let i = 0; i < texts.length && allDates; i += 1) {
    const value = dateTimeNumber(texts[i] as string);
    if (value === null) allDates = false;
    else numbers[i] = value;
  }
  if (allDates) return rankNumbers(numbers);
  const order = sortByCodeUnits(
    texts,
    texts.map((_, i) => i),
  );
  return ranksAlong(order, (x, y) => texts[x] === texts[y]);
}

/**
 * Ranks of texts in `compareText` order. Each distinct text is ranked once: texts
 * with a collation key are sorted by their keys natively, the rest by the collator,
 * and the two runs are merged.
 */
export function rankTexts(texts: readonly string[]): Ranks {
  const slotOf = new Map<string, number>();
  const distinct: string[] = [];
  const slots = new Int32Array(texts.length);
  texts.forEach((text, i) => {
    let slot = slotOf.get(text);
    if (slot === undefined) {
      slot = distinct.length;
      slotOf.set(text, slot);
      distinct.push(text);
    }
    slots[i] = slot;
  });
  const ranked = rankDistinctTexts(distinct);
  return { of: slots.map((slot) => ranked.of[slot] as number), count: ranked.count };
}

function rankDistinctTexts(texts: readonly string[]): Ranks {
  const keys = texts.map(collationKey);
  const keyed: number[] = [];
  const unkeyed: number[] = [];
  keys.forEach((key, i) => (key === null ? unkeyed : keyed).push(i));
  const keyedOrder = sortByCodeUnits(keys as string[], keyed);
  unkeyed.sort((x, y) => compareText(texts[x] as string, texts[y] as string));

  const order = new Int32Array(texts.length);
  let p = 0;
  let q = 0;
  let at = 0;
  while (p < keyedOrder.length && q < unkeyed.length) {
    const x = keyedOrder[p] as number;
    const y = unkeyed[q] as number;
    if (compareText(texts[x] as string, texts[y] as string) <= 0) {
      order[at++] = x;
      p += 1;
    } else {
      order[at++] = y;
      q += 1;
    }
  }
  while (p < keyedOrder.length) order[at++] = keyedOrder[p++] as number;
  while (q < unkeyed.length) order[at++] = unkeyed[q++] as number;

  return ranksAlong(order, (x, y) => {
    const kx = keys[x] as string | null;
    const ky = keys[y] as string | null;
    if (kx !== null && ky !== null) return kx === ky;
    return compareText(texts[x] as string, texts[y] as string) === 0;
  });
}
