// Chapter preparation: a chapter of the book, which comes from outside, made into one
// self-contained HTML document that the chapter frame may show (fillFrame.ts puts it
// there). The book's text, style
// sheets, images and fonts stay; everything that could run code, load from elsewhere or
// leave the reader is taken out, and the document's own security policy forbids scripts
// and every origin but the book's. The reader intercepts the links that remain.

import { markMoment } from '../frame/timing';
import { byLocalName, parseMarkup, withoutDeclaredEntities } from './book';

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

/**
 * The characters of markup after the body's start tag that a chapter prepared in parts
 * is first read from: its first page is shown from them, before the whole chapter is
 * parsed (see chapterStart). Its parse costs a tenth of a 5 MB chapter's, and it lasts
 * some hundred pages: the whole parse, which holds the page's thread for a fifth of a
 * second and more, comes long after the first turns.
 */
export const preparedStart = 512 * 1024;

export interface PrepareOptions {
  /** Prepared in parts above this many characters of markup (preparedInPartsAbove). */
  inPartsAbove?: number;
  /** The characters of text of a part (preparedPart). */
  part?: number;
  /** The characters of markup of the start read first (preparedStart); 0 reads the whole at once. */
  start?: number;
}

/** The body still to be prepared of each chapter prepared in parts, by its prepared document. */
const unprepared = new WeakMap<Document, ChapterParts>();

/** What of a chapter prepared in parts is still to be prepared; undefined for one prepared whole. */
export function partsOf(prepared: Document): ChapterParts | undefined {
  return unprepared.get(prepared);
}

/** Whether a parsed document was read as XHTML (else as HTML). */
function readAsXhtml(doc: Document): boolean {
  return doc.contentType !== 'text/html';
}

/**
 * Tokens of markup as XML writes them: a comment, a CDATA section, a processing
 * instruction, a document type (its internal subset taken out before), an end tag, a
 * start tag (attribute values quoted), or text.
 */
const markupToken =
  /<!--[\s\S]*?-->|<!\[CDATA\[[\s\S]*?\]\]>|<\?[\s\S]*?\?>|<!DOCTYPE[^>]*>|<\/([^\s>]+)\s*>|<([^\s/>!?]+)(?:\s+[^\s=/>]+\s*=\s*(?:"[^"]*"|'[^']*'))*\s*(\/?)>|[^<]+/gy;

/**
 * The start of a long chapter, parsed on its own: the markup up to the end of a token
 * about `size` characters after the body's start tag, read as XHTML when it is
 * well-formed once the elements still open are closed, else as HTML. The whole chapter,
 * parsed later, is read the same way unless markup after the start says otherwise; the
 * nodes the start ends inside (the last child of the body, its last child and so on) may
 * be cut short, every other node is whole. Null when the chapter holds no such start: no
 * body start tag, or a chapter hardly longer than `size`.
 */
export function chapterStart(text: string, size: number): { parsed: Document; share: number } | null {
  const safe = withoutDeclaredEntities(text);
  const body = /<body[\s/>]/i.exec(safe);
  if (!body) return null;
  const open: string[] = [];
  // Whether the markup so far reads as XML: tags closed in order, every token one XML knows.
  let xml = true;
  let cut = -1;
  markupToken.lastIndex = 0;
  while (markupToken.lastIndex < safe.length) {
    const at = markupToken.lastIndex;
    const token = markupToken.exec(safe);
    if (!token) {
      // No token XML knows (an attribute without quotes, say): HTML, read on past the "<".
      xml = false;
      markupToken.lastIndex = at + 1;
      continue;
    }
    if (token[1] !== undefined) {
      if (xml && open.pop() !== token[1]) xml = false;
    } else if (token[2] !== undefined && token[3] !== '/') {
      open.push(token[2]);
    }
    if (at > body.index && markupToken.lastIndex >= body.index + size && (open.length > 0 || !xml)) {
      cut = markupToken.lastIndex;
      break;
    }
  }
  // A start that would hold nearly all the chapter is not worth a parse of its own.
  if (cut < 0 || cut > safe.length * 0.75) return null;
  const head = safe.slice(0, cut);
  const parser = new DOMParser();
  const share = cut / safe.length;
  if (xml && !/<!ENTITY/i.test(head)) {
    const closed =
      head +
      open
        .reverse()
        .map((name) => `</${name}>`)
        .join('');
    const xhtml = parser.parseFromString(closed, 'application/xhtml+xml');
    if (xhtml.getElementsByTagName('parsererror').length === 0) {
      // A start whose body is still to come ("<body" was in a comment, say) shows nothing.
      return byLocalName(xhtml, 'body').length > 0 ? { parsed: xhtml, share } : null;
    }
  }
  return { parsed: parser.parseFromString(head, 'text/html'), share };
}

/**
 * A chapter whose first page was shown from its start and whose whole parse then read it
 * otherwise (as HTML where the start was XHTML, or nodes of the start other than the whole
 * has them): the chapter prepared anew from the whole parse, which the reader shows
 * instead, at the same place. Null while the start stands.
 */
export function overruledBy(prepared: Document): Document | null {
  return unprepared.get(prepared)?.replacement ?? null;
}

/**
 * The chapter as a safe HTML document, cleaned as the chapter frame will hold it: the
 * frame takes copies of these very nodes (see fillFrame.ts), never a text of them to parse
 * again, so what was cleaned is what is shown. The body of a long chapter is prepared in
 * parts, on demand: its content reaches the document only once prepared, so whatever
 * reads or copies the body (ChapterRest) sees prepared nodes alone, and asks for the next
 * part when it comes to the end of those (see preparedBody to have it all at once). A
 * long chapter is read from its start first (chapterStart): its whole parse waits until
 * a part beyond the start is asked for, and decides the rest.
 */
export function prepareChapterDocument(
  text: string,
  bookUrl: string,
  language: string,
  options: PrepareOptions = {},
): Document {
  const inParts = text.length > (options.inPartsAbove ?? preparedInPartsAbove);
  const startSize = options.start ?? preparedStart;
  const start = inParts && startSize > 0 ? chapterStart(text, startSize) : null;
  // Markup read as XHTML can serialise as HTML that parses into something else (the
  // text of a style element holding "</style>", say). The reader shows HTML, so the
  // text is parsed that way once more here and cleaned again.
  const parsed = start?.parsed ?? parseMarkup(text);
  const sourceBody = byLocalName(parsed, 'body')[0];
  const once = prepareOnce(parsed, sourceBody, bookUrl, language, !inParts);
  const again = new DOMParser().parseFromString(once, 'text/html');
  cleanHead(again.head, bookUrl);
  cleanBody(again.body);
  if (inParts && sourceBody) {
    const part = options.part ?? preparedPart;
    const parts = new ChapterParts(sourceBody, again.body, part);
    if (start) {
      parts.startFrom({
        xhtml: readAsXhtml(start.parsed),
        share: start.share,
        readWhole: () => {
          const whole = parseMarkup(text);
          markMoment('kesta:chapter-whole-parsed');
          return whole;
        },
        prepareWhole: (whole) => prepareFrom(whole, bookUrl, language, part),
      });
    }
    unprepared.set(again, parts);
  }
  return again;
}

/** A chapter prepared in parts from its whole parse. */
function prepareFrom(parsed: Document, bookUrl: string, language: string, part: number): Document {
  const sourceBody = byLocalName(parsed, 'body')[0];
  const again = new DOMParser().parseFromString(prepareOnce(parsed, sourceBody, bookUrl, language, false), 'text/html');
  cleanHead(again.head, bookUrl);
  cleanBody(again.body);
  if (sourceBody) unprepared.set(again, new ChapterParts(sourceBody, again.body, part));
  return again;
}

/** The prepared document with all of its body prepared (the one that overruled it, if one did). */
export function preparedBody(prepared: Document): Document {
  const parts = unprepared.get(prepared);
  while (parts?.more());
  return parts?.replacement ? preparedBody(parts.replacement) : prepared;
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
/** How a chapter read from its start goes on: how it was read, its share of the markup, and the whole parse. */
interface ChapterStart {
  xhtml: boolean;
  share: number;
  readWhole(): Document;
  prepareWhole(whole: Document): Document;
}

export class ChapterParts {
  /** Where the preparing stands, deepest last: the source element, its last node prepared, and its prepared copy. */
  private readonly stack: { source: Node; last: ChildNode | null; into: Element }[];
  /** The body of an HTML document of its own, where the source nodes are cleaned and serialised. */
  private readonly holder: HTMLElement;
  /** The characters of text of the source body (of a chapter read from its start, reckoned until the whole is read). */
  total: number;
  /** Of a chapter read from its start while its source is that start: the nodes it may hold cut short, and how to read the whole. */
  private start: (ChapterStart & { cutShort: Set<Node> }) | null = null;
  /** The chapter prepared from its whole parse, when that overruled the start. */
  replacement: Document | null = null;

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

  /**
   * The source is the start of the chapter (chapterStart), read on its own: the parts go on
   * from it until one would take a node it may hold cut short, and from the whole parse
   * after, when the whole reads the start's nodes as the start did.
   */
  startFrom(start: ChapterStart): void {
    const body = this.stack[0]?.source;
    if (!body) return;
    const cutShort = new Set<Node>();
    for (let node: Node | null = body; node; node = node.lastChild) cutShort.add(node);
    this.start = { ...start, cutShort };
    this.total = Math.round(this.total / Math.max(start.share, 1e-6));
  }

  /**
   * Goes on from the whole parse: where the parts stand in the start, the same place in
   * the whole, every node prepared so far compared with the whole's. False when the whole
   * reads the chapter otherwise: the parts end, and `replacement` is the chapter prepared
   * from the whole.
   */
  private leaveStart(): boolean {
    const start = this.start;
    if (!start) return true;
    this.start = null;
    const whole = start.readWhole();
    const body = byLocalName(whole, 'body')[0];
    const moved = body && readAsXhtml(whole) === start.xhtml ? this.placesIn(body) : null;
    if (moved) {
      moved.forEach((place, level) => Object.assign(this.stack[level] ?? {}, place));
      this.total = body?.textContent?.length ?? 0;
      return true;
    }
    this.replacement = start.prepareWhole(whole);
    this.stack.length = 0;
    return false;
  }

  /** The stack's sources and last nodes in the whole body, or null where the whole differs from the start. */
  private placesIn(body: Element): { source: Node; last: ChildNode | null }[] | null {
    const places: { source: Node; last: ChildNode | null }[] = [];
    let source: Node | undefined = body;
    for (let level = 0; level < this.stack.length; level++) {
      const entry = this.stack[level] as { source: Node; last: ChildNode | null };
      const deeper = this.stack[level + 1]?.source;
      if (!source) return null;
      const theirs = Array.from(entry.source.childNodes);
      const end = entry.last ? theirs.indexOf(entry.last) : -1;
      const ours: NodeListOf<ChildNode> = source.childNodes;
      for (let index = 0; index <= end; index++) {
        const mine = theirs[index] as ChildNode;
        const other = ours[index];
        if (!other) return null;
        // An element still open is compared by itself; its content so far, a level deeper.
        const same =
          mine === deeper ? mine.cloneNode(false).isEqualNode(other.cloneNode(false)) : mine.isEqualNode(other);
        if (!same) return null;
      }
      places.push({ source, last: end >= 0 ? (ours[end] ?? null) : null });
      source = deeper ? ours[end] : undefined;
    }
    return places;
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
      left -= size;
      child = child.nextSibling;
    }
    // What the start may hold cut short (or where it ends) is read from the whole chapter.
    const cutShort = this.start?.cutShort;
    if (
      cutShort &&
      (batch.some((node) => cutShort.has(node)) || (batch.length === 0 && !child && cutShort.has(top.source)))
    ) {
      return this.leaveStart() && this.more();
    }
    if (batch.length > 0) {
      top.last = batch[batch.length - 1] ?? null;
      this.prepare(batch, top.into);
    } else if (!child) {
      this.stack.pop();
    } else {
      top.last = child;
      // An empty copy takes the element's start tag alone, which the start holds whole.
      const shell = this.shell(child as Element, top.into);
      if (shell) this.stack.push({ source: child, last: null, into: shell });
      else if (cutShort?.has(child)) {
        top.last = child.previousSibling;
        return this.leaveStart() && this.more();
      } else this.prepare([child], top.into);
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

/** The prepared chapter as HTML text: "<!DOCTYPE html>" and the serialised root. */
export function serialiseChapter(prepared: Document): string {
  return `<!DOCTYPE html>${prepared.documentElement.outerHTML}`;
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
