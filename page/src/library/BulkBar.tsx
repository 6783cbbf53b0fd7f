// The bar that floats at the bottom of the window while books are selected: star,
// reading status, collections, tags, sending, saving copies and removing, for all
// selected books at once. Reports through its callbacks. Page thread only.

import { useState } from 'react';
import { Icon } from './icons';
import { plural, readingStatuses, statusLabels, translate } from './text';
import type { BulkEdit, CollectionLike, ListBook, ReadingStatus } from './types';
import './bulk.css';

export interface BulkBarProps {
  /** The selected books, in library order. */
  books: readonly ListBook[];
  /** How many of them the view does not show. */
  hidden: number;
  collections: readonly CollectionLike[];
  /** The collection shown, in a collection view. */
  shelf: CollectionLike | null;
  busy: boolean;
  /** Applies an edit to the selected books; the message becomes the status after it succeeded. */
  onEdit: (edit: BulkEdit, message?: string) => void;
  onNewCollection: () => void;
  onTags: () => void;
  /** The send button's long and short labels. */
  sendLabel: { long: string; short: string };
  onKindle: () => void;
  onExport: () => void;
  onRemove: () => void;
  onClear: () => void;
}

/** The status every selected book has, or null when they differ. */
export function commonStatus(books: readonly ListBook[]): ReadingStatus | null {
  const first = books[0]?.status ?? null;
  return books.every((book) => book.status === first) ? first : null;
}

const newCollection = 'new';
const takeOut = 'out';

export function BulkBar(props: BulkBarProps) {
  const { books, hidden, collections, shelf, busy, onEdit } = props;
  // Bumped after each choice so the menu shows its placeholder again.
  const [collectionMenu, setCollectionMenu] = useState(0);
  const count = books.length;
  const allStarred = count > 0 && books.every((book) => book.starred);
  const status = commonStatus(books);
  const ids = new Set(books.map((book) => book.id));
  const others = collections.filter((collection) => collection.id !== shelf?.id);

  const chooseCollection = (value: string) => {
    setCollectionMenu((n) => n + 1);
    if (value === newCollection) {
      props.onNewCollection();
    } else if (value === takeOut && shelf) {
      onEdit(
        { remove_from_collection: shelf.id },
        plural('Took {n} book out of "{name}".|Took {n} books out of "{name}".', count, { name: shelf.name }),
      );
    } else {
      const target = others.find((collection) => String(collection.id) === value);
      if (target) {
        onEdit(
          { add_to_collection: target.id },
          plural('Added {n} book to "{name}".|Added {n} books to "{name}".', count, { name: target.name }),
        );
      }
    }
  };

  return (
    <div className="bulk-bar" role="toolbar" aria-label={translate('Selected books')}>
      <div className="bulk-count" aria-live="polite">
        <strong>{plural('{n} selected|{n} selected', count)}</strong>
        {hidden > 0 && <small>{plural('{n} not shown here|{n} not shown here', hidden)}</small>}
      </div>
      <button
        type="button"
        className={allStarred ? 'icon-btn star-toggle on' : 'icon-btn star-toggle'}
        aria-pressed={allStarred}
        aria-label={translate(allStarred ? 'Unstar selected books' : 'Star selected books')}
        title={translate(allStarred ? 'Unstar' : 'Star')}
        disabled={busy}
        onClick={() => onEdit({ starred: !allStarred })}
      >
        <Icon name="star" filled={allStarred} />
      </button>
      <select
        className="quiet-select"
        aria-label={translate('Reading status for selected books')}
        disabled={busy}
        value={status ?? ''}
        onChange={(event) => {
          const value = event.currentTarget.value as ReadingStatus;
          if ((readingStatuses as readonly string[]).includes(value)) onEdit({ status: value });
        }}
      >
        {status === null && (
          <option value="" hidden disabled>
            {translate('Status')}
          </option>
        )}
        {readingStatuses.map((value) => (
          <option key={value} value={value}>
            {translate(statusLabels[value])}
          </option>
        ))}
      </select>
      <select
        key={collectionMenu}
        className="quiet-select"
        aria-label={translate('Collection for selected books')}
        disabled={busy}
        defaultValue=""
        onChange={(event) => chooseCollection(event.currentTarget.value)}
      >
        <option value="" hidden disabled>
          {translate('Collection')}
        </option>
        {shelf && <option value={takeOut}>{translate('Take out of "{name}"', { name: shelf.name })}</option>}
        {others.map((collection) => {
          const members = new Set(collection.book_ids);
          const holdsAll = [...ids].every((id) => members.has(id));
          return (
            <option key={collection.id} value={String(collection.id)} disabled={holdsAll}>
              {translate('Add to "{name}"', { name: collection.name })}
            </option>
          );
        })}
        <option value={newCollection}>{translate('New collection...')}</option>
      </select>
      <button type="button" className="bulk-btn" disabled={busy} onClick={props.onTags}>
        {translate('Tags')}
      </button>
      <button
        type="button"
        className="bulk-btn"
        disabled={busy}
        aria-label={props.sendLabel.long}
        onClick={props.onKindle}
      >
        <span className="roomy">{props.sendLabel.long}</span>
        <span className="tight">{props.sendLabel.short}</span>
      </button>
      <button
        type="button"
        className="icon-btn"
        aria-label={translate('Save copies of selected books')}
        title={translate('Save copies to a folder...')}
        disabled={busy}
        onClick={props.onExport}
      >
        <Icon name="import" />
      </button>
      <button type="button" className="bulk-btn remove-book" disabled={busy} onClick={props.onRemove}>
        {translate('Remove')}
      </button>
      <button
        type="button"
        className="icon-btn"
        aria-label={translate('Clear selection')}
        title={translate('Clear selection (Esc)')}
        onClick={props.onClear}
      >
        <Icon name="close" />
      </button>
    </div>
  );
}
