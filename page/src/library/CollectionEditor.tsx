// The one dialog in which a collection is created, renamed, filled, emptied and
// deleted: its name, a search over the whole library and every matching book with a
// checkbox. Ticked books stay members whatever the search shows. Page thread only.

import { useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import type { CollectionDetails } from '../commands/records';
import { filterBooks } from './filterBooks';
import { ConfirmButtons, EditorDialog, EditorFooter } from './EditorDialog';
import { useDialogAction } from './SmallDialog';
import { plural, translate } from './text';
import type { CollectionLike, ShelfBook } from './types';
import { spacerAttribute, useWindowedRows, type RowShape } from './windowedRows';
import './collections.css';

export interface CollectionEditorProps {
  /** The collection to edit, or null for a new one. */
  collection: CollectionLike | null;
  /** The ids ticked in a new collection. */
  initialBooks?: readonly number[];
  books: readonly ShelfBook[];
  onClose: () => void;
  /** Saves the details; rejects with the error text to show. */
  onSave: (details: CollectionDetails) => Promise<unknown> | unknown;
  /** Deletes the edited collection; rejects with the error text to show. */
  onDelete: () => Promise<unknown> | unknown;
}

/** The formats of a book's files in capitals, joined by slashes. */
function formats(book: ShelfBook): string {
  return book.files.map((file) => file.format.toUpperCase()).join(' / ');
}

const candidateShape: RowShape = {
  padTop: 0,
  padSide: 0,
  rowGap: 0,
  columnGap: 0,
  minColumn: 0,
  rowHeight: 50,
  fixed: false,
};

interface CandidateRowsProps {
  candidates: readonly ShelfBook[];
  members: ReadonlyMap<number, true>;
  onToggle: (id: number) => void;
}

/** The candidate rows near the visible part of the list; the others only keep their height. */
function CandidateRows({ candidates, members, onToggle }: CandidateRowsProps) {
  const area = useRef<HTMLDivElement>(null);
  const rows = useWindowedRows(area, candidates.length, candidateShape);
  return (
    <div ref={area}>
      {rows.above > 0 && <div {...{ [spacerAttribute]: '' }} aria-hidden="true" style={{ height: rows.above }} />}
      {candidates.slice(rows.first, rows.last).map((book) => (
        <label key={book.id} className="collection-member">
          <input type="checkbox" checked={members.has(book.id)} onChange={() => onToggle(book.id)} />
          <span className="member-text">
            <strong>{book.metadata.title}</strong>
            <small>
              {book.metadata.authors.length > 0 ? book.metadata.authors.join(', ') : translate('Unknown author')}
            </small>
          </span>
          <span className="member-format">{formats(book)}</span>
        </label>
      ))}
      {rows.below > 0 && <div {...{ [spacerAttribute]: '' }} aria-hidden="true" style={{ height: rows.below }} />}
    </div>
  );
}

export function CollectionEditor({
  collection,
  initialBooks = [],
  books,
  onClose,
  onSave,
  onDelete,
}: CollectionEditorProps) {
  const nameRef = useRef<HTMLInputElement>(null);
  const [name, setName] = useState(collection?.name ?? '');
  // Members in the order they were added; a Map keeps insertion order.
  const [members, setMembers] = useState<ReadonlyMap<number, true>>(
    () => new Map((collection ? collection.book_ids : initialBooks).map((id) => [id, true])),
  );
  const [search, setSearch] = useState('');
  const [confirming, setConfirming] = useState(false);
  const { running, isRunning, error, setError, run, cancel } = useDialogAction(onClose);

  useEffect(() => {
    nameRef.current?.focus();
  }, []);

  const candidates = useMemo(() => filterBooks(books, { kind: 'all' }, search, 'title'), [books, search]);

  const toggle = (id: number) =>
    setMembers((previous) => {
      const next = new Map(previous);
      if (next.has(id)) next.delete(id);
      else next.set(id, true);
      return next;
    });

  const save = (event: FormEvent) => {
    event.preventDefault();
    if (confirming || isRunning()) return;
    const trimmed = name.trim();
    if (trimmed === '') {
      setError(translate('Give this collection a name before saving.'));
      return;
    }
    void run(() => onSave({ name: trimmed, book_ids: [...members.keys()] }));
  };

  return (
    <EditorDialog
      className="collection-dialog"
      titleId="collection-title"
      title={translate(collection ? 'Edit collection' : 'New collection')}
      running={running}
      error={error}
      onClose={onClose}
      onCancel={cancel}
      onSubmit={save}
      footer={
        confirming && collection ? (
          <section className="collection-delete" aria-label={translate('Confirm collection deletion')}>
            <h3>{translate('Delete "{name}"?', { name: collection.name })}</h3>
            <p>{translate('Only this collection is removed. All books and their local files stay in your library.')}</p>
            <div className="collection-delete-footer">
              <ConfirmButtons
                running={running}
                keep={translate('Keep collection')}
                onKeep={() => setConfirming(false)}
                confirm={translate('Delete collection only')}
                working={translate('Deleting...')}
                onConfirm={() => void run(onDelete)}
              />
            </div>
          </section>
        ) : (
          <EditorFooter
            running={running}
            save={translate('Save collection')}
            onClose={onClose}
            removal={
              collection && {
                label: translate('Delete collection'),
                className: 'delete-collection',
                onClick: () => {
                  setError(null);
                  setConfirming(true);
                },
              }
            }
          />
        )
      }
    >
      <fieldset className="collection-fields" disabled={running || confirming}>
        <label>
          {translate('Collection name')}
          <input
            ref={nameRef}
            type="text"
            required
            placeholder={translate('Weekend reading')}
            value={name}
            onChange={(event) => setName(event.currentTarget.value)}
          />
        </label>
        <label className="collection-search">
          {translate('Find books')}
          <input
            type="search"
            placeholder={translate('Search titles, authors, series or tags')}
            value={search}
            onChange={(event) => setSearch(event.currentTarget.value)}
          />
        </label>
        <p className="selection-count">
          {plural('{n} selected|{n} selected', members.size)}
          {' \u00b7 '}
          {plural('{n} shown|{n} shown', candidates.length)}
        </p>
        <div className="collection-members" role="group" aria-label={translate('Collection books')}>
          {candidates.length === 0 ? (
            <p className="muted collection-none">
              {translate(
                books.length > 0
                  ? 'No matches. Books selected outside this search stay in the collection.'
                  : 'No books yet. You can save an empty collection and add books later.',
              )}
            </p>
          ) : (
            <CandidateRows candidates={candidates} members={members} onToggle={toggle} />
          )}
        </div>
      </fieldset>
    </EditorDialog>
  );
}
