// @vitest-environment jsdom
// The pure parts of a long chapter's sheets: page counts, piece sizes, searches, and the
// carry of a sheet's last page into the next sheet (on documents without layout: where
// the page starts is given).
import { describe, expect, it } from 'vitest';
import { ChapterRest } from './fillFrame';
import { carry, entryAt, expectedPages, firstReaching, pageOfLeft, pageOfPlace, pagesFor } from './sheets';

function sheetOf(html: string): { doc: Document; sheet: Element; next: Element } {
  const doc = new DOMParser().parseFromString(
    `<!DOCTYPE html><html><body><kesta-sheet>${html}</kesta-sheet><kesta-sheet></kesta-sheet></body></html>`,
    'text/html',
  );
  const [sheet, next] = Array.from(doc.getElementsByTagName('kesta-sheet')) as [Element, Element];
  return { doc, sheet, next };
}

function textNode(root: Element, containing: string): Text {
  const walker = root.ownerDocument.createTreeWalker(root, 4);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if ((node as Text).data.includes(containing)) return node as Text;
  }
  throw new Error(`no text with ${containing}`);
}

describe('page counts and pieces', () => {
  it('finds the page of content that drifted from its reckoned place, either way', () => {
    // Pages every 960 px, 48 px apart, as a scaled frame has them: a column's text may
    // start a pixel or more left of its page's edge some pages into a sheet (seen: 1.1 px
    // 36 pages in), and the last text of the page before ends in the gap.
    const step = 960;
    const gap = 48;
    for (const page of [0, 1, 36, 140]) {
      for (const drift of [-20, -4.4, -1.125, -0.34, 0, 0.5, 3, 20]) {
        expect(pageOfLeft(page * step + drift, step, gap)).toBe(page);
        // The end of a last line of the page before, drifted alike, stays on that page.
        expect(pageOfLeft(page * step - gap - 100 + drift, step, gap)).toBe(page - 1);
      }
    }
    // A frame without a gap still allows a pixel.
    expect(pageOfLeft(2 * 500 - 0.9, 500, 0)).toBe(2);
  });

  // A spread 1000 px wide of two columns of 448 px, 104 px apart, a spread every 1104 px;
  // spread 7 shown (the chapter slid by 7 spreads), the place on spread 12. The boxes are
  // those of the text from the place on, line by line, as the frame shows them.
  const step = 1104;
  const shift = 7 * step;
  const at = (spread: number, x: number, width = 80) => ({ left: spread * step + x - shift, width });
  it.each<[string, { left: number; width: number }[], number | null]>([
    ['at the start of its first column', [at(12, 0), at(12, 0)], 12],
    ['at a column start drifted a pixel left of its edge', [at(12, -1.2), at(12, -1.2)], 12],
    ['in the middle of a line of its first column', [at(12, 210), at(12, 0)], 12],
    ['at the start of its second column', [at(12, 552), at(12, 552)], 12],
    ['in the last line of its right column, the text going on on the next spread', [at(12, 900), at(13, 0)], 12],
    ['at the last character of its right column', [at(12, 440 + 552, 6), at(13, 0)], 12],
    ['at white space collapsed at the foot of its right column', [at(12, 1000, 0), at(13, 0)], 13],
    ['on a spread before the one shown', [at(3, 120)], 3],
    ['with no box of any width', [at(12, 0, 0)], null],
  ])('opens a place on the spread that holds it: %s', (_name, boxes, spread) => {
    expect(pageOfPlace(boxes, shift, step, 104)).toBe(spread);
  });

  it('counts the pages of a band of columns as the pagination engine does', () => {
    // A frame 1000 px wide with two columns 104 px apart: a page every 1104 px.
    // Content that ends in the gap after a page makes no page of its own.
    expect([0, 1, 1000, 1104, 1105, 2208, 2209].map((right) => pagesFor(right, 1104))).toEqual([1, 1, 1, 1, 2, 2, 3]);
  });

  it('expects the pages of the whole from those of the part laid out', () => {
    expect(expectedPages(10, 32_000, 320_000)).toBe(100);
    expect(expectedPages(10, 320_000, 320_000)).toBe(10);
    expect(expectedPages(10, 0, 320_000)).toBe(10);
    expect(expectedPages(10, 300_000, 301_000)).toBe(10);
  });

  it('finds the first index that reaches, and the entry of an offset', () => {
    expect(firstReaching(10, (i) => i >= 7)).toBe(7);
    expect(firstReaching(10, () => false)).toBe(10);
    expect(firstReaching(0, () => true)).toBe(0);
    const entries = [{ start: 0 }, { start: 10 }, { start: 25 }];
    expect([-5, 0, 9, 10, 24, 25, 1000].map((offset) => entryAt(entries, offset))).toEqual([0, 0, 0, 1, 1, 2, 2]);
    expect(entryAt([], 3)).toBe(0);
  });
});

describe('carrying the last page of a sheet into the next', () => {
  it('copies a paragraph cut in a section from the cut on, and leaves the sheet as it was', () => {
    const { sheet, next } = sheetOf(
      '<section id="s" class="c"><p id="a">First paragraph.</p><p id="b" style="color: red">Second one, cut <em>here</em> and going on</p><p>Third.</p></section><p>After.</p>',
    );
    const before = sheet.innerHTML;
    const text = textNode(sheet, 'Second');
    const copies = carry({ text, offset: text.data.indexOf('cut') }, sheet, next);
    expect(sheet.innerHTML).toBe(before);
    const whole = sheet.textContent ?? '';
    expect(next.textContent).toBe(whole.slice(whole.indexOf('cut here')));
    const section = sheet.querySelector('section') as HTMLElement;
    const cut = sheet.querySelector('#b') as HTMLElement;
    expect([...copies.keys()]).toEqual([section, cut]);
    const [sectionCopy, cutCopy] = [...copies.values()] as [HTMLElement, HTMLElement];
    expect(next.firstChild).toBe(sectionCopy);
    expect(sectionCopy.firstChild).toBe(cutCopy);
    expect((cutCopy.firstChild as Text).data).toBe('cut ');
    // The copies go on: no top edge, no indent of a first line; their own look kept.
    expect(sectionCopy.className).toBe('c');
    expect(cutCopy.hasAttribute('data-kesta-continued')).toBe(true);
    expect(cutCopy.style.getPropertyValue('margin-top')).toBe('0px');
    expect(cutCopy.style.getPropertyPriority('margin-top')).toBe('important');
    expect(cutCopy.style.getPropertyValue('border-top-width')).toBe('0px');
    expect(cutCopy.style.getPropertyValue('text-indent')).toBe('0px');
    expect(sectionCopy.style.getPropertyValue('text-indent')).toBe('');
    expect(cutCopy.style.getPropertyValue('color')).toBe('red');
    expect(next.lastElementChild?.textContent).toBe('After.');
  });

  it('copies an element cut at its very start as it is, not as a continuation', () => {
    const { sheet, next } = sheetOf(
      '<div id="w"><p>One.</p></div><div id="x"><img id="pic" src="a.png"/><p>Two.</p></div>',
    );
    const picture = sheet.querySelector('#pic') as Element;
    const copies = carry({ before: picture }, sheet, next);
    const copy = next.firstElementChild as HTMLElement;
    expect(copies.get(sheet.querySelector('#x') as Element)).toBe(copy);
    expect(copy.outerHTML).toBe('<div id="x"><img id="pic" src="a.png"><p>Two.</p></div>');
    expect(next.childNodes).toHaveLength(1);
  });

  it('goes on with the numbers of a numbered list', () => {
    const list = '<ol start="3"><li>three</li><li>four, cut inside</li><li>five</li></ol>';
    const inside = sheetOf(list);
    const text = textNode(inside.sheet, 'four');
    carry({ text, offset: 6 }, inside.sheet, inside.next);
    const copy = inside.next.firstElementChild as HTMLElement;
    // The item cut keeps its number (4), its marker shown on the page before.
    expect(copy.getAttribute('start')).toBe('4');
    expect((copy.firstElementChild as HTMLElement).style.getPropertyValue('list-style-type')).toBe('none');
    const between = sheetOf(list);
    const five = between.sheet.querySelectorAll('li')[2] as Element;
    carry({ before: five }, between.sheet, between.next);
    const rest = between.next.firstElementChild as HTMLElement;
    expect(rest.getAttribute('start')).toBe('5');
    expect((rest.firstElementChild as HTMLElement).getAttribute('style')).toBeNull();
  });

  it('lets the copy of the chapter go on in the copies after a carry', () => {
    const source = new DOMParser().parseFromString(
      `<!DOCTYPE html><html><body><div class="book"><p>${'a '.repeat(50)}</p><p>${'b '.repeat(50)}</p><p>${'c '.repeat(50)}</p></div><p>end</p></body></html>`,
      'text/html',
    );
    const { doc, sheet, next } = sheetOf('');
    const rest = new ChapterRest(source.body, sheet, doc);
    rest.copy(150);
    expect(rest.done).toBe(false);
    // The copy stopped after the second paragraph, inside the book's division.
    expect(rest.targets().map((element) => element.localName)).toEqual(['kesta-sheet', 'div']);
    const text = textNode(sheet, 'b b');
    const copies = carry({ text, offset: 20 }, sheet, next, rest.targets());
    copies.set(sheet, next);
    rest.retarget(copies);
    expect(rest.targets().every((element) => next.contains(element))).toBe(true);
    rest.copy(Infinity);
    expect(rest.done).toBe(true);
    // The next sheet reads on from the cut to the chapter's end; no mark of the copy is left.
    const full = source.body.textContent ?? '';
    const cutAt = (sheet.textContent ?? '').indexOf('b b') + 20;
    expect(next.textContent).toBe(full.slice(cutAt));
    expect(next.querySelectorAll('div.book > p')).toHaveLength(2);
    expect(next.lastElementChild?.textContent).toBe('end');
    expect(doc.querySelectorAll('[data-kesta-open]')).toHaveLength(0);
  });
});
