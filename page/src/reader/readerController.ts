// The reader's behaviour, apart from what it draws: opening the book, moving through it
// (page turns, chapters, links, contents, "Back to where you were"), keys, wheel and
// clicks in the text, laying the chapter out again, and handing each place shown by a
// turn to the frame for saving. It drives a page engine (the chapter frame's
// PagedFrame, or a fake in tests) and tells its view to draw again through `changed`.
// Everything runs on the page's one thread; `busy` makes chapter changes exclusive and
// input that arrives meanwhile is dropped.

import type { BookRecord, ReadingPosition } from '../commands/records';
import { translateMessage } from '../i18n';
import { chapterProgress, nextLinear, resolveHref, type ReaderBook, type ReaderPlace } from './book';
import type { LayoutSettings, PageEngine } from './pagedFrame';
import { linkAddress, linkAround } from './prepareChapter';

export type PageTarget = { page: 'first' | 'last' } | { offset: number } | { fragment: string };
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
  ctrlKey: boolean;
  timeStamp: number;
}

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
  private wheel = { last: -Infinity, sum: 0, done: false };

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
    options: { remember?: boolean; turn?: 0 | 1 | -1; book?: ReaderBook } = {},
  ): Promise<void> {
    const book = options.book ?? this.book;
    if (!book || this.busy) return;
    const { remember = true, turn = 0 } = options;
    this.busy = true;
    try {
      if (index !== this.loaded) {
        const text = await this.deps.chapter(book, index);
        this.turning = true;
        this.deps.changed();
        if (!(await this.engine.show(text))) return;
        this.loaded = index;
        this.engine.page = 0;
        this.engine.layout(this.deps.settings());
        // A place other than the first page may lie past the start of a long chapter.
        if (!('page' in target && target.page === 'first')) await this.completeChapter();
      }
      let page: number;
      if ('page' in target) page = target.page === 'first' ? 0 : this.engine.pages - 1;
      else if ('offset' in target) page = this.engine.pageOfOffset(target.offset);
      else page = this.engine.pageOfFragment(target.fragment);
      this.engine.goTo(page);
      // The place is measured before the turn animation starts: while the body slides
      // in, its boxes stand a few pixels off and the first character would be late.
      // The start of a long chapter counts too few pages: its place is kept once the
      // whole chapter is laid out.
      const partial = this.engine.partial === true;
      this.reportPlace(index, remember && !partial, book);
      if ('offset' in target) this.keptOffset = target.offset;
      if (turn !== 0) this.engine.animate(turn);
      if (partial) {
        // The first page shows while the rest of the chapter is laid out; input waits.
        this.turning = false;
        this.deps.changed();
        if (!(await this.completeChapter())) return;
        this.reportPlace(index, remember, book);
      }
      const next = nextLinear(book, index, 1);
      if (next >= 0) this.deps.chapter(book, next).catch(() => undefined);
    } catch (error) {
      if (this.loaded === -1) this.failure = translateMessage(error);
      else this.deps.onError(translateMessage(error));
    } finally {
      this.busy = false;
      this.turning = false;
      this.deps.changed();
    }
  }

  /** Brings the rest of a partly shown chapter in and counts its pages, keeping the page shown. */
  private async completeChapter(): Promise<boolean> {
    if (!this.engine.partial || !this.engine.complete) return true;
    const page = this.engine.page;
    if (!(await this.engine.complete())) return false;
    this.engine.page = page;
    this.engine.layout(this.deps.settings());
    return true;
  }

  reportPlace(index: number, remember: boolean, book: ReaderBook | null = this.book): void {
    if (!book) return;
    this.place = { chapter: index, page: this.engine.page, pages: this.engine.pages };
    this.keptOffset = this.engine.offset();
    const chapter = book.pack.chapters[index];
    if (!remember || !chapter?.linear) return;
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
    if (page >= 0 && page < this.engine.pages) {
      this.engine.goTo(page);
      this.reportPlace(place.chapter, true);
      this.engine.animate(direction);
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
    this.panel = null;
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
    if (this.loaded < 0 || this.busy) return;
    this.engine.layout(this.deps.settings());
    this.engine.goTo(this.engine.pageOfOffset(this.keptOffset));
    this.place = { chapter: this.loaded, page: this.engine.page, pages: this.engine.pages };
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

  /** One gesture (events less than 160 ms apart) turns at most one page. */
  wheelMoved(event: WheelInput): void {
    if (this.panel !== null || event.ctrlKey) return;
    if (event.timeStamp - this.wheel.last > 160) this.wheel = { last: event.timeStamp, sum: 0, done: false };
    this.wheel.last = event.timeStamp;
    this.wheel.sum += Math.abs(event.deltaX) > Math.abs(event.deltaY) ? event.deltaX : event.deltaY;
    if (!this.wheel.done && Math.abs(this.wheel.sum) > 40) {
      this.wheel.done = true;
      this.turnPage(this.wheel.sum > 0 ? 1 : -1);
    }
  }
}
