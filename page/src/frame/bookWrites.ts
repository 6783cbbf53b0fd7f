// The library writes the frame shows at once and sends through its write queue: a
// book's star, status, rating, details, series and reading place, a series' marks, and
// a bulk edit of the checked books. Each works out the change from the frame's state and
// hands it, with its command, to the frame's optimistic write. Page thread only.

import type { CommandLayer } from '../commands/commandLayer';
import type {
  BookRecord,
  Metadata,
  MetadataPatch,
  ReadingPosition,
  ReadingStatus,
  SeriesMark,
} from '../commands/records';
import { messageText, translate, translateMessage } from '../i18n';
import { applyBulkEdit } from '../library/applyBulkEdit';
import { applyCollectionEdit } from '../library/collectionEdits';
import { sameText } from '../library/compareText';
import { parseSeriesPosition } from '../library/seriesPosition';
import type { BulkEdit } from '../library/types';
import { seriesMarkOf, type SeriesMarkChange } from '../library/seriesMarks';
import type { FrameState } from './frameState';
import type { WriteQueue } from './writeQueue';

/** What the writes need of the frame's store. */
export interface WriteHost {
  getState(): FrameState;
  readonly commands: CommandLayer;
  readonly queue: WriteQueue;
  set(patch: Partial<FrameState> | ((state: FrameState) => Partial<FrameState>)): void;
  optimisticWrite(apply: (state: FrameState) => Partial<FrameState>, command: () => Promise<unknown>): void;
  /** Shows a write whose command the caller sends; answers the call that ends it. */
  showAhead(apply: (state: FrameState) => Partial<FrameState>): () => void;
}

/**
 * The patch that saves changed fields. An absent text is sent as the empty text, which
 * the program stores as no value (null in a patch would keep the stored one); a series
 * position cannot be cleared on its own and goes as it is.
 */
export function metadataPatch(fields: Partial<Metadata>): MetadataPatch {
  const patch: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(fields)) {
    patch[key] = value === null && key !== 'series_index' ? '' : value;
  }
  return patch as MetadataPatch;
}

/** The state change that puts `change(book)` in the place of the book `id`. */
export function replaceBook(
  id: number,
  change: (book: BookRecord) => BookRecord,
): (state: FrameState) => Partial<FrameState> {
  return (state) => ({ books: state.books.map((book) => (book.id === id ? change(book) : book)) });
}

export function star(host: WriteHost, book: { id: number }): void {
  const current = host.getState().books.find((b) => b.id === book.id);
  if (!current) return;
  const starred = !current.starred;
  host.optimisticWrite(
    replaceBook(book.id, (b) => ({ ...b, starred })),
    () => host.commands.setStarred(book.id, starred),
  );
}

export function setStatus(host: WriteHost, book: { id: number }, status: ReadingStatus): void {
  host.optimisticWrite(
    replaceBook(book.id, (b) => ({ ...b, status })),
    () => host.commands.setStatus(book.id, status),
  );
}

export function setRating(host: WriteHost, book: { id: number }, rating: number | null): void {
  host.optimisticWrite(
    replaceBook(book.id, (b) => ({ ...b, rating })),
    () => host.commands.setRating(book.id, rating),
  );
}

export function markSeries(host: WriteHost, name: string, change: SeriesMarkChange): void {
  const mark: SeriesMark = { ...seriesMarkOf(host.getState().marks, name), name, ...change };
  host.optimisticWrite(
    (state) => ({ marks: [...state.marks.filter((m) => !sameText(m.name, name)), mark] }),
    () =>
      'starred' in change
        ? host.commands.markSeries(name, change.starred, undefined)
        : host.commands.markSeries(name, undefined, change.status),
  );
}

/**
 * Shows changed metadata fields at once and saves only those fields: the rest of
 * the book stays as the program holds it, so an edit made elsewhere since the last
 * reload (another device's, through sync) is not written back over.
 */
export function changeDetails(host: WriteHost, book: { id: number }, fields: Partial<Metadata>): void {
  const current = host.getState().books.find((b) => b.id === book.id);
  if (!current) return;
  const updated: BookRecord = { ...current, metadata: { ...current.metadata, ...fields } };
  host.optimisticWrite(
    replaceBook(book.id, () => updated),
    () => host.commands.updateMetadata(book.id, metadataPatch(fields)),
  );
}

/** Saves a book's series from typed texts; another book's spelling of the series wins. */
export function saveSeries(host: WriteHost, book: { id: number }, seriesText: string, positionText: string): void {
  let position: number | null;
  try {
    position = parseSeriesPosition(positionText);
  } catch (error) {
    host.set({ errorText: messageText(error) });
    return;
  }
  const typed = seriesText.trim();
  let series: string | null = null;
  if (typed !== '') {
    const other = host
      .getState()
      .books.find((b) => b.id !== book.id && b.metadata.series !== null && sameText(b.metadata.series, typed));
    series = other?.metadata.series ?? typed;
  }
  const index = series === null ? null : position;
  host.optimisticWrite(
    replaceBook(book.id, (b) => ({ ...b, metadata: { ...b.metadata, series, series_index: index } })),
    () => host.commands.setSeries(book.id, series, index),
  );
}

/** A bulk edit of the checked books from the bulk bar; its message follows success. */
export function bulkEdit(host: WriteHost, edit: BulkEdit, message?: string): void {
  const ids = [...host.getState().checked];
  const chosen = new Set(ids);
  const record = {
    ...edit,
    add_tags: edit.add_tags ? [...edit.add_tags] : undefined,
    remove_tags: edit.remove_tags ? [...edit.remove_tags] : undefined,
  };
  host.optimisticWrite(
    (state) => ({
      books: state.books.map((b) => (chosen.has(b.id) ? applyBulkEdit(b, edit) : b)),
      collections: applyCollectionEdit(state.collections, ids, edit),
    }),
    async () => {
      await host.commands.editBooks(ids, record);
      if (message !== undefined) host.set({ statusText: message });
    },
  );
}

/** The reader's place: shown at once, saved in order, and an unread book becomes read. */
export function savePosition(host: WriteHost, book: { id: number }, position: ReadingPosition): void {
  const current = host.getState().books.find((b) => b.id === book.id);
  if (!current) return;
  const made = host.showAhead(replaceBook(book.id, (b) => ({ ...b, position })));
  host.queue
    .append(() => host.commands.setPosition(book.id, position).finally(made))
    .catch((error: unknown) =>
      host.set({
        errorText: translate('Your place in "{title}" was not saved: {reason}', {
          title: current.metadata.title,
          reason: translateMessage(error),
        }),
      }),
    );
  if (current.status === 'none' || current.status === 'want_to_read') setStatus(host, book, 'reading');
}
