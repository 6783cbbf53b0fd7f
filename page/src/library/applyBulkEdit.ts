// Applies a bulk edit to the page's copy of one book, as the program applies it to
// the stored book. Collection membership is the frame's business, not a book's.

import { sameText } from './compareText';
import type { BulkEdit, ListBook } from './types';

/** A new record of `book` with the edit's tags, star and status. */
export function applyBulkEdit<B extends ListBook>(book: B, edit: BulkEdit): B {
  const remove = edit.remove_tags ?? [];
  const tags = book.metadata.tags.filter((tag) => !remove.some((gone) => sameText(gone, tag)));
  for (const added of edit.add_tags ?? []) {
    if (!tags.some((tag) => sameText(tag, added))) tags.push(added);
  }
  return {
    ...book,
    starred: edit.starred ?? book.starred,
    status: edit.status ?? book.status,
    metadata: { ...book.metadata, tags },
  };
}
