// The selection of books that clicks on cards, Ctrl+A and Escape build up, and the
// book that a plain click opens. A pure reducer: the frame keeps its state.

export interface SelectionState {
  /** Ids of the selected books; may hold books that the view does not show. */
  checked: ReadonlySet<number>;
  /** The book last toggled or opened; never cleared, only replaced. */
  anchor: number | null;
  /** The book open in the open book panel, if any. */
  open: number | null;
}

export type SelectionAction =
  /** A click on a card's main button (or a spine): opens it, or selects while selecting. */
  | { type: 'open'; id: number; toggle: boolean; range: boolean; shown: readonly number[] }
  /** A click on a card's select circle. */
  | { type: 'check'; id: number; range: boolean; shown: readonly number[] }
  /** Ctrl+A: every shown book joins the selection. */
  | { type: 'selectAll'; shown: readonly number[] }
  /** Escape, picking a view, opening the settings or the editor, removing books. */
  | { type: 'clear' }
  | { type: 'close' };

export const emptySelection: SelectionState = { checked: new Set(), anchor: null, open: null };

function check(state: SelectionState, id: number, range: boolean, shown: readonly number[]): SelectionState {
  const checked = new Set(state.checked);
  const from = state.anchor === null ? -1 : shown.indexOf(state.anchor);
  const to = shown.indexOf(id);
  if (range && from >= 0 && to >= 0) {
    const [low, high] = from <= to ? [from, to] : [to, from];
    for (let i = low; i <= high; i += 1) checked.add(shown[i] as number);
    return { checked, anchor: state.anchor, open: null };
  }
  if (checked.has(id)) checked.delete(id);
  else checked.add(id);
  return { checked, anchor: id, open: null };
}

export function selectionReducer(state: SelectionState, action: SelectionAction): SelectionState {
  switch (action.type) {
    case 'open':
      if (action.toggle || action.range || state.checked.size > 0) {
        return check(state, action.id, action.range, action.shown);
      }
      return { checked: state.checked, anchor: action.id, open: action.id };
    case 'check':
      return check(state, action.id, action.range, action.shown);
    case 'selectAll': {
      const checked = new Set(state.checked);
      for (const id of action.shown) checked.add(id);
      return { checked, anchor: state.anchor, open: null };
    }
    case 'clear':
      return state.checked.size === 0 ? state : { ...state, checked: new Set() };
    case 'close':
      return state.open === null ? state : { ...state, open: null };
  }
}
