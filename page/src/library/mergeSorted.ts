/**
 * Merges `coming`, already sorted by `compare`, into the sorted `kept`: each coming book
 * goes before the first kept book that sorts after it (found by halving), so books equal
 * under `compare` keep the kept one first. Neither list is changed.
 */
export function mergeSorted<B>(kept: readonly B[], coming: readonly B[], compare: (a: B, b: B) => number): B[] {
  const merged: B[] = [];
  let from = 0;
  for (const book of coming) {
    let low = from;
    let high = kept.length;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (compare(kept[middle] as B, book) < 0) low = middle + 1;
      else high = middle;
    }
    for (let i = from; i < low; i += 1) merged.push(kept[i] as B);
    merged.push(book);
    from = low;
  }
  for (let i = from; i < kept.length; i += 1) merged.push(kept[i] as B);
  return merged;
}

/**
 * Puts each book of `coming` into the sorted `list` itself, before the first book that
 * does not sort before it: for a few books and a long list, the engine's own moving of the
 * list is many times quicker than a merge that builds it anew.
 */
export function insertSorted<B>(list: B[], coming: readonly B[], compare: (a: B, b: B) => number): void {
  for (const book of coming) {
    let low = 0;
    let high = list.length;
    while (low < high) {
      const middle = (low + high) >>> 1;
      if (compare(list[middle] as B, book) < 0) low = middle + 1;
      else high = middle;
    }
    list.splice(low, 0, book);
  }
}
