// The library window: the sidebar and the main area (the library or the settings page)
// behind the open book panel and the reader, the message area, the drop target and the
// dialogs, and the window's shortcuts. It draws from the frame store and hands the views
// their data and callbacks; every change of state goes through the store's named
// methods or the operations. Page thread only.

import {
  memo,
  useCallback,
  useDeferredValue,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
} from 'react';
import type { BookRecord } from '../commands/records';
import { statusLabels, translate, type Language } from '../i18n';
import { BulkBar } from '../library/BulkBar';
import { countFacets } from '../library/countFacets';
import { filterBooks } from '../library/filterBooks';
import { Sidebar } from '../library/Sidebar';
import type { LibraryView } from '../library/types';
import { viewCloth } from '../library/viewCloth';
import { FrameDialogs } from './FrameDialogs';
import { dialogUp, type FrameState } from './frameState';
import { FrameStore, type FrameDeps } from './frameStore';
import { frameKeyAction } from './keyboard';
import { MainArea } from './MainArea';
import { DropTarget, MessageArea } from './MessageArea';
import { messagesAbove, runMessageAction, type MessageAction, type MessageHandlers } from './messagesAbove';
import { createOperations } from './operations';
import { sendLabels } from './readerLabels';
import { endSpan, startSpan, timed } from './timing';
import type { FrameViews } from './views';

export interface FrameProps {
  deps: FrameDeps;
  views: FrameViews;
  /** The frame opens on the settings page (after a language change). */
  settingsOpen: boolean;
  onLanguage: (code: Language) => void;
}

function viewTitle(state: FrameState): string {
  const { view } = state;
  switch (view.kind) {
    case 'all':
      return translate('All books');
    case 'starred':
      return translate('Starred');
    case 'status':
      return translate(statusLabels[view.status]);
    case 'collection':
      return state.collections.find((c) => c.id === view.id)?.name ?? translate('Collection not found');
    default:
      return view.name;
  }
}

function isField(element: Element | null): boolean {
  if (!element) return false;
  if (element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement) return true;
  if (element instanceof HTMLInputElement)
    return !['checkbox', 'radio', 'button', 'submit', 'reset'].includes(element.type);
  return element instanceof HTMLElement && element.isContentEditable;
}

/** The series names offered in series fields; drawn again only when the names change. */
const SeriesNames = memo(function SeriesNames({ names }: { names: readonly string[] }) {
  return (
    <datalist id="series-names">
      {names.map((name) => (
        <option key={name} value={name} />
      ))}
    </datalist>
  );
});

export function Frame({ deps, views, settingsOpen, onLanguage }: FrameProps) {
  const [store] = useState(() => new FrameStore(deps, settingsOpen, views));
  const ops = useMemo(() => createOperations(store), [store]);
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const searchRef = useRef<HTMLInputElement>(null);
  startSpan('kesta:frame-render');
  useLayoutEffect(() => endSpan('kesta:frame-render'));

  useEffect(() => {
    store.start((paths) => void ops.addDroppedFiles(paths));
    return () => store.dispose();
  }, [store, ops]);

  // The same callbacks on every render: the sidebar draws again only when its data changes.
  const sidebarActions = useMemo(
    () => ({
      onSelect: (next: LibraryView) => store.selectView(next),
      onCreateCollection: () => store.openCollectionEditor(null),
      onSettings: () => store.openSettings(),
      onAccountDialog: (purpose: 'create' | 'log-in') => store.openAccountDialog(purpose),
      onUpdate: () => void ops.installUpdate(),
    }),
    [store, ops],
  );

  const { books, view, loading, busy } = state;
  useEffect(() => {
    const sorts = store.prepareSorts();
    const search = store.prepareSearch();
    return () => {
      sorts();
      search();
    };
  }, [store, books]);
  // Two meanings of busy: `busy` is a busy run under way (marks on the cards and in the
  // panel wait only for it, since the first load keeps them); `busyOrLoading` adds the
  // first load, which everything else that changes the library waits for.
  const busyOrLoading = loading || busy;
  // Counted over the whole library only: while it loads, the newest books are all there is.
  const facets = useMemo(
    () => timed('kesta:facets', () => (loading ? countFacets([]) : store.facets(books))),
    [store, books, loading],
  );
  const shown = store.shownBooks(state);
  const checkedBooks = useMemo(() => books.filter((b) => state.checked.has(b.id)), [books, state.checked]);
  // Checked books the view does not show; no set of the shown books is made while none is checked.
  const hidden = useMemo(() => {
    if (checkedBooks.length === 0) return 0;
    const shownIds = new Set(shown.map((b) => b.id));
    return checkedBooks.filter((b) => !shownIds.has(b.id)).length;
  }, [checkedBooks, shown]);
  const openBook = state.openBookId === null ? undefined : books.find((b) => b.id === state.openBookId);
  // The open book's row and series, looked up once per change of the books: a row can
  // hold every book of a large library.
  const panelOpen = openBook !== undefined;
  const panelRow = useMemo(() => {
    if (!panelOpen) return [];
    const byId = new Map(books.map((b) => [b.id, b]));
    return state.row.map((id) => byId.get(id)).filter((b): b is BookRecord => b !== undefined);
  }, [books, state.row, panelOpen]);
  const openSeries = openBook?.metadata.series ?? '';
  const panelSeries = useMemo(
    () => (openSeries ? filterBooks(books, { kind: 'series', name: openSeries }, '', 'series') : []),
    [books, openSeries],
  );
  const readingBook = state.readingBookId === null ? undefined : books.find((b) => b.id === state.readingBookId);
  const covered = dialogUp(state, views);
  const title = viewTitle(state);
  const labels = sendLabels(state.readerKind);
  const shelfCollection = view.kind === 'collection' ? (state.collections.find((c) => c.id === view.id) ?? null) : null;

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const now = store.getState();
      const active = document.activeElement;
      const action = frameKeyAction(event, {
        dialogUp: store.dialogUp,
        readerOpen: now.readingBookId !== null,
        settingsOpen: now.settingsOpen,
        bookOpen: now.openBookId !== null,
        busy: store.busyOrLoading,
        focusInField: isField(active),
        focusInMenu: active instanceof HTMLSelectElement,
        focusInSearch: active !== null && active === searchRef.current,
        searchHasText: now.query !== '',
        anyChecked: now.checked.size > 0,
      });
      if (action === null) return;
      event.preventDefault();
      switch (action) {
        case 'openSettings':
          return store.openSettings();
        case 'closeSettings':
          return store.closeSettings();
        case 'focusSearch':
          searchRef.current?.focus();
          searchRef.current?.select();
          return;
        case 'addBooks':
          return void ops.addBooksFromDialog();
        case 'editBook':
          if (now.openBookId !== null) store.editBook({ id: now.openBookId });
          return;
        case 'selectAll':
          return store.selectAllShown();
        case 'clearSearch':
          return store.setQuery('');
        case 'clearSelection':
          return store.clearSelection();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [store, ops]);

  // Made once per count of the library: a large library has thousands of names.
  const seriesNames = useMemo(() => facets.series.map(([name]) => name), [facets.series]);
  // The editors' series suggestions: thousands of options in a large library, the costliest
  // part of drawing a newly loaded library. They follow in a deferred render, so that the
  // library (and each edit) is painted without waiting for an invisible list.
  const suggestedSeries = useDeferredValue(seriesNames);
  const authorNames = useMemo(() => facets.authors.map(([name]) => name), [facets.authors]);
  const tagNames = useMemo(() => facets.tags.map(([name]) => name), [facets.tags]);
  const { BookPanel, ReaderView } = views;
  // Only a drawn panel or reader covers the library; an empty slot leaves it usable.
  const panelShown = openBook !== undefined && BookPanel !== null;
  const overlay = panelShown || (readingBook !== undefined && ReaderView !== null);
  const cloth = state.settingsOpen ? 'teal' : viewCloth(view);
  // A reader in a view of its own lies over the message area and the drop target: it is
  // handed them to draw, and its presses act here as the message area's own would.
  const shownMessages = messagesAbove(state, covered, busyOrLoading);
  const messageHandlers = useMemo<MessageHandlers>(
    () => ({
      dismissPreference: () => store.dismissPreferenceError(),
      dismissError: () => store.dismissError(),
      dismissStatus: () => store.dismissStatus(),
      undo: () => void ops.undoRemoval(),
      eject: () => void ops.eject(),
    }),
    [store, ops],
  );
  const onMessage = useCallback(
    (action: MessageAction) => {
      runMessageAction(action, messagesAbove(store.getState(), store.dialogUp, store.busyOrLoading), messageHandlers);
    },
    [store, messageHandlers],
  );

  return (
    <div className={panelShown ? 'app book-open' : 'app'} data-cloth={cloth}>
      <div className="behind" {...(overlay ? { inert: '' } : {})}>
        <Sidebar
          books={books}
          facets={facets}
          marks={state.marks}
          collections={state.collections}
          disabled={busyOrLoading}
          active={state.settingsOpen ? null : view}
          onSelect={sidebarActions.onSelect}
          onCreateCollection={sidebarActions.onCreateCollection}
          onSettings={sidebarActions.onSettings}
          account={state.account}
          onAccountDialog={sidebarActions.onAccountDialog}
          update={state.update}
          onUpdate={sidebarActions.onUpdate}
        />
        <MainArea
          store={store}
          ops={ops}
          state={state}
          views={views}
          shown={shown}
          shelfCollection={shelfCollection}
          title={title}
          busyOrLoading={busyOrLoading}
          searchRef={searchRef}
          onLanguage={onLanguage}
        />
      </div>

      {openBook && BookPanel && (
        <BookPanel
          book={openBook}
          busyOrLoading={busyOrLoading}
          busyRun={busy}
          onClose={() => store.closeBook()}
          onEdit={() => store.editBook(openBook)}
          onRead={() => void ops.readBook(openBook)}
          onDownload={() => void ops.downloadBooks([openBook])}
          sendLabel={labels}
          onKindle={() => void ops.sendBooks([openBook])}
          onExport={(file) => void ops.saveFileCopy(openBook, file)}
          onSeries={(series, position) => store.saveSeries(openBook, series, position)}
          onStar={() => store.star(openBook)}
          onStatus={(status) => store.setStatus(openBook, status)}
          onRating={(rating) => store.setRating(openBook, rating)}
          onNavigate={(next) => {
            store.closeBook();
            store.selectView(next);
          }}
          row={panelRow}
          series={panelSeries}
          tagSuggestions={tagNames}
          from={state.openedFrom}
          covered={covered || readingBook !== undefined}
          hidden={readingBook !== undefined}
          onOpen={(book) => store.openFromPanel(book, panelSeries)}
          revealCard={(id) => store.shelf.current?.revealBook(id)}
          onChange={(fields) => store.changeDetails(openBook, fields)}
        />
      )}
      {readingBook && ReaderView && (
        <ReaderView
          key={readingBook.id}
          book={readingBook}
          covered={covered}
          onClose={() => store.closeReader()}
          onError={(text) => store.showReaderError(text)}
          onPosition={(position) => store.savePosition(readingBook, position)}
          onFinished={() => store.setStatus(readingBook, 'finished')}
          messages={shownMessages}
          onMessage={onMessage}
        />
      )}

      <SeriesNames names={suggestedSeries} />

      <MessageArea shown={shownMessages} onAction={onMessage}>
        {checkedBooks.length > 0 && !state.settingsOpen && (
          <BulkBar
            books={checkedBooks}
            hidden={hidden}
            collections={state.collections}
            shelf={shelfCollection}
            busy={busyOrLoading}
            onEdit={(edit, message) => store.bulkEdit(edit, message)}
            onNewCollection={() => store.openCollectionEditor(null, [...state.checked])}
            onTags={() => store.openBulkDialog('tags')}
            sendLabel={labels}
            onKindle={() => void ops.sendBooks(checkedBooks)}
            onExport={() => void ops.saveCopies(checkedBooks)}
            onRemove={() => store.openBulkDialog('remove')}
            onClear={() => store.clearSelection()}
          />
        )}
      </MessageArea>

      <DropTarget drop={shownMessages.drop} />

      <FrameDialogs
        store={store}
        ops={ops}
        state={state}
        views={views}
        authorNames={authorNames}
        tagNames={tagNames}
        checkedBooks={checkedBooks}
        hidden={hidden}
      />
    </div>
  );
}
