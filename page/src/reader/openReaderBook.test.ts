// @vitest-environment jsdom
// The chapter cache over a counting stand-in for the program: which reads reach it.
import { describe, expect, it } from 'vitest';
import type { ReaderBook } from './book';
import { chapterCache, keptChapters, type ReaderCommands } from './openReaderBook';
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
