// A long chapter laid out in sheets. WebKit lays a multi-column box out again whole
// whenever anything is added to it, so a chapter of megabytes cannot grow in one box a
// piece at a time: each piece would cost as much as the whole. The chapter frame of a
// long chapter therefore holds a row of sheets, boxes of the same columns side by side,
// each starting on a page of its own; a piece of the chapter is laid out in a sheet of
// its own, at the cost of that piece. So that the sheets read as one text, the content
// on the last page of a sheet (whose page the piece after it would have filled) is carried
// over to the start of the next sheet before the piece: the pages of a sheet are then
// whole pages, as they are in one box. An element that the carry cuts in two goes on in a
// copy of it (its start, numbers and edges on the page before, its end on the next).
// The pure parts of this are here; PagedFrame drives them.

/** The pages of a band of columns whose content ends `right` px from the band's start. */
export function pagesFor(right: number, step: number): number {
  // Columns start only at a page's left edge: content that ends in the gap after a page
  // (a margin, a hanging space) overhangs that page and makes no page of its own.
  return Math.max(1, Math.floor((right - 1) / step) + 1);
}

/**
 * How far a page's content may stand from its reckoned place: half the gap between pages
 * (a pixel at least). WebKit places columns in sixty-fourths of a pixel, so where the step
 * from page to page (the page's width and the gap, scaled) is not one of those, the columns
 * of a band drift from `page * step` by a fraction of a pixel a page: over a band of a
 * hundred pages, by a few pixels, either way.
 */
export function pageSlack(gap: number): number {
  return Math.max(1, gap / 2);
}

/**
 * The page of content whose left edge stands `left` px from the start of the chapter's
 * pages: the page whose place it is nearest, within the slack either side.
 */
export function pageOfLeft(left: number, step: number, gap: number): number {
  return Math.floor((left + pageSlack(gap)) / step);
}

/**
 * The page a place in the chapter opens on, from the boxes of its text from the place on
 * (a range's client boxes, line by line, with the chapter slid `shift` px to the page
 * shown): the page of the first box with a width, where the place's own character stands,
 * however far into its column or line that is. A box without width (white space collapsed
 * at the end of a line) stands on no page. Null when no box has a width.
 */
export function pageOfPlace(
  boxes: ArrayLike<{ left: number; width: number }>,
  shift: number,
  step: number,
  gap: number,
): number | null {
  for (const box of Array.from(boxes)) if (box.width > 0) return pageOfLeft(box.left + shift, step, gap);
  return null;
}

/**
 * The characters of text of each sheet after the first: a fixed number, so that a chapter
 * is cut into sheets at the same places however long each took to lay out, and the same
 * chapter with the same settings is laid out in the same pages every time. Where a sheet
 * ends changes its pages a little (a paragraph cut short keeps its last lines together
 * at a sheet's foot, where in one box it would go on): cuts that moved with the time a
 * piece took moved a line here and there, and a place saved in one reading stood on the
 * spread before in the next.
 */
export const sheetChars = 64 * 1024;

/**
 * How long (milliseconds) one task of the layout lays sheets out before it lets input and
 * frames come between: the time decides only how many sheets a task lays out, never where
 * a sheet ends.
 */
export const growthBudget = 20;

/**
 * The pages a partly laid out chapter is expected to have: the pages of the characters
 * laid out, in proportion to the whole. Never fewer than those laid out.
 */
export function expectedPages(pages: number, copied: number, total: number): number {
  if (copied <= 0 || total <= copied) return pages;
  return Math.max(pages, Math.round((pages * total) / copied));
}

/** The least index in 0 .. count for which `reaches` holds (it holds from some index on); count when none. */
export function firstReaching(count: number, reaches: (index: number) => boolean): number {
  let low = 0;
  let high = count;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (reaches(middle)) high = middle;
    else low = middle + 1;
  }
  return low;
}

/** The index of the last entry whose start is at most `offset`, else 0 (entries by rising start). */
export function entryAt(entries: readonly { start: number }[], offset: number): number {
  const after = firstReaching(entries.length, (index) => (entries[index] as { start: number }).start > offset);
  return Math.max(0, after - 1);
}

/** Where the copy starts: inside a text node (0 < offset < its length), or before a node. */
export type CutPoint = { text: Text; offset: number } | { before: Node };

const elementNode = 1;
const openMark = 'data-kesta-open';

function cutAncestors(point: CutPoint, sheet: Element): Element[] {
  const ancestors: Element[] = [];
  let node: Node | null = 'text' in point ? point.text.parentNode : point.before.parentNode;
  while (node && node !== sheet) {
    if (node.nodeType === elementNode) ancestors.unshift(node as Element);
    node = node.parentNode;
  }
  return ancestors;
}

/** Whether anything of `ancestor` comes before the point (so a copy of it goes on from there). */
function startsBefore(ancestor: Element, point: CutPoint): boolean {
  let node: Node = 'text' in point ? point.text : point.before;
  if ('text' in point && point.offset > 0) return true;
  while (node !== ancestor) {
    if (node.previousSibling) return true;
    const parent = node.parentNode;
    if (!parent) return false;
    node = parent;
  }
  return false;
}

function important(element: Element, property: string, value: string): void {
  (element as HTMLElement).style?.setProperty(property, value, 'important');
}

function listStart(list: Element): number {
  const start = Number.parseInt(list.getAttribute('start') ?? '', 10);
  return Number.isFinite(start) ? start : 1;
}

/**
 * Copies everything of `sheet` from `point` on to the start of `into` (empty), and
 * leaves the sheet as it is (so it is not laid out again; its copied end is hidden
 * where it stands): the text node cut there is copied from the cut on, every element
 * around the cut is copied empty and goes on from there, so the text read in `into` goes
 * on where the sheet's visible pages end. A copy that goes on loses the top edge and the
 * indent of a first line, which its element showed before the cut; a list item that goes
 * on shows no marker again, and a numbered list goes on with its numbers. `open` are
 * elements of the sheet that more is to be added to (where the copy of the chapter stands,
 * see ChapterRest): the answer gives each of them, and each element around the cut, with
 * its copy.
 */
export function carry(
  point: CutPoint,
  sheet: Element,
  into: Element,
  open: readonly Element[] = [],
): Map<Element, Element> {
  const doc = sheet.ownerDocument;
  const ancestors = cutAncestors(point, sheet);
  const marked = open.filter((element) => sheet.contains(element) && element !== sheet);
  marked.forEach((element, index) => element.setAttribute(openMark, String(index)));
  const range = doc.createRange();
  if ('text' in point) range.setStart(point.text, point.offset);
  else range.setStartBefore(point.before);
  range.setEnd(sheet, sheet.childNodes.length);
  const fragment = range.cloneContents();
  const copies = new Map<Element, Element>();
  let copy: Node | null = fragment.firstChild;
  for (const original of ancestors) {
    if (!copy || copy.nodeType !== elementNode) break;
    copies.set(original, copy as Element);
    copy = copy.firstChild;
  }
  for (const made of Array.from(fragment.querySelectorAll(`[${openMark}]`))) {
    const original = marked[Number(made.getAttribute(openMark))];
    if (original) copies.set(original, made);
    made.removeAttribute(openMark);
  }
  for (const element of marked) element.removeAttribute(openMark);
  for (const original of ancestors) {
    const made = copies.get(original);
    if (!made || !startsBefore(original, point)) continue;
    made.setAttribute('data-kesta-continued', '');
    for (const edge of ['margin-top', 'padding-top', 'border-top-width']) important(made, edge, '0px');
    const name = original.localName.toLowerCase();
    if (name === 'li') important(made, 'list-style-type', 'none');
    if (name === 'ol') {
      // The item cut (or the first after the cut) keeps its number.
      const items = Array.from(original.children).filter((child) => child.localName.toLowerCase() === 'li');
      const cut = 'text' in point ? point.text : point.before;
      const at = items.findIndex(
        (item) => item.contains(cut) || (cut.compareDocumentPosition(item) & 4) !== 0, // follows the cut
      );
      made.setAttribute('start', String(listStart(original) + (at < 0 ? items.length : at)));
    }
  }
  if ('text' in point) {
    // The line the text goes on with is not the first of its block: no indent.
    const block = [...ancestors].reverse().find((element) => {
      const display = element.ownerDocument.defaultView?.getComputedStyle(element).display ?? 'block';
      return !display.startsWith('inline') && display !== 'contents';
    });
    const made = block ? copies.get(block) : undefined;
    if (made) important(made, 'text-indent', '0px');
  }
  into.append(fragment);
  return copies;
}
