// The summary line under a view's title: how many books, how many in progress, how
// many finished.

import { plural, translate } from './text';
import type { ListBook } from './types';

export function viewSummary(books: readonly ListBook[]): string {
  if (books.length === 0) return translate('No books');
  let reading = 0;
  let finished = 0;
  for (const book of books) {
    if (book.status === 'reading') reading += 1;
    else if (book.status === 'finished') finished += 1;
  }
  const parts = [plural('{n} book|{n} books', books.length)];
  // A count that covers every book (or none) says nothing the book count does not.
  if (reading > 0 && reading < books.length) parts.push(plural('{n} in progress|{n} in progress', reading));
  if (finished > 0 && finished < books.length) parts.push(plural('{n} finished|{n} finished', finished));
  return parts.join(', ');
}
