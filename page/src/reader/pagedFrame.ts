// The pagination engine: one prepared chapter in the reader's chapter frame, its body
// laid out in columns of a fixed height so the text flows into a horizontal band, one
// page (one or two columns) shown at a time by sliding the body sideways. It maps
// between pages and places in the chapter (a character offset, a fragment, a box) and
// finds the first character of the shown page. Text size scales the whole frame, so a
// book's own style sheet keeps its proportions. Used by the reader view only.

import { fillFrame, frameSkeleton } from './prepareChapter';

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

/** What the reader view needs of an engine (the state machine's tests use a fake). */
export interface PageEngine<Prepared = Document> {
  page: number;
  pages: number;
  show(prepared: Prepared): Promise<boolean>;
  /**
   * Whether only the start of the shown chapter is in the frame: enough for its first
   * pages, the rest still to come (see complete). The pages counted are those of the start.
   */
  partial?: boolean;
  /**
   * Brings the rest of a partly shown chapter in, once what is shown has been drawn;
   * answers false when another chapter was shown meanwhile. The caller lays it out again.
   */
  complete?(): Promise<boolean>;
  layout(settings: LayoutSettings): void;
  goTo(page: number): void;
  animate(direction: 1 | -1): void;
  pageOfOffset(offset: number): number;
  pageOfFragment(fragment: string): number;
  offset(): number;
}

interface IndexedText {
  node: Text;
  start: number;
}

const whiteSpaceOnly = /^\s*$/u;

/**
 * A chapter with more characters of text than this is shown first in part: laying out
 * a whole long chapter (a novel in one file) takes seconds, and its first page needs
 * only its start. Every chapter of an ordinary book is below it and is shown whole.
 */
export const partlyShownAbove = 256 * 1024;
/** The characters of text a partly shown chapter starts with: more than a spread holds at any size. */
export const firstPart = 32 * 1024;
/** The longest the rest of a chapter waits for the start to be drawn. */
const drawnWait = 1000;
/** The longest the rest of a chapter waits for its pictures before it is laid out. */
const picturesWait = 10_000;

export function layoutRules(settings: LayoutSettings, height: number, gap: number): string {
  const { ink, accent } = settings;
  const rules = [
    'html{font-size:16px!important;height:100%!important;margin:0!important;padding:0!important;overflow:hidden!important;background:none!important}',
    `body{box-sizing:border-box!important;position:static!important;width:auto!important;min-width:0!important;max-width:none!important;height:${height}px!important;min-height:0!important;max-height:none!important;margin:0!important;padding:0!important;overflow:visible!important;background:none!important;columns:auto ${settings.columns}!important;column-gap:${gap}px!important;column-fill:auto!important;column-rule:none!important;color:${ink};line-height:1.5;hyphens:auto;-webkit-hyphens:auto;overflow-wrap:break-word;cursor:auto;-webkit-text-size-adjust:none;text-size-adjust:none}`,
    `img,svg{max-width:100%!important;max-height:${height}px!important;object-fit:contain;break-inside:avoid}`,
    'table,pre{max-width:100%!important}',
    'pre{white-space:pre-wrap!important}',
    'h1,h2,h3,h4,h5,h6{break-after:avoid;hyphens:none;-webkit-hyphens:none}',
    'p{orphans:2;widows:2}',
    `a{color:${accent}}`,
  ];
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
  partial = false;
  private rest: (() => void) | null = null;
  private loads = 0;

  constructor(
    private readonly frame: HTMLIFrameElement,
    private readonly listen: (doc: Document) => void,
  ) {}

  get document(): Document | null {
    return this.frame.contentDocument;
  }

  private get shift(): number {
    return this.page * this.step;
  }

  async show(prepared: Document): Promise<boolean> {
    const load = ++this.loads;
    // The engine lets go of the shown chapter's text nodes at once: they would keep the
    // whole old document alive until the next chapter has loaded.
    this.texts = [];
    this.length = 0;
    this.rest = null;
    this.partial = false;
    const skeleton = frameSkeleton(prepared);
    const budget = (prepared.body.textContent?.length ?? 0) > partlyShownAbove ? firstPart : Infinity;
    let rest: (() => void) | null | undefined;
    for (let attempt = 0; attempt < 2 && rest === undefined; attempt++) {
      if (attempt > 0 || !this.writable()) {
        // Written to from a task of its own: a document opened again while its load
        // event is being dispatched never fires another.
        await new Promise<void>((resolve) => {
          this.frame.onload = () => setTimeout(resolve, 0);
          this.frame.srcdoc = skeleton;
        });
        if (load !== this.loads) return false;
      }
      rest = await this.write(skeleton, prepared, budget);
      if (load !== this.loads) return false;
    }
    const doc = this.document;
    if (rest === undefined || !doc || !doc.body) return false;
    const fonts = (doc as Document & { fonts?: { ready?: Promise<unknown> } }).fonts;
    if (fonts?.ready) await fonts.ready.catch(() => undefined);
    if (load !== this.loads) return false;
    this.indexTexts(doc);
    this.rest = rest;
    this.partial = rest !== null;
    const view = doc.defaultView;
    doc.addEventListener('scroll', () => view?.scrollTo(0, 0));
    this.listen(doc);
    return true;
  }

  async complete(): Promise<boolean> {
    const rest = this.rest;
    const load = this.loads;
    if (!rest) return true;
    // The start is drawn first, so its first page shows while the rest is laid out (a
    // window that draws nothing, hidden, say, gets the rest after a while all the same).
    const view = this.frame.ownerDocument.defaultView ?? window;
    await new Promise<void>((resolve) => {
      view.requestAnimationFrame(() => view.setTimeout(resolve, 0));
      view.setTimeout(resolve, drawnWait);
    });
    const doc = this.document;
    if (load !== this.loads || !doc?.body) return false;
    this.rest = null;
    this.partial = false;
    rest();
    // As the load of a chapter shown whole waits for its pictures, so does its rest:
    // their sizes move the text.
    const pictures = Array.from(doc.images).filter((image) => !image.complete && image.loading !== 'lazy');
    if (pictures.length > 0) {
      await Promise.race([
        Promise.all(
          pictures.map(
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
    const fonts = (doc as Document & { fonts?: { ready?: Promise<unknown> } }).fonts;
    if (fonts?.ready) await fonts.ready.catch(() => undefined);
    if (load !== this.loads) return false;
    this.indexTexts(doc);
    return true;
  }

  /** The text nodes of the chapter, each with the offset of its first character. */
  private indexTexts(doc: Document): void {
    this.texts = [];
    this.length = 0;
    const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
      const parent = node.parentElement;
      if (!whiteSpaceOnly.test(node.data) && parent?.localName.toLowerCase() !== 'style') {
        this.texts.push({ node, start: this.length });
      }
      this.length += node.data.length;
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
   * document's would. Answers the copy of the rest of a long chapter (see fillFrame),
   * or undefined when nothing could be written. A document loaded anew for every
   * chapter brings a window and a script realm of its own, and the engine's
   * collections between page turns are young-generation ones: the old chapters'
   * windows and documents outlive them and pile up (about half a megabyte a chapter)
   * until a full collection, which paging never brings. Writing into the one document
   * keeps one window for the whole book; opening it drops the old chapter's nodes and
   * the listeners set on it and its window (listen() sets them again). The frame's
   * first document is the skeleton loaded as a document of its own.
   */
  private async write(skeleton: string, prepared: Document, budget: number): Promise<(() => void) | null | undefined> {
    if (!this.writable()) return undefined;
    const shown = this.frame.contentDocument as Document;
    const view = shown.defaultView as Window;
    let rest: (() => void) | null;
    let loaded: Promise<void>;
    try {
      shown.open();
      loaded = new Promise<void>((resolve) => view.addEventListener('load', () => resolve(), { once: true }));
      shown.write(skeleton);
      if (!shown.head || !shown.body) return undefined;
      rest = fillFrame(prepared, shown, budget);
      shown.close();
    } catch {
      return undefined;
    }
    await loaded;
    return rest;
  }

  /**
   * Ends a turn animation still under way: while it runs, its transform stands in for
   * the body's own, and every box measured then would be on the page turned from.
   */
  private settle(): void {
    const body = this.document?.body;
    if (body && typeof body.getAnimations === 'function') for (const running of body.getAnimations()) running.cancel();
  }

  layout(settings: LayoutSettings): void {
    const doc = this.document;
    if (!doc?.body) return;
    this.settle();
    const width = settings.width / settings.scale;
    const height = settings.height / settings.scale;
    const gap = settings.gap / settings.scale;
    const style = this.frame.style;
    style.width = `${width}px`;
    style.height = `${height}px`;
    style.transform = `scale(${settings.scale})`;
    let rules = doc.getElementById('kesta-layout');
    if (!rules) {
      rules = doc.createElement('style');
      rules.id = 'kesta-layout';
      doc.head.append(rules);
    }
    rules.textContent = layoutRules(settings, height, gap);
    this.step = width + gap;
    const range = doc.createRange();
    range.selectNodeContents(doc.body);
    const right = range.getBoundingClientRect().right + this.translation(doc.body);
    // Columns start only at a page's left edge: content that ends in the gap after a
    // page (a margin, a hanging space) overhangs that page and makes no page of its own.
    this.pages = Math.max(1, Math.floor((right - 1) / this.step) + 1);
    this.goTo(this.page);
  }

  /** The horizontal translation applied to the body now (its slide to the page). */
  private translation(body: HTMLElement): number {
    const transform = body.style.transform;
    const match = /translateX\((-?[\d.]+)px\)/.exec(transform);
    return match ? -Number(match[1]) : 0;
  }

  goTo(page: number): void {
    this.settle();
    this.page = Math.min(Math.max(0, page), this.pages - 1);
    const body = this.document?.body;
    if (body) body.style.transform = `translateX(${-this.shift}px)`;
  }

  animate(direction: 1 | -1): void {
    const body = this.document?.body;
    const view = this.document?.defaultView;
    if (!body || typeof body.animate !== 'function') return;
    if (view?.matchMedia?.('(prefers-reduced-motion: reduce)').matches) return;
    body.animate(
      [
        { opacity: 0, transform: `translateX(${direction * 26 - this.shift}px)` },
        { opacity: 1, transform: `translateX(${-this.shift}px)` },
      ],
      { duration: 260, easing: 'cubic-bezier(.2, .7, .2, 1)' },
    );
  }

  pageAt(box: DOMRect | null | undefined): number {
    if (!box) return 0;
    return Math.floor((box.left + this.shift + 1) / this.step);
  }

  pageOfOffset(offset: number): number {
    let entry = this.texts[0];
    if (!entry) return 0;
    // offset() answers the chapter's length on a page that shows no text after the last
    // (a closing picture): that page is the last one.
    if (offset >= this.length) return this.pages - 1;
    for (const candidate of this.texts) {
      if (candidate.start <= offset) entry = candidate;
      else break;
    }
    const length = entry.node.data.length;
    const k = Math.min(Math.max(0, offset - entry.start), length - 1);
    const range = entry.node.ownerDocument.createRange();
    range.setStart(entry.node, k);
    range.setEnd(entry.node, length);
    let box = Array.from(range.getClientRects()).find((rect) => rect.width > 0);
    if (!box) {
      // Only collapsed white space from here to the node's end: the page of the text
      // before it.
      range.setStart(entry.node, 0);
      box = Array.from(range.getClientRects())
        .reverse()
        .find((rect) => rect.width > 0);
    }
    return this.pageAt(box);
  }

  pageOfFragment(fragment: string): number {
    const doc = this.document;
    if (!doc) return 0;
    const element = doc.getElementById(fragment) ?? doc.getElementsByName(fragment)[0] ?? null;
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
    const reaches = (range: Range) => range.getBoundingClientRect().right > frameLeft + 1;
    const range = doc.createRange();
    let low = 0;
    let high = this.texts.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      range.selectNodeContents((this.texts[middle] as IndexedText).node);
      if (reaches(range)) high = middle;
      else low = middle + 1;
    }
    const found = this.texts[low];
    if (!found) return this.length;
    const { node, start } = found;
    let first = 0;
    let last = node.data.length - 1;
    while (first < last) {
      const middle = (first + last) >> 1;
      range.setStart(node, 0);
      range.setEnd(node, middle + 1);
      if (reaches(range)) last = middle;
      else first = middle + 1;
    }
    return start + first;
  }
}
