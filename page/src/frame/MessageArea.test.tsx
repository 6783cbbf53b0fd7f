// @vitest-environment jsdom
import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { MessageArea } from './MessageArea';
import { messageActions, runMessageAction, type MessageAction, type MessagesAbove } from './messagesAbove';

afterEach(cleanup);

const quiet: MessagesAbove = {
  preferenceError: null,
  errorText: null,
  statusText: null,
  warnings: [],
  busy: false,
  undo: false,
  eject: false,
  drop: null,
};

/** Every button the message area draws, pressed: the actions it reports. */
function pressedAll(shown: MessagesAbove): MessageAction[] {
  const pressed: MessageAction[] = [];
  const { container } = render(<MessageArea shown={shown} onAction={(action) => pressed.push(action)} />);
  for (const button of Array.from(container.querySelectorAll('button'))) fireEvent.click(button);
  cleanup();
  return pressed.sort();
}

/** The actions the library runs when a message area drawn elsewhere reports them. */
function accepted(shown: MessagesAbove): MessageAction[] {
  const handlers = {
    dismissPreference: vi.fn(),
    dismissError: vi.fn(),
    dismissStatus: vi.fn(),
    undo: vi.fn(),
    eject: vi.fn(),
  };
  return messageActions.filter((action) => runMessageAction(action, shown, handlers)).sort();
}

describe('the message area', () => {
  // Both pages draw the message area from one derivation, and a press reported from the
  // reader's page runs only where the library's own area offers that button.
  it.each<[string, Partial<MessagesAbove>]>([
    ['nothing to say', {}],
    ['a stored layout that could not be read', { preferenceError: 'Layout lost' }],
    ['an error', { errorText: 'disk full' }],
    ['a status with Undo and Eject', { statusText: 'Removed 2 books', undo: true, eject: true }],
    ['warnings alone', { warnings: ['one', 'two'] }],
    ['a busy run', { statusText: 'Importing', busy: true, undo: true, eject: true }],
    ['everything at once', { preferenceError: 'p', errorText: 'e', statusText: 's', undo: true, eject: true }],
  ])('offers the buttons the library runs: %s', (_name, state) => {
    const shown = { ...quiet, ...state };
    expect(pressedAll(shown)).toEqual(accepted(shown));
  });
});
