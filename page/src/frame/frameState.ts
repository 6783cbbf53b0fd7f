// The application frame's state: the library as the page knows it, what the window
// shows, and what the message area says. Plain data, replaced as a whole on every change.

import type {
  AccountAnswer,
  BookRecord,
  CollectionRecord,
  KindleSettings,
  MetadataSourcesStatus,
  ReaderDrive,
  ReaderKind,
  SeriesMark,
  SyncStatus,
  UpdateOffer,
} from '../commands/records';
import type { LibraryView, SeriesField, SortKey } from '../library/types';
import type { FrameViews } from './views';

export type Layout = 'grid' | 'list';

export type KindleDialog =
  | { dialog: 'settings'; settings: KindleSettings; appMissing: boolean }
  | { dialog: 'confirm'; settings: KindleSettings; books: BookRecord[] };

export interface ConnectRequest {
  reader: ReaderKind;
  known: string | null;
  books: BookRecord[];
}

export interface FrameState {
  books: BookRecord[];
  marks: SeriesMark[];
  collections: CollectionRecord[];
  loading: boolean;
  libraryFailed: boolean;
  view: LibraryView;
  query: string;
  sort: SortKey;
  layout: Layout;
  settingsOpen: boolean;
  atKindle: boolean;
  checked: ReadonlySet<number>;
  anchor: number | null;
  openBookId: number | null;
  row: number[];
  openedFrom: HTMLElement | null;
  readingBookId: number | null;
  editingBookId: number | null;
  seriesEdit: { id: number; field: SeriesField } | null;
  collectionEditor: { collection: CollectionRecord | null; initialBooks: number[] } | null;
  bulkDialog: 'tags' | 'remove' | null;
  accountDialog: 'create' | 'log-in' | null;
  connectRequest: ConnectRequest | null;
  kindleDialog: KindleDialog | null;
  readerKind: ReaderKind | null;
  /** Undefined until the program answered; null when nobody is signed in. */
  account: AccountAnswer | undefined;
  syncStatus: SyncStatus;
  sources: MetadataSourcesStatus | null;
  update: UpdateOffer | null;
  busy: boolean;
  refreshDeferred: boolean;
  /** The program's text, untranslated: the error toast translates it. */
  errorText: string | null;
  /** Already in the interface language. */
  preferenceError: string | null;
  statusText: string | null;
  warnings: string[];
  undoUuids: string[] | null;
  ejectOffer: ReaderDrive | null;
  scrolled: boolean;
  dropHover: boolean;
}

export function initialFrameState(settingsOpen: boolean): FrameState {
  return {
    books: [],
    marks: [],
    collections: [],
    loading: true,
    libraryFailed: false,
    view: { kind: 'all' },
    query: '',
    sort: 'recent',
    layout: 'grid',
    settingsOpen,
    atKindle: false,
    checked: new Set(),
    anchor: null,
    openBookId: null,
    row: [],
    openedFrom: null,
    readingBookId: null,
    editingBookId: null,
    seriesEdit: null,
    collectionEditor: null,
    bulkDialog: null,
    accountDialog: null,
    connectRequest: null,
    kindleDialog: null,
    readerKind: null,
    account: undefined,
    syncStatus: { state: 'unavailable' },
    sources: null,
    update: null,
    busy: false,
    refreshDeferred: false,
    errorText: null,
    preferenceError: null,
    statusText: null,
    warnings: [],
    undoUuids: null,
    ejectOffer: null,
    scrolled: false,
    dropHover: false,
  };
}

/** The dialog slots whose views may not be built yet (an unbuilt slot draws nothing). */
export type DialogSlots = Pick<
  FrameViews,
  'BookEditor' | 'SignInDialog' | 'ConnectReaderDialog' | 'ReaderSetupDialog' | 'SendByEmailDialog'
>;

/** The book the editor is open on: while `editingBookId` names a book that exists. */
export function editingBook(state: FrameState): BookRecord | undefined {
  return state.editingBookId === null ? undefined : state.books.find((b) => b.id === state.editingBookId);
}

/** Which dialogs are drawn now: each while its state names it and its view is built. */
export function drawnDialogs(state: FrameState, slots: DialogSlots) {
  const kindle = state.kindleDialog;
  return {
    editor: slots.BookEditor !== null && editingBook(state) !== undefined,
    signIn: slots.SignInDialog !== null && state.accountDialog !== null,
    connect: slots.ConnectReaderDialog !== null && state.connectRequest !== null,
    readerSetup: slots.ReaderSetupDialog !== null && kindle?.dialog === 'settings',
    sendByEmail: slots.SendByEmailDialog !== null && kindle?.dialog === 'confirm' && Boolean(kindle.settings.mail),
    tags: state.bulkDialog === 'tags',
    remove: state.bulkDialog === 'remove',
    collection: state.collectionEditor !== null,
  };
}

/**
 * A dialog is up: the library behind it takes no drops and no shortcuts. Only a drawn
 * dialog counts; a state naming an unbuilt slot or a book that is gone covers nothing.
 */
export function dialogUp(state: FrameState, slots: DialogSlots): boolean {
  return Object.values(drawnDialogs(state, slots)).some(Boolean);
}
