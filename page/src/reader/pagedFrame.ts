// The pagination engine: one prepared chapter in the reader's chapter frame, its body
// laid out in columns of a fixed height so the text flows into a horizontal band, one
// page (one or two columns) shown at a time by sliding the body sideways. It maps
// between pages and places in the chapter (a character offset, a fragment, a box) and
// finds the first character of the shown page. Text size scales the whole frame, so a
// book's own style sheet keeps its proportions. Used by the reader view only.

import { ChapterRest, fillFrame, frameSkeleton } from './fillFrame';
import { chapterLength } from './prepareChapter';
import {
  carry,
  entryAt,
  pageOfLeft,
  pageOfPlace,
  pageSlack,
  expectedPages,
  firstReaching,
  growthBudget,
  pagesFor,
  sheetChars,
  type CutPoint,
} from './sheets';

export interface LayoutSettings {
  width: number;
  height: number;
  columns: 1 | 2;
  gap: number;
  scale: number;
  ink: string;
  accent: string;
  recolor: boolean;
  /** A font stack, or null for the book's own typeface. */
  font: string | null;
}

/** Where a chapter is opened: its first or last page, the page of a chapter offset, or of a fragment. */
export type PageTarget = { page: 'first' | 'last' } | { offset: number } | { fragment: string };

/** What the reader view needs of an engine (the state machine's tests use a fake). */
export interface PageEngine<Prepared = Document> {
  page: number;
  pages: number;
  show(prepared: Prepared): Promise<boolean>;
  /**
   * Whether only a start of the shown chapter is laid out, the rest to come piece by piece
   * (see grow). `pages` counts the pages laid out.
   */
  partial?: boolean;
  /** The pages the whole chapter is expected to have: `pages` once it is all laid out. */
  expectedPages?: number;
  /** The pages no piece still to come changes: all but the last laid out while partial. */
  finalPages?: number;
  /**
   * Lays the next piece of a partly laid out chapter out, after the pictures it waits for;
   * answers false when there was none to lay out or another chapter was shown meanwhile.
   */
  grow?(): Promise<boolean>;
  /** Whether the page of this target is laid out for good (always, for a whole chapter). */
  settled?(target: PageTarget): boolean;
  /** Waits until what is shown has been drawn (for a while at most). */
  drawn?(): Promise<void>;
  layout(settings: LayoutSettings): void;
  goTo(page: number): void;
  animate(direction: 1 | -1): void;
  pageOfOffset(offset: number): number;
  pageOfFragment(fragment: string): number;
  /** The page of the element a fragment names; null when the chapter has none (or none laid out yet). */
  fragmentPage?(fragment: string): number | null;
  offset(): number;
}

interface IndexedText {
  node: Text;
  start: number;
}

/**
 * A sheet of a long chapter (see sheets.ts): its element, its first page, its pages, its
 * characters, and whether its last page goes on in the next sheet (and is hidden here).
 */
interface Sheet {
  element: HTMLElement;
  first: number;
  pages: number;
  chars: number;
  carried: boolean;
}

const whiteSpaceOnly = /^\s*$/u;

/**
 * A chapter with more characters of text than this is laid out in sheets, a piece at a
 * time, its start first: laying out a whole long chapter (a novel in one file) takes
 * seconds, and its first page needs only its start. Every chapter of an ordinary book is
 * below it and is laid out whole, in one band of columns.
 */
export const partlyShownAbove = 256 * 1024;
/** The characters of text a long chapter starts with: more than a spread holds at any size. */
export const firstPart = 32 * 1024;
/** The longest the rest of a chapter waits for the start to be drawn. */
const drawnWait = 1000;
/** The longest a piece of a chapter waits for its pictures before it is laid out. */
const picturesWait = 10_000;
/**
 * The room, in rem (16 px of the chapter's own), a heading keeps under it for what
 * follows: the gap after it and two lines of text, with room to spare for a book's
 * larger margins or type.
 */
const headingKeep = 5;
/** The element of a sheet: a name no book's style sheet gives rules to. */
const sheetName = 'kesta-sheet';

/**
 * The layout style of the chapter frame. With `sheetWidth` (a long chapter, see sheets.ts)
 * the columns are those of each sheet, that wide, and the body holds the sheets side by side.
 */
export function layoutRules(settings: LayoutSettings, height: number, gap: number, sheetWidth?: number): string {
  const { ink, accent } = settings;
  // WebKit makes no columns of a box whose count is 1 while its width is auto (its content
  // would run down out of sight, all in one page): one column is asked for by a least
  // width as well, which the count of 1 stretches to the box's.
  const count = settings.columns === 1 ? '1px 1' : `auto ${settings.columns}`;
  const columns = `columns:${count}!important;column-gap:${gap}px!important;column-fill:auto!important;column-rule:none!important;`;
  const rules = [
    'html{font-size:16px!important;height:100%!important;margin:0!important;padding:0!important;overflow:hidden!important;background:none!important}',
    `body{box-sizing:border-box!important;position:static!important;width:auto!important;min-width:0!important;max-width:none!important;height:${height}px!important;min-height:0!important;max-height:none!important;margin:0!important;padding:0!important;overflow:visible!important;background:none!important;${sheetWidth === undefined ? columns : 'columns:auto!important;'}color:${ink};line-height:1.5;hyphens:auto;-webkit-hyphens:auto;overflow-wrap:break-word;cursor:auto;-webkit-text-size-adjust:none;text-size-adjust:none}`,
    `img,svg{max-width:100%!important;max-height:${height}px!important;object-fit:contain;break-inside:avoid}`,
    'table,pre{max-width:100%!important}',
    'pre{white-space:pre-wrap!important}',
    'h1,h2,h3,h4,h5,h6{break-after:avoid;break-inside:avoid;hyphens:none;-webkit-hyphens:none}',
    // WebKit's columns break after a heading however it asks not to, and leave it alone at
    // the foot of a column. They do keep a box that avoids breaks inside it whole: so a
    // heading carries an empty block as tall as the gap and the two lines that follow it,
    // whose negative margin takes the room back after the heading (the margins collapse
    // through it, so what follows stands where it would). A heading with no room for
    // those lines under it then starts the next column.
    `:is(h1,h2,h3,h4,h5,h6)::after{content:'';display:block;height:${headingKeep}rem;margin-bottom:-${headingKeep}rem}`,
    'p{orphans:2;widows:2}',
    `a{color:${accent}}`,
  ];
  if (sheetWidth !== undefined) {
    rules.push(
      `${sheetName}{display:block!important;position:absolute!important;top:0!important;box-sizing:border-box!important;width:${sheetWidth}px!important;height:${height}px!important;margin:0!important;padding:0!important;border:0!important;overflow:visible!important;${columns}}`,
      // What goes on after a cut carries no first letter or first line of its own.
      '[data-kesta-continued]::first-letter,[data-kesta-continued]::first-line{float:none!important;font:inherit!important;margin:0!important;padding:0!important;border:0!important;color:inherit!important;background:none!important;vertical-align:baseline!important;text-transform:inherit!important;letter-spacing:inherit!important}',
    );
  }
  if (settings.font !== null) {
    rules.push(`body,body :not(pre):not(code):not(pre *):not(code *){font-family:${settings.font}!important}`);
  } else {
    rules.push('html{font-family:Georgia,serif}');
  }
  if (settings.recolor) {
    rules.push(
      `body,body :not(a):not(svg *){color:${ink}!important}`,
      `body *{background-color:transparent!important;border-color:${ink}55!important}`,
      `a,a *{color:${accent}!important}`,
      'img{filter:brightness(.88)}',
    );
  }
  return rules.join('\n');
}

export class PagedFrame implements PageEngine {
  page = 0;
  pages = 1;
  step = 1;
  texts: IndexedText[] = [];
  length = 0;
  private loads = 0;
  /** Counts every new laying out of the sheets, to recognise a piece that one replaced. */
  private builds = 0;
  /**
   * A long chapter: the prepared document (kept while the chapter is shown, laid out or
   * not: every change of size or type lays the chapter out anew from it), what of it is
   * still to come, its sheets.
   */
  private prepared: Document | null = null;
  private rest: ChapterRest | null = null;
  private sheets: Sheet[] = [];
  private total = 0;
  /** The layout the sheets were laid out for (their size, columns, type). */
  private built = '';
  private scale = 1;
  private gap = 0;
  private turn: Animation | null = null;

  constructor(
    private readonly frame: HTMLIFrameElement,
    private readonly listen: (doc: Document) => void,
  ) {}

  get document(): Document | null {
    return this.frame.contentDocument;
  }

  get partial(): boolean {
    return this.rest !== null;
  }

  get expectedPages(): number {
    return this.rest ? expectedPages(this.pages, this.length, this.total) : this.pages;
  }

  get finalPages(): number {
    return this.rest ? Math.max(0, this.pages - 1) : this.pages;
  }

  private get shift(): number {
    return this.page * this.step;
  }

  async show(prepared: Document): Promise<boolean> {
    const load = ++this.loads;
    this.builds++;
    // The engine lets go of the shown chapter's text nodes at once: they would keep the
    // whole old document alive until the next chapter has loaded.
    this.texts = [];
    this.length = 0;
    this.rest = null;
    this.sheets = [];
    this.prepared = null;
    this.built = '';
    const skeleton = frameSkeleton(prepared);
    const total = chapterLength(prepared);
    const long = total > partlyShownAbove;
    let written: { rest: ChapterRest | null; sheet: HTMLElement | null } | undefined;
    for (let attempt = 0; attempt < 2 && written === undefined; attempt++) {
      if (attempt > 0 || !this.writable()) {
        // Written to from a task of its own: a document opened again while its load
        // event is being dispatched never fires another.
        await new Promise<void>((resolve) => {
          this.frame.onload = () => setTimeout(resolve, 0);
          this.frame.srcdoc = skeleton;
        });
        if (load !== this.loads) return false;
      }
      written = await this.write(skeleton, prepared, long);
      if (load !== this.loads) return false;
    }
    const doc = this.document;
    if (written === undefined || !doc || !doc.body) return false;
    const fonts = (doc as Document & { fonts?: { ready?: Promise<unknown> } }).fonts;
    if (fonts?.ready) await fonts.ready.catch(() => undefined);
    if (load !== this.loads) return false;
    this.indexTexts(doc);
    this.total = total;
    if (written.sheet) {
      this.prepared = prepared;
      this.rest = written.rest;
      this.sheets = [{ element: written.sheet, first: 0, pages: 1, chars: this.length, carried: false }];
    }
    const view = doc.defaultView;
    doc.addEventListener('scroll', () => view?.scrollTo(0, 0));
    this.listen(doc);
    return true;
  }

  /** Waits until what is shown has been drawn: the frame after the next, or a while at most. */
  drawn(): Promise<void> {
    const view = this.frame.ownerDocument.defaultView ?? window;
    return new Promise<void>((resolve) => {
      view.requestAnimationFrame(() => view.setTimeout(resolve, 0));
      view.setTimeout(resolve, drawnWait);
    });
  }

  settled(target: PageTarget): boolean {
    if (!this.rest) return true;
    if ('page' in target) return target.page === 'first' && this.finalPages > 0;
    if ('offset' in target) return target.offset < this.length && this.pageOfOffset(target.offset) < this.finalPages;
    return this.element(target.fragment) !== null && this.pageOfFragment(target.fragment) < this.finalPages;
  }

  /**
   * Lays sheets out, each of sheetChars characters (see sheets.ts), for growthBudget
   * milliseconds or until the chapter is whole; false when none could be (nothing left,
   * or the chapter laid out anew meanwhile).
   */
  async grow(): Promise<boolean> {
    const started = performance.now();
    let grown = false;
    do {
      if (!(await this.growSheet())) return false;
      grown = true;
    } while (this.rest && performance.now() - started < growthBudget);
    return grown;
  }

  /** Lays the next sheet of the chapter out (or more of the last, while it holds a page alone). */
  private async growSheet(): Promise<boolean> {
    const rest = this.rest;
    const doc = this.document;
    const last = this.sheets[this.sheets.length - 1];
    const build = this.builds;
    if (!rest || !doc?.body || !last) return false;
    // The sizes of the last sheet's pictures move its text, and so where it is cut.
    await this.pictures(last.element);
    if (build !== this.builds) return false;
    last.pages = pagesFor(last.element.scrollWidth, this.step);
    let into = last;
    if (last.pages > 1) {
      // A new sheet, from the last page of this one on: that page's content goes on there.
      const sheet = this.newSheet(doc);
      const point = this.cutPoint(last);
      const copies = point ? carry(point, last.element, sheet.element, rest.targets()) : new Map<Element, Element>();
      copies.set(last.element, sheet.element);
      rest.retarget(copies);
      if (point) {
        this.indexCarried(point, last.element, sheet.element);
        this.hideLastPage(last);
      }
      sheet.first = last.first + last.pages - (last.carried ? 1 : 0);
      sheet.element.style.left = `${sheet.first * this.step}px`;
      this.sheets.push(sheet);
      into = sheet;
    }
    const before = this.length;
    this.indexNodes(rest.copy(sheetChars));
    into.chars += this.length - before;
    into.pages = pagesFor(into.element.scrollWidth, this.step);
    this.pages = into.first + into.pages;
    if (rest.done) {
      await this.pictures(into.element);
      if (build !== this.builds) return false;
      into.pages = pagesFor(into.element.scrollWidth, this.step);
      this.pages = into.first + into.pages;
      // The prepared chapter stays: another size or type lays it out anew from it.
      this.rest = null;
    }
    this.goTo(this.page);
    return true;
  }

  /**
   * The text index after the content of a sheet's last page was copied into the next
   * sheet: the text from the cut on is that of the copies (the originals stay, hidden).
   */
  private indexCarried(point: CutPoint, from: Element, into: Element): void {
    const doc = from.ownerDocument;
    const range = doc.createRange();
    if ('text' in point) range.setStart(point.text, point.offset);
    else range.setStartBefore(point.before);
    range.setEnd(from, from.childNodes.length);
    let start = this.length - range.toString().length;
    this.texts.length = firstReaching(this.texts.length, (index) => (this.texts[index] as IndexedText).start >= start);
    const walker = doc.createTreeWalker(into, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
      if (!whiteSpaceOnly.test(node.data) && node.parentElement?.localName.toLowerCase() !== 'style') {
        this.texts.push({ node, start });
      }
      start += node.data.length;
    }
  }

  /** Hides a sheet's last page, whose content goes on in the next sheet (a clip: nothing is laid out again). */
  private hideLastPage(sheet: Sheet): void {
    const right = (sheet.pages - 1) * this.step - this.gap / 2;
    sheet.element.style.clipPath = `polygon(-50% -50%, ${right}px -50%, ${right}px 150%, -50% 150%)`;
    sheet.carried = true;
  }

  /** A new, empty sheet at the end of the body. */
  private newSheet(doc: Document): Sheet {
    const element = doc.createElement(sheetName);
    doc.body.append(element);
    return { element, first: 0, pages: 1, chars: 0, carried: false };
  }

  /** Waits for the pictures in an element that are still loading (for a while at most). */
  private async pictures(element: Element): Promise<void> {
    const pending = Array.from(element.getElementsByTagName('img')).filter(
      (image) => !image.complete && image.loading !== 'lazy',
    );
    if (pending.length === 0) return;
    const view = this.frame.ownerDocument.defaultView ?? window;
    await Promise.race([
      Promise.all(
        pending.map(
          (image) =>
            new Promise<void>((resolve) => {
              image.addEventListener('load', () => resolve(), { once: true });
              image.addEventListener('error', () => resolve(), { once: true });
            }),
        ),
      ),
      new Promise<void>((resolve) => view.setTimeout(resolve, picturesWait)),
    ]);
  }

  /**
   * Where the last page of a sheet starts: its first character (moved back to the start
   * of a word cut by a hyphen), or before the pictures and other things without text
   * that stand on that page before it. Null when nothing stands on that page.
   */
  private cutPoint(sheet: Sheet): CutPoint | null {
    const doc = sheet.element.ownerDocument;
    const edge = (sheet.first + sheet.pages - 1) * this.step - this.shift - pageSlack(this.gap);
    const range = doc.createRange();
    const reaches = (node: Text, end: number) => {
      range.setStart(node, 0);
      range.setEnd(node, end);
      return range.getBoundingClientRect().right > edge;
    };
    const found = firstReaching(this.texts.length, (index) => {
      const { node } = this.texts[index] as IndexedText;
      return reaches(node, node.data.length);
    });
    const entry = this.texts[found];
    let point: CutPoint | null = null;
    if (entry && sheet.element.contains(entry.node)) {
      const { node } = entry;
      const k = firstReaching(node.data.length - 1, (index) => reaches(node, index + 1));
      if (k > 0) return { text: node, offset: k };
      point = { before: node };
    }
    // Things without text just before it (a picture, a rule) that stand on that page go too.
    const start = point ? point.before : sheet.element;
    const walker = doc.createTreeWalker(sheet.element, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
    let node: Node | null;
    if (point) {
      walker.currentNode = start;
      node = walker.previousNode();
    } else {
      node = sheet.element.lastChild;
      while (node?.lastChild) node = node.lastChild;
      if (node) walker.currentNode = node;
    }
    for (let steps = 0; node && node !== sheet.element && steps < 64; steps++, node = walker.previousNode()) {
      if (node.nodeType === Node.TEXT_NODE) {
        if (!whiteSpaceOnly.test((node as Text).data)) break;
        continue;
      }
      const element = node as Element;
      if (element.contains(start)) continue;
      const box = element.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) continue;
      if (box.left < edge - 2) break;
      point = { before: element };
    }
    return point;
  }

  /** The text nodes of the chapter, each with the offset of its first character. */
  private indexTexts(doc: Document): void {
    this.texts = [];
    this.length = 0;
    this.indexNodes([doc.body]);
  }

  /** Indexes the text nodes in these nodes, copied in this order after all the text indexed. */
  private indexNodes(nodes: readonly Node[]): void {
    for (const root of nodes) {
      const doc = root.ownerDocument;
      if (!doc) continue;
      const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      const first = root.nodeType === Node.TEXT_NODE ? root : walker.nextNode();
      for (let node = first as Text | null; node; node = walker.nextNode() as Text | null) {
        const parent = node.parentElement;
        if (!whiteSpaceOnly.test(node.data) && parent?.localName.toLowerCase() !== 'style') {
          this.texts.push({ node, start: this.length });
        }
        this.length += node.data.length;
      }
    }
  }

  /** Whether a chapter can be written into the document shown (not the frame's first, empty one). */
  private writable(): boolean {
    const shown = this.frame.contentDocument;
    return !!shown && !!shown.defaultView && !!shown.body && shown.URL !== 'about:blank';
  }

  /**
   * Writes the next chapter into the document already shown and waits for its load:
   * the skeleton as text, then copies of the prepared nodes, before the document is
   * closed, so its load waits for their style sheets and pictures as a parsed
   * document's would. A long chapter's start goes into its first sheet; answers what
   * of the chapter is still to come (see fillFrame) and that sheet, or undefined when
   * nothing could be written. A document loaded anew for every chapter brings a
   * window and a script realm of its own, and the engine's collections between page
   * turns are young-generation ones: the old chapters' windows and documents outlive
   * them and pile up (about half a megabyte a chapter) until a full collection, which
   * paging never brings. Writing into the one document keeps one window for the whole
   * book; opening it drops the old chapter's nodes and the listeners set on it and its
   * window (listen() sets them again). The frame's first document is the skeleton
   * loaded as a document of its own.
   */
  private async write(
    skeleton: string,
    prepared: Document,
    long: boolean,
  ): Promise<{ rest: ChapterRest | null; sheet: HTMLElement | null } | undefined> {
    if (!this.writable()) return undefined;
    const shown = this.frame.contentDocument as Document;
    const view = shown.defaultView as Window;
    let written: { rest: ChapterRest | null; sheet: HTMLElement | null };
    let loaded: Promise<void>;
    try {
      shown.open();
      loaded = new Promise<void>((resolve) => view.addEventListener('load', () => resolve(), { once: true }));
      shown.write(skeleton);
      if (!shown.head || !shown.body) return undefined;
      const sheet = long ? shown.body.appendChild(shown.createElement(sheetName)) : null;
      written = { rest: fillFrame(prepared, shown, long ? firstPart : Infinity, sheet ?? shown.body), sheet };
      shown.close();
    } catch {
      return undefined;
    }
    await loaded;
    return written;
  }

  /** Lays a long chapter's sheets out anew from its start, for another size or type. */
  private rebuild(doc: Document): void {
    const prepared = this.prepared;
    if (!prepared) return;
    this.builds++;
    doc.body.replaceChildren();
    const sheet = this.newSheet(doc);
    const rest = new ChapterRest(prepared.body, sheet.element, doc);
    rest.copy(firstPart);
    this.rest = rest.done ? null : rest;
    this.indexTexts(doc);
    sheet.chars = this.length;
    this.sheets = [sheet];
  }

  layout(settings: LayoutSettings): void {
    const doc = this.document;
    if (!doc?.body) return;
    // A turn under way was drawn at the old size.
    this.turn?.cancel();
    const width = settings.width / settings.scale;
    const height = settings.height / settings.scale;
    const gap = settings.gap / settings.scale;
    const style = this.frame.style;
    style.width = `${width}px`;
    style.height = `${height}px`;
    style.transform = `scale(${settings.scale})`;
    this.scale = settings.scale;
    const long = this.sheets.length > 0;
    let rules = doc.getElementById('kesta-layout');
    if (!rules) {
      rules = doc.createElement('style');
      rules.id = 'kesta-layout';
      doc.head.append(rules);
    }
    rules.textContent = layoutRules(settings, height, gap, long ? width : undefined);
    this.step = width + gap;
    this.gap = gap;
    if (long) {
      // A long chapter is laid out anew only when its pages change (not for its colours).
      const built = [width, height, gap, settings.columns, settings.font ?? ''].join(' ');
      if (this.built !== '' && built !== this.built) this.rebuild(doc);
      if (this.built !== built) {
        const sheet = this.sheets[0] as Sheet;
        sheet.element.style.left = '0px';
        sheet.pages = pagesFor(sheet.element.scrollWidth, this.step);
        this.pages = sheet.pages;
      }
      this.built = built;
    } else {
      const range = doc.createRange();
      range.selectNodeContents(doc.body);
      const right = range.getBoundingClientRect().right + this.translation(doc.body);
      this.pages = pagesFor(right, this.step);
    }
    this.goTo(this.page);
  }

  /** The horizontal translation applied to the body now (its slide to the page). */
  private translation(body: HTMLElement): number {
    const transform = body.style.transform;
    const match = /translateX\((-?[\d.]+)px\)/.exec(transform);
    return match ? -Number(match[1]) : 0;
  }

  goTo(page: number): void {
    this.page = Math.min(Math.max(0, page), this.pages - 1);
    const body = this.document?.body;
    if (body) body.style.transform = `translateX(${-this.shift}px)`;
  }

  /**
   * The turn: the new page slides 26 px (of the chapter's own) into place from the side it
   * is turned from while it fades in. What moves is the chapter frame, a box the size of
   * the text area: the chapter inside it stays where goTo put it, so only the page shown
   * is drawn, once, however long the chapter. The frame's own fade (its class while a
   * chapter loads) waits meanwhile: two fades of one box would not add up.
   */
  animate(direction: 1 | -1): void {
    const frame = this.frame;
    const view = this.document?.defaultView;
    if (typeof frame.animate !== 'function') return;
    if (view?.matchMedia?.('(prefers-reduced-motion: reduce)').matches) return;
    this.turn?.cancel();
    const scaled = frame.style.transform || 'none';
    const from = `translateX(${direction * 26 * this.scale}px)${scaled === 'none' ? '' : ` ${scaled}`}`;
    frame.style.transition = 'none';
    const turn = frame.animate(
      [
        { opacity: 0, transform: from },
        { opacity: 1, transform: scaled },
      ],
      { duration: 260, easing: 'cubic-bezier(.2, .7, .2, 1)' },
    );
    this.turn = turn;
    const over = () => {
      if (this.turn !== turn) return;
      this.turn = null;
      frame.style.transition = '';
    };
    turn.finished.then(over, over);
  }

  pageAt(box: DOMRect | null | undefined): number {
    if (!box) return 0;
    return pageOfLeft(box.left + this.shift, this.step, this.gap);
  }

  pageOfOffset(offset: number): number {
    const entry = this.texts[entryAt(this.texts, offset)];
    if (!entry) return 0;
    // offset() answers the chapter's length on a page that shows no text after the last
    // (a closing picture): that page is the last one.
    if (offset >= this.length) return this.pages - 1;
    const length = entry.node.data.length;
    const k = Math.min(Math.max(0, offset - entry.start), length - 1);
    const range = entry.node.ownerDocument.createRange();
    range.setStart(entry.node, k);
    range.setEnd(entry.node, length);
    const page = pageOfPlace(range.getClientRects(), this.shift, this.step, this.gap);
    if (page !== null) return page;
    // Only collapsed white space from here to the node's end: the page of the text
    // before it.
    range.setStart(entry.node, 0);
    const box = Array.from(range.getClientRects())
      .reverse()
      .find((rect) => rect.width > 0);
    return this.pageAt(box);
  }

  private element(fragment: string): Element | null {
    const doc = this.document;
    if (!doc) return null;
    return doc.getElementById(fragment) ?? doc.getElementsByName(fragment)[0] ?? null;
  }

  fragmentPage(fragment: string): number | null {
    return this.element(fragment) ? this.pageOfFragment(fragment) : null;
  }

  pageOfFragment(fragment: string): number {
    const element = this.element(fragment);
    if (!element) return 0;
    const box = element.getClientRects()[0] ?? element.parentElement?.getClientRects()[0];
    return this.pageAt(box);
  }

  offset(): number {
    const doc = this.document;
    if (!doc || this.texts.length === 0) return this.length;
    const frameLeft = 0;
    // Every page turn asks this some thirty times. The columns run left to right, so the
    // range's box ends where its last line box does; one box per question, rather than
    // a list of line boxes, keeps a turn from leaving kilobytes of objects behind for
    // the collector, which paging through a book piles up by the hundred megabytes.
    // Past the middle of the gap before the page: the pages drift from their reckoned
    // places (see pageOfLeft), so a page's text may start a little left of its edge.
    const reaches = (range: Range) => range.getBoundingClientRect().right > frameLeft - pageSlack(this.gap);
    const range = doc.createRange();
    const low = firstReaching(this.texts.length, (middle) => {
      range.selectNodeContents((this.texts[middle] as IndexedText).node);
      return reaches(range);
    });
    const found = this.texts[low];
    if (!found) return this.length;
    const { node, start } = found;
    const first = firstReaching(node.data.length - 1, (middle) => {
      range.setStart(node, 0);
      range.setEnd(node, middle + 1);
      return reaches(range);
    });
    return start + first;
  }
}
