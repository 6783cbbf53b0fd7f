// The reader's behaviour over a fake page engine: pages are numbers, a chapter's offsets
// are 100 characters per page, and the engine records what was asked of it.
import { describe, expect, it, vi } from 'vitest';
import type { ReadingPosition } from '../commands/records';
import type { ReaderBook } from './book';
import type { LayoutSettings, PageEngine, PageTarget } from './pagedFrame';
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
  fragmentPage(fragment: string) {
    return fragment === 'far' ? this.pages - 1 : null;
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
 * A fake engine whose chapter b.xhtml is long: 50 pages, shown with its first 2 laid out
 * (the last of them not yet for good), 10 more with every piece. The test draws frames
 * with frame() and lets pieces be laid out with piece(), or all at once with `free`.
 */
class PartialEngine extends FakeEngine {
  partial = false;
  laid = 0;
  grows = 0;
  free = false;
  onGrow: (() => void) | null = null;
  private frames: (() => void)[] = [];
  private gates: (() => void)[] = [];
  override async show(prepared: string) {
    const shown = await super.show(prepared);
    this.partial = prepared === 'b.xhtml';
    this.laid = 2;
    return shown;
  }
  override layout(settings: LayoutSettings) {
    super.layout(settings);
    if (this.relay > 0) {
      this.partial = true;
      this.laid = this.relay;
      this.relay = 0;
    }
    if (this.partial) {
      this.pages = this.laid;
      this.goTo(this.page);
    }
  }
  get expectedPages() {
    return this.partial ? 50 : this.pages;
  }
  get finalPages() {
    return this.partial ? this.pages - 1 : this.pages;
  }
  settled(target: PageTarget) {
    if (!this.partial) return true;
    if ('page' in target) return target.page === 'first' && this.finalPages > 0;
    if ('offset' in target) return Math.floor(target.offset / 100) < this.finalPages;
    return false;
  }
  drawn() {
    return new Promise<void>((resolve) => this.frames.push(resolve));
  }
  async grow() {
    this.onGrow?.();
    if (!this.free) await new Promise<void>((resolve) => this.gates.push(resolve));
    this.grows++;
    this.calls.push('grow');
    this.laid = Math.min(50, this.laid + 10);
    this.pages = this.laid;
    if (this.laid >= 50) this.partial = false;
    return true;
  }
  /** Draws a frame: what waits for one goes on. */
  frame() {
    const frames = this.frames;
    this.frames = [];
    for (const resolve of frames) resolve();
  }
  /** Lays the piece under way out. */
  piece() {
    const gates = this.gates;
    this.gates = [];
    for (const resolve of gates) resolve();
  }
  get waiting() {
    return { frames: this.frames.length, pieces: this.gates.length };
  }
  /** The next layout lays the chapter out anew, from its start, with these pages at first. */
  relayFrom(laid: number) {
    this.relay = laid;
  }
  private relay = 0;
}

function reader(pageCounts = { 'a.xhtml': 3, 'note.xhtml': 2, 'b.xhtml': 2 }, engine = new FakeEngine(pageCounts)) {
  const saved: ReadingPosition[] = [];
  const errors: string[] = [];
  let release: (() => void) | null = null;
  let holdNext = false;
  const clock = { now: 0 };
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
    now: () => clock.now,
  };
  const controller = new ReaderController(engine, deps);
  controller.book = book;
  return {
    controller,
    engine,
    saved,
    errors,
    deps,
    clock,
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
    expect(r.controller.awaitingLayout).toBe(false);
    r.controller.turnPage(1);
    expect(r.controller.busy).toBe(true);
    // A turn into a chapter still being read shows that it waits.
    expect(r.controller.awaitingLayout).toBe(true);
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

  it('names in the running head the section of the place shown, whatever moved it there', async () => {
    const r = reader();
    const sections = [
      { label: 'A', path: 'a.xhtml', fragment: '', depth: 0 },
      { label: 'A, far on', path: 'a.xhtml', fragment: 'far', depth: 1 },
      { label: 'A, not in it', path: 'a.xhtml', fragment: 'gone', depth: 1 },
    ];
    r.controller.book = { ...book, toc: sections };
    const head = () => sections[r.controller.headEntry()]?.label;
    await r.controller.goToChapter(0, { page: 'first' }, { remember: false });
    expect(head()).toBe('A');
    await r.controller.goToChapter(0, { fragment: 'far' });
    expect(head()).toBe('A, far on');
    r.controller.turnPage(-1);
    expect(head()).toBe('A');
    r.controller.turnPage(1);
    expect(head()).toBe('A, far on');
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

  // Wheel events from page 5 of a chapter of 20 pages in a text area 600 pixels high (800
  // wide): when each comes (milliseconds), its deltas and mode, Ctrl, and the document it
  // was delivered in with the event's own time (a copy delivered to the page has the
  // frame's event's time).
  interface Wheel {
    at: number;
    y: number;
    x?: number;
    mode?: number;
    ctrl?: boolean;
    origin?: 'frame' | 'page';
    time?: number;
  }
  const notches = (count: number, apart: number, y = 86, mode = 0): Wheel[] =>
    Array.from({ length: count }, (_, i) => ({ at: i * apart, y, mode, origin: 'frame', time: i * apart }));
  const delivered = (wheels: Wheel[], late: number): Wheel[] =>
    wheels.flatMap((wheel) => [wheel, { ...wheel, at: wheel.at + late, origin: 'page' as const }]);
  const stroke = (count: number, apart: number, y: number, x = 0): Wheel[] =>
    Array.from({ length: count }, (_, i) => ({ at: i * apart, y, x }));
  it.each<[string, Wheel[], number]>([
    ['a notch', notches(1, 0), 1],
    [
      'a notch as a discrete event and smooth deltas',
      [
        { at: 0, y: 120 },
        { at: 8, y: 10 },
        { at: 16, y: 10 },
        { at: 40, y: 10 },
      ],
      1,
    ],
    ['a notch seen by the chapter frame and again by the page', delivered(notches(1, 0), 3), 1],
    ['two notches apart', notches(2, 300), 2],
    ['five notches 20 ms apart', notches(5, 20), 5],
    ['two notches 50 ms apart', notches(2, 50), 2],
    ['three notches 50 ms apart', notches(3, 50), 3],
    ['five notches 50 ms apart', notches(5, 50), 5],
    ['three notches 120 ms apart', notches(3, 120), 3],
    ['three notches 250 ms apart', notches(3, 250), 3],
    ['four notches 30 ms apart, each delivered twice', delivered(notches(4, 30), 4), 4],
    ['notches as fast as their copies, copies late past the next notch', delivered(notches(3, 20), 25), 3],
    [
      'a notch from the page, then one from the frame at once with the same deltas',
      [
        { at: 0, y: 86, origin: 'page', time: 0 },
        { at: 20, y: 86, origin: 'frame', time: 20 },
      ],
      2,
    ],
    ['a notch back', [{ at: 0, y: -86 }], -1],
    ['a notch on and a notch back at once', [...notches(1, 0), { at: 30, y: -86, origin: 'frame', time: 30 }], 0],
    ['a notch counted in lines', [{ at: 0, y: 3, mode: 1 }], 1],
    ['three notches counted in lines, 40 ms apart', notches(3, 40, 3, 1), 3],
    ['a short touchpad stroke', stroke(3, 16, 12), 0],
    ['a touchpad stroke past the start', stroke(4, 16, 12), 1],
    ['a touchpad stroke over a page and a half', stroke(63, 16, 12), 2],
    [
      'a touchpad flick, its deltas growing past a notch',
      [12, 12, 30, 60, 90, 120].map((y, i) => ({ at: i * 16, y })),
      1,
    ],
    ['a touchpad stroke sideways', stroke(2, 50, 5, -30), -1],
    ['a stroke paused past the gesture gap', stroke(2, 200, 30), 0],
    ['a notch with Ctrl (the text size)', [{ at: 0, y: 90, ctrl: true }], 0],
  ])('turns by the wheel: %s', async (_name, events, turns) => {
    const r = reader({ 'a.xhtml': 20, 'note.xhtml': 2, 'b.xhtml': 2 });
    await r.controller.goToChapter(0, { offset: 500 }, { remember: false });
    expect(r.controller.place?.page).toBe(5);
    for (const { at, y, x = 0, mode = 0, ctrl = false, origin, time } of [...events].sort((a, b) => a.at - b.at)) {
      r.clock.now = 10_000 + at;
      r.controller.wheelMoved({
        deltaX: x,
        deltaY: y,
        deltaMode: mode,
        ctrlKey: ctrl,
        origin,
        time: time === undefined ? undefined : 1_700_000_000_000 + time,
      });
    }
    expect(r.controller.place?.page).toBe(5 + turns);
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
  const progress = (page: number) => (100 + (300 * (page + 1)) / 50) / 400;
  const settle = () => new Promise((resolve) => setTimeout(resolve, 5));

  it('shows its first page before the rest, lays the rest out after it was drawn, turns meanwhile and reports in real pages once all is in', async () => {
    const engine = new PartialEngine(counts);
    const r = reader(counts, engine);
    await r.controller.goToChapter(0, { page: 'last' }, { remember: false });
    r.controller.turnPage(1);
    await vi.waitFor(() => expect(r.controller.place?.chapter).toBe(2));
    // Shown and free for input, its pages expected; nothing laid out before it was drawn.
    expect(r.controller.turning).toBe(false);
    expect(r.controller.busy).toBe(false);
    expect(r.controller.place).toEqual({ chapter: 2, page: 0, pages: 50 });
    expect(r.saved).toEqual([{ chapter: 'b.xhtml', offset: 0, progress: progress(0) }]);
    await vi.waitFor(() => expect(engine.waiting.frames).toBe(1));
    engine.frame();
    await vi.waitFor(() => expect(engine.waiting.frames).toBe(1));
    expect(engine.waiting.pieces).toBe(0);
    engine.frame();
    await vi.waitFor(() => expect(engine.waiting.pieces).toBe(1));
    engine.piece();
    await vi.waitFor(() => expect(engine.grows).toBe(1));
    // The next piece goes on without a frame; a turn meanwhile is drawn before the one after.
    await vi.waitFor(() => expect(engine.waiting.pieces).toBe(1));
    r.controller.turnPage(1);
    r.controller.turnPage(1);
    expect(r.controller.place).toEqual({ chapter: 2, page: 2, pages: 50 });
    expect(r.saved.map((p) => p.offset)).toEqual([0, 100, 200]);
    engine.piece();
    await vi.waitFor(() => expect(engine.waiting.frames).toBe(1));
    expect(engine.waiting.pieces).toBe(0);
    engine.frame();
    for (let piece = 3; piece <= 5; piece++) {
      await vi.waitFor(() => expect(engine.waiting.pieces).toBe(1));
      engine.piece();
      await vi.waitFor(() => expect(engine.grows).toBe(piece));
    }
    expect(engine.partial).toBe(false);
    await vi.waitFor(() => expect(r.saved).toHaveLength(4));
    // The place shown is reported once more, now that the chapter's pages are counted.
    expect(r.saved.at(-1)).toEqual({ chapter: 'b.xhtml', offset: 200, progress: progress(2) });
    expect(r.controller.place).toEqual({ chapter: 2, page: 2, pages: 50 });
    r.controller.turnPage(1);
    expect(r.saved).toHaveLength(5);
  });

  it('lets a turn past the pages laid out for good wait for the next piece, without a frame', async () => {
    const engine = new PartialEngine(counts);
    engine.free = true;
    const r = reader(counts, engine);
    await r.controller.goToChapter(2, { page: 'first' }, { remember: false });
    expect(r.controller.place).toEqual({ chapter: 2, page: 0, pages: 50 });
    expect(r.controller.awaitingLayout).toBe(false);
    r.controller.turnPage(1);
    expect(r.controller.place?.page).toBe(0);
    // The view shows that the turn waits.
    expect(r.controller.awaitingLayout).toBe(true);
    await vi.waitFor(() => expect(r.controller.place?.page).toBe(1));
    expect(r.controller.awaitingLayout).toBe(false);
    expect(engine.grows).toBe(1);
    expect(r.saved).toEqual([{ chapter: 'b.xhtml', offset: 100, progress: progress(1) }]);
  });

  it('keeps the frame hidden until the piece that holds an offset is laid out, and opens there', async () => {
    const engine = new PartialEngine(counts);
    engine.free = true;
    const r = reader(counts, engine);
    const seen: [boolean, unknown][] = [];
    engine.onGrow = () => seen.push([r.controller.turning, r.controller.place]);
    await r.controller.goToChapter(2, { offset: 4000 }, { remember: false });
    expect(seen).toEqual(Array(4).fill([true, null]));
    expect(engine.grows).toBe(4);
    expect(r.controller.place).toEqual({ chapter: 2, page: 40, pages: 50 });
    expect(r.controller.keptOffset).toBe(4000);
    expect(r.saved).toEqual([]);
  });

  it('shows a chapter again from its whole parse where that overrules its start, at the same place', async () => {
    const engine = new PartialEngine(counts);
    const r = reader(counts, engine);
    // Overruled once: what the cache answers after is the chapter from the whole parse.
    let overruled = false;
    r.deps.overruled = (prepared) => {
      const now = overruled && prepared === 'b.xhtml';
      if (now) overruled = false;
      return now;
    };
    await r.controller.goToChapter(2, { page: 'first' }, { remember: false });
    await vi.waitFor(() => {
      engine.frame();
      engine.piece();
      expect(engine.grows).toBe(1);
    });
    r.controller.turnPage(1);
    r.controller.turnPage(1);
    const kept = r.controller.keptOffset;
    expect(r.controller.place?.page).toBe(2);
    // The next piece reads the whole chapter, which overrules the start.
    overruled = true;
    engine.free = true;
    await vi.waitFor(() => {
      engine.frame();
      engine.piece();
      expect(engine.shown).toHaveLength(2);
    });
    await vi.waitFor(() => expect(r.controller.busy).toBe(false));
    expect(vi.mocked(r.deps.chapter).mock.calls.filter(([, index]) => index === 2)).toHaveLength(2);
    expect(r.controller.place?.page).toBe(2);
    expect(r.controller.keptOffset).toBe(kept);
  });

  it('lays a whole chapter out anew for another size, saving nothing and never ending before its end until it is whole', async () => {
    const engine = new PartialEngine(counts);
    engine.free = true;
    const r = reader(counts, engine);
    await r.controller.goToChapter(2, { offset: 1250 }, { remember: false });
    await vi.waitFor(() => expect(engine.partial).toBe(false));
    expect(r.controller.place).toEqual({ chapter: 2, page: 12, pages: 50 });
    // Another size: the engine lays the chapter out anew from its start (the fake keeps
    // its pages); the layout is held back so that the reader turns meanwhile.
    engine.free = false;
    engine.relayFrom(15);
    r.controller.relayout();
    expect(engine.partial).toBe(true);
    await vi.waitFor(() => expect(r.controller.place?.page).toBe(12));
    const turns = 4;
    for (let turn = 0; turn < turns; turn++) r.controller.turnPage(1);
    // One turn within the pages laid out for good, the next waits past them; no end, and
    // nothing saved meanwhile.
    expect(r.controller.place?.page).toBe(13);
    expect(r.controller.panel).toBe(null);
    expect(r.saved).toEqual([]);
    while (engine.partial) {
      await vi.waitFor(() => expect(engine.waiting.frames + engine.waiting.pieces).toBeGreaterThan(0));
      engine.frame();
      engine.piece();
      await settle();
    }
    // Whole again: the place shown (the waiting turn made) is saved in the real pages.
    await vi.waitFor(() => expect(r.saved).toEqual([{ chapter: 'b.xhtml', offset: 1400, progress: progress(14) }]));
    expect(r.controller.place).toEqual({ chapter: 2, page: 14, pages: 50 });
  });

  it('shows that it waits only while a turn waits, not while it lays the chapter out anew or shows it again', async () => {
    const engine = new PartialEngine(counts);
    engine.free = true;
    const r = reader(counts, engine);
    await r.controller.goToChapter(2, { offset: 1250 }, { remember: false });
    await vi.waitFor(() => expect(engine.partial).toBe(false));
    // Another size: the kept character waits for its piece, the frame hidden meanwhile.
    engine.relayFrom(5);
    r.controller.relayout();
    expect([r.controller.busy, r.controller.turning, r.controller.awaitingLayout]).toEqual([true, true, false]);
    await vi.waitFor(() => expect(r.controller.busy).toBe(false));
    expect(r.controller.place?.page).toBe(12);
    // Shown again by the reader itself (as from the whole parse), at the same place.
    const again = r.controller.goToChapter(2, { offset: 1250 }, { remember: false, again: true });
    expect([r.controller.busy, r.controller.awaitingLayout]).toEqual([true, false]);
    await again;
    // A turn into the next chapter, and one past the pages laid out, do wait with the sign.
    await r.controller.goToChapter(0, { page: 'last' }, { remember: false });
    r.hold();
    r.controller.turnPage(1);
    expect([r.controller.busy, r.controller.awaitingLayout]).toEqual([true, true]);
    r.release();
    await vi.waitFor(() => expect(r.controller.busy).toBe(false));
    expect(r.controller.awaitingLayout).toBe(false);
  });

  it('stops laying out a chapter that another replaced', async () => {
    const engine = new PartialEngine(counts);
    engine.free = true;
    const r = reader(counts, engine);
    await r.controller.goToChapter(2, { page: 'first' }, { remember: false });
    await r.controller.goToChapter(0, { page: 'first' }, { remember: false });
    engine.frame();
    await settle();
    engine.frame();
    await settle();
    expect(engine.grows).toBe(0);
    expect(r.controller.place).toEqual({ chapter: 0, page: 0, pages: 3 });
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
