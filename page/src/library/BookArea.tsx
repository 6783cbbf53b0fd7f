// The shelf's cards: one per shown book, as a grid of covers or a list of rows.
// Arrow keys on a card move the focus to its neighbours. Cards off screen are not
// drawn (the style sheet skips them and reserves their height), so a library of tens
// of thousands of books scrolls without a virtual list.

import { memo, useCallback, type ComponentType, type KeyboardEvent } from 'react';
import { moveCardFocus } from './arrowFocus';
import { BookCard, type CardActions, type SeriesEditorProps } from './BookCard';
import type { SeriesField, ShelfBook } from './types';
import './cards.css';

export type LibraryLayout = 'grid' | 'list';

export interface BookAreaProps {
  books: readonly ShelfBook[];
  layout: LibraryLayout;
  checked: ReadonlySet<number>;
  /** The book open in the open book panel, if any. */
  openBookId: number | null;
  /** The list row whose series is being edited, and which field. */
  seriesEdit: { id: number; field: SeriesField } | null;
  busy: boolean;
  actions: CardActions;
  seriesEditor?: ComponentType<SeriesEditorProps> | undefined;
}

function BookAreaView({ books, layout, checked, openBookId, seriesEdit, busy, actions, seriesEditor }: BookAreaProps) {
  const selecting = checked.size > 0;
  const row = layout === 'list';
  const onKeyDown = useCallback((event: KeyboardEvent<HTMLDivElement>) => {
    moveCardFocus(event.currentTarget, event);
  }, []);
  const classes = [row ? 'book-list' : 'book-grid'];
  if (selecting) classes.push('selecting');
  // Keyed by the layout: the web view does not repaint the icons of a card whose
  // content was skipped while off screen once the card changes shape in place, so a
  // change of layout draws the cards anew.
  return (
    <div key={layout} className={classes.join(' ')} onKeyDown={onKeyDown}>
      {books.map((book) => (
        <BookCard
          key={book.id}
          book={book}
          selected={book.id === openBookId}
          checked={checked.has(book.id)}
          selecting={selecting}
          row={row}
          seriesField={seriesEdit !== null && seriesEdit.id === book.id ? seriesEdit.field : null}
          busy={busy}
          actions={actions}
          seriesEditor={seriesEditor}
        />
      ))}
    </div>
  );
}

export const BookArea = memo(BookAreaView);
