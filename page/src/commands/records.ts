// The records that cross the bridge, as the program writes them in JSON. Keys are the
// program's own (snake_case inside records). Plain data; no behaviour.

export type ReadingStatus = 'none' | 'want_to_read' | 'reading' | 'finished';
export type FileFormat = 'epub' | 'pdf' | 'mobi' | 'azw3' | 'cbz' | 'cbr' | 'txt' | 'unknown';
export type Protection = 'none' | 'drm' | 'unknown';

export interface Metadata {
  title: string;
  authors: string[];
  language: string | null;
  publisher: string | null;
  description: string | null;
  identifiers: string[];
  series: string | null;
  series_index: number | null;
  tags: string[];
  published: string | null;
}

export interface ReadingPosition {
  chapter: string;
  offset: number;
  progress: number;
}

export interface FileRecord {
  id: number;
  format: FileFormat;
  protection: Protection;
  path: string;
  size: number;
  sha256: string;
}

export interface RemoteFile {
  sha256: string;
  format: FileFormat;
  protection: Protection;
  size: number;
  ready: boolean;
}

export interface BookRecord {
  id: number;
  uuid: string;
  metadata: Metadata;
  added_at: string;
  starred: boolean;
  status: ReadingStatus;
  rating: number | null;
  cover_path: string | null;
  position: ReadingPosition | null;
  files: FileRecord[];
  elsewhere: RemoteFile[];
}

export interface SeriesMark {
  name: string;
  starred: boolean;
  status: ReadingStatus;
}

export interface CollectionRecord {
  id: number;
  name: string;
  book_ids: number[];
}

export interface CollectionDetails {
  name: string;
  book_ids: number[];
}

/** An edit of several books; every key is optional and an absent key changes nothing. */
export interface BulkEditRecord {
  status?: ReadingStatus;
  starred?: boolean;
  add_tags?: string[];
  remove_tags?: string[];
  add_to_collection?: number;
  remove_from_collection?: number;
}

export interface RemovedBookRecord {
  uuid: string;
  title: string;
  authors: string[];
  removed_at: number;
}

export interface BookDetails {
  metadata: Metadata;
  status: ReadingStatus;
  starred: boolean;
  rating: number | null;
}

/** Named metadata fields to change; null or absent leaves a field, an empty value clears it. */
export interface MetadataPatch {
  title?: string | null;
  authors?: string[] | null;
  language?: string | null;
  publisher?: string | null;
  description?: string | null;
  series?: string | null;
  series_index?: number | null;
  tags?: string[] | null;
  identifiers?: string[] | null;
  published?: string | null;
  add_tags?: string[];
}

export interface OpenedBook {
  file_id: number;
  opf_path: string;
  opf: string;
  sizes: Record<string, number>;
}

export interface MetadataSourcesStatus {
  available: boolean;
  message: string | null;
}

/** What a cover lookup searches for; passed back to fetch_cover exactly as received. */
export interface LookupQuery {
  title: string | null;
  authors: string[];
  identifiers: Record<string, string>;
}

export interface MetadataCandidate {
  source: string;
  metadata: Metadata;
  cover_query: LookupQuery;
}

export interface CoverImage {
  source: string;
  format: string;
  width: number;
  height: number;
  data_base64: string;
  /** The picture the host made of the cover to show (JPEG or PNG); null when it could make none. */
  preview?: { format: string; data_base64: string } | null;
}

export interface ImportResult {
  book: BookRecord;
  drm_protected: boolean;
  created: boolean;
  warnings: string[];
}

export interface CalibreImportResult {
  books_seen: number;
  books_created: number;
  files_imported: number;
  skipped_missing: number;
  errors: string[];
  warnings: string[];
}

export interface ExportBooksResult {
  files: number;
  problems: string[];
  notes: string[];
}

export interface BackupResult {
  books: number;
  bytes: number;
  problems: string[];
}

export interface RestoreResult {
  added: number;
  existing: number;
  problems: string[];
}

export interface Progress {
  done: number;
  total: number;
}

export interface LibraryInfo {
  folder: string | null;
  version: string;
}

export type ReaderKind = 'kindle' | 'kobo' | 'pocketbook' | 'tolino' | 'other';

export interface ReaderDrive {
  path: string;
  name: string;
  reader: 'kobo' | 'pocketbook' | 'tolino' | null;
}

export interface CopyResult {
  copied: number;
  already: number;
  warnings: string[];
}

export interface MailSettings {
  kindle: string[];
  from: string;
  host: string;
  port: number;
  username: string;
}

export interface KindleSettings {
  reader: ReaderKind | null;
  drive: string | null;
  method: 'app' | 'kesta' | 'email';
  mail: MailSettings | null;
  kesta: string[];
}

export interface KindleDelivery {
  /** Null when asked quietly and the keyring does not give this computer's key without a prompt. */
  sender: string | null;
}

export interface SendToKindleResult {
  app_missing: boolean;
  sent: number;
  warnings: string[];
}

export interface Device {
  id: string;
  name: string;
  seen: number;
  current: boolean;
}

export interface Account {
  email: string;
  devices: Device[];
}

/** The account's session is kept, but in a locked keyring: it was not read. */
export interface KeyringLocked {
  keyring: 'locked';
}

/** What the account command answers: signed out (null), a locked keyring, or the account. */
export type AccountAnswer = Account | null | KeyringLocked;

export function isKeyringLocked(answer: AccountAnswer | undefined): answer is KeyringLocked {
  return answer !== null && answer !== undefined && 'keyring' in answer;
}

export type SyncStatus =
  | { state: 'unavailable' }
  | { state: 'keyring_locked' }
  | { state: 'off' }
  | { state: 'other_account' }
  | { state: 'working'; file: number; of: number }
  | { state: 'done'; at: number; note: string | null }
  | { state: 'failed'; error: string };

export interface SyncEvent {
  status: SyncStatus;
  changed: boolean;
}

export interface UpdateOffer {
  version: string;
  by_itself: boolean;
}

export type Theme = 'light' | 'dark' | null;
