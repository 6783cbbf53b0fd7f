// The application frame's state and its two disciplines: the write queue, which sends
// library writes one after another while the page already shows their effect, and the
// busy run, which lets one long operation run at a time. It loads the library at start,
// keeps the sync status, the account and the update offer current, and decides how long
// the status toast stays. React draws from it through subscribe/getState.
// Each library write's change and command are worked out in bookWrites.ts.
// Page thread only; timers and event callbacks run on it too.

import type { NativeDialogs } from '../bridge/host';
import type { CommandLayer, SyncBeside } from '../commands/commandLayer';
import {
  isKeyringLocked,
  type AccountAnswer,
  type BookRecord,
  type CollectionRecord,
  type Metadata,
  type ReaderKind,
  type ReadingPosition,
  type ReadingStatus,
  type UpdateOffer,
} from '../commands/records';
import { failure, messageText, translate } from '../i18n';
import { applyBulkEdit } from '../library/applyBulkEdit';
import { firstScreenful, type ShelfHandle } from '../library/BookArea';
import { withoutBooks } from '../library/collectionEdits';
import { countFacets, patchFacets } from '../library/countFacets';
import { listChange } from '../library/listChange';
import { patchBooks, sameValues } from '../library/patchBooks';
import { ShownList } from '../library/shownList';
import { pickBook } from '../library/pick';
import { selectionReducer, type SelectionAction } from '../library/selection';
import {
  sortKeys,
  type BulkEdit,
  type Facets,
  type LibraryView,
  type SeriesField,
  type SortKey,
} from '../library/types';
import type { SeriesMarkChange } from '../library/seriesMarks';
import {
  dialogUp,
  initialFrameState,
  type ConnectRequest,
  type DialogSlots,
  type FrameState,
  type KindleDialog,
  type Layout,
} from './frameState';
import { layoutStorageKey, type PreferenceStorage } from './storage';
import { endSpan, startSpan, timed } from './timing';
import { emptyViews } from './views';
import * as writes from './bookWrites';
import { WriteQueue } from './writeQueue';
import { WritesAhead, type ReadStart } from './writesAhead';

export const statusToastMs = 6000;
export const undoToastMs = 15000;
export const updateCheckMs = 720 * 60 * 1000;

export interface FrameDeps {
  commands: CommandLayer;
  dialogs: NativeDialogs;
  storage: PreferenceStorage;
  /** Calls the listener whenever the window gains the focus; answers the way to stop. */
  onWindowFocus?: (listener: () => void) => () => void;
  random?: () => number;
  /** The window's inner size; the page's window by default. */
  viewport?: () => { width: number; height: number };
}

function windowSize(): { width: number; height: number } {
  return typeof window === 'undefined'
    ? { width: 0, height: 0 }
    : { width: window.innerWidth, height: window.innerHeight };
}

type Patch = Partial<FrameState> | ((state: FrameState) => Partial<FrameState>);

/** The pause between two sorts made ahead of use, and five of them before the first. */
const sortPause = 200;
/** The books whose search texts are made in one turn ahead of a search. */
const searchPart = 10_000;

export class FrameStore {
  private state: FrameState;
  private readonly listeners = new Set<() => void>();
  /** Set once the frame was thrown away: late answers change nothing. */
  private gone = false;
  /**
   * A busy run is under way (not the first load: `busyOrLoading` is either). Read
   * synchronously, so two clicks in one moment cannot start two busy runs.
   */
  private busyRunning = false;
  private readonly ends: (() => void)[] = [];
  private toastTimer: ReturnType<typeof setTimeout> | null = null;
  /** The status shown now as a progress line (showProgress): the failure of its run takes it away. */
  private progressLine: string | null = null;
  /** The error shown now as the reader's (showReaderError): the next reader takes it away. */
  private readerNotice: string | null = null;
  private stopFocusSync: (() => void) | null = null;
  private shownCache: { key: unknown[]; books: BookRecord[] } | null = null;
  /** What sync changed and the page has not read yet: the books' uuids, or all. */
  private unread: Set<string> | 'all' | null = null;
  /** Whether sync changed the collections or the series marks beside the books unread. */
  private unreadBeside: SyncBeside = { collections: false, seriesMarks: false };
  private readonly shownList = new ShownList<BookRecord>();
  /** The sidebar's counts of names, and the list of books they count. */
  private counted: { books: readonly BookRecord[]; facets: Facets } | null = null;
  readonly queue = new WriteQueue();
  /** The writes shown and not yet made, which a read sent before them must not undo. */
  private readonly ahead = new WritesAhead();
  /**
   * Settles once the first load has answered (or failed): a read asked for by sync waits
   * for it, so the first load's older answer never lands over a newer one.
   */
  private firstLoaded: Promise<void> = Promise.resolve();
  private readAfterLoad = false;
  /** The shelf's cards, while the library view draws them: scroll a book's card in, find its rectangle. */
  readonly shelf: { current: ShelfHandle | null } = { current: null };

  constructor(
    readonly deps: FrameDeps,
    settingsOpen = false,
    /** The dialog views that are built: a dialog whose slot is empty covers nothing. */
    private readonly slots: DialogSlots = emptyViews,
  ) {
    this.state = initialFrameState(settingsOpen);
  }

  get commands(): CommandLayer {
    return this.deps.commands;
  }

  getState = (): FrameState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  get isGone(): boolean {
    return this.gone;
  }

  /** A dialog is drawn over the library, which then takes no drops and no shortcuts. */
  get dialogUp(): boolean {
    return dialogUp(this.state, this.slots);
  }

  /** Changes the state and tells the views; nothing happens once the frame is gone. */
  set(patch: Patch): void {
    if (this.gone) return;
    const before = this.state;
    const change = typeof patch === 'function' ? patch(before) : patch;
    this.state = { ...before, ...change };
    // An edit makes a new list of books: its sorted orders and its counts of names come
    // from the last list's.
    if (this.state.books !== before.books) this.carry(before.books, this.state.books);
    this.afterChange(before);
    for (const listener of [...this.listeners]) listener();
  }

  private carry(before: readonly BookRecord[], after: readonly BookRecord[]): void {
    const change = listChange(before, after);
    this.shownList.carry(before, after, change);
    if (change === null || this.counted?.books !== before) return;
    const facets = patchFacets(this.counted.facets, change.gone, change.added);
    if (facets !== null) this.counted = { books: after, facets };
  }

  /** Keeps a subscription's end for the frame's end; ends it at once when already gone. */
  keep(end: () => void): void {
    if (this.gone) end();
    else this.ends.push(end);
  }

  private afterChange(before: FrameState): void {
    const now = this.state;
    // A text put there by other means is no longer the progress line or the reader's notice.
    if (before.statusText !== now.statusText) this.progressLine = null;
    if (before.errorText !== now.errorText) this.readerNotice = null;
    if (
      before.statusText !== now.statusText ||
      before.busy !== now.busy ||
      before.warnings !== now.warnings ||
      before.undoUuids !== now.undoUuids ||
      before.ejectOffer !== now.ejectOffer
    ) {
      this.restartToastTimer();
    }
    // A session behind a locked keyring is not read yet: nothing to sync on focus.
    const signedIn = (account: FrameState['account']) =>
      account !== null && account !== undefined && !isKeyringLocked(account);
    if (signedIn(now.account) && !signedIn(before.account)) this.startFocusSync();
    if (!signedIn(now.account) && signedIn(before.account)) this.stopFocusSyncNow();
  }

  // A plain status leaves after 6 s, one that offers Undo after 15 s; a toast with
  // warnings or an Eject offer, or one shown during a busy run, stays.
  private restartToastTimer(): void {
    if (this.toastTimer !== null) clearTimeout(this.toastTimer);
    this.toastTimer = null;
    const { statusText, busy, warnings, ejectOffer, undoUuids } = this.state;
    if (statusText === null || busy || warnings.length > 0 || ejectOffer !== null) return;
    this.toastTimer = setTimeout(
      () => {
        this.toastTimer = null;
        this.set({ statusText: null, undoUuids: null });
      },
      undoUuids !== null ? undoToastMs : statusToastMs,
    );
  }

  // While an account is signed in, the sync wakes at once and whenever the window
  // gains the focus; failures are of no interest to the user here.
  private startFocusSync(): void {
    const wake = () => {
      this.commands.syncNow().catch(() => {});
    };
    wake();
    this.stopFocusSync = this.deps.onWindowFocus?.(wake) ?? null;
  }

  private stopFocusSyncNow(): void {
    this.stopFocusSync?.();
    this.stopFocusSync = null;
  }

  /** Ends the frame: subscriptions, timers and late answers. */
  dispose(): void {
    if (this.gone) return;
    this.gone = true;
    for (const end of this.ends.splice(0)) end();
    if (this.toastTimer !== null) clearTimeout(this.toastTimer);
    this.stopFocusSyncNow();
    this.listeners.clear();
  }

  // ---- start-up and loading -------------------------------------------------------

  /** The first draw's work: layout, library, lookup, settings, account, update, sync, drops. */
  start(onDrop: (paths: string[]) => void): void {
    const { commands } = this;
    this.readLayout();
    this.firstLoaded = this.firstLoad()
      .catch((error: unknown) => this.set({ errorText: messageText(error), libraryFailed: true }))
      .finally(() => this.set({ loading: false }));
    commands.metadataSourcesStatus().then(
      (sources) => this.set({ sources }),
      (error: unknown) =>
        this.set({
          sources: {
            available: false,
            message: failure('Metadata lookup is unavailable: {reason}', error),
          },
        }),
    );
    commands.kindleSettings().then(
      (settings) => this.set({ readerKind: settings?.reader ?? null }),
      () => {},
    );
    commands.account().then(
      (account) => this.set({ account }),
      () => {},
    );
    this.checkUpdate();
    const timer = setInterval(() => this.checkUpdate(), updateCheckMs);
    this.keep(() => clearInterval(timer));
    commands.syncStatus().then(
      (syncStatus) => this.set({ syncStatus }),
      () => {},
    );
    commands
      .onSync((syncStatus, changed, books, beside) => {
        this.set({ syncStatus });
        if (changed) this.refresh(books, beside);
      })
      .then(
        (end) => this.keep(end),
        (error: unknown) => this.set({ errorText: messageText(error) }),
      );
    commands
      .onFileDrop(
        (over) => this.set({ dropHover: over }),
        (paths) => {
          if (!this.dialogUp) onDrop(paths);
        },
      )
      .then(
        (end) => this.keep(end),
        (error: unknown) => this.set({ errorText: `Dropping files is unavailable: ${messageText(error)}` }),
      );
  }

  private checkUpdate(): void {
    this.commands.checkUpdate().then(
      (update) => this.set({ update }),
      () => {},
    );
  }

  private readLayout(): void {
    try {
      const stored = this.deps.storage.get(layoutStorageKey);
      this.set({ layout: stored === 'list' ? 'list' : 'grid' });
    } catch (error) {
      this.set({
        layout: 'grid',
        preferenceError: translate(
          'Using the usual view because your display preferences could not be read: {reason}',
          {
            reason: messageText(error),
          },
        ),
      });
    }
  }

  /**
   * Loads books, series marks and collections together; rejects when any fails. What was
   * written since the read was sent keeps what the page shows, and is read again.
   */
  async reload(): Promise<void> {
    const { commands } = this;
    const start = this.ahead.startRead();
    startSpan('kesta:list-books');
    const [books, marks, collections] = await Promise.all([
      commands.loadBooks().finally(() => endSpan('kesta:list-books')),
      commands.seriesMarks(),
      commands.collections(),
    ]);
    this.layLibrary(start, books, marks, collections);
  }

  /**
   * Puts a whole read of the library in the page. What was written since the read was
   * sent keeps what the page shows, and is read again.
   */
  private layLibrary(
    start: ReadStart,
    books: BookRecord[],
    marks: FrameState['marks'],
    collections: CollectionRecord[],
  ): void {
    const late = this.ahead.since(start);
    if (late.size === 0) {
      this.set({ books, marks, collections, libraryFailed: false });
      return;
    }
    const again = new Set<string>();
    this.set((s) => {
      const shown = new Map(s.books.filter((b) => late.has(b.id)).map((b) => [b.id, b]));
      for (const book of shown.values()) again.add(book.uuid);
      return {
        books: books.map((book) => {
          if (!late.has(book.id)) return book;
          again.add(book.uuid);
          return shown.get(book.id) ?? book;
        }),
        marks: late.has('marks') ? s.marks : marks,
        collections: late.has('collections') ? s.collections : collections,
        libraryFailed: false,
      };
    });
    this.refresh([...again], { collections: late.has('collections'), seriesMarks: late.has('marks') });
  }

  /**
   * The first load: the books added last come first and are drawn at once, as the
   * window opens on all books, newest first; the whole library follows. While it is
   * on its way the window is still loading: no busy runs and no other view's books, but
   * the cards drawn take their marks. A library that fits in the first answer is loaded
   * by it alone.
   */
  private async firstLoad(): Promise<void> {
    const { commands } = this;
    const { width, height } = (this.deps.viewport ?? windowSize)();
    const count = width > 0 && height > 0 ? firstScreenful(width, height) : 0;
    if (count === 0) return this.reload();
    // The newest books' cards take edits at once: what is written while the rest is on
    // its way keeps what the page shows.
    const start = this.ahead.startRead();
    startSpan('kesta:list-books');
    const library = commands.newestBooks(count).then((newest) => {
      if (newest.length < count) return newest;
      this.set({ books: newest });
      return commands.loadBooks();
    });
    const [books, marks, collections] = await Promise.all([
      library.finally(() => endSpan('kesta:list-books')),
      commands.seriesMarks(),
      commands.collections(),
    ]);
    this.layLibrary(start, books, marks, collections);
  }

  /**
   * A reload asked for by sync, of the books it names (uuids) or of everything (null), and
   * of the collections and series marks when it says they changed; folded into one after
   * a busy run when one is under way, and with the others still waiting in the write queue.
   */
  refresh(books: readonly string[] | null = null, beside: SyncBeside = { collections: true, seriesMarks: true }): void {
    this.markUnread(books === null ? 'all' : new Set(books), beside);
    this.readUnread();
  }

  private readUnread(): void {
    if (this.busyRunning) {
      this.set({ refreshDeferred: true });
      return;
    }
    this.set({ refreshDeferred: false });
    if (this.state.loading) {
      // Writes made meanwhile go on; the read joins the queue once the load has answered.
      if (!this.readAfterLoad) {
        this.readAfterLoad = true;
        void this.firstLoaded.then(() => {
          this.readAfterLoad = false;
          if (this.busyRunning) this.set({ refreshDeferred: true });
          else this.queueUnread();
        });
      }
      return;
    }
    this.queueUnread();
  }

  private queueUnread(): void {
    this.queue
      .append(() => {
        const unread = this.unread;
        const beside = this.unreadBeside;
        this.unread = null;
        this.unreadBeside = { collections: false, seriesMarks: false };
        if (unread === null) return Promise.resolve();
        // A list still loading, or one that failed to, is read whole.
        const read =
          unread === 'all' || this.state.loading || this.state.libraryFailed
            ? this.reload()
            : this.reloadBooks([...unread], beside);
        // What a failed read was to read is still unread: the next read takes it too.
        return read.catch((error: unknown) => {
          this.markUnread(unread, beside);
          throw error;
        });
      })
      .catch((error: unknown) => this.set({ errorText: messageText(error) }));
  }

  private markUnread(books: ReadonlySet<string> | 'all', beside: SyncBeside): void {
    if (books === 'all' || this.unread === 'all') this.unread = 'all';
    else this.unread = new Set([...(this.unread ?? []), ...books]);
    this.unreadBeside = {
      collections: this.unreadBeside.collections || beside.collections,
      seriesMarks: this.unreadBeside.seriesMarks || beside.seriesMarks,
    };
  }

  /**
   * Reads again only the books of these uuids, and the series marks and collections when
   * sync changed them, and lays them over what the page holds: a sync pass that changed a
   * few books of a long library costs a few records, and the sorted orders and counts are
   * carried over (see ShownList and countFacets).
   */
  private async reloadBooks(uuids: string[], beside: SyncBeside): Promise<void> {
    const { commands } = this;
    const start = this.ahead.startRead();
    startSpan('kesta:sync-read');
    const [records, marks, collections] = await Promise.all([
      uuids.length === 0 ? Promise.resolve([]) : commands.booksByUuid(uuids),
      beside.seriesMarks ? commands.seriesMarks() : null,
      beside.collections ? commands.collections() : null,
    ]).finally(() => endSpan('kesta:sync-read'));
    const late = this.ahead.since(start);
    const again = new Set<string>();
    timed('kesta:sync-patch', () =>
      this.set((s) => {
        // A book written since the read was sent keeps what the page shows until it is
        // read again after the write.
        let named = uuids;
        let fresh = records;
        if (late.size > 0) {
          for (const book of s.books) if (late.has(book.id)) again.add(book.uuid);
          for (const record of records) if (late.has(record.id)) again.add(record.uuid);
          named = uuids.filter((uuid) => !again.has(uuid));
          fresh = records.filter((record) => !again.has(record.uuid));
        }
        const keepMarks = marks === null || late.has('marks') || sameValues(s.marks, marks);
        const keepCollections =
          collections === null || late.has('collections') || sameValues(s.collections, collections);
        return {
          books: patchBooks(s.books, named, fresh),
          marks: keepMarks ? s.marks : marks,
          collections: keepCollections ? s.collections : collections,
        };
      }),
    );
    const readAgain = {
      collections: beside.collections && late.has('collections'),
      seriesMarks: beside.seriesMarks && late.has('marks'),
    };
    const named = new Set(uuids);
    const books = [...again].filter((uuid) => named.has(uuid));
    if (books.length > 0 || readAgain.collections || readAgain.seriesMarks) this.refresh(books, readAgain);
  }

  // ---- busy runs and optimistic writes --------------------------------------------

  get busyOrLoading(): boolean {
    return this.busyRunning || this.state.loading;
  }

  /**
   * Runs a long operation when no other runs and the library has loaded: after the
   * pending writes, with the message area cleared, its failure into the error toast.
   */
  async busyRun(operation: () => Promise<void>): Promise<void> {
    if (this.busyOrLoading) return;
    this.busyRunning = true;
    this.set({ busy: true, errorText: null, statusText: null, undoUuids: null, ejectOffer: null, warnings: [] });
    try {
      await this.queue.drained();
      await operation();
    } catch (error) {
      // The failure ends the work the progress line told of; an outcome shown before it stays.
      const ended = this.progressLine !== null && this.state.statusText === this.progressLine;
      this.set(ended ? { errorText: messageText(error), statusText: null } : { errorText: messageText(error) });
    } finally {
      this.busyRunning = false;
      this.set({ busy: false });
      if (this.state.refreshDeferred) this.readUnread();
    }
  }

  /**
   * Shows a library change at once and sends its command through the write queue; a
   * failed command shows its text and reloads, which puts the program's state back.
   */
  optimisticWrite(apply: (state: FrameState) => Partial<FrameState>, command: () => Promise<unknown>): void {
    // Refused only while the controls that make it are disabled: a card drawn while the
    // rest of the library loads takes its edit, which the load then keeps.
    if (this.busyRunning) return;
    this.set({ errorText: null });
    const made = this.showAhead(apply);
    void this.queue.append(async () => {
      try {
        await command();
        made();
      } catch (error) {
        // The reload that follows puts back the program's state, this write's part too.
        made();
        const first = messageText(error);
        this.set({ errorText: first });
        try {
          await this.reload();
        } catch (again) {
          this.set({ errorText: `${first}\n${messageText(again)}` });
        }
      }
    });
  }

  /**
   * Shows a write before its command is sent; answers the call to make once the command
   * has answered, until which a read sent earlier leaves what it changed as shown.
   */
  showAhead(apply: (state: FrameState) => Partial<FrameState>): () => void {
    const before = this.state;
    this.set(apply);
    return this.ahead.begin(WritesAhead.parts(before, this.state));
  }

  star(book: { id: number }): void {
    writes.star(this, book);
  }

  setStatus(book: { id: number }, status: ReadingStatus): void {
    writes.setStatus(this, book, status);
  }

  setRating(book: { id: number }, rating: number | null): void {
    writes.setRating(this, book, rating);
  }

  markSeries(name: string, change: SeriesMarkChange): void {
    writes.markSeries(this, name, change);
  }

  /** Shows changed metadata fields at once and saves only those fields. */
  changeDetails(book: { id: number }, fields: Partial<Metadata>): void {
    writes.changeDetails(this, book, fields);
  }

  /** Saves a book's series from typed texts; another book's spelling of the series wins. */
  saveSeries(book: { id: number }, seriesText: string, positionText: string): void {
    writes.saveSeries(this, book, seriesText, positionText);
  }

  /** A bulk edit of the checked books from the bulk bar; its message follows success. */
  bulkEdit(edit: BulkEdit, message?: string): void {
    writes.bulkEdit(this, edit, message);
  }

  /** The reader's place: shown at once, saved in order, and an unread book becomes read. */
  savePosition(book: { id: number }, position: ReadingPosition): void {
    writes.savePosition(this, book, position);
  }

  // ---- what is shown and selected -------------------------------------------------

  /** The books the current view shows, worked out once per change of its inputs. */
  shownBooks(state: FrameState = this.state): BookRecord[] {
    const key = [state.books, state.view, state.query, state.sort, state.collections, state.loading];
    if (this.shownCache && this.shownCache.key.every((part, i) => part === key[i])) return this.shownCache.books;
    // While the library loads, only the newest books are at hand: they are all books,
    // newest first, as the window opens, and no other view's books yet.
    const partial = state.loading && !(state.view.kind === 'all' && state.query === '' && state.sort === 'recent');
    const books = partial
      ? []
      : timed('kesta:shown-books', () =>
          this.shownList.books(state.books, state.view, state.query, state.sort, state.collections),
        );
    this.shownCache = { key, books };
    return books;
  }

  /**
   * The authors, series and tags of the whole library with their numbers of books, counted
   * once per list of books; a list that differs from the last in a few records takes the
   * last counts over with those records' names (see countFacets), so a kind whose counts
   * stay keeps its list.
   */
  facets(books: readonly BookRecord[]): Facets {
    if (this.counted?.books !== books) this.counted = { books, facets: countFacets(books) };
    return this.counted.facets;
  }

  /**
   * Sorts the library by each sort key it is not sorted by yet, one key a moment while
   * the page is otherwise quiet, so that a later change of the sort finds its order
   * ready. Answers the way to stop (a newer list of books makes the rest useless).
   */
  prepareSorts(): () => void {
    const books = this.state.books;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const next = () => {
      timer = null;
      if (this.gone || this.state.books !== books) return;
      const key = sortKeys.find((k) => !this.shownList.isSorted(books, k));
      if (key === undefined) return;
      this.shownList.sortedLibrary(books, key);
      timer = setTimeout(next, sortPause);
    };
    if (books.length > 0) timer = setTimeout(next, sortPause * 5);
    return () => {
      if (timer !== null) clearTimeout(timer);
    };
  }

  /**
   * Makes the library's search texts ahead of the first search, a part per turn while
   * the page is idle, so that the first keystroke only compares. Answers the stop.
   */
  prepareSearch(): () => void {
    const books = this.state.books;
    let timer: ReturnType<typeof setTimeout> | null = null;
    let from = 0;
    const next = () => {
      timer = null;
      if (this.gone || this.state.books !== books) return;
      from = this.shownList.prepareSearch(books, from, searchPart);
      if (from < books.length) timer = setTimeout(next, sortPause);
    };
    if (books.length > 0) timer = setTimeout(next, sortPause * 5 + sortPause / 2);
    return () => {
      if (timer !== null) clearTimeout(timer);
    };
  }

  private select(action: SelectionAction): void {
    const { checked, anchor, openBookId } = this.state;
    const next = selectionReducer({ checked, anchor, open: openBookId }, action);
    this.set({ checked: next.checked, anchor: next.anchor, openBookId: next.open });
  }

  private shownIds(): number[] {
    return this.shownBooks().map((b) => b.id);
  }

  check(book: { id: number }, range: boolean): void {
    this.select({ type: 'check', id: book.id, range, shown: this.shownIds() });
  }

  open(book: { id: number }, how: { toggle: boolean; range: boolean }, cover: HTMLElement | null): void {
    const plain = !how.toggle && !how.range && this.state.checked.size === 0;
    const shown = this.shownIds();
    this.select({ type: 'open', id: book.id, toggle: how.toggle, range: how.range, shown });
    if (plain) this.set({ openedFrom: cover, row: shown, seriesEdit: null });
  }

  /** Opens a book from the open book panel's lists; outside the row, the series is the row. */
  openFromPanel(book: { id: number }, series: readonly { id: number }[]): void {
    const row = this.state.row.includes(book.id) ? this.state.row : series.map((b) => b.id);
    // The panel's page turn brings the card into view (and draws it) behind the panel.
    this.set({ row, openBookId: book.id, anchor: book.id, openedFrom: null });
  }

  selectAllShown(): void {
    this.select({ type: 'selectAll', shown: this.shownIds() });
  }

  clearSelection(): void {
    this.select({ type: 'clear' });
  }

  closeBook(): void {
    this.select({ type: 'close' });
  }

  pickOne(): void {
    const book = pickBook(this.shownBooks(), this.state.openBookId, this.deps.random);
    if (!book) return;
    // The picked book's card comes into view (and is drawn) before the book opens from it.
    this.shelf.current?.revealBook(book.id);
    this.clearSelection();
    this.open(book, { toggle: false, range: false }, null);
  }

  selectView(view: LibraryView): void {
    this.set({
      view,
      settingsOpen: false,
      query: '',
      checked: new Set(),
      scrolled: false,
      ...(view.kind === 'series' ? { sort: 'series' as SortKey } : {}),
    });
  }

  setQuery(query: string): void {
    this.set({ query });
  }

  setSort(sort: SortKey): void {
    this.set({ sort });
  }

  setLayout(layout: Layout): void {
    this.set({ layout });
    try {
      this.deps.storage.set(layoutStorageKey, layout);
      this.set({ preferenceError: null });
    } catch (error) {
      this.set({
        preferenceError: translate('The layout changed, but could not be remembered: {reason}', {
          reason: messageText(error),
        }),
      });
    }
  }

  editBook(book: { id: number }): void {
    this.set({ checked: new Set(), editingBookId: book.id });
  }

  editSeries(book: { id: number }, field: SeriesField | null): void {
    this.set({ seriesEdit: field === null ? null : { id: book.id, field } });
  }

  moveSeries(book: { id: number }, step: number): void {
    const shown = this.shownBooks();
    const target = shown[shown.findIndex((b) => b.id === book.id) + step];
    this.set({ seriesEdit: target && step !== 0 ? { id: target.id, field: 'position' } : null });
  }

  openSettings(atKindle = false): void {
    this.set({ settingsOpen: true, atKindle, scrolled: false, openBookId: null, checked: new Set() });
  }

  closeSettings(): void {
    this.set({ settingsOpen: false });
  }

  /** Remembers whether the shelf is scrolled past its header; tells the views only on a change. */
  setScrolled(scrolled: boolean): void {
    if (scrolled !== this.state.scrolled) this.set({ scrolled });
  }

  // ---- dialogs and views over the library -----------------------------------------

  openCollectionEditor(collection: CollectionRecord | null, initialBooks: readonly number[] = []): void {
    this.set({ collectionEditor: { collection, initialBooks: [...initialBooks] } });
  }

  closeCollectionEditor(): void {
    this.set({ collectionEditor: null });
  }

  openBulkDialog(dialog: 'tags' | 'remove'): void {
    this.set({ bulkDialog: dialog });
  }

  closeBulkDialog(): void {
    this.set({ bulkDialog: null });
  }

  closeBookEditor(): void {
    this.set({ editingBookId: null });
  }

  /** Opens the reader on a book; a notice of the reader before it goes, since that reader is over. */
  openReader(book: { id: number }): void {
    const over = this.readerNotice !== null && this.state.errorText === this.readerNotice;
    this.set(over ? { readingBookId: book.id, errorText: null } : { readingBookId: book.id });
  }

  closeReader(): void {
    this.set({ readingBookId: null });
  }

  openAccountDialog(purpose: 'create' | 'log-in'): void {
    this.set({ accountDialog: purpose });
  }

  closeAccountDialog(): void {
    this.set({ accountDialog: null });
  }

  /** The account dialog's way to the e-reader settings: the settings page at its Kindle part. */
  accountToKindleSettings(): void {
    this.set({ accountDialog: null, settingsOpen: true, atKindle: true });
  }

  /** Asks the user to connect an e-reader for these books (no drive was found). */
  requestReader(request: ConnectRequest): void {
    this.set({ connectRequest: request });
  }

  closeConnectRequest(): void {
    this.set({ connectRequest: null });
  }

  openKindleDialog(dialog: KindleDialog): void {
    this.set({ kindleDialog: dialog });
  }

  closeKindleDialog(): void {
    this.set({ kindleDialog: null });
  }

  // ---- what the program told us ---------------------------------------------------

  setAccount(account: AccountAnswer): void {
    this.set({ account });
  }

  setUpdate(update: UpdateOffer | null): void {
    this.set({ update });
  }

  setReaderKind(readerKind: ReaderKind | null): void {
    this.set({ readerKind });
  }

  /** Puts a record the program answered in the place of the book `id`. */
  replaceRecord(id: number, record: BookRecord): void {
    this.set(writes.replaceBook(id, () => record));
  }

  // ---- the message area -----------------------------------------------------------

  /** The status toast's text (a progress line or an outcome); null takes it away. */
  showStatus(text: string | null): void {
    this.set({ statusText: text });
  }

  /**
   * A busy run's progress line in the status toast (what it is doing now): unlike an
   * outcome, it goes when the run fails, beside the failure that ended that work.
   */
  showProgress(text: string): void {
    this.set({ statusText: text });
    this.progressLine = text;
  }

  /** The error toast's text: the program's text, untranslated, or one already translated. */
  showError(text: string | null): void {
    this.set({ errorText: text });
  }

  /**
   * What the reader told of (a book it could not show, a chapter it could not open) in the
   * error toast: it stays after that reader closed, until dismissed or the next one opens.
   */
  showReaderError(text: string): void {
    this.set({ errorText: text });
    this.readerNotice = text;
  }

  /** An operation's outcome: the fields given replace the message area's, the others stay. */
  report(outcome: Partial<Pick<FrameState, 'statusText' | 'warnings' | 'errorText' | 'ejectOffer'>>): void {
    this.set(outcome);
  }

  /** Adds warnings below the ones the message area already shows. */
  addWarnings(warnings: readonly string[]): void {
    this.set((state) => ({ warnings: [...state.warnings, ...warnings] }));
  }

  dismissStatus(): void {
    this.set({ statusText: null, undoUuids: null, ejectOffer: null, warnings: [] });
  }

  dismissError(): void {
    this.set({ errorText: null });
  }

  dismissPreferenceError(): void {
    this.set({ preferenceError: null });
  }

  // ---- outcomes of operations that the page shows without a reload ---------------

  /** Books left the library: nothing stays open or selected, and Undo is offered. */
  booksRemoved(ids: readonly number[], uuids: string[], message: string): void {
    const gone = new Set(ids);
    this.set((s) => ({
      openBookId: null,
      checked: new Set(),
      editingBookId: null,
      books: s.books.filter((b) => !gone.has(b.id)),
      collections: withoutBooks(s.collections, [...ids]),
      errorText: null,
      statusText: message,
      undoUuids: uuids,
    }));
  }

  /** A bulk edit the program already saved, laid over the books it names. */
  booksEdited(ids: readonly number[], edit: BulkEdit, message: string): void {
    const chosen = new Set(ids);
    this.set((s) => ({
      books: s.books.map((b) => (chosen.has(b.id) ? applyBulkEdit(b, edit) : b)),
      statusText: message,
    }));
  }

  /** A saved collection replaces its old record; its editor closes. */
  collectionSaved(saved: CollectionRecord): void {
    this.set((s) => ({
      collections: [...s.collections.filter((c) => c.id !== saved.id), saved],
      collectionEditor: null,
    }));
  }

  collectionDeleted(id: number): void {
    this.set((s) => ({ collections: s.collections.filter((c) => c.id !== id), collectionEditor: null }));
  }

  /** The e-reader settings were saved: their dialog closes and the status says what changed. */
  readerSettingsSaved(readerKind: ReaderKind | null, status: string): void {
    this.set({ readerKind, kindleDialog: null, statusText: status });
  }
}
