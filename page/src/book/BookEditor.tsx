// The book editor: all the metadata of one book in one form, saved by "Save changes"
// with one command (the frame's save action), plus the book's removal after a
// confirmation. A new cover comes only from the metadata lookup; while lookup is
// unavailable its button is disabled with the reason below it. Escape ends the
// innermost thing first: a running save ignores it, then the confirmation, then the
// lookup, then the dialog.

import { useEffect, useRef, useState, type FormEvent, type SyntheticEvent } from 'react';
import type { CoverImage, Metadata } from '../commands/records';
import type { BookEditorProps } from '../frame/views';
import { CoverArt } from '../library/CoverArt';
import { ConfirmButtons, EditorDialog, EditorFooter } from '../library/EditorDialog';
import { useDialogAction } from '../library/SmallDialog';
import { translate, translateMessage } from '../library/text';
import { editorEscape, formOf, metadataOfForm, takeFromLookup, type EditorForm } from './bookLogic';
import { coverDataUrl } from './lookupLogic';
import type { LookupViewProps } from './lookupView';
import { MetadataLookup } from './MetadataLookup';
import { TokenField } from './TokenField';
import './editor.css';

export function BookEditor({
  book,
  suggestions,
  lookup,
  lookupUnavailable,
  onClose,
  onSave,
  onRemove,
  LookupView = MetadataLookup,
}: BookEditorProps & { LookupView?: React.ComponentType<LookupViewProps> }) {
  const titleRef = useRef<HTMLInputElement>(null);
  const removeRef = useRef<HTMLButtonElement>(null);
  const keepRef = useRef<HTMLButtonElement>(null);
  const [form, setForm] = useState<EditorForm>(() => formOf(book.metadata));
  const [confirming, setConfirming] = useState(false);
  const [lookupWith, setLookupWith] = useState<Metadata | null>(null);
  const [cover, setCover] = useState<CoverImage | null>(null);
  const { running, isRunning, error, setError, run } = useDialogAction(onClose);
  const firstConfirm = useRef(true);

  useEffect(() => {
    titleRef.current?.focus();
  }, []);
  useEffect(() => {
    if (firstConfirm.current) {
      firstConfirm.current = false;
      return;
    }
    (confirming ? keepRef.current : removeRef.current)?.focus();
  }, [confirming]);

  const set = <K extends keyof EditorForm>(key: K, value: EditorForm[K]) => setForm((f) => ({ ...f, [key]: value }));

  /** The metadata of the form, or null with the error shown. */
  const built = (): Metadata | null => {
    try {
      const metadata = metadataOfForm(book.metadata, form);
      setError(null);
      return metadata;
    } catch (failure) {
      setError(failure instanceof Error ? failure.message : String(failure));
      return null;
    }
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (isRunning() || confirming || lookupWith !== null) return;
    const metadata = built();
    if (!metadata) return;
    if (metadata.title === '') {
      setError(translate('Give this book a title before saving.'));
      return;
    }
    void run(() =>
      onSave({ metadata, status: book.status, starred: book.starred, rating: book.rating ?? null }, cover),
    );
  };

  const onCancel = (event: SyntheticEvent) => {
    event.preventDefault();
    switch (editorEscape({ saving: isRunning(), confirming, lookupOpen: lookupWith !== null })) {
      case 'hide-confirmation':
        setError(null);
        setConfirming(false);
        return;
      case 'close-lookup':
        setLookupWith(null);
        return;
      case 'close':
        onClose();
        return;
      default:
        return;
    }
  };

  const openLookup = () => {
    const metadata = built();
    if (metadata) setLookupWith(metadata);
  };

  const canLookUp = lookup !== null;
  const shownMetadata = { ...book.metadata, title: form.title, authors: form.authors };
  const formHidden = confirming || lookupWith !== null;

  return (
    <EditorDialog
      className="edit-dialog"
      titleId="edit-title"
      title={translate('Edit details')}
      running={running}
      error={error}
      onClose={onClose}
      onCancel={onCancel}
      onSubmit={submit}
      footer={
        confirming ? (
          <div className="removal-confirmation">
            <h3>{translate('Remove this book from Kesta?')}</h3>
            <p>
              {translate(
                'This removes "{title}" from your library and every collection, including its saved metadata, rating and reading status.',
                { title: book.metadata.title },
              )}
            </p>
            <p>
              <strong>{translate('No files will be deleted.')}</strong>{' '}
              {translate('You can bring it back in the settings, under Removed books.')}
            </p>
            <div className="dialog-footer">
              <ConfirmButtons
                running={running}
                keep={translate('Keep book')}
                keepRef={keepRef}
                onKeep={() => {
                  setError(null);
                  setConfirming(false);
                }}
                confirm={translate('Remove from library only')}
                working={translate('Removing...')}
                onConfirm={() => void run(onRemove)}
              />
            </div>
          </div>
        ) : (
          lookupWith === null && (
            <EditorFooter
              running={running}
              save={translate('Save changes')}
              onClose={onClose}
              removal={{
                label: translate('Remove from library'),
                className: 'remove-book',
                buttonRef: removeRef,
                onClick: () => {
                  setError(null);
                  setConfirming(true);
                },
              }}
            />
          )
        )
      }
    >
      {lookupWith !== null && lookup !== null && (
        <LookupView
          compare={lookupWith}
          hasCover={book.cover_path !== null}
          lookup={lookup}
          onBack={() => setLookupWith(null)}
          onTake={(handed, taken) => {
            setForm((f) => takeFromLookup(book.metadata, f, handed));
            if (taken) setCover(taken);
            setLookupWith(null);
          }}
        />
      )}

      <fieldset className="edit-layout" disabled={running || formHidden} hidden={formHidden}>
        <div className="edit-side">
          <div className="edit-cover">
            {cover && coverDataUrl(cover) !== null ? (
              <img src={coverDataUrl(cover) ?? ''} alt={translate('New cover')} />
            ) : cover ? (
              <p className="hint">{translate('This cover cannot be shown.')}</p>
            ) : (
              <CoverArt book={{ ...book, metadata: shownMetadata }} eager />
            )}
          </div>
          {cover && (
            <p className="hint">
              {translate('New cover from {source}.', { source: cover.source })}{' '}
              <button type="button" className="link" onClick={() => setCover(null)}>
                {translate('Keep current cover')}
              </button>
            </p>
          )}
          <button type="button" className="btn wide" disabled={!canLookUp} onClick={openLookup}>
            {translate('Find metadata & cover')}
          </button>
          {lookup === null && lookupUnavailable && <p className="hint">{translateMessage(lookupUnavailable)}</p>}
          <p className="hint">
            {translate('Your ebook file stays as it is. EPUB copies you save or send to Kindle include your edits.')}
          </p>
          {form.identifiers.length > 0 && (
            <details className="identifiers">
              <summary>{translate('Identifiers')}</summary>
              {form.identifiers.map((identifier) => (
                <code key={identifier}>{identifier}</code>
              ))}
            </details>
          )}
        </div>
        <div className="edit-fields">
          <label>
            {translate('Title')}
            <input
              ref={titleRef}
              className="title-input"
              required
              value={form.title}
              onChange={(event) => set('title', event.currentTarget.value)}
            />
          </label>
          <TokenField
            label={translate('Authors')}
            values={form.authors}
            suggestions={suggestions.authors}
            placeholder={translate('Add an author')}
            onChange={(authors) => set('authors', authors)}
          />
          <div className="form-pair series-pair">
            <label>
              {translate('Series')}
              <input
                value={form.series}
                list="series-names"
                placeholder={translate('None')}
                onChange={(event) => set('series', event.currentTarget.value)}
              />
            </label>
            <label className="position-field">
              {translate('Position')}
              <input
                value={form.position}
                inputMode="decimal"
                placeholder="#"
                disabled={form.series.trim() === ''}
                onChange={(event) => set('position', event.currentTarget.value)}
              />
            </label>
          </div>
          <TokenField
            label={translate('Tags')}
            values={form.tags}
            suggestions={suggestions.tags}
            commas
            placeholder={translate('Add a tag')}
            onChange={(tags) => set('tags', tags)}
          />
          <label>
            {translate('Description')}
            <textarea
              className="description-input"
              rows={4}
              value={form.description}
              onChange={(event) => set('description', event.currentTarget.value)}
            />
          </label>
          <div className="form-pair">
            <label>
              {translate('Publisher')}
              <input value={form.publisher} onChange={(event) => set('publisher', event.currentTarget.value)} />
            </label>
            <label>
              {translate('Published')}
              <input
                value={form.published}
                placeholder={translate('YYYY-MM-DD')}
                title={translate('A year, a year and month, or a full date')}
                onChange={(event) => set('published', event.currentTarget.value)}
              />
            </label>
            <label className="language-field">
              {translate('Language')}
              <input value={form.language} onChange={(event) => set('language', event.currentTarget.value)} />
            </label>
          </div>
        </div>
      </fieldset>
    </EditorDialog>
  );
}
