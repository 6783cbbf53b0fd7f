// The command layer: one flat set of methods, each naming one of the program's commands
// with its argument object, subscribing to one of its events, following the window's
// file drops or setting the window theme. It keeps no state, caches nothing and never
// retries; a failed command rejects with its English sentence as a plain text.
// Page thread only.

import { assetUrl, bookBase, hostNames, type HostTransport } from '../bridge/host';
import { parseList, unpacksGzip } from './listText';
import type {
  Account,
  AccountAnswer,
  BackupResult,
  BookDetails,
  MetadataPatch,
  BookRecord,
  BulkEditRecord,
  CalibreImportResult,
  CollectionDetails,
  CollectionRecord,
  CopyResult,
  CoverImage,
  ExportBooksResult,
  ImportResult,
  KindleDelivery,
  KindleSettings,
  LibraryInfo,
  LookupQuery,
  MetadataCandidate,
  MetadataSourcesStatus,
  OpenedBook,
  Progress,
  ReaderDrive,
  ReadingPosition,
  ReadingStatus,
  RemovedBookRecord,
  RestoreResult,
  SendToKindleResult,
  SeriesMark,
  SyncStatus,
  Theme,
  UpdateOffer,
} from './records';

/** The filter of `list_books`; the page never sends one. */
export type BookFilter = Record<string, unknown>;

/** What a sync event says changed beside the books it names: the page reads only those again. */
export interface SyncBeside {
  collections: boolean;
  seriesMarks: boolean;
}

/** The facets as the program counts them; the page counts its own. */
export interface ProgramFacets {
  authors: [string, number][];
  series: [string, number][];
  tags: [string, number][];
}

type Unsubscribe = () => void;

/**
 * Drops keys whose value is undefined, in nested records too, so that an argument the
 * page leaves out is absent from the JSON text rather than null.
 */
export function withoutUndefined(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(withoutUndefined);
  if (value !== null && typeof value === 'object' && Object.getPrototypeOf(value) === Object.prototype) {
    const out: Record<string, unknown> = {};
    for (const [key, inner] of Object.entries(value)) {
      if (inner !== undefined) out[key] = withoutUndefined(inner);
    }
    return out;
  }
  return value;
}

function asBytes(answer: unknown): ArrayBuffer {
  if (answer instanceof ArrayBuffer) return answer;
  if (ArrayBuffer.isView(answer)) {
    const view = answer as ArrayBufferView;
    return view.buffer.slice(view.byteOffset, view.byteOffset + view.byteLength) as ArrayBuffer;
  }
  throw new TypeError('read_book_file did not answer bytes');
}

/** Percent-encodes each segment of an entry path and keeps the "/" between them. */
export function bookEntryUrl(fileId: number, entryPath: string): string {
  return `${bookBase}${fileId}/${entryPath.split('/').map(encodeURIComponent).join('/')}`;
}

/** The host's address of a stored cover file; none without a path. */
export function coverUrl(path: string | null | undefined): string | undefined {
  if (path === undefined || path === null || path === '') return undefined;
  return assetUrl(path);
}

// The widths the host scales covers to: multiples of 64 up to 512 pixels, so that it
// keeps few copies of each cover.
const thumbnailStep = 64;
const largestThumbnail = 512;

/**
 * The host's address of a stored cover scaled for a cover drawn `width` CSS pixels
 * wide: the screen's pixels across, rounded up to one of the host's widths. The host
 * makes a picture that fills a box of that width and the cover's 2:3 shape (where the
 * art shows it cropped to fit), so a wide cover is as sharp as a tall one. None
 * without a path.
 */
export function thumbnailUrl(
  path: string | null | undefined,
  width: number,
  pixelRatio: number = typeof window === 'undefined' ? 1 : window.devicePixelRatio || 1,
): string | undefined {
  const full = coverUrl(path);
  if (full === undefined) return undefined;
  const steps = Math.max(1, Math.ceil((width * pixelRatio) / thumbnailStep));
  return `${full}?width=${Math.min(largestThumbnail, steps * thumbnailStep)}`;
}

export function createCommandLayer(host: HostTransport) {
  function call<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return host.invoke(cmd, withoutUndefined(args) as Record<string, unknown>) as Promise<T>;
  }

  function progress(event: string, callback: (progress: Progress) => void): Promise<Unsubscribe> {
    return host.listen(event, (payload) => callback(payload as Progress));
  }

  return {
    // Library
    listBooks: (filter?: BookFilter) => call<BookRecord[]>('list_books', { filter }),
    /**
     * Every book, as `listBooks` answers them, carried as one UTF-8 JSON text (packed as
     * gzip where the web view unpacks it) that is decoded and parsed here: far quicker for
     * a large library than the reply channel's tree of values, and the packed text is
     * several times shorter to carry. It is unpacked, decoded and parsed a part at a time
     * (listText.ts), never held whole.
     */
    loadBooks: async () =>
      parseList<BookRecord>(await call('list_books', unpacksGzip ? { bytes: true, gzip: true } : { bytes: true })),
    /** The `count` books added last, newest first (the default order of the shelf). */
    newestBooks: (count: number) => call<BookRecord[]>('list_books', { newest: count }),
    /** The books of these uuids that exist, in ascending id. */
    booksByUuid: (uuids: string[]) => call<BookRecord[]>('list_books', { uuids }),
    facets: () => call<ProgramFacets>('facets'),
    seriesMarks: () => call<SeriesMark[]>('series_marks'),
    collections: () => call<CollectionRecord[]>('list_collections'),
    saveCollection: (id: number | null, details: CollectionDetails) =>
      call<CollectionRecord>('save_collection', { id, details }),
    deleteCollection: (id: number) => call<null>('delete_collection', { id }),
    editBooks: (ids: number[], edit: BulkEditRecord) => call<null>('edit_books', { ids, edit }),
    removeBooks: (ids: number[]) => call<null>('remove_books', { ids }),
    removedBooks: () => call<RemovedBookRecord[]>('removed_books'),
    restoreBooks: (uuids: string[]) => call<null>('restore_books', { uuids }),
    setStarred: (id: number, starred: boolean) => call<null>('set_starred', { id, starred }),
    setStatus: (id: number, status: ReadingStatus) => call<null>('set_status', { id, status }),
    setRating: (id: number, rating: number | null) => call<null>('set_rating', { id, rating }),
    markSeries: (name: string, starred?: boolean, status?: ReadingStatus) =>
      call<SeriesMark>('mark_series', { name, starred, status }),

    // Book details, metadata and reading
    updateDetails: (id: number, details: BookDetails) => call<BookRecord>('update_book_details', { id, details }),
    updateMetadata: (id: number, patch: MetadataPatch) => call<BookRecord>('update_metadata', { id, patch }),
    setSeries: (id: number, series: string | null, position: number | null) =>
      call<BookRecord>('set_series', { id, series, position }),
    setPosition: (id: number, position: ReadingPosition) => call<null>('set_position', { id, position }),
    openBook: (id: number) => call<OpenedBook>('open_book', { id }),
    readBookFile: async (fileId: number, path: string) =>
      asBytes(await call<unknown>('read_book_file', { fileId, path })),
    openLink: (url: string) => call<null>('open_link', { url }),
    metadataSourcesStatus: () => call<MetadataSourcesStatus>('metadata_sources_status'),
    findMetadata: (bookId: number) => call<MetadataCandidate[]>('find_metadata', { bookId }),
    fetchCover: (query: LookupQuery) => call<CoverImage | null>('fetch_cover', { query }),
    setCover: (bookId: number, cover: CoverImage) => call<BookRecord>('set_cover', { bookId, cover }),

    // Import
    importBook: (path: string) => call<ImportResult>('import_book', { path }),
    importCalibre: (path: string) => call<CalibreImportResult>('import_calibre', { path }),
    onCalibreProgress: (callback: (progress: Progress) => void) => progress('calibre-import-progress', callback),

    // Backup and export
    exportFile: (bookId: number, fileId: number, dest: string) =>
      call<string | null>('export_file', { bookId, fileId, dest }),
    exportBooks: (ids: number[], folder: string) => call<ExportBooksResult>('export_books', { ids, folder }),
    backUp: (dest: string) => call<BackupResult>('back_up_library', { dest }),
    restoreLibrary: (path: string) => call<RestoreResult>('restore_library', { path }),
    onBackupProgress: (callback: (progress: Progress) => void) => progress('backup-progress', callback),
    libraryInfo: () => call<LibraryInfo>('library_info'),
    showLibraryFolder: () => call<null>('show_library_folder'),

    // E-readers and Kindle delivery
    readerDrives: () => call<ReaderDrive[]>('reader_drives'),
    rememberReaderDrive: (name: string) => call<null>('remember_reader_drive', { name }),
    copyToReader: (ids: number[], drive: string) => call<CopyResult>('copy_to_reader', { ids, drive }),
    ejectReader: (drive: string) => call<null>('eject_reader', { drive }),
    kindleSettings: () => call<KindleSettings>('kindle_settings'),
    /** Whether the keyring keeps this account's mail password, asked without a prompt. */
    kindleMailPassword: (username: string, host: string) =>
      call<'kept' | 'absent' | 'unknown'>('kindle_mail_password', { username, host }),
    saveKindleSettings: (settings: KindleSettings, password: string | null) =>
      call<null>('save_kindle_settings', { settings, password }),
    /**
     * Kesta's sender address. `ask` false never raises the keyring's prompt (the address
     * is null when it would need one); true is the user's own step, which may.
     */
    kindleDelivery: (ask: boolean) => call<KindleDelivery>('kindle_delivery', { ask }),
    emailToKindle: (id: number) => call<string | null>('email_to_kindle', { id }),
    sendToKindle: (ids: number[]) => call<SendToKindleResult>('send_to_kindle', { ids }),
    sendTestBook: (kindles: string[], title: string, text: string, language: string) =>
      call<null>('send_test_book', { kindles, title, text, language }),
    amazonsAppInstalled: () => call<boolean>('amazons_app_installed'),
    openAmazonsApp: () => call<boolean>('open_amazons_app'),

    // Account and sync
    /** The account; `unlock` is the user's own step and may show the keyring's prompt once. */
    account: (unlock = false) => call<AccountAnswer>('account', { unlock }),
    sendCode: (email: string, language: string) => call<null>('send_code', { email, language }),
    signIn: (email: string, code: string) => call<Account>('sign_in', { email, code }),
    signOut: () => call<null>('sign_out'),
    removeDevice: (id: string) => call<null>('remove_device', { id }),
    deleteAccount: () => call<null>('delete_account'),
    syncStatus: () => call<SyncStatus>('sync_status'),
    syncNow: () => call<null>('sync_now'),
    setSync: (on: boolean) => call<null>('set_sync', { on }),
    keepsAllBooks: () => call<boolean>('keeps_all_books'),
    setKeepsAllBooks: (keep: boolean) => call<null>('set_keeps_all_books', { keep }),
    downloadBook: (id: number) => call<BookRecord>('download_book', { id }),
    syncWithThisAccount: () => call<null>('sync_with_this_account'),
    /**
     * Follows the sync's events: its status, whether library data changed and, when the
     * program could name them, the uuids of the changed books (null: read everything),
     * with whether the collections and the series marks changed beside them (both when
     * the event does not say).
     */
    onSync: (callback: (status: SyncStatus, changed: boolean, books: string[] | null, beside: SyncBeside) => void) =>
      host.listen('sync', (payload) => {
        const event = payload as {
          status: SyncStatus;
          changed: boolean;
          books?: unknown;
          collections?: unknown;
          series_marks?: unknown;
        };
        const books = Array.isArray(event.books) ? event.books.filter((uuid) => typeof uuid === 'string') : null;
        const beside = {
          collections: books === null || event.collections !== false,
          seriesMarks: books === null || event.series_marks !== false,
        };
        callback(event.status, event.changed === true, books, beside);
      }),

    // Updates
    checkUpdate: () => call<UpdateOffer | null>('check_update'),
    installUpdate: () => call<null>('install_update'),

    // Window
    /**
     * Follows files dragged over the window: hover(true) when they enter, hover(false)
     * when they leave or are dropped, then drop(paths). One function ends all four.
     */
    onFileDrop: async (hover: (over: boolean) => void, drop: (paths: string[]) => void): Promise<Unsubscribe> => {
      const ends: Unsubscribe[] = [];
      const endAll = () => {
        for (const end of ends.splice(0)) end();
      };
      try {
        ends.push(await host.listen(hostNames.dragEnter, () => hover(true)));
        ends.push(await host.listen(hostNames.dragOver, () => {}));
        ends.push(await host.listen(hostNames.dragLeave, () => hover(false)));
        ends.push(
          await host.listen(hostNames.dragDrop, (payload) => {
            hover(false);
            const paths = (payload as { paths?: unknown } | null)?.paths;
            drop(Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string') : []);
          }),
        );
      } catch (error) {
        endAll();
        throw error;
      }
      return endAll;
    },
    setTheme: (theme: Theme) => call<null>(hostNames.setTheme, { theme }),
  };
}

export type CommandLayer = ReturnType<typeof createCommandLayer>;
