// The views the frame draws but does not own: the open book panel, the reader, the
// settings page, the book editor and the account, e-reader and Kindle dialogs. Each is
// a slot with the properties the frame hands it; until a view is built its slot draws
// nothing (the frame still keeps its state), and `main.tsx` fills the built ones in.

import type { ComponentType } from 'react';
import type {
  AccountAnswer,
  BookDetails,
  BookRecord,
  CoverImage,
  FileRecord,
  KindleSettings,
  LookupQuery,
  MailSettings,
  Metadata,
  MetadataCandidate,
  MetadataSourcesStatus,
  ReaderDrive,
  ReaderKind,
  ReadingPosition,
  ReadingStatus,
  SyncStatus,
  UpdateOffer,
} from '../commands/records';
import type { Language } from '../i18n';
import type { SeriesEditorProps } from '../library/BookCard';
import type { LibraryView } from '../library/types';
import type { MessageAction, MessagesAbove } from './messagesAbove';

export interface BookPanelProps {
  book: BookRecord;
  /** The first load or a busy run is under way: what changes the library waits. */
  busyOrLoading: boolean;
  /**
   * A busy run is under way: stars, statuses, ratings and series wait only for it, as on
   * the cards, since the first load keeps what they change.
   */
  busyRun: boolean;
  onClose: () => void;
  onEdit: () => void;
  onRead: () => void;
  onDownload: () => void;
  sendLabel: { long: string; short: string };
  onKindle: () => void;
  onExport: (file: FileRecord) => void;
  onSeries: (series: string, position: string) => void;
  onStar: () => void;
  onStatus: (status: ReadingStatus) => void;
  onRating: (rating: number | null) => void;
  onNavigate: (view: LibraryView) => void;
  /** The books of the row that still exist, for previous and next. */
  row: BookRecord[];
  /** The books of the open book's series, in series order. */
  series: BookRecord[];
  tagSuggestions: string[];
  from: HTMLElement | null;
  covered: boolean;
  hidden: boolean;
  onOpen: (book: BookRecord) => void;
  /** Scrolls a book's card into the library's view with the least movement and draws it. */
  revealCard: (id: number) => void;
  onChange: (fields: Partial<Metadata>) => void;
}

export interface ReaderViewProps {
  book: BookRecord;
  covered: boolean;
  onClose: () => void;
  onError: (text: string) => void;
  onPosition: (position: ReadingPosition) => void;
  onFinished: () => void;
  /**
   * The library's message area and drop target, for a reader that lies over them (in a
   * view of its own) and draws them itself; a reader inside the page leaves them be.
   */
  messages?: MessagesAbove;
  /** A button of the message area pressed in the reader's copy of it. */
  onMessage?: (action: MessageAction) => void;
}

export interface SettingsPageProps {
  account: AccountAnswer | undefined;
  onAccount: (account: AccountAnswer) => void;
  sync: SyncStatus;
  atKindle: boolean;
  update: UpdateOffer | null;
  onUpdate: () => void;
  onFound: (update: UpdateOffer | null) => void;
  books: BookRecord[];
  busy: boolean;
  sources: MetadataSourcesStatus | null;
  onClose: () => void;
  onLanguage: (code: Language) => void;
  onImportCalibre: () => void;
  onBackUp: () => void;
  onRestoreLibrary: () => void;
  onSaveKindle: (settings: KindleSettings, password: string | null) => Promise<void>;
  onError: (text: string) => void;
  onRestore: (uuids: string[]) => Promise<void>;
}

export interface BookEditorProps {
  book: BookRecord;
  suggestions: { authors: string[]; tags: string[] };
  lookup: {
    find: () => Promise<MetadataCandidate[]>;
    fetchCover: (query: LookupQuery) => Promise<CoverImage | null>;
  } | null;
  lookupUnavailable: string | null;
  onClose: () => void;
  /** Saves details and a new cover; rejects with the text the editor shows. */
  onSave: (details: BookDetails, cover: CoverImage | null) => Promise<void>;
  /** Removes the book; rejects with the text the editor shows. */
  onRemove: () => Promise<void>;
}

export interface SignInDialogProps {
  purpose: 'create' | 'log-in';
  account: AccountAnswer | undefined;
  onAccount: (account: AccountAnswer) => void;
  onKindle: () => void;
  onClose: () => void;
}

export interface ConnectReaderDialogProps {
  reader: ReaderKind;
  known: string | null;
  /** A drive found by the dialog itself (remember false) or picked from its list (true). */
  onDrive: (drive: ReaderDrive, remember: boolean) => void;
  onClose: () => void;
}

export interface ReaderSetupDialogProps {
  settings: KindleSettings;
  appMissing: boolean;
  onSave: (settings: KindleSettings, password: string | null) => Promise<void>;
  onClose: () => void;
}

export interface SendByEmailDialogProps {
  books: BookRecord[];
  mail: MailSettings;
  onSend: () => void;
  onSettings: () => void;
  onClose: () => void;
}

export interface FrameViews {
  BookPanel: ComponentType<BookPanelProps> | null;
  ReaderView: ComponentType<ReaderViewProps> | null;
  SettingsPage: ComponentType<SettingsPageProps> | null;
  BookEditor: ComponentType<BookEditorProps> | null;
  SignInDialog: ComponentType<SignInDialogProps> | null;
  ConnectReaderDialog: ComponentType<ConnectReaderDialogProps> | null;
  ReaderSetupDialog: ComponentType<ReaderSetupDialogProps> | null;
  SendByEmailDialog: ComponentType<SendByEmailDialogProps> | null;
  /** The series cell of list rows, shared with the open book panel's widgets. */
  SeriesEditor: ComponentType<SeriesEditorProps> | null;
}

/** No view built yet: every slot draws nothing. */
export const emptyViews: FrameViews = {
  BookPanel: null,
  ReaderView: null,
  SettingsPage: null,
  BookEditor: null,
  SignInDialog: null,
  ConnectReaderDialog: null,
  ReaderSetupDialog: null,
  SendByEmailDialog: null,
  SeriesEditor: null,
};
