// @vitest-environment jsdom
// The chapter cache over a counting stand-in for the program: which reads reach it.
import { describe, expect, it } from 'vitest';
import type { ReaderBook } from './book';
import { chapterCache, keptChapters, openReading, type ReaderCommands } from './openReaderBook';
import { serialiseChapter } from './prepareChapter';

const book: ReaderBook = {
  fileId: 7,
  pack: {
    chapters: Array.from({ length: 20 }, (_, i) => ({ path: `c${i}.xhtml`, size: 100, linear: true })),
    language: 'en',
    toc: null,
  },
  toc: [],
};

function program(failing: Set<string> = new Set()) {
  const reads: string[] = [];
  const commands: ReaderCommands = {
    openBook: () => Promise.reject(new Error('not used')),
    readBookFile: (_fileId, path) => {
      reads.push(path);
      if (failing.has(path)) return Promise.reject(new Error(`cannot read ${path}`));
      return Promise.resolve(new TextEncoder().encode(`<html><body><p>${path}</p></body></html>`).buffer);
    },
  };
  return { reads, commands };
}

const entryUrl = (fileId: number, path: string) => `book://localhost/${fileId}/${path}`;

describe('the chapter cache', () => {
  it('reads a chapter once while it is among the last asked, and again after it fell out', async () => {
    const { reads, commands } = program();
    const chapter = chapterCache(commands, entryUrl, 3);
    // [chapter asked, whether the program is asked for it]
    const steps: [number, boolean][] = [
      [0, true],
      [1, true],
      [0, false],
      [2, true],
      [3, true], // four asked: 1 is the least recently asked and goes
      [0, false],
      [1, true], // 2 goes
      [2, true], // 3 goes
      [1, false],
      [3, true],
    ];
    for (const [index, read] of steps) {
      const before = reads.length;
      expect(serialiseChapter(await chapter(book, index))).toContain(`c${index}.xhtml`);
      expect([index, reads.length > before]).toEqual([index, read]);
    }
  });

  it('keeps a bounded number of chapters when a whole book is read', async () => {
    const { reads, commands } = program();
    const chapter = chapterCache(commands, entryUrl);
    for (let i = 0; i < 20; i++) await chapter(book, i);
    for (let i = 19; i >= 0; i--) await chapter(book, i);
    // Going back through the book reads again all but the chapters still kept.
    expect(reads).toHaveLength(40 - keptChapters);
  });

  it('forgets a failed read so that a later request tries again', async () => {
    const failing = new Set(['c1.xhtml']);
    const { reads, commands } = program(failing);
    const chapter = chapterCache(commands, entryUrl, 3);
    await expect(chapter(book, 1)).rejects.toThrow('cannot read c1.xhtml');
    failing.clear();
    expect(serialiseChapter(await chapter(book, 1))).toContain('c1.xhtml');
    expect(reads).toEqual(['c1.xhtml', 'c1.xhtml']);
    await expect(chapter(null, 2)).rejects.toThrow('no book');
  });
});

describe('opening a book', () => {
  const opf =
    '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata/><manifest>' +
    '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>' +
    '<item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>' +
    '<item id="b" href="b.xhtml" media-type="application/xhtml+xml"/>' +
    '<item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest>' +
    '<spine><itemref idref="a" linear="no"/><itemref idref="b"/><itemref idref="c"/></spine></package>';
  const sizes = { 'nav.xhtml': 10, 'a.xhtml': 10, 'b.xhtml': 10, 'c.xhtml': 10 };
  const nav =
    '<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><body>' +
    '<nav epub:type="toc"><ol><li><a href="b.xhtml">B</a></li></ol></nav></body></html>';
  // Each row: the stored place, and the chapter the book opens at (the first linear one
  // without a place, or with one read to the end).
  const rows: [string, { chapter: string; offset: number; progress: number } | null, number][] = [
    ['without a place', null, 1],
    ['at a stored place', { chapter: 'c.xhtml', offset: 40, progress: 0.5 }, 2],
    ['read to its end', { chapter: 'c.xhtml', offset: 40, progress: 1 }, 1],
  ];
  it.each(rows)(
    '%s: reads the chapter it opens at beside its contents, and only once',
    async (_label, position, start) => {
      const reads: string[] = [];
      const commands: ReaderCommands = {
        openBook: () => Promise.resolve({ file_id: 7, opf_path: 'content.opf', opf, sizes }),
        readBookFile: (_fileId, path) => {
          reads.push(path);
          const text = path === 'nav.xhtml' ? nav : `<html><body><p>${path}</p></body></html>`;
          return Promise.resolve(new TextEncoder().encode(text).buffer);
        },
      };
      const opening = openReading(commands, { id: 3, position });
      const book = await opening.book;
      const path = book.pack.chapters[start]?.path ?? '';
      // The chapter is asked for before the contents are.
      expect(reads).toEqual([path, 'nav.xhtml']);
      expect(book.toc.map((entry) => entry.path)).toEqual(['b.xhtml']);
      const chapter = chapterCache(commands, entryUrl, 1, opening.early);
      expect(serialiseChapter(await chapter(book, start))).toContain(path);
      expect(reads).toHaveLength(2);
      // Once the cache has let it go, it is read again.
      await chapter(book, start === 1 ? 2 : 1);
      expect(serialiseChapter(await chapter(book, start))).toContain(path);
      expect(reads.filter((read) => read === path)).toHaveLength(2);
    },
  );
});
