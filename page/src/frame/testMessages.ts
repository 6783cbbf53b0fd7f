// The message area with nothing to say, and the library's handlers for its buttons as
// mocks: the starting point of the message area's tests on both pages. Used by tests only.

import { vi } from 'vitest';
import type { MessagesAbove } from './messagesAbove';

export const quietMessages: MessagesAbove = {
  preferenceError: null,
  errorText: null,
  statusText: null,
  warnings: [],
  busy: false,
  undo: false,
  eject: false,
  drop: null,
};

export function messageHandlers() {
  return {
    dismissPreference: vi.fn(),
    dismissError: vi.fn(),
    dismissStatus: vi.fn(),
    undo: vi.fn(),
    eject: vi.fn(),
  };
}
