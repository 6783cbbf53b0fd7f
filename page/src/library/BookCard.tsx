// One book on the shelf, as a cover in the grid or as a row in the list: open,
// select, star, edit and reading status, and in the list the series, rating and
// formats. A pure function of its inputs: the frame's actions object never changes,
// so a card draws again only when its own book or state does. Page thread only.

import { memo, type ComponentType, type MouseEvent } from 'react';
import { CoverArt } from './CoverArt';
import { Icon } from './icons';
import { readingStatuses, statusLabels, translate } from './text';
import type { ReadingStatus, SeriesField, ShelfBook } from './types';
import './cards.css';

/** The card callbacks; the frame makes the object once and keeps it for its life. */
export interface CardActions {
  open(book: ShelfBook, how: { toggle: boolean; range: boolean }, cover: HTMLElement | null): void;
  check(book: ShelfBook, range: boolean): void;
  star(book: ShelfBook): void;
  status(book: ShelfBook, status: ReadingStatus): void;
  edit(book: ShelfBook): void;
  editSeries(book: ShelfBook, field: SeriesField | null): void;
  saveSeries(book: ShelfBook, series: string, position: string): void;
  moveSeries(book: ShelfBook, step: number): void;
}

/** What a list row hands the series editor of the book panel's widgets. */
export interface SeriesEditorProps {
  book: ShelfBook;
  field: SeriesField | null;
  disabled: boolean;
  onEdit: (field: SeriesField | null) => void;
  onSave: (series: string, position: string) => void;
  onMove: (step: number) => void;
  /** Up and Down in the position input move to the neighbouring book (the list layout). */
  moves?: boolean;
}

export interface BookCardProps {
  book: ShelfBook;
  /** The book is open in the open book panel. */
  selected: boolean;
  checked: boolean;
  /** Any book is selected, shown or not. */
  selecting: boolean;
  /** The list layout (a row) rather than the grid (a cover). */
  row: boolean;
  seriesField: SeriesField | null;
  busy: boolean;
  /**
   * The library is still loading: the star, the status and the series take their change
   * (the load keeps it), while selecting and the editor wait for the whole library.
   */
  loading?: boolean;
  actions: CardActions;
  /** The series cell's editor in the list layout; a plain text when not given. */
  seriesEditor?: ComponentType<SeriesEditorProps> | undefined;
}

// The widest a card draws its cover, in CSS pixels: the list's small cover, and the
// grid's in a shelf of three or more columns (146 to about 190 pixels each).
const rowCoverWidth = 28;
const gridCoverWidth = 192;

/** The tooltip of a book that has no file on this device. */
export function absenceText(book: ShelfBook): string {
  return (book.elsewhere ?? []).some((remote) => remote.ready)
    ? 'Downloads when you need it'
    : 'The file of this book is on another of your devices.';
}

export function authorLine(book: ShelfBook): string {
  return book.metadata.authors.length > 0 ? book.metadata.authors.join(', ') : translate('Unknown author');
}

function positionText(index: number | null | undefined): string {
  return typeof index === 'number' ? index.toLocaleString() : '';
}

function PlainSeries({ book }: SeriesEditorProps) {
  const { series, series_index: index } = book.metadata;
  if (!series) return null;
  const position = positionText(index);
  return (
    <span className="series-text">
      {position === '' ? series : translate('{series}, book {position}', { series, position })}
    </span>
  );
}

function coverOf(event: MouseEvent<HTMLElement>): HTMLElement | null {
  return event.currentTarget.querySelector<HTMLElement>('.art');
}

function BookCardView({
  book,
  selected,
  checked,
  selecting,
  row,
  seriesField,
  busy,
  loading = false,
  actions,
  seriesEditor,
}: BookCardProps) {
  const { title } = book.metadata;
  const hasFiles = book.files.length > 0;
  const drm = book.files.some((file) => file.protection === 'drm');
  const classes = ['card'];
  if (!hasFiles) classes.push('absent');
  if (selected) classes.push('selected');
  if (checked) classes.push('checked');
  const SeriesEditor = seriesEditor ?? PlainSeries;
  const absence = hasFiles ? '' : translate(absenceText(book));

  return (
    <article className={classes.join(' ')} data-book={book.id}>
      <button
        type="button"
        className="card-open"
        aria-current={selected ? 'true' : undefined}
        aria-label={selecting ? title : translate('Show details for {title}', { title })}
        aria-pressed={selecting ? checked : undefined}
        onClick={(event) =>
          actions.open(book, { toggle: event.ctrlKey || event.metaKey, range: event.shiftKey }, coverOf(event))
        }
      >
        <CoverArt book={book} width={row ? rowCoverWidth : gridCoverWidth} />
        <span className="card-text">
          <span className="card-title" title={title}>
            {title}
          </span>
          <span className="card-author">{authorLine(book)}</span>
        </span>
      </button>
      {row && (
        <>
          <div className="series-cell">
            <SeriesEditor
              book={book}
              field={seriesField}
              disabled={busy || selecting}
              onEdit={(field) => actions.editSeries(book, field)}
              onSave={(series, position) => actions.saveSeries(book, series, position)}
              onMove={(step) => actions.moveSeries(book, step)}
            />
          </div>
          <div className="col col-rating">{typeof book.rating === 'number' ? `\u2605 ${book.rating}` : ''}</div>
          <div className="col col-format">{book.files.map((file) => file.format.toUpperCase()).join(', ')}</div>
        </>
      )}
      <button
        type="button"
        className={checked ? 'check on' : 'check'}
        role="checkbox"
        aria-checked={checked}
        disabled={busy || loading}
        aria-label={translate('Select {title}', { title })}
        title={translate('Select')}
        onClick={(event) => actions.check(book, event.shiftKey)}
      >
        <Icon name="tick" size={14} />
      </button>
      {!hasFiles && (
        <span className="lock" title={absence}>
          <Icon name="cloud" size={14} />
          <span className="sr-only">{absence}</span>
        </span>
      )}
      {drm && (
        <span className="lock" title={translate('Protected by DRM')}>
          <Icon name="lock" size={14} />
          <span className="sr-only">{translate('Protected by DRM')}</span>
        </span>
      )}
      <button
        type="button"
        className={book.starred ? 'star on' : 'star'}
        disabled={busy}
        aria-pressed={book.starred}
        aria-label={translate(book.starred ? 'Unstar {title}' : 'Star {title}', { title })}
        onClick={() => actions.star(book)}
      >
        <Icon name="star" size={16} filled={book.starred} />
      </button>
      <button
        type="button"
        className="card-edit"
        disabled={busy || loading}
        aria-label={translate('Edit {title}', { title })}
        title={translate('Edit details')}
        onClick={() => actions.edit(book)}
      >
        <Icon name="edit" size={16} />
      </button>
      <select
        className={book.status === 'none' ? 'card-status' : 'card-status on'}
        aria-label={translate('Reading status for {title}', { title })}
        disabled={busy}
        value={book.status}
        onChange={(event) => {
          const value = event.currentTarget.value as ReadingStatus;
          if ((readingStatuses as readonly string[]).includes(value)) actions.status(book, value);
        }}
      >
        {readingStatuses.map((status) => (
          <option key={status} value={status}>
            {translate(statusLabels[status])}
          </option>
        ))}
      </select>
    </article>
  );
}

export const BookCard = memo(BookCardView);
