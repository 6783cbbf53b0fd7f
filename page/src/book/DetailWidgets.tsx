// The small controls of the open book panel: rating stars, the reading-status tray,
// the star ribbon, the read button, the byline, the series line with its editor (also
// the series cell of the list layout) and the files list. Leaves: each draws the book
// it is given and hands changes to the callbacks; the frame does the writing.

import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import type { BookRecord, FileRecord, ReadingStatus } from '../commands/records';
import { formatSize } from '../i18n';
import type { SeriesEditorProps } from '../library/BookCard';
import { Icon, statusIcons } from '../library/icons';
import { readingStatuses, statusLabels, translate } from '../library/text';
import type { LibraryView, SeriesField } from '../library/types';
import { readButtonText, readyAccountFiles } from './bookLogic';

const shortLabels: Readonly<Record<ReadingStatus, string>> = {
  none: 'Unread',
  want_to_read: 'Want',
  reading: 'Reading',
  finished: 'Finished',
};

const statusCloth: Readonly<Record<ReadingStatus, string>> = {
  none: 'teal',
  want_to_read: 'blue',
  reading: 'rust',
  finished: 'plum',
};

export function RatingStars({
  rating,
  disabled,
  onRating,
}: {
  rating: number | null;
  disabled: boolean;
  onRating: (rating: number | null) => void;
}) {
  const [hover, setHover] = useState(0);
  const label = typeof rating === 'number' ? translate('Rated {n} out of 5', { n: rating }) : translate('Not rated');
  return (
    <div className="rating" role="group" aria-label={label} onMouseLeave={() => setHover(0)}>
      {[1, 2, 3, 4, 5].map((n) => {
        const on = typeof rating === 'number' && n <= rating;
        const current = rating === n;
        const classes = [on ? 'on' : '', hover >= n ? 'lit' : ''].filter(Boolean).join(' ');
        return (
          <button
            key={n}
            type="button"
            className={classes || undefined}
            disabled={disabled}
            aria-label={current ? translate('Clear rating') : translate('Rate {n} out of 5', { n })}
            onMouseEnter={() => setHover(n)}
            onClick={() => onRating(current ? null : n)}
          >
            <Icon name="star" size={22} filled={on} />
          </button>
        );
      })}
    </div>
  );
}

export function StatusChoice({
  status,
  disabled,
  onStatus,
}: {
  status: ReadingStatus;
  disabled: boolean;
  onStatus: (status: ReadingStatus) => void;
}) {
  return (
    <div className="status-choice" role="group" aria-label={translate('Reading status')}>
      {readingStatuses.map((value) => {
        const label = translate(statusLabels[value]);
        return (
          <button
            key={value}
            type="button"
            data-cloth={statusCloth[value]}
            aria-pressed={value === status}
            aria-label={label}
            title={label}
            disabled={disabled}
            onClick={() => {
              if (value !== status) onStatus(value);
            }}
          >
            <Icon name={statusIcons[value]} size={18} />
            <span>{translate(shortLabels[value])}</span>
          </button>
        );
      })}
    </div>
  );
}

export function StarRibbon({ starred, disabled, onStar }: { starred: boolean; disabled: boolean; onStar: () => void }) {
  const label = translate(starred ? 'Remove star' : 'Add star');
  return (
    <button
      type="button"
      className={starred ? 'ribbon on' : 'ribbon'}
      aria-pressed={starred}
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onStar}
    >
      <Icon name="star" size={15} filled={starred} />
    </button>
  );
}

export function ReadButton({ book, disabled, onRead }: { book: BookRecord; disabled: boolean; onRead: () => void }) {
  const { text, values } = readButtonText(book.position?.progress);
  return (
    <button type="button" className="btn read-btn" disabled={disabled} onClick={onRead}>
      <Icon name="open" size={17} />
      {translate(text, values)}
    </button>
  );
}

export function Byline({
  authors,
  disabled,
  onNavigate,
}: {
  authors: readonly string[];
  disabled: boolean;
  onNavigate: (view: LibraryView) => void;
}) {
  return (
    <p className="byline">
      {authors.length === 0
        ? translate('Unknown author')
        : authors.map((name) => (
            <button
              key={name}
              type="button"
              className="link"
              disabled={disabled}
              onClick={() => onNavigate({ kind: 'author', name })}
            >
              {name}
            </button>
          ))}
    </p>
  );
}

function positionText(index: number | null | undefined): string {
  return typeof index === 'number' ? index.toLocaleString() : '';
}

/**
 * A book's series, shown as a button that opens two inputs (series, position). Enter
 * saves and closes, Escape closes unchanged, leaving both inputs saves; each editing
 * ends once. In the list layout, Up and Down in the position input move to the
 * neighbouring book's editor.
 */
export function SeriesEditor({ book, field, disabled, onEdit, onSave, onMove, moves = true }: SeriesEditorProps) {
  const { title, series, series_index: index } = book.metadata;
  const showRef = useRef<HTMLButtonElement>(null);
  const focusBack = useRef(false);
  const position = positionText(index);

  useEffect(() => {
    if (field === null && focusBack.current) {
      focusBack.current = false;
      showRef.current?.focus();
    }
  }, [field]);

  if (field !== null) {
    return (
      <SeriesInputs
        key={book.id}
        book={book}
        field={field}
        moves={moves}
        onDone={(save, seriesText, positionText_, back) => {
          focusBack.current = back;
          if (save) onSave(seriesText, positionText_);
          onEdit(null);
        }}
        onMove={(step, seriesText, positionText_, changed) => {
          if (changed) onSave(seriesText, positionText_);
          onMove(step);
        }}
      />
    );
  }

  let label: string;
  if (series && position !== '')
    label = translate('Edit series of {title}: {series}, book {position}', { title, series, position });
  else if (series) label = translate('Edit series of {title}: {series}', { title, series });
  else label = translate('Add {title} to a series', { title });

  const open = (event: MouseEvent<HTMLButtonElement>) => {
    const onNumber = (event.target as Element).closest?.('.series-number') !== null;
    onEdit(onNumber ? 'position' : 'series');
  };

  return (
    <button
      ref={showRef}
      type="button"
      className={series ? 'series-show' : 'series-show none'}
      disabled={disabled}
      aria-label={label}
      title={series ? translate('Edit series') : undefined}
      onClick={open}
    >
      <span className="series-name">{series ?? translate('Add series')}</span>
      {series && <span className="series-number">{position === '' ? '#' : position}</span>}
      <Icon name="edit" size={14} />
    </button>
  );
}

function SeriesInputs({
  book,
  field,
  moves,
  onDone,
  onMove,
}: {
  book: BookRecord | SeriesEditorProps['book'];
  field: SeriesField;
  moves: boolean;
  onDone: (save: boolean, series: string, position: string, focusBack: boolean) => void;
  onMove: (step: number, series: string, position: string, changed: boolean) => void;
}) {
  const { title } = book.metadata;
  const startSeries = book.metadata.series ?? '';
  const startPosition = typeof book.metadata.series_index === 'number' ? String(book.metadata.series_index) : '';
  const [seriesText, setSeries] = useState(startSeries);
  const [positionText_, setPosition] = useState(startPosition);
  const done = useRef(false);
  const boxRef = useRef<HTMLSpanElement>(null);
  const seriesRef = useRef<HTMLInputElement>(null);
  const positionRef = useRef<HTMLInputElement>(null);
  const changed = seriesText !== startSeries || positionText_ !== startPosition;

  useEffect(() => {
    const input = field === 'position' ? positionRef.current : seriesRef.current;
    input?.focus();
    input?.select();
  }, [field]);

  const finish = (save: boolean, back: boolean) => {
    if (done.current) return;
    done.current = true;
    onDone(save && changed, seriesText, positionText_, back);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') {
      event.preventDefault();
      finish(true, true);
    } else if (event.key === 'Escape') {
      event.preventDefault();
      finish(false, true);
    } else if (
      moves &&
      event.currentTarget === positionRef.current &&
      (event.key === 'ArrowUp' || event.key === 'ArrowDown')
    ) {
      event.preventDefault();
      if (done.current) return;
      done.current = true;
      onMove(event.key === 'ArrowUp' ? -1 : 1, seriesText, positionText_, changed);
    }
  };

  return (
    <span
      className="series-edit"
      ref={boxRef}
      onBlur={(event) => {
        const next = event.relatedTarget as Node | null;
        if (next && boxRef.current?.contains(next)) return;
        finish(true, false);
      }}
    >
      <input
        ref={seriesRef}
        value={seriesText}
        list="series-names"
        placeholder={translate('Series')}
        aria-label={translate('Series of {title}', { title })}
        onChange={(event) => setSeries(event.currentTarget.value)}
        onKeyDown={onKeyDown}
      />
      <input
        ref={positionRef}
        value={positionText_}
        inputMode="decimal"
        placeholder="#"
        aria-label={translate('Position of {title} in its series', { title })}
        title={moves ? translate('Up and down arrows go to the next book') : undefined}
        onChange={(event) => setPosition(event.currentTarget.value)}
        onKeyDown={onKeyDown}
      />
    </span>
  );
}

/**
 * The series line of the title page: a link to the series view, then the editor. The link
 * follows `disabled` (another view has no books while the library loads); the editor
 * follows `editDisabled`, which defaults to it.
 */
export function SeriesLine({
  book,
  disabled,
  editDisabled = disabled,
  onNavigate,
  onSave,
}: {
  book: BookRecord;
  disabled: boolean;
  editDisabled?: boolean;
  onNavigate: (view: LibraryView) => void;
  onSave: (series: string, position: string) => void;
}) {
  const [field, setField] = useState<SeriesField | null>(null);
  const { series, series_index: index } = book.metadata;
  const position = positionText(index);
  return (
    <div className={field === null ? 'series-line' : 'series-line editing'}>
      {series && field === null && (
        <button
          type="button"
          className="link quiet series-link"
          disabled={disabled}
          onClick={() => onNavigate({ kind: 'series', name: series })}
        >
          {position === '' ? series : translate('{series}, book {position}', { series, position })}
        </button>
      )}
      <SeriesEditor
        book={book}
        field={field}
        disabled={editDisabled}
        moves={false}
        onEdit={setField}
        onSave={onSave}
        onMove={() => setField(null)}
      />
    </div>
  );
}

function upper(format: string): string {
  return format.toUpperCase();
}

export function FilesList({
  book,
  disabled,
  onDownload,
  onExport,
}: {
  book: BookRecord;
  disabled: boolean;
  onDownload: () => void;
  onExport: (file: FileRecord) => void;
}) {
  const ready = readyAccountFiles(book);
  if (ready.length > 0) {
    return (
      <ul className="files">
        {ready.map((file, i) => (
          <li key={file.sha256}>
            <span className="format">{upper(file.format)}</span>
            <span className="file-size">
              {formatSize(file.size)}, {translate('in your Kesta Account')}
            </span>
            {i === 0 && (
              <button
                type="button"
                className="icon-btn"
                disabled={disabled}
                aria-label={translate('Download to this device')}
                title={translate('Download to this device')}
                onClick={onDownload}
              >
                <Icon name="download" size={16} />
              </button>
            )}
          </li>
        ))}
      </ul>
    );
  }
  if (book.files.length > 0) {
    return (
      <ul className="files">
        {book.files.map((file) => {
          let protection = '';
          if (file.protection === 'drm') protection = `, ${translate('protected by DRM')}`;
          else if (file.protection === 'unknown') protection = `, ${translate('protection unknown')}`;
          const withEdits = file.format === 'epub' && file.protection === 'none';
          return (
            <li key={file.id}>
              <span className="format">{upper(file.format)}</span>
              <span className="file-size" title={file.path}>
                {formatSize(file.size)}
                {protection}
              </span>
              <button
                type="button"
                className="icon-btn"
                disabled={disabled}
                aria-label={translate('Save a copy of the {format}', { format: upper(file.format) })}
                title={translate(withEdits ? 'Save a copy with your edits...' : 'Save a copy of the original file...')}
                onClick={() => onExport(file)}
              >
                <Icon name="import" size={16} />
              </button>
            </li>
          );
        })}
      </ul>
    );
  }
  return (
    <p className="files elsewhere">
      <Icon name="cloud" size={16} />
      {translate('The file of this book is on another of your devices.')}
    </p>
  );
}
