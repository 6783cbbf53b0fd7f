// The records two lists of books differ in, when they differ in few: what an edit of a
// book, a removal or a sync pass changed. Whatever was worked out for the first list
// (sorted orders, counts of names) can then be carried over to the second by taking the
// records that left out and putting the new ones in. Pure.

export interface ListChange<B> {
  /** Records of the first list that the second does not hold. */
  gone: B[];
  /** Records of the second list that the first does not hold. */
  added: B[];
}

/** The most records a change may hold to be carried over: a sixty-fourth of the list, at least 16. */
export function changeLimit(length: number): number {
  return Math.max(16, length >> 6);
}

/**
 * The records `before` and `after` differ in (compared as objects), or null when more than
 * `limit` left or came.
 */
export function listChange<B>(
  before: readonly B[],
  after: readonly B[],
  limit: number = changeLimit(after.length),
): ListChange<B> | null {
  if (Math.abs(before.length - after.length) > limit) return null;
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
  }
  // A book that left and another that came (a sync pass) shift the places between them.
  if (before.length !== after.length || added.length > limit) {
    const was = new Set(before);
    const now = new Set(after);
    gone = before.filter((book) => !now.has(book));
    added = after.filter((book) => !was.has(book));
  }
  if (added.length > limit || gone.length > limit) return null;
  return { gone, added };
}
