import { describe, expect, it } from 'vitest';
import { initialFrameState, type FrameState } from './frameState';
import { messageHandlers } from './testMessages';
import { messagesAbove, runMessageAction, type MessageAction, type MessagesAbove } from './messagesAbove';

const quiet = initialFrameState(false);

function state(change: Partial<FrameState>): FrameState {
  return { ...quiet, ...change };
}

describe('what the library draws above a reader', () => {
  it.each<[string, FrameState, boolean, boolean, Partial<MessagesAbove>]>([
    ['nothing to say', quiet, false, false, { errorText: null, statusText: null, drop: null }],
    [
      'an error and a status with Undo',
      state({ errorText: 'disk full', statusText: 'Removed 1 book.', undoUuids: ['u1'] }),
      false,
      false,
      { errorText: 'disk full', statusText: 'Removed 1 book.', undo: true, eject: false },
    ],
    ['a drag over the window', state({ dropHover: true }), false, false, { drop: 'ready' }],
    ['a drag while a busy run is under way', state({ dropHover: true }), false, true, { drop: 'busy' }],
    ['a drag while a dialog is up', state({ dropHover: true }), true, false, { drop: null }],
    [
      'an Eject offer during a busy run',
      state({
        busy: true,
        statusText: 'Copying',
        ejectOffer: { path: '/media/k', name: 'Kobo', reader: 'kobo' },
      }),
      false,
      true,
      { busy: true, eject: true },
    ],
  ])('%s', (_name, given, covered, busyOrLoading, expected) => {
    expect(messagesAbove(given, covered, busyOrLoading)).toMatchObject(expected);
  });
});

describe('a button pressed in a message area drawn elsewhere', () => {
  const shown = (change: Partial<MessagesAbove>): MessagesAbove => ({
    ...messagesAbove(quiet, false, false),
    ...change,
  });

  it.each<[string, MessageAction, MessagesAbove, boolean]>([
    ['dismisses the error shown', 'dismissError', shown({ errorText: 'x' }), true],
    ['does nothing for an error no longer shown', 'dismissError', shown({}), false],
    ['dismisses the stored-layout toast', 'dismissPreference', shown({ preferenceError: 'x' }), true],
    ['dismisses a status', 'dismissStatus', shown({ statusText: 'Added 1 of 1 files.' }), true],
    ['dismisses a toast of warnings alone', 'dismissStatus', shown({ warnings: ['w'] }), true],
    ['keeps a status during a busy run', 'dismissStatus', shown({ statusText: 'x', busy: true }), false],
    ['undoes a removal offered', 'undo', shown({ statusText: 'Removed', undo: true }), true],
    ['does not undo once the offer is gone', 'undo', shown({ statusText: 'Removed' }), false],
    ['does not undo during a busy run', 'undo', shown({ statusText: 'Removed', undo: true, busy: true }), false],
    ['ejects the drive offered', 'eject', shown({ statusText: 'Sent', eject: true }), true],
    ['does not eject without an offer', 'eject', shown({ statusText: 'Sent' }), false],
  ])('%s', (_name, action, now, runs) => {
    const handlers = messageHandlers();
    expect(runMessageAction(action, now, handlers)).toBe(runs);
    for (const [name, handler] of Object.entries(handlers)) {
      expect(handler).toHaveBeenCalledTimes(runs && name === action ? 1 : 0);
    }
  });
});
