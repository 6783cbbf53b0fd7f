import { describe, expect, it } from 'vitest';
import { arrowTarget, columnsFromTops } from './arrowFocus';
import { emptySelection, selectionReducer, type SelectionAction, type SelectionState } from './selection';

const shown = [1, 2, 3, 4, 5, 6, 7, 8];
const run = (actions: SelectionAction[], from: SelectionState = emptySelection) =>
  actions.reduce(selectionReducer, from);
const open = (id: number, toggle = false, range = false): SelectionAction => ({
  type: 'open',
  id,
  toggle,
  range,
  shown,
});
const check = (id: number, range = false): SelectionAction => ({ type: 'check', id, range, shown });
const sorted = (s: SelectionState) => [...s.checked].sort((a, b) => a - b);

describe('selectionReducer', () => {
  it('a plain click with nothing selected opens the book and makes it the anchor', () => {
    const state = run([open(3)]);
    expect(state).toMatchObject({ open: 3, anchor: 3 });
    expect(state.checked.size).toBe(0);
  });

  it('Ctrl-click selects instead of opening, a second Ctrl-click deselects', () => {
    const once = run([open(3, true)]);
    expect(sorted(once)).toEqual([3]);
    expect(once.open).toBeNull();
    expect(sorted(run([open(3, true), open(3, true)]))).toEqual([]);
  });

  it('a plain click while selecting adds to the selection and opens nothing', () => {
    const state = run([check(2), open(5)]);
    expect(sorted(state)).toEqual([2, 5]);
    expect(state.open).toBeNull();
  });

  it('Shift-click selects the range from the anchor in either direction, keeping the anchor', () => {
    const forward = run([open(3), { type: 'close' }, open(7, false, true)]);
    expect(sorted(forward)).toEqual([3, 4, 5, 6, 7]);
    expect(forward.anchor).toBe(3);
    const again = selectionReducer(forward, open(5, false, true));
    expect(sorted(again)).toEqual([3, 4, 5, 6, 7]);
    expect(again.anchor).toBe(3);
    expect(sorted(run([check(6), check(2, true)]))).toEqual([2, 3, 4, 5, 6]);
  });

  it('a range click whose anchor is no longer shown toggles only the clicked book', () => {
    const state = run([check(3), { type: 'check', id: 6, range: true, shown: [5, 6, 7] }]);
    expect(sorted(state)).toEqual([3, 6]);
    expect(state.anchor).toBe(6);
  });

  it('checking closes the open book', () => {
    expect(run([open(1), check(4)]).open).toBeNull();
  });

  it('select all joins the shown books to a selection from another view', () => {
    const state = run([check(100), check(101), { type: 'selectAll', shown: [1, 2] }]);
    expect(sorted(state)).toEqual([1, 2, 100, 101]);
  });

  it('clear empties the selection but keeps the anchor', () => {
    const state = run([check(4), { type: 'clear' }]);
    expect(state.checked.size).toBe(0);
    expect(state.anchor).toBe(4);
  });
});

describe('arrow focus', () => {
  it.each([
    [[0, 0, 0, 300, 300, 300, 600], 3],
    [[0, 0, 0, 0], 4],
    [[0, 56, 112], 1],
    [[10, 10.3, 290.2], 2],
    [[], 0],
  ])('tops %j make %i columns', (tops, columns) => {
    expect(columnsFromTops(tops)).toBe(columns);
  });

  it.each([
    ['ArrowDown', 1, 9, 3, 4],
    ['ArrowDown', 1, 8, 4, 5],
    ['ArrowDown', 7, 9, 3, null],
    ['ArrowUp', 4, 9, 3, 1],
    ['ArrowUp', 2, 9, 3, null],
    ['ArrowLeft', 0, 9, 3, null],
    ['ArrowLeft', 3, 9, 3, 2],
    ['ArrowRight', 8, 9, 3, null],
    ['ArrowRight', 2, 9, 3, 3],
    ['ArrowDown', 0, 5, 1, 1],
    ['Enter', 0, 9, 3, null],
  ] as const)('%s from %i of %i in %i columns goes to %s', (key, index, count, columns, target) => {
    expect(arrowTarget(key, index, count, columns)).toBe(target);
  });
});
