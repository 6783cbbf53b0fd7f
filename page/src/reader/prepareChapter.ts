// Chapter preparation: a chapter of the book, which comes from outside, made into one
// self-contained HTML document that the chapter frame may show. The book's text, style
// sheets, images and fonts stay; everything that could run code, load from elsewhere or
// leave the reader is taken out, and the document's own security policy forbids scripts
// and every origin but the book's. The reader intercepts the links that remain.

import { byLocalName, parseMarkup } from './book';

/**
 * Elements removed with their content, compared by local name in any case. A `link`
 * belongs in the head only, and only as a style sheet of the book (see bookStyleSheet).
 */
export const removedElements =
  'script, noscript, iframe, frame, object, embed, applet, base, form, audio, video, meta, title, template, link';

const removedNames = new Set(removedElements.split(',').map((name) => name.trim()));
// SVG animation can set an attribute (a link's address, say) after the document was
// cleaned, so animations of addresses and event handlers go too.
const animations = new Set(['set', 'animate', 'animatemotion', 'animatetransform']);

const xlinkNamespace = 'http://www.w3.org/1999/xlink';

/**
 * Whether an attribute value would run script when used as an address. A URL parser
 * drops leading and trailing control characters and blanks and every tab and newline
 * before it reads the scheme, so the test does the same.
 */
export function isScriptUrl(value: string): boolean {
  // eslint-disable-next-line no-control-regex
  const normalised = value.replace(/^[\u0000-\u0020]+|[\u0000-\u0020]+$/g, '').replace(/[\t\n\r]/g, '');
  return /^(javascript|vbscript):/i.test(normalised);
}

function unsafeAttribute(name: string, value: string): boolean {
  const lower = name.toLowerCase();
  return lower.startsWith('on') || lower === 'srcdoc' || isScriptUrl(value);
}

function animatesUnsafely(element: Element): boolean {
  if (!animations.has(element.localName.toLowerCase())) return false;
  const target = (element.getAttribute('attributeName') ?? '').toLowerCase();
  return target.endsWith('href') || target.startsWith('on') || target === 'src' || target === 'srcdoc';
}

const commentNode = 8;
const instructionNode = 7;
const elementNode = 1;

/**
 * Takes out, in place, every element and attribute the chapter frame must not see.
 * The elements that stay are gathered by the same walk that finds the doomed ones, not
 * by a selector query: WebKitGTK held on to memory after every such query over a freshly
 * parsed chapter, even once the document was collected and the process had gone idle,
 * about a third of a megabyte a chapter.
 */
export function cleanBody(body: Element): void {
  const doomed: ChildNode[] = [];
  const kept: Element[] = [body];
  const walk = (element: Element) => {
    for (const child of Array.from(element.childNodes)) {
      // Comments and processing instructions serialise in forms that an HTML parser may
      // read back as markup, so they go too.
      if (child.nodeType === commentNode || child.nodeType === instructionNode) doomed.push(child);
      if (child.nodeType !== elementNode) continue;
      const inner = child as Element;
      if (removedNames.has(inner.localName.toLowerCase()) || animatesUnsafely(inner)) {
        doomed.push(inner);
      } else {
        kept.push(inner);
        walk(inner);
      }
    }
  };
  walk(body);
  for (const node of doomed) node.remove();
  for (const element of kept) {
    for (const attribute of Array.from(element.attributes)) {
      if (unsafeAttribute(attribute.name, attribute.value)) element.removeAttributeNode(attribute);
    }
  }
}

/** The scheme and host of a book address ("book://localhost"). */
export function bookOrigin(bookUrl: string): string {
  const match = /^([A-Za-z][A-Za-z0-9+.-]*:)\/\/([^/]*)/.exec(bookUrl);
  return match ? `${match[1]}//${match[2]}` : '';
}

/** The folder of one book under the book address: "book://localhost/7/". */
function bookRoot(bookUrl: string): string {
  try {
    const match = /^[A-Za-z][A-Za-z0-9+.-]*:\/\/[^/]*\/[^/]+\//.exec(new URL(bookUrl).href);
    return match ? match[0] : '';
  } catch {
    return '';
  }
}

/** Whether an address, read against the chapter's, names an entry of the same book. */
function inBook(href: string, bookUrl: string): boolean {
  const root = bookRoot(bookUrl);
  try {
    return root !== '' && new URL(href, bookUrl).href.startsWith(root);
  } catch {
    return false;
  }
}

/**
 * Whether a `link` may stay: a style sheet of the book itself. Every other kind, a
 * preconnect, a prefetch or a preload among them, opens a connection to its host that
 * the chapter's policy does not stop, so telling that host the book is being read.
 */
function bookStyleSheet(link: Element, bookUrl: string): boolean {
  const rel = (link.getAttribute('rel') ?? '').toLowerCase().split(/[\t\n\f\r ]+/);
  const href = link.getAttribute('href');
  return rel.includes('stylesheet') && !rel.includes('alternate') && href !== null && inBook(href, bookUrl);
}

/** A kept style sheet with nothing but its address and media (no handler, no other rel). */
function plainStyleSheet(link: Element): void {
  for (const attribute of Array.from(link.attributes)) {
    if (!['rel', 'href', 'media'].includes(attribute.name)) link.removeAttributeNode(attribute);
  }
  link.setAttribute('rel', 'stylesheet');
}

export function chapterPolicy(bookUrl: string): string {
  const origin = bookOrigin(bookUrl);
  return [
    "default-src 'none'",
    "script-src 'none'",
    `img-src ${origin} data:`,
    `style-src ${origin} 'unsafe-inline'`,
    `font-src ${origin} data:`,
  ].join('; ');
}

function copyAttribute(from: Element, to: Element, name: string, as = name): void {
  const value = from.getAttribute(name);
  if (value !== null && value !== '') to.setAttribute(as, value);
}

/**
 * Keeps of a prepared head its policy, its base and its style sheets: what a second
 * parse of the serialised document may have added there goes.
 */
function cleanHead(head: Element, bookUrl: string): void {
  let policyKept = false;
  let baseKept = false;
  for (const child of Array.from(head.childNodes)) {
    const name = child.nodeType === elementNode ? (child as Element).localName.toLowerCase() : '';
    const keep =
      (name === 'meta' && !policyKept && (child as Element).getAttribute('http-equiv') === 'Content-Security-Policy') ||
      (name === 'base' && !baseKept) ||
      (name === 'link' && bookStyleSheet(child as Element, bookUrl)) ||
      name === 'style';
    if (name === 'meta' && keep) policyKept = true;
    if (name === 'base' && keep) baseKept = true;
    if (!keep) child.remove();
    else if (name === 'link') plainStyleSheet(child as Element);
  }
}

/**
 * Chapters with more characters of markup than this have their body prepared in parts,
 * each as it is first needed (see ChapterParts): a novel in one file shows its first page
 * after the preparing of its start, not of all of it.
 */
export const preparedInPartsAbove = 256 * 1024;

/** The characters of text a part of a chapter prepared in parts holds, at least when that many are left. */
export const preparedPart = 16 * 1024;

export interface PrepareOptions {
  /** Prepared in parts above this many characters of markup (preparedInPartsAbove). */
  inPartsAbove?: number;
  /** The characters of text of a part (preparedPart). */
  part?: number;
}

/** The body still to be prepared of each chapter prepared in parts, by its prepared document. */
const unprepared = new WeakMap<Document, ChapterParts>();

/**
 * The chapter as a safe HTML document, cleaned as the chapter frame will hold it: the
 * frame takes copies of these very nodes (see PagedFrame), never a text of them to parse
 * again, so what was cleaned is what is shown. The body of a long chapter is prepared in
 * parts, on demand: its content reaches the document only once prepared, so whatever
 * reads or copies the body (ChapterRest) sees prepared nodes alone, and asks for the next
 * part when it comes to the end of those (see preparedBody to have it all at once).
 */
export function prepareChapterDocument(
  text: string,
  bookUrl: string,
  language: string,
  options: PrepareOptions = {},
): Document {
  // Markup read as XHTML can serialise as HTML that parses into something else (the
  // text of a style element holding "</style>", say). The reader shows HTML, so the
  // text is parsed that way once more here and cleaned again.
  const parsed = parseMarkup(text);
  const sourceBody = byLocalName(parsed, 'body')[0];
  const inParts = text.length > (options.inPartsAbove ?? preparedInPartsAbove);
  const once = prepareOnce(parsed, sourceBody, bookUrl, language, !inParts);
  const again = new DOMParser().parseFromString(once, 'text/html');
  cleanHead(again.head, bookUrl);
  cleanBody(again.body);
  if (inParts && sourceBody) {
    unprepared.set(again, new ChapterParts(sourceBody, again.body, options.part ?? preparedPart));
  }
  return again;
}

/** The prepared document with all of its body prepared. */
export function preparedBody(prepared: Document): Document {
  const parts = unprepared.get(prepared);
  while (parts?.more());
  return prepared;
}

/**
 * The characters of text of a prepared chapter's body; of one prepared in parts, those of
 * its source body, which its preparing shortens by what it takes out.
 */
export function chapterLength(prepared: Document): number {
  const parts = unprepared.get(prepared);
  return parts && !parts.done ? parts.total : (prepared.body.textContent?.length ?? 0);
}

/** The chapter as a safe HTML document: "<!DOCTYPE html>" and the serialised root. */
export function prepareChapter(text: string, bookUrl: string, language: string, options?: PrepareOptions): string {
  return serialiseChapter(preparedBody(prepareChapterDocument(text, bookUrl, language, options)));
}

/**
 * Elements prepared whole, never an empty copy first and their content after: those whose
 * content an HTML parser reads other than as markup in place (raw text, a dropped first
 * newline, the rows of a table, the options of a list) and foreign content (SVG, MathML),
 * whose HTML start tags a parser reads differently in a part than in the whole.
 */
const preparedWhole = new Set([
  'style',
  'script',
  'xmp',
  'iframe',
  'noembed',
  'noframes',
  'noscript',
  'plaintext',
  'textarea',
  'title',
  'template',
  'pre',
  'listing',
  'table',
  'select',
  'svg',
  'math',
]);

const htmlNamespace = 'http://www.w3.org/1999/xhtml';

/**
 * The body of a long chapter, prepared a part at a time, each as the whole body is
 * prepared (see prepareChapterDocument): the source nodes of the part copied into an HTML
 * document, cleaned, serialised, parsed again as HTML in the place they go (the prepared
 * element they are the content of), cleaned again, and only then put there. A source
 * element with more text than a part is put there empty first, prepared the same way,
 * its content in the parts after, unless it is one prepared whole. The parts go in
 * document order: the content of the prepared body grows at its end only, and an element
 * still open (more of its content to come) is the last child of its parent.
 */
export class ChapterParts {
  /** Where the preparing stands, deepest last: the source element, its last node prepared, and its prepared copy. */
  private readonly stack: { source: Node; last: ChildNode | null; into: Element }[];
  /** The body of an HTML document of its own, where the source nodes are cleaned and serialised. */
  private readonly holder: HTMLElement;
  /** The characters of text of the source body. */
  readonly total: number;

  constructor(
    source: Element,
    into: Element,
    private readonly part: number,
  ) {
    this.stack = [{ source, last: null, into }];
    this.holder = document.implementation.createHTMLDocument('').body;
    this.total = source.textContent?.length ?? 0;
  }

  get done(): boolean {
    return this.stack.length === 0;
  }

  /** Whether more of this prepared element's content is still to come. */
  open(element: Node): boolean {
    return this.stack.some((entry) => entry.into === element);
  }

  /**
   * Prepares the next part: source nodes of about `part` characters of text, or an
   * element opened or closed. False once the whole body is prepared.
   */
  more(): boolean {
    const top = this.stack[this.stack.length - 1];
    if (!top) return false;
    const batch: ChildNode[] = [];
    let left = Math.max(1, this.part);
    let child = top.last ? top.last.nextSibling : top.source.firstChild;
    while (child && left > 0) {
      // An element with more text than is left goes in a part of its own: opened (an
      // empty copy of it first, its content in the parts after), or whole.
      const size = child.textContent?.length ?? 0;
      const large = child.nodeType === elementNode && size > left;
      if (large && (batch.length > 0 || this.opens(child as Element))) break;
      batch.push(child);
      top.last = child;
      left -= size;
      child = child.nextSibling;
    }
    if (batch.length > 0) {
      this.prepare(batch, top.into);
    } else if (!child) {
      this.stack.pop();
    } else {
      top.last = child;
      const shell = this.shell(child as Element, top.into);
      if (shell) this.stack.push({ source: child, last: null, into: shell });
      else this.prepare([child], top.into);
    }
    return this.stack.length > 0;
  }

  /** Whether a source element may be prepared as an empty copy first, its content after. */
  private opens(element: Element): boolean {
    return element.namespaceURI === htmlNamespace && !preparedWhole.has(element.localName.toLowerCase());
  }

  /** Cleaned source nodes as HTML text. */
  private markup(nodes: readonly Node[], deep: boolean): string {
    const holder = this.holder;
    const doc = holder.ownerDocument;
    holder.replaceChildren(...nodes.map((node) => doc.importNode(node, deep)));
    cleanBody(holder);
    const markup = holder.innerHTML;
    holder.replaceChildren();
    return markup;
  }

  /** HTML text parsed as the content of `into` and cleaned, in a copy of `into` (not yet put anywhere). */
  private parsedIn(markup: string, into: Element): Element {
    const place = into.cloneNode(false) as Element;
    place.innerHTML = markup;
    cleanBody(place);
    return place;
  }

  private prepare(nodes: readonly Node[], into: Element): void {
    const place = this.parsedIn(this.markup(nodes, true), into);
    into.append(...Array.from(place.childNodes));
  }

  /**
   * The prepared empty copy of a source element, put at the end of `into`; null when it
   * does not prepare into one element of its name (cleaning takes it out, say): it is
   * then prepared whole.
   */
  private shell(element: Element, into: Element): Element | null {
    const place = this.parsedIn(this.markup([element], false), into);
    const made = place.firstChild;
    if (
      !made ||
      made !== place.lastChild ||
      made.nodeType !== elementNode ||
      (made as Element).localName.toLowerCase() !== element.localName.toLowerCase() ||
      made.firstChild
    )
      return null;
    into.append(made);
    return made as Element;
  }
}

export function serialiseChapter(prepared: Document): string {
  return `<!DOCTYPE html>${prepared.documentElement.outerHTML}`;
}

/**
 * The text a chapter frame is opened with: the prepared root's attributes and a head of
 * the policy and the base alone, an empty body. It is written before any of the book's
 * nodes reach the frame, so the policy holds for all of them. Only values this module
 * set are in it (the language, direction and class of the root as attribute values).
 */
export function frameSkeleton(prepared: Document): string {
  const doc = document.implementation.createHTMLDocument('');
  const root = doc.documentElement;
  for (const attribute of Array.from(prepared.documentElement.attributes)) {
    if (['lang', 'dir', 'class'].includes(attribute.name)) root.setAttribute(attribute.name, attribute.value);
  }
  doc.head.replaceChildren();
  for (const child of Array.from(prepared.head.children)) {
    const name = child.localName.toLowerCase();
    if (name === 'meta' || name === 'base') doc.head.append(doc.importNode(child, false));
  }
  return serialiseChapter(doc);
}

/**
 * The part of a chapter's body not yet copied into its frame, copied piece by piece in
 * document order. Each piece is appended where the copy stopped, which is after every node
 * copied before, so the frame's text grows at its end only and the offsets of what is in
 * never change.
 */
export class ChapterRest {
  /** Where the copy stands, deepest last: the source element, its last node copied, and the copy it goes into. */
  private readonly stack: { source: Element; last: ChildNode | null; into: Element }[];
  /** The characters of text copied so far, the first part's included. */
  copied = 0;
  /** What of a chapter prepared in parts is still to be prepared (none once all is). */
  private readonly parts: ChapterParts | undefined;

  constructor(
    source: Element,
    into: Element,
    private readonly target: Document,
  ) {
    this.stack = [{ source, last: null, into }];
    this.parts = source.ownerDocument ? unprepared.get(source.ownerDocument) : undefined;
  }

  /** Whether the whole chapter is copied. */
  get done(): boolean {
    return this.stack.length === 0;
  }

  /** The elements of the frame the copy goes on in (where it stopped, deepest last). */
  targets(): Element[] {
    return this.stack.map((entry) => entry.into);
  }

  /** Goes on in other elements from now: an element of the frame is given with the one to go on in instead. */
  retarget(copies: ReadonlyMap<Element, Element>): void {
    for (const entry of this.stack) entry.into = copies.get(entry.into) ?? entry.into;
  }

  /**
   * Copies the next piece: at least `budget` characters of text when that many are left.
   * A node that fits in what is left of the budget is copied whole (a text node always
   * is); a larger element is copied empty and filled from its children, so a piece may
   * end inside it. Answers the whole copies appended, in order: every new text node is
   * in exactly one of them. Of a chapter prepared in parts, the next part is prepared
   * when the copy comes to the end of what is, and an element still open is copied empty
   * and filled as its content comes.
   */
  copy(budget: number): Node[] {
    const added: Node[] = [];
    const parts = this.parts;
    let left = budget;
    while (this.stack.length > 0) {
      const top = this.stack[this.stack.length - 1] as { source: Element; last: ChildNode | null; into: Element };
      const child = top.last ? top.last.nextSibling : top.source.firstChild;
      if (!child) {
        if (parts && !parts.done && parts.open(top.source)) parts.more();
        else this.stack.pop();
        continue;
      }
      if (left <= 0) break;
      top.last = child;
      const size = child.textContent?.length ?? 0;
      const open = parts !== undefined && !parts.done && parts.open(child);
      if ((size <= left && !open) || child.nodeType !== elementNode) {
        const copy = this.target.importNode(child, true);
        top.into.append(copy);
        added.push(copy);
        left -= size;
        this.copied += size;
        continue;
      }
      // Larger than what is left: copied empty (it holds no text of its own), its children next.
      const part = this.target.importNode(child, false) as Element;
      top.into.append(part);
      this.stack.push({ source: child as Element, last: null, into: part });
    }
    return added;
  }
}

/**
 * Fills a document opened with frameSkeleton(prepared) with the rest of the prepared
 * chapter: the head's style sheets and styles, the body's attributes and its content.
 * Copies are made, so a prepared chapter can be shown again. When `budget` is given and
 * the body holds more characters of text, only a first part of at least that many
 * characters is copied now, and the answer copies the rest (see ChapterRest): a long
 * chapter's first page can be laid out without the whole chapter. Else it answers null.
 * The body's content goes into `container` (a sheet of a long chapter, see sheets.ts).
 */
export function fillFrame(
  prepared: Document,
  into: Document,
  budget = Infinity,
  container: Element = into.body,
): ChapterRest | null {
  for (const child of Array.from(prepared.head.children)) {
    const name = child.localName.toLowerCase();
    if (name === 'link' || name === 'style') into.head.append(into.importNode(child, true));
  }
  const body = into.body;
  for (const attribute of Array.from(prepared.body.attributes)) body.setAttribute(attribute.name, attribute.value);
  const rest = new ChapterRest(prepared.body, container, into);
  rest.copy(budget);
  return rest.done ? null : rest;
}

/** The chapter cleaned once, as HTML text; its body's content left out unless `content`. */
function prepareOnce(
  parsed: Document,
  sourceBody: Element | undefined,
  bookUrl: string,
  language: string,
  content: boolean,
): string {
  const doc = document.implementation.createHTMLDocument('');
  const root = doc.documentElement;
  const sourceRoot = parsed.documentElement;
  if (sourceRoot) {
    const lang = sourceRoot.getAttribute('lang') || sourceRoot.getAttribute('xml:lang');
    if (lang) root.setAttribute('lang', lang);
    copyAttribute(sourceRoot, root, 'dir');
    copyAttribute(sourceRoot, root, 'class');
  }
  if (!root.hasAttribute('lang') && language !== '') root.setAttribute('lang', language);

  const head = doc.head;
  head.replaceChildren();
  const policy = doc.createElement('meta');
  policy.setAttribute('http-equiv', 'Content-Security-Policy');
  policy.setAttribute('content', chapterPolicy(bookUrl));
  head.append(policy);
  const base = doc.createElement('base');
  base.setAttribute('href', bookUrl);
  head.append(base);
  const sourceHead = byLocalName(parsed, 'head')[0];
  if (sourceHead) {
    for (const link of byLocalName(sourceHead, 'link').filter((each) => bookStyleSheet(each, bookUrl))) {
      const copy = doc.createElement('link');
      copy.setAttribute('rel', 'stylesheet');
      copy.setAttribute('href', link.getAttribute('href') ?? '');
      const media = link.getAttribute('media');
      if (media !== null) copy.setAttribute('media', media);
      head.append(copy);
    }
    for (const style of byLocalName(sourceHead, 'style')) {
      const copy = doc.createElement('style');
      copy.textContent = style.textContent;
      head.append(copy);
    }
  }

  const body = doc.body;
  if (sourceBody) {
    for (const name of ['class', 'id', 'style', 'dir', 'lang']) {
      const value = sourceBody.getAttribute(name);
      if (value !== null) body.setAttribute(name, value);
    }
    if (content) for (const child of Array.from(sourceBody.childNodes)) body.append(doc.importNode(child, true));
  }
  cleanBody(body);
  return `<!DOCTYPE html>${root.outerHTML}`;
}

/** The address of an element's link: `href`, or an SVG link's `xlink:href`. */
export function linkAddress(element: Element): string | null {
  return element.getAttribute('href') ?? element.getAttributeNS(xlinkNamespace, 'href');
}

/** The nearest link around a clicked node: an `a` or `area` with an address. */
export function linkAround(node: Node | null): Element | null {
  // The node lives in the chapter frame's own realm, so no instanceof here.
  let element: Element | null = node?.nodeType === elementNode ? (node as Element) : (node?.parentElement ?? null);
  while (element) {
    const name = element.localName.toLowerCase();
    if ((name === 'a' || name === 'area') && linkAddress(element) !== null) return element;
    element = element.parentElement;
  }
  return null;
}
