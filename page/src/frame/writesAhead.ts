// The library writes the page shows before the program holds them. A read of the library
// that reached the program before a write did answers what that write replaces; laid over
// the page it would show the write undone, though the write is still to be made. So each
// write is counted from the moment it is shown until its command has answered, and a read
// learns which parts of the library were written after it was sent: those keep what the
// page shows and are read again once the writes have gone. Page thread only.

/** A part of the library a write changes: a book (by id), the series marks or the collections. */
export type WrittenPart = number | 'marks' | 'collections';

/** Where a read started: the writes shown by then and still unanswered, and the turn. */
export interface ReadStart {
  readonly turn: number;
  readonly open: ReadonlySet<WrittenPart>;
}

export class WritesAhead {
  private turn = 0;
  /** Each part with writes shown and not yet answered: how many. */
  private readonly open = new Map<WrittenPart, number>();
  /** Each part written: the turn of its last write. */
  private readonly last = new Map<WrittenPart, number>();

  /** A write of these parts is shown now; answers the call that ends it (once). */
  begin(parts: Iterable<WrittenPart>): () => void {
    this.turn += 1;
    const shown = [...new Set(parts)];
    for (const part of shown) {
      this.open.set(part, (this.open.get(part) ?? 0) + 1);
      this.last.set(part, this.turn);
    }
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      for (const part of shown) {
        const left = (this.open.get(part) ?? 1) - 1;
        if (left === 0) this.open.delete(part);
        else this.open.set(part, left);
      }
    };
  }

  /** Noted as a read is sent. */
  startRead(): ReadStart {
    return { turn: this.turn, open: new Set(this.open.keys()) };
  }

  /**
   * The parts whose writes the program may not have had when it answered the read: those
   * unanswered when it was sent, and those shown since.
   */
  since(start: ReadStart): Set<WrittenPart> {
    const late = new Set(start.open);
    if (this.turn !== start.turn) for (const [part, turn] of this.last) if (turn > start.turn) late.add(part);
    return late;
  }

  /** The parts an edit changed, from the state before and after it: books by identity. */
  static parts(
    before: { books: readonly { id: number }[]; marks: unknown; collections: unknown },
    after: { books: readonly { id: number }[]; marks: unknown; collections: unknown },
  ): WrittenPart[] {
    const parts: WrittenPart[] = [];
    if (before.books !== after.books) {
      const same = before.books.length === after.books.length;
      const held = same ? null : new Set(before.books);
      after.books.forEach((book, i) => {
        if (same ? before.books[i] !== book : !held?.has(book)) parts.push(book.id);
      });
    }
    if (before.marks !== after.marks) parts.push('marks');
    if (before.collections !== after.collections) parts.push('collections');
    return parts;
  }
}
