// Opening a book for reading and getting its chapters: the program opens the EPUB and
// answers its package; the page reads the chapters and the contents from it, and
// prepares each chapter once per reader (a failed request is forgotten, so a later one
// tries again).

import { bookEntryUrl } from '../commands/commandLayer';
import type { OpenedBook } from '../commands/records';
import { decodeBookText, readPackage, readToc, type ReaderBook, type TocEntry } from './book';
import { markMoment } from '../frame/timing';
import { prepareChapterDocument } from './prepareChapter';

export interface ReaderCommands {
  openBook(id: number): Promise<OpenedBook>;
  readBookFile(fileId: number, path: string): Promise<ArrayBuffer>;
}

export async function openReaderBook(commands: ReaderCommands, bookId: number): Promise<ReaderBook> {
  markMoment('kesta:reader-opening');
  const opened = await commands.openBook(bookId);
  markMoment('kesta:reader-opened');
  const pack = readPackage(opened);
  if (pack.chapters.length === 0) throw new Error('This EPUB has no readable chapters.');
  let toc: TocEntry[] = [];
  if (pack.toc !== null) toc = readToc(decodeBookText(await commands.readBookFile(opened.file_id, pack.toc)), pack.toc);
  return { fileId: opened.file_id, pack, toc };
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
  keep: number = keptChapters,
) {
  const cache = new Map<number, Promise<Document>>();
  return (book: ReaderBook | null, index: number): Promise<Document> => {
    const known = cache.get(index);
    if (known) {
      cache.delete(index);
      cache.set(index, known);
      return known;
    }
    const chapter = book?.pack.chapters[index];
    if (!book || !chapter) return Promise.reject(new Error('no book'));
    const pending = commands.readBookFile(book.fileId, chapter.path).then((bytes) => {
      markMoment('kesta:chapter-read');
      const text = decodeBookText(bytes);
      markMoment('kesta:chapter-decoded');
      const prepared = prepareChapterDocument(text, entryUrl(book.fileId, chapter.path), book.pack.language);
      markMoment('kesta:chapter-prepared');
      return prepared;
    });
    cache.set(index, pending);
    for (const oldest of cache.keys()) {
      if (cache.size <= keep) break;
      cache.delete(oldest);
    }
    pending.catch(() => {
      if (cache.get(index) === pending) cache.delete(index);
    });
    return pending;
  };
}
