// What the library draws above its shelves and the reader: the message area and the drop
// target, derived once from the frame's state (messagesAbove) and drawn from that by the
// library's page and, while a book is read in a view of its own that lies over the
// library's page and hides both, by the reader's page over the book in the same look; the
// reader's page reports back which of their buttons was pressed. Plain data and pure
// functions; page thread only.

import { translate } from '../i18n';

/** The parts of the frame's state the message area and the drop target are drawn from. */
export interface MessageAreaState {
  preferenceError: string | null;
  errorText: string | null;
  statusText: string | null;
  warnings: string[];
  busy: boolean;
  undoUuids: readonly string[] | null;
  ejectOffer: unknown;
  dropHover: boolean;
}

/** The message area and the drop target as the library draws them now. */
export interface MessagesAbove {
  /** Already in the interface language. */
  preferenceError: string | null;
  /** The program's text, untranslated: the error toast translates it. */
  errorText: string | null;
  statusText: string | null;
  /** Untranslated, as the message area keeps them. */
  warnings: string[];
  /** A busy run is under way: the status toast turns its spinner and offers no buttons. */
  busy: boolean;
  undo: boolean;
  eject: boolean;
  /** The drop target while files are dragged over the window: ready, or waiting for a busy run. */
  drop: 'ready' | 'busy' | null;
}

/** The buttons of the message area. */
export type MessageAction = 'dismissPreference' | 'dismissError' | 'dismissStatus' | 'undo' | 'eject';

export const messageActions: readonly MessageAction[] = [
  'dismissPreference',
  'dismissError',
  'dismissStatus',
  'undo',
  'eject',
];

export function isMessageAction(value: unknown): value is MessageAction {
  return typeof value === 'string' && (messageActions as readonly string[]).includes(value);
}

/**
 * The message area and drop target of the frame's state, as Frame draws them: the drop
 * target only while no dialog covers the library (`covered`), saying to wait while
 * `busyOrLoading` (a busy run, or the library still loading).
 */
export function messagesAbove(state: MessageAreaState, covered: boolean, busyOrLoading: boolean): MessagesAbove {
  return {
    preferenceError: state.preferenceError,
    errorText: state.errorText,
    statusText: state.statusText,
    warnings: state.warnings,
    busy: state.busy,
    undo: state.undoUuids !== null,
    eject: state.ejectOffer !== null,
    drop: state.dropHover && !covered ? (busyOrLoading ? 'busy' : 'ready') : null,
  };
}

/** The drop target's sentence. */
export function dropTargetText(drop: 'ready' | 'busy'): string {
  return translate(drop === 'busy' ? 'Wait for the current import to finish' : 'Drop to add to your library');
}

/** What each button of the message area does in the library. */
export interface MessageHandlers {
  dismissPreference: () => void;
  dismissError: () => void;
  dismissStatus: () => void;
  undo: () => void;
  eject: () => void;
}

/**
 * The buttons the message area offers now. Both message areas draw theirs from this, and
 * a press is run only when its button is offered (see runMessageAction).
 */
export function offeredActions(shown: MessagesAbove): Record<MessageAction, boolean> {
  const status = shown.statusText !== null || shown.warnings.length > 0;
  return {
    dismissPreference: shown.preferenceError !== null,
    dismissError: shown.errorText !== null,
    dismissStatus: status && !shown.busy,
    undo: status && shown.undo && !shown.busy,
    eject: status && shown.eject && !shown.busy,
  };
}

/**
 * Runs a button pressed in a message area drawn elsewhere, only when the library's own
 * message area shows that button now: a press that arrives after the toast changed
 * (or one the reader's page makes up) does nothing.
 */
export function runMessageAction(action: MessageAction, shown: MessagesAbove, handlers: MessageHandlers): boolean {
  if (!offeredActions(shown)[action]) return false;
  handlers[action]();
  return true;
}
