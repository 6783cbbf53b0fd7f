// The shapes of the library data that the list functions and the library views read.
// They are structural on purpose: the command layer's `BookRecord` and collection
// records fit them, so the views never depend on more of a record than they use.
// Page thread only (the page has no other).

import type { BulkEditRecord, ReadingStatus, RemovedBookRecord } from '../commands/records';

export type { ReadingStatus };

/** What the library window shows: one of the seven kinds of view. */
export type LibraryView =
  | { kind: 'all' }
  | { kind: 'starred' }
  | { kind: 'status'; status: ReadingStatus }
  | { kind: 'collection'; id: number }
  | { kind: 'author'; name: string }
  | { kind: 'series'; name: string }
  | { kind: 'tag'; name: string };

/** The cell of a list row's series being edited: the series name or the position in it. */
export type SeriesField = 'series' | 'position';

export type SortKey = 'recent' | 'title' | 'author' | 'series' | 'rating';

/** The sort menu's keys in the order it offers them, with their labels. */
export const sortKeys: readonly SortKey[] = ['recent', 'title', 'author', 'series', 'rating'];
export const sortLabels: Readonly<Record<SortKey, string>> = {
  recent: 'Recently added',
  title: 'Title',
  author: 'Author',
  series: 'Series order',
  rating: 'Highest rated',
};

export interface BookMetadataFields {
  title: string;
  authors: readonly string[];
  series?: string | null;
  series_index?: number | null;
  tags: readonly string[];
}

/** The fields of a book that searching, filtering, sorting and counting read. */
export interface ListBook {
  id: number;
  added_at: string;
  starred: boolean;
  status: ReadingStatus;
  rating?: number | null;
  metadata: BookMetadataFields;
}

export interface BookFile {
  id?: number;
  format: string;
  protection: string;
  path?: string;
}

export interface RemoteFileMark {
  ready: boolean;
}

/** A book as the cards, the header and the dialogs draw it. */
export interface ShelfBook extends ListBook {
  uuid?: string;
  cover_path?: string | null;
  files: readonly BookFile[];
  elsewhere?: readonly RemoteFileMark[] | null;
}

export interface CollectionLike {
  id: number;
  name: string;
  book_ids: readonly number[];
}

export interface SeriesMarkLike {
  name: string;
  starred: boolean;
  status: ReadingStatus;
}

/** An edit of several books as the page builds it; every key is optional. */
export type BulkEdit = BulkEditRecord;

/** One removed book as `removed_books` answers it. */
export type RemovedBook = RemovedBookRecord;

/** A name with the number of books that carry it. */
export type Facet = [name: string, count: number];

export interface Facets {
  authors: Facet[];
  series: Facet[];
  tags: Facet[];
}
