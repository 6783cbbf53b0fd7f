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
 * The chapter as a safe HTML document, cleaned as the chapter frame will hold it: the
 * frame takes copies of these very nodes (see PagedFrame), never a text of them to parse
 * again, so what was cleaned is what is shown.
 */
export function prepareChapterDocument(text: string, bookUrl: string, language: string): Document {
  // Markup read as XHTML can serialise as HTML that parses into something else (the
  // text of a style element holding "</style>", say). The reader shows HTML, so the
  // text is parsed that way once more here and cleaned again.
  const once = prepareOnce(text, bookUrl, language);
  const again = new DOMParser().parseFromString(once, 'text/html');
  cleanHead(again.head, bookUrl);
  cleanBody(again.body);
  return again;
}

/** The chapter as a safe HTML document: "<!DOCTYPE html>" and the serialised root. */
export function prepareChapter(text: string, bookUrl: string, language: string): string {
  return serialiseChapter(prepareChapterDocument(text, bookUrl, language));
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
  /** Where the copy stands, deepest last: the source node to go on from, and the copy it goes into. */
  private readonly stack: { next: ChildNode | null; into: Element }[];
  /** The characters of text copied so far, the first part's included. */
  copied = 0;

  constructor(
    source: Element,
    into: Element,
    private readonly target: Document,
  ) {
    this.stack = [{ next: source.firstChild, into }];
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
   * in exactly one of them.
   */
  copy(budget: number): Node[] {
    const added: Node[] = [];
    let left = budget;
    while (this.stack.length > 0) {
      const top = this.stack[this.stack.length - 1] as { next: ChildNode | null; into: Element };
      const child = top.next;
      if (!child) {
        this.stack.pop();
        continue;
      }
      if (left <= 0) break;
      top.next = child.nextSibling;
      const size = child.textContent?.length ?? 0;
      if (size <= left || child.nodeType !== elementNode) {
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
      this.stack.push({ next: child.firstChild, into: part });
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

function prepareOnce(text: string, bookUrl: string, language: string): string {
  const parsed = parseMarkup(text);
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
  const sourceBody = byLocalName(parsed, 'body')[0];
  if (sourceBody) {
    for (const name of ['class', 'id', 'style', 'dir', 'lang']) {
      const value = sourceBody.getAttribute(name);
      if (value !== null) body.setAttribute(name, value);
    }
    for (const child of Array.from(sourceBody.childNodes)) body.append(doc.importNode(child, true));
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
