// The two dialogs of the bulk bar: tags for the selected books, and removing them.

import { useMemo, useState } from 'react';
import { countFacets } from './countFacets';
import { SmallDialog } from './SmallDialog';
import { plural, translate } from './text';
import type { BulkEdit, ListBook } from './types';

/** The typed tags: split at commas, trimmed, empty pieces dropped. */
export function typedTags(text: string): string[] {
  return text
    .split(',')
    .map((piece) => piece.trim())
    .filter((piece) => piece !== '');
}

/**
 * The completions offered while typing tags: the text up to and including its last
 * comma, a space and the suggestion, so that picking one completes the last tag.
 */
export function tagCompletions(text: string, suggestions: readonly string[]): string[] {
  const comma = text.lastIndexOf(',');
  const head = comma < 0 ? '' : `${text.slice(0, comma + 1)} `;
  return suggestions.map((suggestion) => head + suggestion);
}

export interface TagsDialogProps {
  books: readonly ListBook[];
  /** Every tag of the library, in facet order. */
  suggestions: readonly string[];
  onClose: () => void;
  onSave: (edit: Required<Pick<BulkEdit, 'add_tags' | 'remove_tags'>>) => Promise<unknown> | unknown;
}

export function TagsDialog({ books, suggestions, onClose, onSave }: TagsDialogProps) {
  const [text, setText] = useState('');
  const [removing, setRemoving] = useState<readonly string[]>([]);
  const tags = useMemo(() => countFacets(books).tags, [books]);
  const added = typedTags(text);
  const completions = useMemo(() => tagCompletions(text, suggestions), [text, suggestions]);

  const toggle = (tag: string) =>
    setRemoving((list) => (list.includes(tag) ? list.filter((t) => t !== tag) : [...list, tag]));

  return (
    <SmallDialog
      title={plural('Tags on {n} book|Tags on {n} books', books.length)}
      action={translate('Save tags')}
      working={translate('Saving...')}
      ready={added.length > 0 || removing.length > 0}
      onClose={onClose}
      onSubmit={() => onSave({ add_tags: added, remove_tags: [...removing] })}
    >
      <label>
        {translate('Add tags')} <small>{translate('Separated by commas')}</small>
        <input
          type="text"
          list="all-tags"
          placeholder={translate('Fiction, Favorites')}
          value={text}
          onChange={(event) => setText(event.currentTarget.value)}
        />
        <datalist id="all-tags">
          {completions.map((completion) => (
            <option key={completion} value={completion} />
          ))}
        </datalist>
      </label>
      {tags.length > 0 && (
        <>
          <p className="hint">{translate('Click a tag to remove it from these books.')}</p>
          <div className="tag-choices">
            {tags.map(([tag, count]) => {
              const marked = removing.includes(tag);
              return (
                <button
                  key={tag}
                  type="button"
                  className={marked ? 'tag-choice removing' : 'tag-choice'}
                  aria-pressed={marked}
                  aria-label={translate('Remove tag {name}', { name: tag })}
                  onClick={() => toggle(tag)}
                >
                  {tag} <small>{count}</small>
                </button>
              );
            })}
          </div>
        </>
      )}
    </SmallDialog>
  );
}

export interface RemovalDialogProps {
  books: readonly ListBook[];
  /** How many of the books the view does not show. */
  hidden: number;
  onClose: () => void;
  onRemove: () => Promise<unknown> | unknown;
}

export function RemovalDialog({ books, hidden, onClose, onRemove }: RemovalDialogProps) {
  return (
    <SmallDialog
      title={plural('Remove {n} book from Kesta?|Remove {n} books from Kesta?', books.length)}
      action={translate('Remove from library only')}
      working={translate('Removing...')}
      danger
      onClose={onClose}
      onSubmit={onRemove}
    >
      <ul className="removal-list">
        {books.map((book) => (
          <li key={book.id}>{book.metadata.title}</li>
        ))}
      </ul>
      {hidden > 0 && (
        <p>
          <strong>
            {plural(
              '{n} of these is not shown in the current view.|{n} of these are not shown in the current view.',
              hidden,
            )}
          </strong>
        </p>
      )}
      <p>
        <strong>{translate('No files will be deleted.')}</strong>{' '}
        {translate('You can bring them back in the settings, under Removed books.')}
      </p>
    </SmallDialog>
  );
}
