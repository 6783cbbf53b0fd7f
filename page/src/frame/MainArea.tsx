// The library window's main area: the settings page, or the toolbar above the shelf
// with the library header, the cards and the empty state. It keeps the shelf's
// scrolling (back to the top for another view, the pinned compact header) and hands
// the cards their actions. Page thread only.

import { useCallback, useEffect, useMemo, useRef, type RefObject, type UIEvent } from 'react';
import type { BookRecord, CollectionRecord, SeriesMark } from '../commands/records';
import { translate, type Language } from '../i18n';
import { BookArea } from '../library/BookArea';
import type { CardActions } from '../library/BookCard';
import { EmptyState } from '../library/EmptyState';
import { LibraryHeader } from '../library/LibraryHeader';
import type { SeriesMarkChange } from '../library/seriesMarks';
import { CollectionActions, SeriesActions } from '../library/ViewActions';
import { viewKey } from '../library/viewCloth';
import type { FrameState } from './frameState';
import type { FrameStore } from './frameStore';
import type { Operations } from './operations';
import { Toolbar } from './Toolbar';
import type { FrameViews } from './views';

const toolbarHeight = 57;
const scrolledPast = 70;

export interface MainAreaProps {
  store: FrameStore;
  ops: Operations;
  state: FrameState;
  views: FrameViews;
  /** The books the current view shows, in its order. */
  shown: BookRecord[];
  /** The collection the shelf shows, when it shows one. */
  shelfCollection: CollectionRecord | null;
  title: string;
  /** The first load or a busy run is under way (`state.busy` is the busy run alone). */
  busyOrLoading: boolean;
  searchRef: RefObject<HTMLInputElement>;
  onLanguage: (code: Language) => void;
}

export function MainArea({
  store,
  ops,
  state,
  views,
  shown,
  shelfCollection,
  title,
  busyOrLoading,
  searchRef,
  onLanguage,
}: MainAreaProps) {
  const shelfRef = useRef<HTMLDivElement>(null);
  const { books, view, loading } = state;
  // Any search text, blanks included, lowers the header.
  const compact = state.query !== '' || (!loading && shown.length === 0);

  // The shelf starts at its top whenever another view is chosen.
  const shownView = viewKey(view);
  useEffect(() => {
    shelfRef.current?.scrollTo?.({ top: 0 });
  }, [shownView]);

  // A compact header stays pinned with only its lower edge under the toolbar.
  const onScroll = useCallback(
    (event: UIEvent<HTMLDivElement>) => {
      const shelf = event.currentTarget;
      const header = shelf.querySelector<HTMLElement>('.hero');
      if (header) {
        const pinned = header.classList.contains('compact');
        header.style.position = pinned ? 'sticky' : '';
        header.style.top = pinned ? `${toolbarHeight - header.offsetHeight}px` : '';
        header.style.zIndex = pinned ? '2' : '';
      }
      store.setScrolled(shelf.scrollTop > scrolledPast);
    },
    [store],
  );

  const actions: CardActions = useMemo(
    () => ({
      open: (book, how, cover) => store.open(book, how, cover),
      check: (book, range) => store.check(book, range),
      star: (book) => store.star(book),
      status: (book, status) => store.setStatus(book, status),
      edit: (book) => store.editBook(book),
      editSeries: (book, field) => store.editSeries(book, field),
      saveSeries: (book, series, position) => store.saveSeries(book, series, position),
      moveSeries: (book, step) => store.moveSeries(book, step),
    }),
    [store],
  );

  const onMark = useCallback(
    (mark: SeriesMark, change: SeriesMarkChange) => store.markSeries(mark.name, change),
    [store],
  );

  const { SettingsPage } = views;
  if (state.settingsOpen) {
    return (
      <main className="main">
        {SettingsPage && (
          <SettingsPage
            account={state.account}
            onAccount={(account) => store.setAccount(account)}
            sync={state.syncStatus}
            atKindle={state.atKindle}
            update={state.update}
            onUpdate={() => void ops.installUpdate()}
            onFound={(update) => store.setUpdate(update)}
            books={books}
            busy={busyOrLoading}
            sources={state.sources}
            onClose={() => store.closeSettings()}
            onLanguage={onLanguage}
            onImportCalibre={() => void ops.importCalibre()}
            onBackUp={() => void ops.backUp()}
            onRestoreLibrary={() => void ops.restoreBackup()}
            onSaveKindle={(settings, password) => ops.saveKindleSettings(settings, password)}
            onError={(text) => store.showError(text)}
            onRestore={(uuids) => ops.restoreBooks(uuids)}
          />
        )}
      </main>
    );
  }

  let viewActions: JSX.Element | null = null;
  if (shelfCollection) {
    viewActions = <CollectionActions busy={busyOrLoading} onEdit={() => store.openCollectionEditor(shelfCollection)} />;
  } else if (view.kind === 'series') {
    viewActions = <SeriesActions name={view.name} marks={state.marks} busy={busyOrLoading} onMark={onMark} />;
  }

  return (
    <main className="main">
      <Toolbar
        ref={searchRef}
        title={title}
        scrolled={state.scrolled}
        query={state.query}
        sort={state.sort}
        layout={state.layout}
        busy={busyOrLoading}
        onQuery={(query) => store.setQuery(query)}
        onSort={(sort) => store.setSort(sort)}
        onLayout={(layout) => store.setLayout(layout)}
        onAddBooks={() => void ops.addBooksFromDialog()}
      />
      <div className="content">
        <div
          ref={shelfRef}
          className={state.scrolled ? 'shelf scrolled' : 'shelf'}
          aria-label={translate('Books')}
          aria-busy={busyOrLoading}
          onScroll={onScroll}
        >
          <LibraryHeader
            title={title}
            books={loading ? undefined : shown}
            compact={compact}
            busy={busyOrLoading}
            onOpen={(book, cover) => store.open(book, { toggle: false, range: false }, cover)}
            onPick={() => store.pickOne()}
          >
            {viewActions}
          </LibraryHeader>
          {/* The newest books are drawn while the rest of the library loads. */}
          {(!loading || shown.length > 0) && (
            <BookArea
              books={shown}
              layout={state.layout}
              checked={state.checked}
              openBookId={state.openBookId}
              seriesEdit={state.seriesEdit}
              busy={state.busy}
              loading={loading}
              actions={actions}
              seriesEditor={views.SeriesEditor ?? undefined}
              handle={store.shelf}
            />
          )}
          {loading && (
            <p className="loading" role="status">
              {translate('Loading books...')}
            </p>
          )}
          {!loading && shown.length === 0 && (
            <EmptyState
              failed={state.libraryFailed}
              query={state.query}
              collection={shelfCollection !== null}
              libraryHasBooks={books.length > 0}
              busy={busyOrLoading}
              onRetry={() => void ops.retryLoad()}
              onClearSearch={() => store.setQuery('')}
              onChooseBooks={() => shelfCollection && store.openCollectionEditor(shelfCollection)}
              onShowAll={() => store.selectView({ kind: 'all' })}
              onAddBooks={() => void ops.addBooksFromDialog()}
              onRestoreBackup={() => void ops.restoreBackup()}
            />
          )}
        </div>
      </div>
    </main>
  );
}
