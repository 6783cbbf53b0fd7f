// The reader's model of a book: the package document read into chapters in reading
// order, the contents read from the navigation document or NCX, references between the
// book's documents resolved to entry paths, book bytes decoded to text, and the
// arithmetic of progress through the book. Pure functions over the page's DOM parser.

import type { OpenedBook } from '../commands/records';

export interface ChapterEntry {
  /** The entry path inside the archive, exactly as the key of `sizes`. */
  path: string;
  /** The uncompressed size, at least 1. */
  size: number;
  linear: boolean;
}

export interface BookPackage {
  chapters: ChapterEntry[];
  language: string;
  /** The entry path of the contents document. */
  toc: string | null;
}

export interface BookTarget {
  path: string;
  fragment: string;
}

export interface TocEntry extends BookTarget {
  label: string;
  depth: number;
}

export interface ReaderBook {
  fileId: number;
  pack: BookPackage;
  toc: TocEntry[];
}

/** Where the reader stands: a chapter index, the page in it and its page count. */
export interface ReaderPlace {
  chapter: number;
  page: number;
  pages: number;
}

const schemeStart = /^[A-Za-z][A-Za-z0-9+.-]*:/;

function decodeOrKeep(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** A reference between book documents as an entry path; none for an outside address. */
export function resolveHref(base: string, reference: string): BookTarget | null {
  if (schemeStart.test(reference) || reference.startsWith('//')) return null;
  const hash = reference.indexOf('#');
  const documentPart = hash < 0 ? reference : reference.slice(0, hash);
  let fragment = hash < 0 ? '' : reference.slice(hash + 1);
  const second = fragment.indexOf('#');
  if (second >= 0) fragment = fragment.slice(0, second);
  fragment = decodeOrKeep(fragment);
  if (documentPart === '') return { path: base, fragment };
  const folders = documentPart.startsWith('/') ? [] : base.split('/').slice(0, -1);
  const query = documentPart.indexOf('?');
  const bare = decodeOrKeep(query < 0 ? documentPart : documentPart.slice(0, query));
  for (const segment of bare.split('/')) {
    if (segment === '..') folders.pop();
    else if (segment !== '' && segment !== '.') folders.push(segment);
  }
  return { path: folders.join('/'), fragment };
}

const labelPattern = /^[A-Za-z0-9_-]+$/;

function encodingLabel(head: string): string | null {
  const declaration = /^[^<]*<\?xml[^>]*?encoding\s*=\s*["']?([A-Za-z0-9_-]+)/.exec(head);
  if (declaration?.[1]) return declaration[1];
  const metas = head.match(/<meta\b[^>]*>/gi) ?? [];
  for (const meta of metas) {
    const named = /\bcharset\s*=\s*["']?([A-Za-z0-9_-]+)/i.exec(meta);
    if (named?.[1] && labelPattern.test(named[1])) return named[1];
  }
  return null;
}

/** Book bytes as text: a UTF-16 mark, else the declared encoding, else UTF-8. */
export function decodeBookText(bytes: ArrayBuffer | Uint8Array): string {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  if (data[0] === 0xfe && data[1] === 0xff) return new TextDecoder('utf-16be').decode(data.subarray(2));
  if (data[0] === 0xff && data[1] === 0xfe) return new TextDecoder('utf-16le').decode(data.subarray(2));
  const head = new TextDecoder('latin1').decode(data.subarray(0, 1024));
  const label = encodingLabel(head);
  let decoder: TextDecoder;
  try {
    decoder = new TextDecoder(label ?? 'utf-8');
  } catch {
    decoder = new TextDecoder('utf-8');
  }
  return decoder.decode(data);
}

/** Where the first `close` at or after `from` ends, or -1. */
function endOf(text: string, close: string, from: number): number {
  const at = text.indexOf(close, from);
  return at < 0 ? -1 : at + close.length;
}

/**
 * Where the bracketed declarations of a document type that open at `open` end (just
 * past their "]"), or -1. Quoted values, comments and processing instructions may hold
 * "]" and ">", so they are stepped over whole.
 */
function subsetEnd(text: string, open: number): number {
  let at = open + 1;
  while (at >= 0 && at < text.length) {
    const char = text[at];
    if (char === ']') return at + 1;
    if (char === '"' || char === "'") at = endOf(text, char, at + 1);
    else if (text.startsWith('<!--', at)) at = endOf(text, '-->', at + 4);
    else if (text.startsWith('<?', at)) at = endOf(text, '?>', at + 2);
    else at += 1;
  }
  return -1;
}

const prologBlank = /[ \t\r\n\ufeff]/;

/**
 * The text without the declarations inside its document type ("<!DOCTYPE html [ … ]>"
 * keeps "<!DOCTYPE html >"). An XML parser expands the entities declared there, and ten
 * nested ones ("billion laughs") grow the web process past all its memory; the name and
 * the public identifier stay, which is what tells the parser a document is XHTML and so
 * lets it know the named HTML entities. The document type is looked for where XML
 * allows it, after blanks, comments and processing instructions at the top.
 */
export function withoutDeclaredEntities(text: string): string {
  let at = 0;
  for (;;) {
    while (at < text.length && prologBlank.test(text[at] ?? '')) at += 1;
    if (text.startsWith('<?', at)) at = endOf(text, '?>', at + 2);
    else if (text.startsWith('<!--', at)) at = endOf(text, '-->', at + 4);
    else break;
    if (at < 0) return text;
  }
  if (text.slice(at, at + 9).toUpperCase() !== '<!DOCTYPE') return text;
  for (let inside = at + 9; inside >= 0 && inside < text.length;) {
    const char = text[inside];
    if (char === '>') return text;
    if (char === '"' || char === "'") inside = endOf(text, char, inside + 1);
    else if (char === '[') {
      const end = subsetEnd(text, inside);
      return end < 0 ? text : text.slice(0, inside) + text.slice(end);
    } else inside += 1;
  }
  return text;
}

/**
 * XHTML when the text is well-formed, else HTML. Entities a book declares are never
 * expanded: their declarations are taken out first, and a text that still holds one
 * anywhere (a document type further down, one the scan above could not close) is read
 * as HTML, which knows no declarations.
 */
export function parseMarkup(text: string): Document {
  const parser = new DOMParser();
  const safe = withoutDeclaredEntities(text);
  if (!/<!ENTITY/i.test(safe)) {
    const xhtml = parser.parseFromString(safe, 'application/xhtml+xml');
    if (xhtml.getElementsByTagName('parsererror').length === 0) return xhtml;
  }
  return parser.parseFromString(safe, 'text/html');
}

/** Elements by local name, whatever their namespace or prefix. */
export function byLocalName(root: Document | Element, name: string): Element[] {
  return Array.from(root.getElementsByTagNameNS('*', name));
}

function childrenNamed(element: Element, test: (localName: string) => boolean): Element[] {
  return Array.from(element.children).filter((child) => test(child.localName));
}

interface ManifestItem {
  path: string;
  mediaType: string;
  properties: string[];
}

export function readPackage(opened: OpenedBook): BookPackage {
  // The program refuses declared entities in the package's text but keeps them as
  // written in attribute values, so a package that still declares one is not read.
  const text = withoutDeclaredEntities(opened.opf);
  const declares = /<!ENTITY/i.test(text);
  const doc = new DOMParser().parseFromString(declares ? '' : text, 'application/xml');
  const failed = declares || doc.getElementsByTagName('parsererror').length > 0;
  const items = new Map<string, ManifestItem>();
  const order: ManifestItem[] = [];
  const has = (path: string) => Object.prototype.hasOwnProperty.call(opened.sizes, path);
  if (!failed) {
    for (const item of byLocalName(doc, 'item')) {
      const href = item.getAttribute('href');
      const target = href === null ? null : resolveHref(opened.opf_path, href);
      const entry = {
        path: target?.path ?? '',
        mediaType: item.getAttribute('media-type') ?? '',
        properties: (item.getAttribute('properties') ?? '').split(/\s+/).filter((word) => word !== ''),
      };
      items.set(item.getAttribute('id') ?? '', entry);
      order.push(entry);
    }
  }
  const chapters: ChapterEntry[] = [];
  if (!failed) {
    for (const ref of byLocalName(doc, 'itemref')) {
      const item = items.get(ref.getAttribute('idref') ?? '');
      if (!item || !has(item.path) || !item.mediaType.includes('html')) continue;
      chapters.push({
        path: item.path,
        size: Math.max(1, opened.sizes[item.path] ?? 0),
        linear: ref.getAttribute('linear') !== 'no',
      });
    }
  }
  if (!chapters.some((chapter) => chapter.linear)) for (const chapter of chapters) chapter.linear = true;
  const spine = failed ? undefined : byLocalName(doc, 'spine')[0];
  const tocItem =
    order.find((item) => item.properties.includes('nav')) ??
    (spine?.getAttribute('toc') ? items.get(spine.getAttribute('toc') ?? '') : undefined) ??
    order.find((item) => item.mediaType === 'application/x-dtbncx+xml');
  const language = failed ? undefined : byLocalName(doc, 'language')[0];
  return {
    chapters,
    language: language?.textContent?.trim() ?? '',
    toc: tocItem && has(tocItem.path) ? tocItem.path : null,
  };
}

const opsNamespace = 'http://www.idpf.org/2007/ops';

function navType(nav: Element): string {
  return nav.getAttribute('epub:type') ?? nav.getAttributeNS(opsNamespace, 'type') ?? '';
}

/** The contents, from a navigation document or an NCX. */
export function readToc(text: string, tocPath: string): TocEntry[] {
  const doc = parseMarkup(text);
  const entries: TocEntry[] = [];
  const add = (label: string, reference: string | null, depth: number) => {
    const target = reference ? resolveHref(tocPath, reference) : null;
    const clean = label.replace(/\s+/g, ' ').trim();
    if (target && target.path !== '' && clean !== '') entries.push({ label: clean, ...target, depth });
  };
  const navMap = byLocalName(doc, 'navMap')[0] ?? byLocalName(doc, 'navmap')[0];
  if (navMap) {
    const walk = (parent: Element, depth: number) => {
      for (const point of childrenNamed(parent, (name) => name.toLowerCase() === 'navpoint')) {
        const label = childrenNamed(point, (name) => name.toLowerCase() === 'navlabel')[0];
        const content = childrenNamed(point, (name) => name === 'content')[0];
        add(label?.textContent ?? '', content?.getAttribute('src') ?? null, depth);
        walk(point, depth + 1);
      }
    };
    walk(navMap, 0);
    return entries;
  }
  const navs = byLocalName(doc, 'nav');
  const nav = navs.find((element) => navType(element).split(/\s+/).includes('toc')) ?? navs[0];
  if (!nav) return entries;
  const walkList = (list: Element | undefined, depth: number) => {
    if (!list) return;
    for (const item of Array.from(list.children)) {
      const link = childrenNamed(item, (name) => name === 'a')[0];
      if (link) add(link.textContent ?? '', link.getAttribute('href'), depth);
      walkList(childrenNamed(item, (name) => name === 'ol')[0], depth + 1);
    }
  };
  walkList(childrenNamed(nav, (name) => name === 'ol')[0], 0);
  return entries;
}

/** The share of the book read when the given page is shown: from 0 to 1. */
export function chapterProgress(place: ReaderPlace, book: ReaderBook): number {
  const chapters = book.pack.chapters;
  let total = 0;
  let before = 0;
  chapters.forEach((chapter, index) => {
    if (!chapter.linear) return;
    total += chapter.size;
    if (index < place.chapter) before += chapter.size;
  });
  const current = chapters[place.chapter];
  const within = current?.linear ? (current.size * (place.page + 1)) / Math.max(1, place.pages) : 0;
  return Math.min(1, (before + within) / total);
}

/** The next linear chapter in that direction, or -1. */
export function nextLinear(book: ReaderBook, index: number, direction: 1 | -1): number {
  const chapters = book.pack.chapters;
  let next = index + direction;
  while (next >= 0 && next < chapters.length && !chapters[next]?.linear) next += direction;
  return next >= 0 && next < chapters.length ? next : -1;
}

/**
 * The contents entry of a place in a chapter, for the running head: of the chapter's own
 * entries, the one whose start stands on the latest page up to the one shown (the later
 * entry where two share a page). `pageOf` answers the page of an entry's fragment, null
 * while it is not laid out. Before the first of them the place still belongs to the entry
 * of the chapters before (their last), else to the chapter's first entry; a chapter
 * without entries of its own belongs to the nearest earlier named one.
 */
export function tocIndexAt(
  book: ReaderBook,
  place: { chapter: number; page: number },
  pageOf: (fragment: string) => number | null,
): number {
  const path = book.pack.chapters[place.chapter]?.path;
  let found = -1;
  let foundPage = -1;
  let first = -1;
  book.toc.forEach((entry, index) => {
    if (entry.path !== path) return;
    if (first < 0) first = index;
    const page = entry.fragment === '' ? 0 : pageOf(entry.fragment);
    if (page === null || page > place.page || page < foundPage) return;
    found = index;
    foundPage = page;
  });
  if (found >= 0) return found;
  if (first < 0) return tocIndexOf(book, place.chapter);
  for (let chapter = place.chapter - 1; chapter >= 0; chapter--) {
    const earlier = book.pack.chapters[chapter]?.path;
    const last = book.toc.findLastIndex((entry) => entry.path === earlier);
    if (last >= 0) return last;
  }
  return first;
}

/** The contents entry a chapter belongs to: its own, else that of the nearest earlier named one. */
export function tocIndexOf(book: ReaderBook, index: number): number {
  let current = -1;
  for (let i = 0; i <= index && i < book.pack.chapters.length; i++) {
    const found = book.toc.findIndex((entry) => entry.path === book.pack.chapters[i]?.path);
    if (found >= 0) current = found;
  }
  return current;
}
