import { describe, expect, it } from 'vitest';
import { frameKeyAction, type KeyContext, type KeyPress } from './keyboard';

const library: KeyContext = {
  dialogUp: false,
  readerOpen: false,
  settingsOpen: false,
  bookOpen: false,
  busy: false,
  focusInField: false,
  focusInMenu: false,
  focusInSearch: false,
  searchHasText: false,
  anyChecked: false,
};

function press(key: string, mods: Partial<KeyPress> = {}): KeyPress {
  return { key, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, defaultPrevented: false, ...mods };
}
const ctrl = (key: string) => press(key, { ctrlKey: true });

describe('frame shortcuts', () => {
  it.each([
    ['Ctrl+, opens the settings', ctrl(','), library, 'openSettings'],
    ['Cmd+F focuses the search', press('f', { metaKey: true }), library, 'focusSearch'],
    ['Ctrl+Shift+F is no shortcut', press('F', { ctrlKey: true, shiftKey: true }), library, null],
    ['Ctrl+Alt+O is no shortcut', press('o', { ctrlKey: true, altKey: true }), library, null],
    ['Ctrl+O adds books', ctrl('O'), library, 'addBooks'],
    ['Ctrl+E edits the open book', ctrl('e'), { ...library, bookOpen: true }, 'editBook'],
    ['Ctrl+E without an open book does nothing', ctrl('e'), library, null],
    ['Ctrl+E during a busy run does nothing', ctrl('e'), { ...library, bookOpen: true, busy: true }, null],
    ['Ctrl+A selects the shown books', ctrl('a'), library, 'selectAll'],
    [
      'Ctrl+A in the search field selects its text',
      ctrl('a'),
      { ...library, focusInField: true, focusInSearch: true },
      null,
    ],
    ['Ctrl+F and Ctrl+A leave an open book alone', ctrl('f'), { ...library, bookOpen: true }, null],
    [
      'Esc in a search with text clears it',
      press('Escape'),
      { ...library, focusInSearch: true, searchHasText: true, anyChecked: true },
      'clearSearch',
    ],
    [
      'Esc in an empty search clears the selection',
      press('Escape'),
      { ...library, focusInSearch: true, anyChecked: true },
      'clearSelection',
    ],
    ['Esc with nothing to clear does nothing', press('Escape'), library, null],
    ['Esc on the settings page goes back', press('Escape'), { ...library, settingsOpen: true }, 'closeSettings'],
    [
      'Esc in a menu of the settings page stays',
      press('Escape'),
      { ...library, settingsOpen: true, focusInMenu: true },
      null,
    ],
    ['Ctrl+O still adds books on the settings page', ctrl('o'), { ...library, settingsOpen: true }, 'addBooks'],
    ['Ctrl+F on the settings page does nothing', ctrl('f'), { ...library, settingsOpen: true }, null],
    ['nothing while a dialog is up', ctrl(','), { ...library, dialogUp: true }, null],
    ['nothing while the reader is open', press('Escape'), { ...library, readerOpen: true, anyChecked: true }, null],
    ['nothing another handler took', press(',', { ctrlKey: true, defaultPrevented: true }), library, null],
  ] as const)('%s', (_name, key, at, action) => {
    expect(frameKeyAction(key, at)).toBe(action);
  });
});
