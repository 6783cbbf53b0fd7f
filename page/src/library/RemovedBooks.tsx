// The removed books, for the settings page: each can be brought back with its
// details, file and collections. The list loads when shown, whenever the library's
// books change and after each restore; only the answer to the latest load is used.

import { useCallback, useEffect, useRef, useState } from 'react';
import { commands } from '../commands';
import { formatDate, plural, translate, translateMessage } from './text';
import type { RemovedBook } from './types';
import { spacerAttribute, useWindowedRows, type RowShape } from './windowedRows';
import './collections.css';

const loadRemoved = () => commands.removedBooks();

/** The list shows this many entries until the user asks for all. */
export const removedShowLimit = 8;

export interface RemovedBooksProps {
  /** Any change of it loads the list again. */
  books: readonly unknown[];
  busy: boolean;
  /** Loads the removed books; the `removedBooks` command unless given. */
  load?: () => Promise<RemovedBook[]>;
  /** Restores books by uuid; resolves when done. */
  onRestore: (uuids: string[]) => Promise<unknown> | unknown;
  onError: (text: string) => void;
}

export function RemovedBooks({ books, busy, load = loadRemoved, onRestore, onError }: RemovedBooksProps) {
  const [entries, setEntries] = useState<RemovedBook[] | null>(null);
  const [showAll, setShowAll] = useState(false);
  const [reloads, setReloads] = useState(0);
  const latest = useRef(0);

  useEffect(() => {
    const ticket = ++latest.current;
    load().then(
      (answer) => {
        if (latest.current === ticket) setEntries(answer);
      },
      (failure: unknown) => {
        if (latest.current === ticket) onError(translateMessage(failure));
      },
    );
    return () => {
      // An answer after the list has gone, or after a later load began, is dropped.
      if (latest.current === ticket) latest.current += 1;
    };
    // `load` and `onError` are the caller's; a new function object is no reason to load.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [books, reloads]);

  const restore = useCallback(
    async (uuid: string) => {
      try {
        await onRestore([uuid]);
      } finally {
        setReloads((n) => n + 1);
      }
    },
    [onRestore],
  );

  if (entries === null) return null;
  if (entries.length === 0) return <p className="hint">{translate('Nothing has been removed.')}</p>;
  const shown = showAll ? entries : entries.slice(0, removedShowLimit);
  return (
    <>
      <RemovedRows entries={shown} busy={busy} onRestore={restore} />
      {!showAll && entries.length > removedShowLimit && (
        <button type="button" className="link" onClick={() => setShowAll(true)}>
          {plural('Show {n} more|Show {n} more', entries.length - removedShowLimit)}
        </button>
      )}
    </>
  );
}

const removedShape: RowShape = {
  padTop: 0,
  padSide: 0,
  rowGap: 8,
  columnGap: 0,
  minColumn: 0,
  rowHeight: 44,
  fixed: false,
};

interface RemovedRowsProps {
  entries: readonly RemovedBook[];
  busy: boolean;
  onRestore: (uuid: string) => Promise<void>;
}

/** The removed books near the visible part of the page; the others only keep their height. */
function RemovedRows({ entries, busy, onRestore }: RemovedRowsProps) {
  const area = useRef<HTMLUListElement>(null);
  const rows = useWindowedRows(area, entries.length, removedShape);
  const gap = removedShape.rowGap;
  return (
    <ul className="removed" ref={area}>
      {rows.above > 0 && (
        <li {...{ [spacerAttribute]: '' }} role="presentation" style={{ height: rows.above, marginBottom: -gap }} />
      )}
      {entries.slice(rows.first, rows.last).map((entry) => {
        const removedOn = translate('removed on {date}', { date: formatDate(entry.removed_at) });
        const line = entry.authors.length > 0 ? `${entry.authors.join(', ')} \u00b7 ${removedOn}` : removedOn;
        return (
          <li key={entry.uuid}>
            <span className="removed-text">
              {entry.title}
              <small>{line}</small>
            </span>
            <button
              type="button"
              className="btn ghost"
              aria-label={translate('Restore {title}', { title: entry.title })}
              disabled={busy}
              onClick={() => void onRestore(entry.uuid).catch(() => undefined)}
            >
              {translate('Restore')}
            </button>
          </li>
        );
      })}
      {rows.below > 0 && (
        <li {...{ [spacerAttribute]: '' }} role="presentation" style={{ height: rows.below, marginTop: -gap }} />
      )}
    </ul>
  );
}
