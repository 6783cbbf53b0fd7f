// Drawing only the rows of a long list that lie near the visible part of its scrolling
// container, while the list keeps the height of all its rows. The list is an area of
// equal rows (a grid row of cards, a list row, a candidate row); where each item lies
// comes from a layout model (columns from the area's width, one row pitch) rather than
// from the drawn elements, so items that are not drawn can still be scrolled to and
// their rectangles known. Page thread only.

import { flushSync } from 'react-dom';
import { useCallback, useLayoutEffect, useReducer, useRef, type RefObject } from 'react';

/** The fixed measures of one kind of area, as its style sheet lays it out. */
export interface RowShape {
  /** Space above the first row and at each side, inside the area. */
  padTop: number;
  padSide: number;
  /** Space between rows and between columns. */
  rowGap: number;
  columnGap: number;
  /** The narrowest column; 0 for a list of one column. */
  minColumn: number;
  /** A row's height until one is drawn and measured; `fixed` rows are never measured. */
  rowHeight: number;
  fixed: boolean;
}

/** Columns of an auto-filled grid with `minColumn` wide columns in `width` pixels of content. */
export function columnsFor(width: number, shape: Pick<RowShape, 'minColumn' | 'columnGap'>): number {
  if (shape.minColumn <= 0) return 1;
  return Math.max(1, Math.floor((width + shape.columnGap) / (shape.minColumn + shape.columnGap)));
}

/** Where the rows lie: measured from the area and its container, in the container's content. */
export interface RowModel {
  columns: number;
  /** The top of the first row, from the top of the container's scrolled content. */
  rowsTop: number;
  rowHeight: number;
  pitch: number;
  /** Left edge and width of the content, and one column's width, in the area. */
  contentLeft: number;
  columnWidth: number;
}

/** The items [first, last) whose rows meet the band [top, bottom) of the container's content. */
export function rowRange(
  count: number,
  model: Pick<RowModel, 'columns' | 'rowsTop' | 'pitch'>,
  top: number,
  bottom: number,
): [number, number] {
  const rows = Math.ceil(count / model.columns);
  const firstRow = Math.min(rows, Math.max(0, Math.floor((top - model.rowsTop) / model.pitch)));
  const lastRow = Math.min(rows, Math.max(firstRow, Math.ceil((bottom - model.rowsTop) / model.pitch)));
  return [Math.min(count, firstRow * model.columns), Math.min(count, lastRow * model.columns)];
}

/**
 * Drawn in addition above and below the visible part, so quick scrolling shows no gap.
 * These rows are drawn after the frame that needs the visible ones, a row at a time
 * between frames: a change of the list or a scroll pays only for what comes into view.
 */
export const overscan = 600;
/** How long a new list stays, once a frame has shown it, before the rows around the view are drawn for it. */
const settling = 150;
/** Without layout (a document that lays nothing out), at most this many items are drawn. */
const unlaidLimit = 1000;
/** The first drawing, before the area could be measured. */
const firstDrawing = 60;

const clock: () => number = typeof performance === 'object' ? () => performance.now() : () => Date.now();

/** Runs `then` in a task of its own once the next frame has been drawn. */
function afterNextFrame(then: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(then, 0));
  else setTimeout(then, 16);
}

function scrollingAncestor(element: HTMLElement): HTMLElement | null {
  for (let node = element.parentElement; node; node = node.parentElement) {
    const overflow = getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return node;
  }
  return null;
}

export interface WindowedRows {
  first: number;
  last: number;
  /** Heights that stand for the rows above and below the drawn ones. */
  above: number;
  below: number;
  /** The model, once the area has been laid out; null before or without layout. */
  model(): RowModel | null;
  /** Scrolls item `index` into view with the least movement (or centred) and draws it at once. */
  reveal(index: number, block?: 'nearest' | 'center'): void;
  /** Item `index`'s rectangle in the window from the model, drawn or not; null without layout. */
  rect(index: number): DOMRect | null;
}

interface Span {
  first: number;
  last: number;
  columns: number;
  pitch: number;
}

function sameSpan(a: Span, b: Span): boolean {
  return a.first === b.first && a.last === b.last && a.columns === b.columns && a.pitch === b.pitch;
}

/** The items in view and the items wanted drawn (the view and the rows around it), as [first, last). */
export interface Bands {
  visible: [number, number];
  wanted: [number, number];
  columns: number;
  pitch: number;
}

/**
 * What to draw now: `drawn` where it already holds every visible item (trimmed to the
 * wanted band), else the visible items and the drawn ones next to them that are wanted.
 */
export function coverVisible(drawn: Span, bands: Bands): Span {
  const { visible, wanted, columns, pitch } = bands;
  const [seenFirst, seenLast] = visible;
  const { first, last } = drawn;
  const same = drawn.columns === columns && drawn.pitch === pitch;
  if (!same || last < seenFirst || first > seenLast) return { first: seenFirst, last: seenLast, columns, pitch };
  return {
    first: first <= seenFirst ? Math.max(first, wanted[0]) : seenFirst,
    last: last >= seenLast ? Math.min(last, wanted[1]) : seenLast,
    columns,
    pitch,
  };
}

/** One step from `drawn` (which covers the visible items) to the wanted band: a row more below, else above. */
export function growTowardWanted(drawn: Span, bands: Bands): Span {
  const { wanted, columns } = bands;
  const first = Math.max(drawn.first, wanted[0]);
  const last = Math.min(drawn.last, wanted[1]);
  if (last < wanted[1]) return { ...drawn, first, last: Math.min(wanted[1], last + columns) };
  if (first > wanted[0]) return { ...drawn, first: Math.max(wanted[0], first - columns), last };
  return { ...drawn, first, last };
}

/** Marks the elements that stand for rows not drawn; they are never measured as a row. */
export const spacerAttribute = 'data-spacer';

/**
 * The window of `count` items in `area`, an element inside a scrolling container. The
 * area draws items [first, last) between two spacers of heights `above` and `below`.
 * `items` is the list itself: a new list is drawn first only where it is in view.
 */
export function useWindowedRows(
  area: RefObject<HTMLElement>,
  count: number,
  shape: RowShape,
  items?: unknown,
): WindowedRows {
  const span = useRef<Span>({
    first: 0,
    last: Math.min(count, firstDrawing),
    columns: 1,
    pitch: shape.rowHeight + shape.rowGap,
  });
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const measured = useRef<number | null>(null);
  const latest = useRef({ count, shape });
  latest.current = { count, shape };
  // Where the view was at the last look, for drawing a new list only where it is in view.
  const seen = useRef<{ model: RowModel; top: number; bottom: number } | null>(null);
  const drawnItems = useRef(items);
  // When the list last changed, and when a frame had first shown it: the rows around the
  // view wait until it has stayed a while after that frame (a change that is slow to paint
  // would otherwise have its rows grown before it is seen, and be painted later still).
  const changed = useRef(-Infinity);
  const shown = useRef(-Infinity);
  if (drawnItems.current !== items) {
    drawnItems.current = items;
    changed.current = clock();
    const look = seen.current;
    if (look !== null) {
      const [first, last] = rowRange(count, look.model, look.top, look.bottom);
      span.current = { first, last, columns: look.model.columns, pitch: look.model.pitch };
    }
  }

  const model = useCallback((): RowModel | null => {
    const element = area.current;
    if (!element) return null;
    const container = scrollingAncestor(element);
    // Only a container that lays nothing out means "no layout". An area of no width is laid
    // out all the same: a list that shrinks to its rows is that wide when none is drawn, and
    // drawing every row then (as without layout) and none once measured would never settle.
    if (!container || container.clientHeight === 0) return null;
    const { shape } = latest.current;
    const width = Math.max(0, element.clientWidth - 2 * shape.padSide);
    const columns = columnsFor(width, shape);
    const rowHeight = shape.fixed ? shape.rowHeight : (measured.current ?? shape.rowHeight);
    const areaTop = element.getBoundingClientRect().top - container.getBoundingClientRect().top;
    return {
      columns,
      rowsTop: areaTop + container.scrollTop + shape.padTop,
      rowHeight,
      pitch: rowHeight + shape.rowGap,
      contentLeft: shape.padSide,
      columnWidth: (width - (columns - 1) * shape.columnGap) / columns,
    };
  }, [area]);

  const bands = useCallback((): Bands => {
    const { count, shape } = latest.current;
    const now = model();
    const element = area.current;
    const container = element && scrollingAncestor(element);
    if (!now || !container) {
      const all: [number, number] = [0, Math.min(count, unlaidLimit)];
      return { visible: all, wanted: all, columns: 1, pitch: shape.rowHeight + shape.rowGap };
    }
    const top = container.scrollTop;
    const bottom = top + container.clientHeight;
    seen.current = { model: now, top, bottom };
    return {
      visible: rowRange(count, now, top, bottom),
      wanted: rowRange(count, now, top - overscan, bottom + overscan),
      columns: now.columns,
      pitch: now.pitch,
    };
  }, [area, model]);

  const draw = useCallback((next: Span, now: boolean) => {
    if (sameSpan(next, span.current)) return;
    span.current = next;
    if (now) flushSync(redraw);
    else redraw();
  }, []);

  // The rows around the view, a row per turn, each after a frame has been drawn; after a
  // change of the list, once it has stayed for `settling` (a list typed over is not grown).
  const growing = useRef(false);
  const grow = useCallback(() => {
    if (growing.current) return;
    growing.current = true;
    const turn = () => {
      // A turn runs after a frame: the first one since the change marks when it was shown.
      const now = clock();
      if (shown.current < changed.current) shown.current = now;
      const wait = shown.current + settling - now;
      if (wait > 0) {
        setTimeout(turn, wait);
        return;
      }
      growing.current = false;
      if (!area.current) return;
      const found = bands();
      const next = growTowardWanted(coverVisible(span.current, found), found);
      draw(next, true);
      if (next.first !== found.wanted[0] || next.last !== found.wanted[1]) grow();
    };
    afterNextFrame(turn);
  }, [area, bands, draw]);

  // Keeps the visible items drawn: at once when some are missing (before the browser
  // paints), and the rows around them later.
  const update = useCallback(
    (now: boolean) => {
      const found = bands();
      const next = coverVisible(span.current, found);
      draw(next, now);
      if (next.first !== found.wanted[0] || next.last !== found.wanted[1]) grow();
    },
    [bands, draw, grow],
  );

  // Measure a drawn row (its height follows the column width), then draw the rows the
  // visible part needs; both before the browser paints.
  useLayoutEffect(() => {
    const element = area.current;
    if (!element) return;
    if (!shape.fixed) {
      const item = element.querySelector<HTMLElement>(`:scope > :not([${spacerAttribute}])`);
      const height = item?.getBoundingClientRect().height ?? 0;
      if (height > 0) measured.current = height;
    }
    update(false);
  });

  // Follow scrolling and resizing of the container. The rows a scroll uncovers are
  // drawn before the frame is painted: an update left to the scheduler may come frames
  // later (or, in the web view, not until the next input), showing empty space.
  useLayoutEffect(() => {
    const element = area.current;
    const container = element && scrollingAncestor(element);
    if (!element || !container) return;
    const onScroll = () => update(true);
    container.addEventListener('scroll', onScroll, { passive: true });
    const resized = typeof ResizeObserver === 'function' ? new ResizeObserver(() => update(false)) : null;
    resized?.observe(container);
    resized?.observe(element);
    return () => {
      container.removeEventListener('scroll', onScroll);
      resized?.disconnect();
    };
  }, [area, update]);

  const reveal = useCallback(
    (index: number, block: 'nearest' | 'center' = 'nearest') => {
      const element = area.current;
      const container = element && scrollingAncestor(element);
      const now = model();
      if (!container || !now) return;
      const top = now.rowsTop + Math.floor(index / now.columns) * now.pitch;
      const bottom = top + now.rowHeight;
      // What lies over the container's top (the toolbar over the shelf) is its scroll padding.
      const covered = parseFloat(getComputedStyle(container).scrollPaddingTop) || 0;
      const view = container.clientHeight;
      let scroll = container.scrollTop;
      if (block === 'center') scroll = top - (view + covered - now.rowHeight) / 2;
      else if (top - covered < scroll) scroll = top - covered;
      else if (bottom > scroll + view) scroll = bottom - view;
      scroll = Math.max(0, scroll);
      if (scroll !== container.scrollTop) container.scrollTop = scroll;
      update(true);
    },
    [area, model, update],
  );
  const rect = useCallback(
    (index: number): DOMRect | null => {
      const element = area.current;
      const container = element && scrollingAncestor(element);
      const now = model();
      if (!element || !container || !now) return null;
      const { columnGap } = latest.current.shape;
      const column = index % now.columns;
      const row = Math.floor(index / now.columns);
      const box = container.getBoundingClientRect();
      const left = element.getBoundingClientRect().left + now.contentLeft + column * (now.columnWidth + columnGap);
      const top = box.top + now.rowsTop + row * now.pitch - container.scrollTop;
      return new DOMRect(left, top, now.columnWidth, now.rowHeight);
    },
    [area, model],
  );

  const { columns, pitch } = span.current;
  const first = Math.min(span.current.first, count);
  const last = Math.min(span.current.last, count);
  const rows = Math.ceil(count / columns);
  const above = Math.floor(first / columns) * pitch;
  const below = Math.max(0, rows - Math.ceil(last / columns)) * pitch;
  return { first, last, above, below, model, reveal, rect };
}
