// The shelf's cards: one per shown book, as a grid of covers or a list of rows. Only
// the cards near the visible part of the shelf are drawn; the rows above and below
// keep their height, so the shelf scrolls as if every card were there. Arrow keys on
// a card move the focus to its neighbours, scrolling them in and drawing them first.
// The shelf handle lets the frame scroll any shown book's card into view and know its
// rectangle, drawn or not.

import {
  memo,
  useCallback,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  type ComponentType,
  type FocusEvent,
  type KeyboardEvent,
  type Ref,
} from 'react';
import { arrowTarget, columnsFromTops } from './arrowFocus';
import { BookCard, type CardActions, type SeriesEditorProps } from './BookCard';
import type { SeriesField, ShelfBook } from './types';
import { columnsFor, overscan, spacerAttribute, useWindowedRows, type RowShape } from './windowedRows';
import './cards.css';

export type LibraryLayout = 'grid' | 'list';

/** What the frame can ask of the shelf about a shown book's card. */
export interface ShelfHandle {
  /**
   * Scrolls the book's card into view (least movement, or centred) and draws it at
   * once, so `.card[data-book]` exists afterwards; false when the book is not shown.
   */
  revealBook(id: number, block?: 'nearest' | 'center'): boolean;
  /** The card's rectangle in the window, from the layout model; null when not shown or not laid out. */
  cardRect(id: number): DOMRect | null;
}

export interface BookAreaProps {
  books: readonly ShelfBook[];
  layout: LibraryLayout;
  checked: ReadonlySet<number>;
  /** The book open in the open book panel, if any. */
  openBookId: number | null;
  /** The list row whose series is being edited, and which field. */
  seriesEdit: { id: number; field: SeriesField } | null;
  busy: boolean;
  /** The library is still loading: the cards drawn take their marks, nothing else. */
  loading?: boolean;
  actions: CardActions;
  seriesEditor?: ComponentType<SeriesEditorProps> | undefined;
  handle?: Ref<ShelfHandle> | undefined;
}

// The style sheet's measures of the two layouts (cards.css).
const gridShape: RowShape = {
  padTop: 4,
  padSide: 16,
  rowGap: 18,
  columnGap: 14,
  minColumn: 146,
  rowHeight: 290,
  fixed: false,
};
const listShape: RowShape = {
  padTop: 0,
  padSide: 16,
  rowGap: 0,
  columnGap: 0,
  minColumn: 0,
  rowHeight: 56,
  fixed: true,
};

/**
 * How many cards a window of `width` × `height` pixels draws at most when its shelf is
 * scrolled to the top, in either layout: the first screenful and the rows drawn below it,
 * twice over, as a grid row's height is known only once a card is drawn.
 */
export function firstScreenful(width: number, height: number): number {
  return Math.max(
    ...[gridShape, listShape].map((shape) => {
      const columns = columnsFor(width - 2 * shape.padSide, shape);
      return 2 * columns * Math.ceil((height + overscan) / (shape.rowHeight + shape.rowGap) + 1);
    }),
  );
}

const arrowKeys = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown']);

function BookAreaView({
  books,
  layout,
  checked,
  openBookId,
  seriesEdit,
  busy,
  loading = false,
  actions,
  seriesEditor,
  handle,
}: BookAreaProps) {
  const selecting = checked.size > 0;
  const row = layout === 'list';
  const shape = row ? listShape : gridShape;
  const area = useRef<HTMLDivElement>(null);
  const rows = useWindowedRows(area, books.length, shape, books);
  const focusedBook = useRef<number | null>(null);
  const latest = useRef({ books, rows });
  latest.current = { books, rows };
  // Each book's place in the list, made when first asked for (not on every keystroke's list).
  const places = useRef<{ books: readonly ShelfBook[]; of: Map<number, number> | null }>({ books, of: null });
  if (places.current.books !== books) places.current = { books, of: null };
  const indexRef = useRef({
    get(id: number): number | undefined {
      const current = places.current;
      current.of ??= new Map(current.books.map((book, i) => [book.id, i]));
      return current.of.get(id);
    },
  });

  useImperativeHandle(
    handle,
    () => ({
      revealBook(id, block = 'nearest') {
        const index = indexRef.current.get(id);
        if (index === undefined) return false;
        latest.current.rows.reveal(index, block);
        return true;
      },
      cardRect(id) {
        const index = indexRef.current.get(id);
        return index === undefined ? null : latest.current.rows.rect(index);
      },
    }),
    [],
  );

  // Left and Right move by one card, Up and Down by the cards of a row; the target is
  // scrolled in and drawn before it takes the focus.
  // A focused card that scrolls far away is no longer drawn; the area itself keeps the
  // focus then, and the arrows go on from that card.
  const onKeyDown = useCallback((event: KeyboardEvent<HTMLDivElement>) => {
    if (!arrowKeys.has(event.key)) return;
    const target = event.target as HTMLElement;
    let from: number | null;
    if (target === event.currentTarget) from = focusedBook.current;
    else if (target.classList?.contains('card-open')) {
      const card = target.closest<HTMLElement>('.card[data-book]');
      from = card ? Number(card.dataset.book) : null;
    } else return;
    const index = from === null ? undefined : indexRef.current.get(from);
    if (index === undefined) return;
    const { books, rows } = latest.current;
    const element = event.currentTarget;
    const columns = rows.model()?.columns ?? drawnColumns(element);
    event.preventDefault();
    const next = arrowTarget(event.key, index, books.length, columns);
    if (next === null) return;
    rows.reveal(next);
    const id = (books[next] as ShelfBook).id;
    element.querySelector<HTMLElement>(`.card[data-book="${id}"] .card-open`)?.focus();
  }, []);

  // The book whose card has the focus, kept while its card is scrolled away and undrawn.
  const onFocus = useCallback((event: FocusEvent<HTMLDivElement>) => {
    const card = (event.target as HTMLElement).closest?.<HTMLElement>('.card[data-book]');
    if (card && (event.target as HTMLElement).classList.contains('card-open'))
      focusedBook.current = Number(card.dataset.book);
  }, []);
  const onBlur = useCallback((event: FocusEvent<HTMLDivElement>) => {
    // Focus taken elsewhere by the user ends it; focus lost with an undrawn card does not.
    const next = event.relatedTarget as Node | null;
    if (next !== null && !event.currentTarget.contains(next)) focusedBook.current = null;
  }, []);
  useLayoutEffect(() => {
    const element = area.current;
    const id = focusedBook.current;
    if (id === null || !element || element.contains(document.activeElement)) return;
    const active = document.activeElement;
    if (active !== null && active !== document.body) {
      focusedBook.current = null;
      return;
    }
    if (indexRef.current.get(id) === undefined) focusedBook.current = null;
    else element.focus({ preventScroll: true });
  });

  const classes = [row ? 'book-list' : 'book-grid'];
  if (selecting) classes.push('selecting');
  const gap = shape.rowGap;
  // Keyed by the layout: a change of layout draws the cards anew.
  return (
    <div
      key={layout}
      ref={area}
      className={classes.join(' ')}
      tabIndex={-1}
      onKeyDown={onKeyDown}
      onFocus={onFocus}
      onBlur={onBlur}
    >
      {rows.above > 0 && (
        <div
          {...{ [spacerAttribute]: '' }}
          aria-hidden="true"
          style={{ gridColumn: '1 / -1', height: rows.above, marginBottom: -gap }}
        />
      )}
      {books.slice(rows.first, rows.last).map((book) => (
        <BookCard
          key={book.id}
          book={book}
          selected={book.id === openBookId}
          checked={checked.has(book.id)}
          selecting={selecting}
          row={row}
          seriesField={seriesEdit !== null && seriesEdit.id === book.id ? seriesEdit.field : null}
          busy={busy}
          loading={loading}
          actions={actions}
          seriesEditor={seriesEditor}
        />
      ))}
      {rows.below > 0 && (
        <div
          {...{ [spacerAttribute]: '' }}
          aria-hidden="true"
          style={{ gridColumn: '1 / -1', height: rows.below, marginTop: -gap }}
        />
      )}
    </div>
  );
}

/** Without a laid-out model (a document that lays nothing out): the drawn cards' tops. */
function drawnColumns(area: HTMLElement): number {
  const tops: number[] = [];
  for (const button of area.querySelectorAll<HTMLElement>('.card-open')) {
    const top = button.getBoundingClientRect().top;
    tops.push(top);
    if (tops.length > 1 && top > (tops[0] as number) + 0.5) break;
  }
  return Math.max(1, columnsFromTops(tops));
}

export const BookArea = memo(BookAreaView);
