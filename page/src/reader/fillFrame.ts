// Filling the chapter frame: a prepared chapter (prepareChapter.ts) written into the
// frame's document, its skeleton (the policy first) before any of the book's nodes, then
// copies of its nodes, all at once or, for a long chapter, a first part now and the rest
// piece by piece as the layout asks for it (see sheets.ts).

import { partsOf, serialiseChapter, type ChapterParts } from './prepareChapter';

const elementNode = 1;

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
    this.parts = source.ownerDocument ? partsOf(source.ownerDocument) : undefined;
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
