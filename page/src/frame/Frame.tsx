// The library window: the sidebar and the library (or the settings page) behind the
// open book panel and the reader, the toolbar and the shelf, the message area, the drop
// target and the dialogs, and the window's shortcuts. It draws from the frame store and
// hands the views their data and callbacks. Page thread only.

import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type UIEvent } from 'react';
import type { BookRecord, SeriesMark } from '../commands/records';
import { plural, statusLabels, translate, type Language } from '../i18n';
import { BookArea } from '../library/BookArea';
import type { CardActions } from '../library/BookCard';
import { BulkBar } from '../library/BulkBar';
import { RemovalDialog, TagsDialog } from '../library/BulkDialogs';
import { CollectionEditor } from '../library/CollectionEditor';
import { countFacets } from '../library/countFacets';
import { EmptyState } from '../library/EmptyState';
import { filterBooks } from '../library/filterBooks';
import { LibraryHeader } from '../library/LibraryHeader';
import { Sidebar } from '../library/Sidebar';
import type { LibraryView } from '../library/types';
import { CollectionActions, SeriesActions, type SeriesMarkChange } from '../library/ViewActions';
import { viewCloth, viewKey } from '../library/viewCloth';
import { dialogUp, type FrameState } from './frameState';
import { FrameStore, type FrameDeps } from './frameStore';
import { frameKeyAction } from './keyboard';
import { MessageArea } from './MessageArea';
import { createOperations } from './operations';
import { sendLabels } from './readerLabels';
import { SettingsFallback } from './SettingsFallback';
import { Toolbar } from './Toolbar';
import type { FrameViews } from './views';

export interface FrameProps {
  deps: FrameDeps;
  views: FrameViews;
  /** The frame opens on the settings page (after a language change). */
  settingsOpen: boolean;
  onLanguage: (code: Language) => void;
}

const toolbarHeight = 57;
const scrolledPast = 70;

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

export function Frame({ deps, views, settingsOpen, onLanguage }: FrameProps) {
  const [store] = useState(() => new FrameStore(deps, settingsOpen));
  const ops = useMemo(() => createOperations(store), [store]);
  const state = useSyncExternalStore(store.subscribe, store.getState);
  const searchRef = useRef<HTMLInputElement>(null);
  const shelfRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    store.start((paths) => void ops.addDroppedFiles(paths));
    return () => store.dispose();
  }, [store, ops]);

  const { books, view, loading, busy } = state;
  const busyNow = loading || busy;
  const facets = useMemo(() => countFacets(books), [books]);
  const shown = store.shownBooks(state);
  const checkedBooks = useMemo(() => books.filter((b) => state.checked.has(b.id)), [books, state.checked]);
  const shownIds = useMemo(() => new Set(shown.map((b) => b.id)), [shown]);
  const hidden = checkedBooks.filter((b) => !shownIds.has(b.id)).length;
  const openBook = state.openBookId === null ? undefined : books.find((b) => b.id === state.openBookId);
  const readingBook = state.readingBookId === null ? undefined : books.find((b) => b.id === state.readingBookId);
  const editingBook = state.editingBookId === null ? undefined : books.find((b) => b.id === state.editingBookId);
  const covered = dialogUp(state);
  const title = viewTitle(state);
  const labels = sendLabels(state.readerKind);
  const compact = state.query.trim() !== '' || (!loading && shown.length === 0);
  const shelfCollection = view.kind === 'collection' ? (state.collections.find((c) => c.id === view.id) ?? null) : null;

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
      const scrolled = shelf.scrollTop > scrolledPast;
      if (scrolled !== store.getState().scrolled) store.set({ scrolled });
    },
    [store],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const now = store.getState();
      const active = document.activeElement;
      const action = frameKeyAction(event, {
        dialogUp: dialogUp(now),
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

  let viewActions: JSX.Element | null = null;
  if (shelfCollection) {
    viewActions = (
      <CollectionActions
        busy={busyNow}
        onEdit={() => store.set({ collectionEditor: { collection: shelfCollection, initialBooks: [] } })}
      />
    );
  } else if (view.kind === 'series') {
    viewActions = <SeriesActions name={view.name} marks={state.marks} busy={busyNow} onMark={onMark} />;
  }

  const seriesNames = facets.series.map(([name]) => name);
  const {
    BookPanel,
    ReaderView,
    SettingsPage,
    BookEditor,
    SignInDialog,
    ConnectReaderDialog,
    ReaderSetupDialog,
    SendByEmailDialog,
  } = views;
  // Only a drawn panel or reader covers the library; an empty slot leaves it usable.
  const panelShown = openBook !== undefined && BookPanel !== null;
  const overlay = panelShown || (readingBook !== undefined && ReaderView !== null);
  const cloth = state.settingsOpen ? 'teal' : viewCloth(view);
  const kindle = state.kindleDialog;

  return (
    <div className={panelShown ? 'app book-open' : 'app'} data-cloth={cloth}>
      <div className="behind" {...(overlay ? { inert: '' } : {})}>
        <Sidebar
          books={books}
          facets={facets}
          marks={state.marks}
          collections={state.collections}
          disabled={busyNow}
          active={state.settingsOpen ? null : view}
          onSelect={(next: LibraryView) => store.selectView(next)}
          onCreateCollection={() => store.set({ collectionEditor: { collection: null, initialBooks: [] } })}
          onSettings={() => store.openSettings()}
          account={state.account}
          onAccountDialog={(purpose) => store.set({ accountDialog: purpose })}
          update={state.update}
          onUpdate={() => void ops.installUpdate()}
        />
        <main className="main">
          {state.settingsOpen ? (
            SettingsPage ? (
              <SettingsPage
                account={state.account}
                onAccount={(account) => store.set({ account })}
                sync={state.syncStatus}
                atKindle={state.atKindle}
                update={state.update}
                onUpdate={() => void ops.installUpdate()}
                onFound={(update) => store.set({ update })}
                books={books}
                busy={busyNow}
                sources={state.sources}
                onClose={() => store.closeSettings()}
                onLanguage={onLanguage}
                onImportCalibre={() => void ops.importCalibre()}
                onBackUp={() => void ops.backUp()}
                onRestoreLibrary={() => void ops.restoreBackup()}
                onSaveKindle={(settings, password) => ops.saveKindleSettings(settings, password)}
                onError={(text) => store.set({ errorText: text })}
                onRestore={(uuids) => ops.restoreBooks(uuids)}
              />
            ) : (
              <SettingsFallback
                onClose={() => store.closeSettings()}
                onLanguage={onLanguage}
                account={state.account}
                onAccount={(account) => store.set({ account })}
                sync={state.syncStatus}
              />
            )
          ) : (
            <>
              <Toolbar
                ref={searchRef}
                title={title}
                scrolled={state.scrolled}
                query={state.query}
                sort={state.sort}
                layout={state.layout}
                busy={busyNow}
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
                  aria-busy={busyNow}
                  onScroll={onScroll}
                >
                  <LibraryHeader
                    title={title}
                    books={loading ? undefined : shown}
                    compact={compact}
                    busy={busyNow}
                    onOpen={(book, cover) => store.open(book, { toggle: false, range: false }, cover)}
                    onPick={() => store.pickOne()}
                  >
                    {viewActions}
                  </LibraryHeader>
                  {loading ? (
                    <p className="loading" role="status">
                      {translate('Loading books...')}
                    </p>
                  ) : (
                    <BookArea
                      books={shown}
                      layout={state.layout}
                      checked={state.checked}
                      openBookId={state.openBookId}
                      seriesEdit={state.seriesEdit}
                      busy={busyNow}
                      actions={actions}
                      seriesEditor={views.SeriesEditor ?? undefined}
                    />
                  )}
                  {!loading && shown.length === 0 && (
                    <EmptyState
                      failed={state.libraryFailed}
                      query={state.query}
                      collection={shelfCollection !== null}
                      libraryHasBooks={books.length > 0}
                      busy={busyNow}
                      onRetry={() => void ops.retryLoad()}
                      onClearSearch={() => store.setQuery('')}
                      onChooseBooks={() =>
                        shelfCollection &&
                        store.set({ collectionEditor: { collection: shelfCollection, initialBooks: [] } })
                      }
                      onShowAll={() => store.selectView({ kind: 'all' })}
                      onAddBooks={() => void ops.addBooksFromDialog()}
                      onRestoreBackup={() => void ops.restoreBackup()}
                    />
                  )}
                </div>
              </div>
            </>
          )}
        </main>
      </div>

      {openBook && BookPanel && (
        <BookPanel
          book={openBook}
          busy={busyNow}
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
          row={state.row.map((id) => books.find((b) => b.id === id)).filter((b): b is BookRecord => b !== undefined)}
          series={
            openBook.metadata.series
              ? filterBooks(books, { kind: 'series', name: openBook.metadata.series }, '', 'series')
              : []
          }
          tagSuggestions={facets.tags.map(([name]) => name)}
          from={state.openedFrom}
          covered={covered || readingBook !== undefined}
          hidden={readingBook !== undefined}
          onOpen={(book) =>
            store.openFromPanel(
              book,
              openBook.metadata.series
                ? filterBooks(books, { kind: 'series', name: openBook.metadata.series }, '', 'series')
                : [],
            )
          }
          onChange={(fields) => store.changeDetails(openBook, fields)}
        />
      )}
      {readingBook && ReaderView && (
        <ReaderView
          key={readingBook.id}
          book={readingBook}
          covered={covered}
          onClose={() => store.set({ readingBookId: null })}
          onError={(text) => store.set({ errorText: text })}
          onPosition={(position) => store.savePosition(readingBook, position)}
          onFinished={() => store.setStatus(readingBook, 'finished')}
        />
      )}

      <datalist id="series-names">
        {seriesNames.map((name) => (
          <option key={name} value={name} />
        ))}
      </datalist>

      <MessageArea
        preferenceError={state.preferenceError}
        errorText={state.errorText}
        statusText={state.statusText}
        warnings={state.warnings}
        busy={busy}
        undo={state.undoUuids !== null}
        eject={state.ejectOffer !== null}
        onDismissPreference={() => store.set({ preferenceError: null })}
        onDismissError={() => store.set({ errorText: null })}
        onDismissStatus={() => store.set({ statusText: null, undoUuids: null, ejectOffer: null, warnings: [] })}
        onUndo={() => void ops.undoRemoval()}
        onEject={() => void ops.eject()}
      >
        {checkedBooks.length > 0 && !state.settingsOpen && (
          <BulkBar
            books={checkedBooks}
            hidden={hidden}
            collections={state.collections}
            shelf={shelfCollection}
            busy={busyNow}
            onEdit={(edit, message) => store.bulkEdit(edit, message)}
            onNewCollection={() =>
              store.set({ collectionEditor: { collection: null, initialBooks: [...state.checked] } })
            }
            onTags={() => store.set({ bulkDialog: 'tags' })}
            sendLabel={labels}
            onKindle={() => void ops.sendBooks(checkedBooks)}
            onExport={() => void ops.saveCopies(checkedBooks)}
            onRemove={() => store.set({ bulkDialog: 'remove' })}
            onClear={() => store.clearSelection()}
          />
        )}
      </MessageArea>

      {state.dropHover && !covered && (
        <div className="drop-target" aria-hidden="true">
          <p>{translate(busyNow ? 'Wait for the current import to finish' : 'Drop to add to your library')}</p>
        </div>
      )}

      {editingBook && BookEditor && (
        <BookEditor
          book={editingBook}
          suggestions={{ authors: facets.authors.map(([name]) => name), tags: facets.tags.map(([name]) => name) }}
          lookup={
            state.sources?.available
              ? {
                  find: () => deps.commands.findMetadata(editingBook.id),
                  fetchCover: (query) => deps.commands.fetchCover(query),
                }
              : null
          }
          lookupUnavailable={state.sources?.available === false ? state.sources.message : null}
          onClose={() => store.set({ editingBookId: null })}
          onSave={(details, cover) => ops.saveDetails(editingBook.id, details, cover)}
          onRemove={() =>
            ops.removeBooks(
              [editingBook.id],
              translate('Removed "{title}" from the library. No files were deleted.', {
                title: editingBook.metadata.title,
              }),
            )
          }
        />
      )}
      {state.accountDialog && SignInDialog && (
        <SignInDialog
          purpose={state.accountDialog}
          account={state.account}
          onAccount={(account) => store.set({ account })}
          onKindle={() => store.set({ accountDialog: null, settingsOpen: true, atKindle: true })}
          onClose={() => store.set({ accountDialog: null })}
        />
      )}
      {state.connectRequest && ConnectReaderDialog && (
        <ConnectReaderDialog
          reader={state.connectRequest.reader}
          known={state.connectRequest.known}
          onDrive={(drive, remember) => void ops.copyToChosenDrive(drive, remember)}
          onClose={() => store.set({ connectRequest: null })}
        />
      )}
      {kindle?.dialog === 'settings' && ReaderSetupDialog && (
        <ReaderSetupDialog
          settings={kindle.settings}
          appMissing={kindle.appMissing}
          onSave={(settings, password) => ops.saveKindleSettings(settings, password)}
          onClose={() => store.set({ kindleDialog: null })}
        />
      )}
      {kindle?.dialog === 'confirm' && kindle.settings.mail && SendByEmailDialog && (
        <SendByEmailDialog
          books={kindle.books}
          mail={kindle.settings.mail}
          onSend={() => void ops.sendByEmail(kindle.books)}
          onSettings={() => ops.changeEmailSettings(kindle.settings)}
          onClose={() => store.set({ kindleDialog: null })}
        />
      )}
      {state.bulkDialog === 'tags' && (
        <TagsDialog
          books={checkedBooks}
          suggestions={facets.tags.map(([name]) => name)}
          onClose={() => store.set({ bulkDialog: null })}
          onSave={(edit) => ops.saveTags(edit)}
        />
      )}
      {state.bulkDialog === 'remove' && (
        <RemovalDialog
          books={checkedBooks}
          hidden={hidden}
          onClose={() => store.set({ bulkDialog: null })}
          onRemove={() =>
            ops.removeBooks(
              checkedBooks.map((b) => b.id),
              plural(
                'Removed {n} book from the library. No files were deleted.|Removed {n} books from the library. No files were deleted.',
                checkedBooks.length,
              ),
            )
          }
        />
      )}
      {state.collectionEditor && (
        <CollectionEditor
          collection={state.collectionEditor.collection}
          initialBooks={state.collectionEditor.initialBooks}
          books={books}
          onClose={() => store.set({ collectionEditor: null })}
          onSave={(details) => ops.saveCollection(details)}
          onDelete={() => ops.deleteCollection()}
        />
      )}
    </div>
  );
}
