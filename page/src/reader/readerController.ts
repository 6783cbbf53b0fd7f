// The reader's behaviour, apart from what it draws: opening the book, moving through it
// (page turns, chapters, links, contents, "Back to where you were"), keys, wheel and
// clicks in the text, laying the chapter out again, and handing each place shown by a
// turn to the frame for saving. It drives a page engine (the chapter frame's
// PagedFrame, or a fake in tests) and tells its view to draw again through `changed`.
// Everything runs on the page's one thread; `busy` makes chapter changes exclusive and
// input that arrives meanwhile is dropped. A long chapter is shown from its start and laid
// out piece by piece after (see sheets.ts): the reader reads and turns meanwhile, a place
// past what is laid out waits for it, and the place is reported again, counted in the
// chapter's real pages, once the whole chapter is in.

import type { BookRecord, ReadingPosition } from '../commands/records';
import { markMoment } from '../frame/timing';
import { translateMessage } from '../i18n';
import { chapterProgress, nextLinear, resolveHref, tocIndexAt, type ReaderBook, type ReaderPlace } from './book';
import type { LayoutSettings, PageEngine, PageTarget } from './pagedFrame';
import { linkAddress, linkAround } from './prepareChapter';

export type { PageTarget } from './pagedFrame';

/** How long the chapter frame takes to fade in once a chapter is shown (reader.css). */
const fadeIn = 120;
export type ReaderPanel = 'contents' | 'settings' | 'end' | null;

export interface BackEntry {
  chapter: number;
  offset: number;
}

export interface ReaderDeps<Prepared = Document> {
  /** A prepared chapter (the chapter cache). */
  chapter(book: ReaderBook, index: number): Promise<Prepared>;
  /** The layout settings of the moment (size of the text area, columns, look). */
  settings(): LayoutSettings;
  onPosition(position: ReadingPosition): void;
  onError(text: string): void;
  openLink(url: string): Promise<unknown>;
  /** Text one step larger (+1) or smaller (-1). */
  stepText(direction: 1 | -1): void;
  close(): void;
  covered(): boolean;
  changed(): void;
  /**
   * Whether a prepared chapter shown from its start was read otherwise by its whole parse:
   * the chapter is then asked for again (the cache answers the one prepared from the whole)
   * and shown at the same place.
   */
  overruled?(prepared: Prepared): boolean;
  /**
   * The clock wheel gestures are timed by (milliseconds; performance.now() when not
   * given). One clock for the events of the page and of every chapter frame: each
   * document's event times count from its own start.
   */
  now?: () => number;
}

/** What a key or wheel handler needs of an event, in the page or a chapter frame. */
export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  defaultPrevented: boolean;
  target: EventTarget | null;
  preventDefault(): void;
}

export interface WheelInput {
  deltaX: number;
  deltaY: number;
  /** 0: pixels, 1: lines, 2: pages (WheelEvent.deltaMode); pixels when not given. */
  deltaMode?: number;
  ctrlKey: boolean;
  /**
   * The document the event was delivered in (the page's or a chapter frame's). WebKitGTK
   * may deliver one event of the wheel twice, in the chapter frame and then to the page
   * around it: a copy comes from the other document, with the same deltas, at once.
   */
  origin?: unknown;
  /** When the event happened (milliseconds since the epoch: its document's time origin and its timeStamp). */
  time?: number;
}

/** Events of a touchpad's stroke closer than this (milliseconds) are one stroke. */
export const wheelGestureGap = 160;
/** The distance (pixels) a touchpad's stroke goes before its first turn. */
export const wheelTurnStart = 40;
/** The pixels one line of a wheel that counts in lines stands for. */
const wheelLine = 40;
/**
 * The least distance (pixels) of one event that is a wheel's notch: a wheel moves a line
 * (or more) a notch; a touchpad sends many small deltas.
 */
export const wheelNotch = 40;
/**
 * How far apart (milliseconds) the times of two deliveries of one event can be: a copy
 * carries its event's time, and a finger's notches come 20 ms apart at the quickest.
 */
export const wheelCopyWithin = 10;

/** The start place of a book record: its stored place unless read to the end or gone. */
export function startTarget(
  book: ReaderBook,
  record: Pick<BookRecord, 'position'>,
): { chapter: number; target: PageTarget } {
  const position = record.position;
  if (position && position.progress < 0.995) {
    const chapter = book.pack.chapters.findIndex((entry) => entry.path === position.chapter);
    if (chapter >= 0) return { chapter, target: { offset: position.offset } };
  }
  const first = book.pack.chapters.findIndex((entry) => entry.linear);
  return { chapter: Math.max(0, first), target: { page: 'first' } };
}

function insideControl(target: EventTarget | null): boolean {
  const element = target as Element | null;
  return typeof element?.closest === 'function' && element.closest('button, input, select') !== null;
}

export class ReaderController<Prepared = Document> {
  book: ReaderBook | null = null;
  place: ReaderPlace | null = null;
  failure: string | null = null;
  turning = true;
  panel: ReaderPanel = null;
  backStack: BackEntry[] = [];
  keptOffset = 0;
  loaded = -1;
  busy = false;
  closing = false;
  /**
   * The touchpad's stroke under way: when its last event came, the distance it went and
   * the turns it made; `notch` when it is the tail of a wheel's notch (smooth deltas that
   * follow a notch's event), which turns nothing more.
   */
  private wheel = { last: -Infinity, sum: 0, turns: 0, notch: false };
  /** The wheel events taken lately, to know a second delivery of one of them. */
  private recentWheels: { origin: unknown; time: number; deltaX: number; deltaY: number; mode: number }[] = [];
  /** The loop that lays a long chapter out piece by piece: its number, and whether one runs for the chapter shown. */
  private growth = 0;
  private growing = false;
  /** Callers waiting for the next piece, and how many of them want it at once. */
  private waiting: ((grown: boolean) => void)[] = [];
  private hurried = 0;
  /** Ends the loop's wait for a frame, when a place or a turn waits for a piece. */
  private hurry: (() => void) | null = null;
  /** A next-page turn asked past the pages laid out for good, made once they are. */
  private pendingTurn = false;
  /** A page was turned: its frame is drawn before the next piece. */
  private turned = false;
  /** A place reported while the chapter's pages were still being counted: reported again after. */
  private provisional = false;
  /**
   * The chapter change under way was asked by the reader (a turn into the next chapter, a
   * link, the contents, Back), not made by the reader itself (a layout anew, a chapter
   * shown again from its whole parse): only then does the view show that it waits.
   */
  private asked = false;
  /** A re-layout asked while a chapter change was under way. */
  private relayoutAsked = false;
  /** The prepared chapter shown. */
  private shownChapter: Prepared | null = null;
  /**
   * A long chapter is being laid out anew (another size, type, window or columns): until
   * it is whole its pages are an estimate, so no place of it is saved meanwhile (the last
   * one saved, from a whole layout, stands); the place is saved once the chapter is whole.
   */
  private relaying = false;
  /** The contents entry of the place shown, reckoned once a place. */
  private head: { place: ReaderPlace | null; index: number } = { place: null, index: -1 };

  constructor(
    readonly engine: PageEngine<Prepared>,
    private readonly deps: ReaderDeps<Prepared>,
  ) {}

  setPanel(panel: ReaderPanel): void {
    this.panel = panel;
    this.deps.changed();
  }

  fail(error: unknown): void {
    this.failure = translateMessage(error);
    this.turning = false;
    this.deps.changed();
  }

  async goToChapter(
    index: number,
    target: PageTarget,
    options: { remember?: boolean; turn?: 0 | 1 | -1; book?: ReaderBook; again?: boolean } = {},
  ): Promise<void> {
    const book = options.book ?? this.book;
    if (!book || this.busy) return;
    const { remember = true, turn = 0 } = options;
    this.busy = true;
    this.asked = remember;
    this.pendingTurn = false;
    try {
      if (index !== this.loaded || options.again) {
        const text = await this.deps.chapter(book, index);
        this.shownChapter = text;
        this.turning = true;
        this.deps.changed();
        this.stopGrowing();
        this.provisional = false;
        this.relaying = false;
        if (!(await this.engine.show(text))) return;
        markMoment('kesta:chapter-shown');
        this.loaded = index;
        this.engine.page = 0;
        this.engine.layout(this.deps.settings());
      }
      // A place past the part of a long chapter laid out waits for it.
      if (!(await this.reach(target))) return;
      let page: number;
      if ('page' in target) page = target.page === 'first' ? 0 : this.engine.pages - 1;
      else if ('offset' in target) page = this.engine.pageOfOffset(target.offset);
      else page = this.engine.pageOfFragment(target.fragment);
      this.engine.goTo(page);
      // The place is measured before the turn animation starts: while the body slides
      // in, its boxes stand a few pixels off and the first character would be late.
      this.reportPlace(index, remember, book);
      markMoment('kesta:chapter-placed');
      if ('offset' in target) this.keptOffset = target.offset;
      if (turn !== 0) this.engine.animate(turn);
      const next = nextLinear(book, index, 1);
      if (next >= 0) this.deps.chapter(book, next).catch(() => undefined);
    } catch (error) {
      if (this.loaded === -1) this.failure = translateMessage(error);
      else this.deps.onError(translateMessage(error));
    } finally {
      this.busy = false;
      this.asked = false;
      this.turning = false;
      this.deps.changed();
    }
    // The rest of a long chapter, after its first page has been drawn.
    this.startGrowing();
    if (this.relayoutAsked) this.relayout();
  }

  /** Whether the page of a target is laid out for good. */
  private settled(target: PageTarget): boolean {
    return !this.engine.partial || !this.engine.settled || this.engine.settled(target);
  }

  /**
   * Lays out pieces of a long chapter, without waiting for frames between them, until the
   * page of the target is laid out for good; false when another chapter was shown meanwhile.
   */
  private async reach(target: PageTarget): Promise<boolean> {
    const shown = this.loaded;
    this.hurried++;
    try {
      while (!this.settled(target)) {
        this.startGrowing(true);
        if (!(await new Promise<boolean>((resolve) => this.waiting.push(resolve)))) return false;
        if (this.loaded !== shown) return false;
      }
      return true;
    } finally {
      this.hurried--;
    }
  }

  /** Starts the loop that lays the rest of a long chapter out, unless one runs (then hurries it when asked). */
  private startGrowing(hurry = false): void {
    if (hurry) this.hurry?.();
    if (this.growing || !this.engine.partial || !this.engine.grow) return;
    this.growing = true;
    void this.grow(this.growth);
  }

  /** Stops the loop of the chapter shown (another is shown): those waiting for it learn so. */
  private stopGrowing(): void {
    this.growth++;
    this.growing = false;
    this.wake(false);
  }

  private wake(grown: boolean): void {
    const waiting = this.waiting;
    this.waiting = [];
    for (const resolve of waiting) resolve(grown);
  }

  /**
   * One piece at a time, each a task of its own, so that input and the drawing of frames
   * come between them; the first after the page shown has been drawn, and one after
   * every turn after the frame that shows it (unless a place or a turn waits for it).
   */
  private async grow(run: number): Promise<void> {
    const engine = this.engine;
    // A piece refused (the chapter laid out anew meanwhile) is tried again, a few times.
    let refused = 0;
    let first = true;
    try {
      while (run === this.growth && engine.partial && engine.grow && refused < 3) {
        const frames = first ? 2 : this.turned ? 1 : 0;
        first = false;
        this.turned = false;
        if (frames > 0 && this.hurried === 0 && !this.pendingTurn && engine.drawn) {
          const drawn = engine.drawn;
          // The first page is let fade in (its frame's fade takes .12 s) before the first piece.
          const waited =
            frames === 2
              ? drawn
                  .call(engine)
                  .then(() => drawn.call(engine))
                  .then(() => new Promise<void>((resolve) => setTimeout(resolve, fadeIn)))
              : drawn.call(engine);
          await Promise.race([waited, new Promise<void>((resolve) => (this.hurry = resolve))]);
          this.hurry = null;
        } else {
          await new Promise<void>((resolve) => setTimeout(resolve, 0));
        }
        if (run !== this.growth) return;
        const grown = await engine.grow();
        if (run !== this.growth) return;
        refused = grown ? 0 : refused + 1;
        this.grown();
      }
    } finally {
      if (run === this.growth) {
        this.growing = false;
        this.wake(true);
      }
    }
  }

  /** After a piece: the place counts the pages anew, and what waited for the piece goes on. */
  private grown(): void {
    const engine = this.engine;
    this.wake(true);
    if (this.busy || !this.place || this.place.chapter !== this.loaded) return;
    if (this.shownChapter !== null && this.deps.overruled?.(this.shownChapter)) {
      // Read otherwise as a whole than its start was: shown again from the whole, where it was.
      void this.goToChapter(this.loaded, { offset: this.keptOffset }, { remember: false, again: true });
      return;
    }
    if (!engine.partial) this.relaying = false;
    if (!engine.partial && this.provisional) {
      // The chapter's real pages are known: the place is reported in them.
      this.provisional = false;
      this.reportPlace(this.loaded, true);
    } else {
      this.place = { chapter: this.loaded, page: engine.page, pages: this.pagesOf() };
    }
    if (this.pendingTurn && (!engine.partial || engine.page + 1 < (engine.finalPages ?? engine.pages))) {
      this.pendingTurn = false;
      this.turnPage(1);
    }
    this.deps.changed();
  }

  /** The pages of the chapter shown, as far as they are known. */
  private pagesOf(): number {
    return this.engine.partial ? (this.engine.expectedPages ?? this.engine.pages) : this.engine.pages;
  }

  reportPlace(index: number, remember: boolean, book: ReaderBook | null = this.book): void {
    if (!book) return;
    this.place = { chapter: index, page: this.engine.page, pages: this.pagesOf() };
    this.keptOffset = this.engine.offset();
    const chapter = book.pack.chapters[index];
    if (!remember || !chapter?.linear) return;
    // While a long chapter is still being laid out its progress is reckoned from the pages
    // it is expected to have; the place is reported again once they are counted.
    if (this.engine.partial) this.provisional = true;
    if (this.relaying && this.engine.partial) return;
    const progress = chapterProgress(this.place, book);
    // A progress that is no finite number would be stored as null and lost.
    if (!Number.isFinite(progress)) return;
    this.deps.onPosition({ chapter: chapter.path, offset: this.keptOffset, progress });
  }

  turnPage(direction: 1 | -1): void {
    const place = this.place;
    const book = this.book;
    if (!place || !book || this.busy) return;
    this.panel = null;
    const page = place.page + direction;
    if (direction === 1 && this.engine.partial && page >= (this.engine.finalPages ?? this.engine.pages)) {
      // Past the pages of a long chapter laid out for good: the turn waits for the next piece.
      this.pendingTurn = true;
      this.startGrowing(true);
      this.deps.changed();
      return;
    }
    if (page >= 0 && page < this.engine.pages) {
      this.engine.goTo(page);
      this.reportPlace(place.chapter, true);
      this.engine.animate(direction);
      this.turned = true;
      this.deps.changed();
      return;
    }
    const next = nextLinear(book, place.chapter, direction);
    if (next >= 0) {
      void this.goToChapter(next, { page: direction === 1 ? 'first' : 'last' }, { turn: direction });
      return;
    }
    if (direction === 1) this.panel = 'end';
    this.deps.changed();
  }

  /**
   * Whether a turn the reader asked for waits: a next page past what is laid out of a long
   * chapter, or a chapter (or a place deep in one) still coming while a page was already
   * shown. The view shows a sign of it meanwhile; never while the reader lays the chapter
   * out anew or shows it again by itself, with no turn asked.
   */
  get awaitingLayout(): boolean {
    return this.pendingTurn || (this.place !== null && this.busy && this.asked && this.failure === null);
  }

  /**
   * The contents entry the place shown belongs to (the running head's and the contents'
   * current one): it follows the place within a chapter, whatever moved it there.
   */
  headEntry(): number {
    const { place, book } = this;
    if (!place || !book) return -1;
    if (this.head.place === place) return this.head.index;
    // While a chapter change is under way the frame may show another chapter than the
    // place's: the place keeps to its chapter's entries, reckoned again once it is still.
    const still = place.chapter === this.loaded && !this.busy;
    const engine = this.engine;
    const index = tocIndexAt(book, place, (fragment) => (still ? (engine.fragmentPage?.(fragment) ?? null) : null));
    if (still) this.head = { place, index };
    return index;
  }

  /** Whether the previous-page button can turn: not on the first page of the first linear chapter. */
  canTurnBack(): boolean {
    if (!this.place || !this.book) return false;
    return this.place.page > 0 || nextLinear(this.book, this.place.chapter, -1) >= 0;
  }

  followLink(path: string, fragment: string, keepBack: boolean): void {
    const book = this.book;
    if (!book || !this.place || this.busy) return;
    const index = book.pack.chapters.findIndex((chapter) => chapter.path === path);
    if (index < 0) return;
    if (keepBack) this.backStack = [...this.backStack, { chapter: this.place.chapter, offset: this.keptOffset }];
    this.setPanel(null);
    void this.goToChapter(index, fragment !== '' ? { fragment } : { page: 'first' });
  }

  back(): void {
    const top = this.backStack[this.backStack.length - 1];
    if (!top || this.busy) return;
    this.backStack = this.backStack.slice(0, -1);
    void this.goToChapter(top.chapter, { offset: top.offset });
  }

  /** Lays the loaded chapter out again and returns to the kept character; saves nothing. */
  relayout(): void {
    if (this.loaded < 0) return;
    if (this.busy) {
      this.relayoutAsked = true;
      return;
    }
    this.relayoutAsked = false;
    const wasPartial = !!this.engine.partial;
    this.engine.layout(this.deps.settings());
    // A chapter laid out whole before and only in its start now is being laid out anew.
    if (this.engine.partial && !wasPartial) this.relaying = true;
    const kept = { offset: this.keptOffset };
    if (!this.settled(kept)) {
      // A long chapter laid out anew from its start: the kept character waits for its
      // piece, the frame hidden meanwhile.
      this.turning = true;
      void this.goToChapter(this.loaded, kept, { remember: false });
      this.deps.changed();
      return;
    }
    this.engine.goTo(this.engine.pageOfOffset(this.keptOffset));
    this.place = { chapter: this.loaded, page: this.engine.page, pages: this.pagesOf() };
    this.startGrowing();
    this.deps.changed();
  }

  /** A click in a chapter document: links are followed by the reader, never by the frame. */
  click(event: { target: EventTarget | null; preventDefault(): void }): void {
    if (this.panel !== null) this.setPanel(null);
    const link = linkAround(event.target as Node | null);
    if (!link || !this.book || !this.place) return;
    event.preventDefault();
    const href = linkAddress(link) ?? '';
    const current = this.book.pack.chapters[this.place.chapter]?.path ?? '';
    const target = resolveHref(current, href);
    if (target) {
      this.followLink(target.path, target.fragment, true);
      return;
    }
    this.deps.openLink(href).catch((error: unknown) => this.deps.onError(translateMessage(error)));
  }

  key(event: KeyInput): void {
    if (this.deps.covered() || event.defaultPrevented) return;
    if ((event.ctrlKey || event.metaKey) && !event.altKey) {
      if (event.key === '+' || event.key === '=' || event.key === '-') {
        event.preventDefault();
        this.deps.stepText(event.key === '-' ? -1 : 1);
      }
      return;
    }
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      if (this.panel !== null) this.setPanel(null);
      else this.deps.close();
      return;
    }
    const space = event.key === ' ' && !insideControl(event.target);
    if (event.key === 'ArrowRight' || event.key === 'PageDown' || (space && !event.shiftKey)) {
      event.preventDefault();
      this.turnPage(1);
    } else if (event.key === 'ArrowLeft' || event.key === 'PageUp' || (space && event.shiftKey)) {
      event.preventDefault();
      this.turnPage(-1);
    }
  }

  /**
   * The wheel: each notch of a wheel (an event of a line or more) turns one spread, however
   * fast the notches come. A touchpad's stroke (small pixel deltas, events less than
   * wheelGestureGap apart, in one direction) turns as far as it goes: once past
   * wheelTurnStart, then once more for every further page of distance (the text area's
   * height, or its width for a stroke sideways); its deltas may grow large as it speeds up,
   * and stay the stroke's. Small deltas right after a notch are the
   * notch's own (a notch may come as a burst of a discrete event and smooth deltas). The
   * second delivery of one event (see WheelInput.origin) is not a notch of its own.
   */
  wheelMoved(event: WheelInput): void {
    if (this.panel !== null || event.ctrlKey) return;
    const now = this.deps.now ? this.deps.now() : performance.now();
    const mode = event.deltaMode ?? 0;
    const seen = { origin: event.origin, time: event.time ?? now, deltaX: event.deltaX, deltaY: event.deltaY, mode };
    // A second delivery of an event taken: the same deltas from the other document, at the
    // event's own time. It is taken once; a real notch comes from where the pointer is.
    const copied = this.recentWheels.findIndex(
      (taken) =>
        taken.origin !== seen.origin &&
        taken.deltaX === seen.deltaX &&
        taken.deltaY === seen.deltaY &&
        taken.mode === seen.mode &&
        Math.abs(seen.time - taken.time) <= wheelCopyWithin,
    );
    if (copied >= 0) {
      this.recentWheels.splice(copied, 1);
      return;
    }
    this.recentWheels = [...this.recentWheels.filter((taken) => seen.time - taken.time < 1000).slice(-7), seen];
    const sideways = Math.abs(event.deltaX) > Math.abs(event.deltaY);
    const { width, height } = this.deps.settings();
    const page = Math.max(200, sideways ? width : height);
    const unit = mode === 1 ? wheelLine : mode === 2 ? page : 1;
    const delta = (sideways ? event.deltaX : event.deltaY) * unit;
    if (delta === 0) return;
    const direction = delta > 0 ? 1 : -1;
    const reversed = this.wheel.sum !== 0 && Math.sign(delta) !== Math.sign(this.wheel.sum);
    const apart = now - this.wheel.last > wheelGestureGap;
    // A large delta within a touchpad's stroke under way is the stroke's (a flick speeds up).
    const stroking = !this.wheel.notch && this.wheel.sum !== 0 && !apart && !reversed;
    if (mode !== 0 || (Math.abs(delta) >= wheelNotch && !stroking)) {
      this.wheel = { last: now, sum: delta, turns: 1, notch: true };
      this.turnPage(direction);
      return;
    }
    if (apart || reversed) this.wheel = { last: now, sum: 0, turns: 0, notch: false };
    this.wheel.last = now;
    this.wheel.sum += delta;
    if (this.wheel.notch) return;
    const distance = Math.abs(this.wheel.sum);
    const due = distance > wheelTurnStart ? 1 + Math.floor((distance - wheelTurnStart) / page) : 0;
    if (due > this.wheel.turns) {
      this.wheel.turns = due;
      this.turnPage(direction);
    }
  }
}
