// What the shelf says when it shows no book: why, and the one action that helps.

import { translate } from './text';

export interface EmptyStateProps {
  /** The first load of the library failed. */
  failed: boolean;
  query: string;
  /** The view is a collection that exists. */
  collection: boolean;
  /** The library holds at least one book. */
  libraryHasBooks: boolean;
  busy: boolean;
  onRetry: () => void;
  onClearSearch: () => void;
  onChooseBooks: () => void;
  onShowAll: () => void;
  onAddBooks: () => void;
  onRestoreBackup: () => void;
}

export function EmptyState(props: EmptyStateProps) {
  const { busy } = props;
  let heading: string;
  let sentence: string;
  let actions: JSX.Element;
  if (props.failed) {
    heading = translate('Your library could not be opened');
    sentence = translate('Your files have not been changed.');
    actions = (
      <button type="button" className="btn" disabled={busy} onClick={props.onRetry}>
        {translate('Try again')}
      </button>
    );
  } else if (props.query !== '') {
    heading = translate('No results for "{query}"', { query: props.query });
    sentence = translate('Try a title, author, series or tag.');
    actions = (
      <button type="button" className="btn ghost" onClick={props.onClearSearch}>
        {translate('Clear search')}
      </button>
    );
  } else if (props.collection) {
    heading = translate(props.libraryHasBooks ? 'Nothing here yet' : 'Add your first books');
    sentence = translate('Choose books from your library for this collection.');
    actions = (
      <button type="button" className="btn" disabled={busy} onClick={props.onChooseBooks}>
        {translate('Choose books')}
      </button>
    );
  } else if (props.libraryHasBooks) {
    heading = translate('Nothing here yet');
    sentence = translate('Books you mark this way will show up here.');
    actions = (
      <button type="button" className="btn ghost" onClick={props.onShowAll}>
        {translate('Show all books')}
      </button>
    );
  } else {
    heading = translate('Add your first books');
    sentence = translate(
      'Drop ebook files anywhere in this window, or choose them from your computer. Kesta keeps its own copy.',
    );
    actions = (
      <>
        <button type="button" className="btn" disabled={busy} onClick={props.onAddBooks}>
          {translate('Choose files')}
        </button>
        <button type="button" className="btn ghost" disabled={busy} onClick={props.onRestoreBackup}>
          {translate('Restore a backup...')}
        </button>
      </>
    );
  }
  return (
    <div className="empty">
      <h2>{heading}</h2>
      <p>{sentence}</p>
      <div className="empty-actions">{actions}</div>
    </div>
  );
}
