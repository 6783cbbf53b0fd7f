// The reader's behaviour over a fake page engine: pages are numbers, a chapter's offsets
// are 100 characters per page, and the engine records what was asked of it.
import { describe, expect, it, vi } from 'vitest';
import type { ReadingPosition } from '../commands/records';
import type { ReaderBook } from './book';
import type { LayoutSettings, PageEngine } from './pagedFrame';
import { ReaderController, startTarget, type KeyInput, type ReaderDeps } from './readerController';

class FakeEngine implements PageEngine<string> {
  page = 0;
  pages = 1;
  shown: string[] = [];
  calls: string[] = [];
  /** Page counts by prepared text. */
  constructor(private readonly pageCounts: Record<string, number>) {}
  async show(prepared: string) {
    this.shown.push(prepared);
    this.calls.push(`show ${prepared}`);
    return true;
  }
  layout(settings: LayoutSettings) {
    this.calls.push(`layout ${settings.columns}`);
    this.pages = this.pageCounts[this.shown[this.shown.length - 1] ?? ''] ?? 1;
    this.goTo(this.page);
  }
  goTo(page: number) {
    this.page = Math.min(Math.max(0, page), this.pages - 1);
  }
  animate(direction: 1 | -1) {
    this.calls.push(`animate ${direction}`);
  }
  pageOfOffset(offset: number) {
    return Math.min(Math.max(0, Math.floor(offset / 100)), this.pages - 1);
  }
  pageOfFragment(fragment: string) {
    return fragment === 'far' ? this.pages - 1 : 0;
  }
  offset() {
    this.calls.push(`offset ${this.page}`);
    return this.page * 100;
  }
}

const book: ReaderBook = {
  fileId: 3,
  pack: {
    language: 'en',
    toc: 'nav.xhtml',
    chapters: [
      { path: 'a.xhtml', size: 100, linear: true },
      { path: 'note.xhtml', size: 100, linear: false },
      { path: 'b.xhtml', size: 300, linear: true },
    ],
  },
  toc: [],
};

/**
 * A fake engine whose chapter b.xhtml is long: shown first as its start, two pages,
 * then whole once complete() is answered by finish().
 */
class PartialEngine extends FakeEngine {
  partial = false;
  finish: (() => void) | null = null;
  override async show(prepared: string) {
    const shown = await super.show(prepared);
    this.partial = prepared === 'b.xhtml';
    return shown;
  }
  override layout(settings: LayoutSettings) {
    super.layout(settings);
    if (this.partial) {
      this.pages = 2;
      this.goTo(this.page);
    }
  }
  complete() {
    this.calls.push('complete');
    return new Promise<boolean>((resolve) => {
      this.finish = () => {
        this.partial = false;
        resolve(true);
      };
    });
  }
}

function reader(pageCounts = { 'a.xhtml': 3, 'note.xhtml': 2, 'b.xhtml': 2 }, engine = new FakeEngine(pageCounts)) {
  const saved: ReadingPosition[] = [];
  const errors: string[] = [];
  let release: (() => void) | null = null;
  let holdNext = false;
  const deps: ReaderDeps<string> = {
    chapter: vi.fn(async (b: ReaderBook, index: number) => {
      if (holdNext) await new Promise<void>((resolve) => (release = resolve));
      const path = b.pack.chapters[index]?.path;
      if (path === 'broken.xhtml') throw 'this book is not open';
      return path ?? '';
    }),
    settings: () => ({
      width: 800,
      height: 600,
      columns: 2,
      gap: 104,
      scale: 1,
      ink: '#000',
      accent: '#00f',
      recolor: false,
      font: null,
    }),
    onPosition: (position) => saved.push(position),
    onError: (text) => errors.push(text),
    openLink: vi.fn(async () => null),
    stepText: vi.fn(),
    close: vi.fn(),
    covered: () => false,
    changed: () => undefined,
  };
  const controller = new ReaderController(engine, deps);
  controller.book = book;
  return {
    controller,
    engine,
    saved,
    errors,
    deps,
    hold: () => (holdNext = true),
    release: () => {
      holdNext = false;
      release?.();
    },
  };
}

const key = (name: string, more: Partial<KeyInput> = {}): KeyInput & { prevented: boolean } => {
  const input = {
    key: name,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    defaultPrevented: false,
    target: null,
    prevented: false,
    preventDefault() {
      input.prevented = true;
    },
    ...more,
  };
  return input;
};

describe('the reader over a fake engine', () => {
  it('opens at a stored place without saving, and saves every turn measured before its animation', async () => {
    const r = reader();
    await r.controller.goToChapter(0, { offset: 150 }, { remember: false });
    expect(r.controller.place).toEqual({ chapter: 0, page: 1, pages: 3 });
    expect(r.controller.keptOffset).toBe(150);
    expect(r.saved).toEqual([]);
    r.engine.calls = [];
    r.controller.turnPage(-1);
    expect(r.engine.calls).toEqual(['offset 0', 'animate -1']);
    expect(r.saved).toEqual([{ chapter: 'a.xhtml', offset: 0, progress: 100 / 3 / 400 }]);
    r.controller.turnPage(1);
    r.controller.turnPage(1);
    expect(r.saved.map((p) => p.offset)).toEqual([0, 100, 200]);
  });

  it('turns into the next linear chapter, skipping one that is not linear, and back to its last page', async () => {
    const r = reader();
    await r.controller.goToChapter(0, { page: 'last' }, { remember: false });
    r.controller.turnPage(1);
    await vi.waitFor(() => expect(r.controller.place?.chapter).toBe(2));
    expect(r.saved.at(-1)).toEqual({ chapter: 'b.xhtml', offset: 0, progress: 0.625 });
    r.controller.turnPage(-1);
    await vi.waitFor(() => expect(r.controller.place).toEqual({ chapter: 0, page: 2, pages: 3 }));
    expect(r.saved.at(-1)?.chapter).toBe('a.xhtml');
    expect(r.engine.calls.filter((c) => c.startsWith('animate'))).toEqual(['animate 1', 'animate -1']);
  });

  it('opens the end panel at the very end and saves nothing there; turning back at the start does nothing', async () => {
    const r = reader();
    await r.controller.goToChapter(2, { page: 'last' }, { remember: false });
    r.controller.turnPage(1);
    expect(r.controller.panel).toBe('end');
    r.controller.turnPage(1);
    expect(r.controller.panel).toBe('end');
    expect(r.saved).toEqual([]);
    await r.controller.goToChapter(0, { page: 'first' }, { remember: false });
    expect(r.controller.canTurnBack()).toBe(false);
    r.controller.turnPage(-1);
    expect(r.controller.place).toEqual({ chapter: 0, page: 0, pages: 3 });
    expect(r.saved).toEqual([]);
  });

  it('follows links with a back stop, saves nothing in a chapter that is not linear, and comes back', async () => {
    const r = reader();
    await r.controller.goToChapter(0, { offset: 120 }, { remember: false });
    r.controller.followLink('note.xhtml', 'far', true);
    await vi.waitFor(() => expect(r.controller.place).toEqual({ chapter: 1, page: 1, pages: 2 }));
    expect(r.saved).toEqual([]);
    r.controller.followLink('a.xhtml', '', true);
    await vi.waitFor(() => expect(r.controller.place?.chapter).toBe(0));
    expect(r.controller.backStack).toEqual([
      { chapter: 0, offset: 120 },
      { chapter: 1, offset: 100 },
    ]);
    r.controller.back();
    await vi.waitFor(() => expect(r.controller.place?.chapter).toBe(1));
    r.controller.back();
    await vi.waitFor(() => expect(r.controller.place).toEqual({ chapter: 0, page: 1, pages: 3 }));
    expect(r.controller.keptOffset).toBe(120);
    expect(r.saved.map((p) => p.offset)).toEqual([0, 100]);
    // A document outside the reading order, and a contents entry, add no back stop.
    r.controller.followLink('cover.xhtml', '', true);
    r.controller.followLink('b.xhtml', '', false);
    await vi.waitFor(() => expect(r.controller.place?.chapter).toBe(2));
    expect(r.controller.backStack).toEqual([]);
  });

  it('drops input while a chapter loads', async () => {
    const r = reader();
    await r.controller.goToChapter(0, { page: 'last' }, { remember: false });
    r.hold();
    r.controller.turnPage(1);
    expect(r.controller.busy).toBe(true);
    r.controller.key(key('ArrowRight'));
    r.controller.followLink('a.xhtml', '', true);
    r.release();
    await vi.waitFor(() => expect(r.controller.busy).toBe(false));
    expect(r.controller.place?.chapter).toBe(2);
    expect(r.controller.backStack).toEqual([]);
  });

  it('re-lays out to the kept character and saves nothing', async () => {
    const r = reader();
    await r.controller.goToChapter(0, { offset: 250 }, { remember: false });
    r.controller.relayout();
    r.controller.relayout();
    expect(r.controller.place).toEqual({ chapter: 0, page: 2, pages: 3 });
    expect(r.saved).toEqual([]);
  });

  it('takes keys as the reader does', async () => {
    const r = reader();
    await r.controller.goToChapter(0, { page: 'first' }, { remember: false });
    const cases: [KeyInput & { prevented: boolean }, number, boolean][] = [
      [key('ArrowRight'), 1, true],
      [key('PageDown'), 2, true],
      [key('ArrowLeft'), 1, true],
      [key(' '), 2, true],
      [key(' ', { shiftKey: true }), 1, true],
      [key('PageUp'), 0, true],
      [key(' ', { target: { closest: () => ({}) } as unknown as EventTarget }), 0, false],
      [key('ArrowRight', { altKey: true }), 0, false],
      [key('ArrowRight', { defaultPrevented: true }), 0, false],
    ];
    for (const [input, page, prevented] of cases) {
      r.controller.key(input);
      expect([input.key, r.controller.place?.page, input.prevented]).toEqual([input.key, page, prevented]);
    }
    r.controller.key(key('=', { ctrlKey: true }));
    r.controller.key(key('+', { metaKey: true }));
    r.controller.key(key('-', { ctrlKey: true }));
    r.controller.key(key('-', { ctrlKey: true, altKey: true }));
    expect(vi.mocked(r.deps.stepText).mock.calls).toEqual([[1], [1], [-1]]);
    r.controller.setPanel('contents');
    r.controller.key(key('Escape'));
    expect(r.controller.panel).toBeNull();
    expect(r.deps.close).not.toHaveBeenCalled();
    r.controller.key(key('Escape'));
    expect(r.deps.close).toHaveBeenCalledTimes(1);
  });

  it('turns one page per wheel gesture', async () => {
    const r = reader();
    await r.controller.goToChapter(0, { page: 'first' }, { remember: false });
    for (let t = 0; t < 1000; t += 16) r.controller.wheelMoved({ deltaX: 0, deltaY: 12, ctrlKey: false, timeStamp: t });
    expect(r.controller.place?.page).toBe(1);
    r.controller.wheelMoved({ deltaX: -30, deltaY: 5, ctrlKey: false, timeStamp: 1200 });
    r.controller.wheelMoved({ deltaX: -30, deltaY: 5, ctrlKey: false, timeStamp: 1250 });
    expect(r.controller.place?.page).toBe(0);
    r.controller.wheelMoved({ deltaX: 0, deltaY: 90, ctrlKey: true, timeStamp: 2000 });
    expect(r.controller.place?.page).toBe(0);
  });

  it('reports a failure before the first chapter as the failure text, later ones as errors', async () => {
    const broken: ReaderBook = {
      ...book,
      pack: { ...book.pack, chapters: [...book.pack.chapters, { path: 'broken.xhtml', size: 1, linear: true }] },
    };
    const r = reader();
    r.controller.book = broken;
    await r.controller.goToChapter(3, { page: 'first' }, { remember: false });
    expect(r.controller.failure).toBe('this book is not open');
    const s = reader();
    s.controller.book = broken;
    await s.controller.goToChapter(0, { page: 'first' }, { remember: false });
    await s.controller.goToChapter(3, { page: 'first' });
    expect(s.controller.failure).toBeNull();
    expect(s.errors).toEqual(['this book is not open']);
  });

  it('hands internal links to the reader and others to the program', async () => {
    const r = reader();
    await r.controller.goToChapter(0, { page: 'first' }, { remember: false });
    const link = (href: string) => {
      const element = {
        nodeType: 1,
        localName: 'a',
        getAttribute: () => href,
        getAttributeNS: () => null,
        parentElement: null,
      };
      const event = {
        target: element as unknown as EventTarget,
        prevented: false,
        preventDefault: () => (event.prevented = true),
      };
      return event;
    };
    const out = link('kesta://localhost/index.html');
    r.controller.click(out);
    expect(out.prevented).toBe(true);
    expect(r.deps.openLink).toHaveBeenCalledWith('kesta://localhost/index.html');
    const inside = link('b.xhtml#x');
    r.controller.click(inside);
    await vi.waitFor(() => expect(r.controller.place?.chapter).toBe(2));
    expect(inside.prevented).toBe(true);
  });
});

describe('a long chapter shown first in part', () => {
  const counts = { 'a.xhtml': 3, 'note.xhtml': 2, 'b.xhtml': 50 };

  it('shows its first page before the rest is laid out, and keeps the place once the pages are counted', async () => {
    const engine = new PartialEngine(counts);
    const r = reader(counts, engine);
    await r.controller.goToChapter(0, { page: 'last' }, { remember: false });
    r.controller.turnPage(1);
    await vi.waitFor(() => expect(engine.finish).not.toBeNull());
    // Shown, with the count of its start; nothing saved from that count, input dropped.
    expect(r.controller.turning).toBe(false);
    expect(r.controller.busy).toBe(true);
    expect(r.controller.place).toEqual({ chapter: 2, page: 0, pages: 2 });
    expect(r.saved).toEqual([]);
    r.controller.turnPage(1);
    engine.finish?.();
    await vi.waitFor(() => expect(r.controller.busy).toBe(false));
    expect(r.controller.place).toEqual({ chapter: 2, page: 0, pages: 50 });
    expect(r.saved).toEqual([{ chapter: 'b.xhtml', offset: 0, progress: (100 + 300 / 50) / 400 }]);
    r.controller.turnPage(1);
    expect(r.controller.place).toEqual({ chapter: 2, page: 1, pages: 50 });
  });

  it('lays it out whole before it shows a place past the first page', async () => {
    const engine = new PartialEngine(counts);
    const r = reader(counts, engine);
    const opened = r.controller.goToChapter(2, { offset: 4000 }, { remember: false });
    await vi.waitFor(() => expect(engine.finish).not.toBeNull());
    expect(r.controller.turning).toBe(true);
    expect(r.controller.place).toBeNull();
    engine.finish?.();
    await opened;
    expect(r.controller.place).toEqual({ chapter: 2, page: 40, pages: 50 });
    expect(engine.calls.filter((call) => call === 'complete')).toHaveLength(1);
  });
});

describe('startTarget', () => {
  it('opens a stored place unless the book was read to the end or the chapter is gone', () => {
    const at = (chapter: string, progress: number) => ({ position: { chapter, offset: 42, progress } });
    expect(startTarget(book, at('b.xhtml', 0.5))).toEqual({ chapter: 2, target: { offset: 42 } });
    expect(startTarget(book, at('b.xhtml', 0.995))).toEqual({ chapter: 0, target: { page: 'first' } });
    expect(startTarget(book, at('gone.xhtml', 0.5))).toEqual({ chapter: 0, target: { page: 'first' } });
    expect(startTarget(book, { position: null })).toEqual({ chapter: 0, target: { page: 'first' } });
  });
});
