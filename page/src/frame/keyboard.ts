// Which shortcut a key press on the window means, given where the window stands.
// ⌘ is Command or Control, without Alt and without Shift. Pure; the frame acts on it.

export type KeyAction =
  | 'openSettings'
  | 'closeSettings'
  | 'focusSearch'
  | 'addBooks'
  | 'editBook'
  | 'selectAll'
  | 'clearSearch'
  | 'clearSelection';

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  defaultPrevented: boolean;
}

export interface KeyContext {
  dialogUp: boolean;
  readerOpen: boolean;
  settingsOpen: boolean;
  bookOpen: boolean;
  busy: boolean;
  focusInField: boolean;
  focusInMenu: boolean;
  focusInSearch: boolean;
  searchHasText: boolean;
  anyChecked: boolean;
}

export function frameKeyAction(press: KeyPress, at: KeyContext): KeyAction | null {
  if (at.dialogUp || at.readerOpen || press.defaultPrevented) return null;
  const command = (press.metaKey || press.ctrlKey) && !press.altKey && !press.shiftKey;
  const key = press.key.length === 1 ? press.key.toLowerCase() : press.key;
  if (command && key === ',') return 'openSettings';
  if (at.settingsOpen && !(command && key === 'o')) {
    return press.key === 'Escape' && !at.focusInField && !at.focusInMenu ? 'closeSettings' : null;
  }
  if (at.bookOpen && command && (key === 'f' || key === 'a')) return null;
  if (command && key === 'f') return 'focusSearch';
  if (command && key === 'o') return 'addBooks';
  if (command && key === 'e') return at.bookOpen && !at.busy ? 'editBook' : null;
  if (command && key === 'a') return at.focusInField ? null : 'selectAll';
  if (press.key === 'Escape') {
    if (at.focusInSearch && at.searchHasText) return 'clearSearch';
    if (at.anyChecked) return 'clearSelection';
  }
  return null;
}
