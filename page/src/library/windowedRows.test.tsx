// @vitest-environment jsdom
// The shelf draws only the cards near its visible part: checked here on a laid-out
// stand-in (jsdom lays nothing out, so the shelf and the area report sizes of a window).
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { createRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BookArea, type ShelfHandle } from './BookArea';
import type { CardActions } from './BookCard';
import { book } from './testBooks';
import { columnsFor, rowRange } from './windowedRows';

describe('the row model', () => {
  it('counts the columns an auto-filled grid makes', () => {
    const shape = { minColumn: 146, columnGap: 14 };
    const cases: [number, number][] = [
      [0, 1],
      [145, 1],
      [306, 2],
      [305, 1],
      [1032, 6],
      [1148, 7],
    ];
    for (const [width, columns] of cases) expect([width, columnsFor(width, shape)]).toEqual([width, columns]);
    expect(columnsFor(5000, { minColumn: 0, columnGap: 0 })).toBe(1);
  });

  it('takes whole rows that meet the band, clipped to the list', () => {
    const model = { columns: 4, rowsTop: 100, pitch: 50 };
    expect(rowRange(30, model, 0, 220)).toEqual([0, 12]);
    expect(rowRange(30, model, 160, 260)).toEqual([4, 16]);
    expect(rowRange(30, model, 10000, 10400)).toEqual([30, 30]);
    expect(rowRange(30, model, -500, 10400)).toEqual([0, 30]);
    expect(rowRange(0, model, 0, 500)).toEqual([0, 0]);
  });
});

// A window 1000 wide and 600 high: the shelf scrolls, the area sits 100 below its top.
const viewport = { width: 832, height: 600, areaTop: 100 };

function layOut() {
  const shelf = () => document.querySelector<HTMLElement>('.shelf');
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
    return this === shelf() ? viewport.height : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
    return this.classList.contains('book-grid') || this.classList.contains('book-list') ? viewport.width : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const box = shelf();
    if (this === box) return new DOMRect(0, 0, viewport.width, viewport.height);
    if (this.classList.contains('book-grid') || this.classList.contains('book-list')) {
      return new DOMRect(0, viewport.areaTop - (box?.scrollTop ?? 0), viewport.width, 0);
    }
    // A card of the grid is 272 high: a row pitch of 290.
    if (this.classList.contains('card')) return new DOMRect(0, 0, 190, 272);
    return new DOMRect(0, 0, 0, 0);
  });
}

const noop = () => {};
const actions: CardActions = {
  open: noop,
  check: noop,
  star: noop,
  status: noop,
  edit: noop,
  editSeries: noop,
  saveSeries: noop,
  moveSeries: noop,
};
const books = Array.from({ length: 1000 }, (_, i) => book({ id: i + 1, title: `Book ${i + 1}` }));

function shelf(layout: 'grid' | 'list' = 'grid') {
  const handle = createRef<ShelfHandle>();
  const area = (shown: typeof books) => (
    <div className="shelf" style={{ overflowY: 'auto' }}>
      <BookArea
        books={shown}
        layout={layout}
        checked={new Set()}
        openBookId={null}
        seriesEdit={null}
        busy={false}
        actions={actions}
        handle={handle}
      />
    </div>
  );
  const view = render(area(books));
  const show = (shown: typeof books) => view.rerender(area(shown));
  const element = view.container.querySelector<HTMLElement>('.shelf') as HTMLElement;
  const drawn = () => [...element.querySelectorAll<HTMLElement>('.card')].map((c) => Number(c.dataset.book));
  const scrollTo = (top: number) =>
    act(() => {
      element.scrollTop = top;
      element.dispatchEvent(new Event('scroll'));
    });
  const spacers = () => [...element.querySelectorAll<HTMLElement>('[data-spacer]')].map((s) => s.style.height);
  // The rows around the view are drawn a row at a time after frames: waits until `ids` are drawn.
  const grown = (ids: number[]) => vi.waitFor(() => expect(drawn()).toEqual(ids), { timeout: 10_000, interval: 20 });
  return { handle, element, drawn, scrollTo, spacers, grown, show };
}

beforeEach(layOut);
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('the windowed shelf', () => {
  it('draws the rows near the view and keeps the height of the others', async () => {
    const { drawn, spacers, scrollTo, grown } = shelf();
    const range = (first: number, last: number) => books.slice(first, last).map((b) => b.id);
    // Five columns of 146+ in 800; rows of 290 from 104: the view, and after frames 600 below it.
    expect(drawn()).toEqual(range(0, 10));
    await grown(range(0, 20));
    expect(spacers()).toEqual([`${196 * 290}px`]);
    scrollTo(29000);
    // What comes into view is drawn with the scroll itself, the rows around it after frames.
    const first = Math.floor((29000 - 104) / 290) * 5;
    expect(drawn()).toEqual(range(first, first + 15));
    const around = Math.floor((29000 - 600 - 104) / 290) * 5;
    await grown(range(around, Math.ceil((29000 + 1200 - 104) / 290) * 5));
    expect(spacers().length).toBe(2);
  });

  it('moves the focus by the cards of a row past the drawn ones, drawing them first', () => {
    const { element, drawn } = shelf();
    const start = element.querySelector<HTMLElement>('.card[data-book="2"] .card-open') as HTMLElement;
    start.focus();
    let focused = start;
    for (let i = 0; i < 10; i += 1) {
      fireEvent.keyDown(focused, { key: 'ArrowDown' });
      focused = document.activeElement as HTMLElement;
    }
    expect(focused.closest<HTMLElement>('.card')?.dataset.book).toBe('52');
    expect(drawn()).toContain(52);
    expect(drawn()).not.toContain(2);
    fireEvent.keyDown(focused, { key: 'ArrowRight' });
    expect((document.activeElement as HTMLElement).closest<HTMLElement>('.card')?.dataset.book).toBe('53');
  }, 20000);

  it('scrolls any shown book into view on request and knows its rectangle drawn or not', () => {
    const { handle, element, drawn } = shelf();
    expect(handle.current?.cardRect(503)).toEqual(new DOMRect(16 + 2 * (156 + 14), 104 + 100 * 290, 156, 272));
    act(() => {
      expect(handle.current?.revealBook(503)).toBe(true);
    });
    expect(drawn()).toContain(503);
    expect(element.scrollTop).toBe(104 + 100 * 290 + 272 - 600);
    expect(handle.current?.revealBook(5000)).toBe(false);
  });

  // The shelf scrolled to 2900 with its rows around the view grown, and where the
  // reversed list will lie: the first card in view and the rows around it.
  async function scrolledAndGrown() {
    const { drawn, grown, show, scrollTo } = shelf();
    const range = (list: typeof books, first: number, last: number) => list.slice(first, last).map((b) => b.id);
    scrollTo(2900);
    const around = Math.floor((2900 - 600 - 104) / 290) * 5;
    const end = Math.ceil((2900 + 1200 - 104) / 290) * 5;
    await grown(range(books, around, end));
    const reversed = books.slice().reverse();
    const first = Math.floor((2900 - 104) / 290) * 5;
    return { drawn, show, range, around, end, reversed, first };
  }

  it('draws a new list first where it is in view, the rows around it after frames', async () => {
    const { drawn, show, range, around, end, reversed, first } = await scrolledAndGrown();
    // A list typed over at once is not grown: the rows around wait until it has stayed.
    vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame', 'performance'] });
    try {
      show(reversed);
      expect(drawn()).toEqual(range(reversed, first, first + 15));
      act(() => vi.advanceTimersByTime(120));
      expect(drawn()).toEqual(range(reversed, first, first + 15));
      act(() => vi.advanceTimersByTime(1000));
      expect(drawn()).toEqual(range(reversed, around, end));
    } finally {
      vi.useRealTimers();
    }
  });

  it('counts the wait for a new list from the first frame that shows it', async () => {
    const { drawn, show, range, around, end, reversed, first } = await scrolledAndGrown();
    // Frames come only when the test lets them: the change is slow to paint.
    const frames: FrameRequestCallback[] = [];
    vi.useFakeTimers({ toFake: ['setTimeout', 'performance'] });
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    const frame = () => act(() => frames.splice(0).forEach((callback) => callback(performance.now())));
    try {
      show(reversed);
      act(() => vi.advanceTimersByTime(300));
      frame();
      act(() => vi.advanceTimersByTime(120));
      frame();
      expect(drawn()).toEqual(range(reversed, first, first + 15));
      for (let turn = 0; turn < 40; turn += 1) {
        act(() => vi.advanceTimersByTime(50));
        frame();
      }
      expect(drawn()).toEqual(range(reversed, around, end));
    } finally {
      vi.unstubAllGlobals();
      vi.useRealTimers();
    }
  });

  it('draws list rows of 56 pixels the same way', async () => {
    const { drawn, spacers, grown } = shelf('list');
    await grown(books.slice(0, Math.ceil((600 + 600 - 100) / 56)).map((b) => b.id));
    expect(drawn().length).toBe(Math.ceil((600 + 600 - 100) / 56));
    expect(spacers()).toEqual([`${(1000 - drawn().length) * 56}px`]);
  });
});
