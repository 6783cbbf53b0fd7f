// Opening a book for reading and getting its chapters: the program opens the EPUB and
// answers its package; the page reads the chapters and the contents from it, and
// prepares each chapter once per reader (a failed request is forgotten, so a later one
// tries again). The chapter a book opens at is read beside its contents, from as soon as
// the package is known.

import { bookEntryUrl } from '../commands/commandLayer';
import type { BookRecord, OpenedBook } from '../commands/records';
import { decodeBookText, readPackage, readToc, type ReaderBook, type TocEntry } from './book';
import { markMoment } from '../frame/timing';
import { overruledBy, prepareChapterDocument } from './prepareChapter';
import { startTarget } from './readerController';

export interface ReaderCommands {
  openBook(id: number): Promise<OpenedBook>;
  readBookFile(fileId: number, path: string): Promise<ArrayBuffer>;
}

export async function openReaderBook(commands: ReaderCommands, bookId: number): Promise<ReaderBook> {
  return openReading(commands, { id: bookId, position: null }).book;
}

/**
 * A book being opened for reading: the book, and the bytes of the chapter it starts at
 * (see startTarget), asked for while its contents are read, by chapter index.
 */
export interface ReaderOpening {
  id: number;
  book: Promise<ReaderBook>;
  early: Map<number, Promise<ArrayBuffer>>;
}

export function openReading(commands: ReaderCommands, record: Pick<BookRecord, 'id' | 'position'>): ReaderOpening {
  const early = new Map<number, Promise<ArrayBuffer>>();
  const book = (async () => {
    markMoment('kesta:reader-opening');
    const opened = await commands.openBook(record.id);
    markMoment('kesta:reader-opened');
    const pack = readPackage(opened);
    if (pack.chapters.length === 0) throw new Error('This EPUB has no readable chapters.');
    const start = startTarget({ fileId: opened.file_id, pack, toc: [] }, record).chapter;
    const chapter = pack.chapters[start];
    if (chapter) {
      const bytes = commands.readBookFile(opened.file_id, chapter.path);
      // Its failure is the chapter cache's to tell, when it asks for it.
      bytes.catch(() => undefined);
      early.set(start, bytes);
    }
    let toc: TocEntry[] = [];
    if (pack.toc !== null)
      toc = readToc(decodeBookText(await commands.readBookFile(opened.file_id, pack.toc)), pack.toc);
    return { fileId: opened.file_id, pack, toc };
  })();
  return { id: record.id, book, early };
}

/**
 * How many prepared chapters one reader keeps: the one shown, the one read ahead, and a
 * few just left, for turning back or returning from a link. A book holds hundreds of
 * chapters; keeping every one read would grow with the reading.
 */
export const keptChapters = 6;

/**
 * The chapter cache of one reader: index → the pending prepared chapter, the most
 * recently asked last. The frame shows copies of a prepared chapter, never its nodes.
 */
export function chapterCache(
  commands: ReaderCommands,
  entryUrl: typeof bookEntryUrl = bookEntryUrl,
  most: number = keptChapters,
  early: Map<number, Promise<ArrayBuffer>> = new Map(),
) {
  const cache = new Map<number, Promise<Document>>();
  // A chapter kept, the most recently asked last; forgotten if it fails.
  const keep = (index: number, pending: Promise<Document>) => {
    cache.set(index, pending);
    pending.catch(() => {
      if (cache.get(index) === pending) cache.delete(index);
    });
  };
  return (book: ReaderBook | null, index: number): Promise<Document> => {
    const known = cache.get(index);
    if (known) {
      // A chapter whose whole parse overruled its start is kept as the whole read it.
      const current = known.then((prepared) => overruledBy(prepared) ?? prepared);
      cache.delete(index);
      keep(index, current);
      return current;
    }
    const chapter = book?.pack.chapters[index];
    if (!book || !chapter) return Promise.reject(new Error('no book'));
    // The bytes read early serve the first request for their chapter alone.
    const read = early.get(index) ?? commands.readBookFile(book.fileId, chapter.path);
    early.delete(index);
    const pending = read.then((bytes) => {
      markMoment('kesta:chapter-read');
      const text = decodeBookText(bytes);
      const prepared = prepareChapterDocument(text, entryUrl(book.fileId, chapter.path), book.pack.language);
      markMoment('kesta:chapter-prepared');
      return prepared;
    });
    keep(index, pending);
    for (const oldest of cache.keys()) {
      if (cache.size <= most) break;
      cache.delete(oldest);
    }
    return pending;
  };
}
