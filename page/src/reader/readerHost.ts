// The reader in a view of its own: the library page asks the host to open it over the
// window, and hears from it through the host (its place, the end, errors, closing); the
// reader's page learns its book from the host. The book's content is parsed in the
// reader's own web process, which the host watches and ends when it fails; the library
// page then says why. Page thread only.

import type { BookRecord, ReadingPosition } from '../commands/records';
import type { HostTransport } from '../bridge/host';
import { isMessageAction, type MessageAction, type MessagesAbove } from '../frame/messagesAbove';
import { translate } from '../i18n';

export const readerHost = {
  open: 'host:reader.open',
  close: 'host:reader.close',
  book: 'host:reader.book',
  report: 'host:reader.report',
  scene: 'host:reader.scene',
  event: 'reader',
  /** The library page hands the host its message area's state while a book is read. */
  showMessages: 'host:reader.show_messages',
  /** The reader's page asks for the last state the library handed. */
  messages: 'host:reader.messages',
  /** The reader's page tells of a button of its message area pressed. */
  messageAction: 'host:reader.message_action',
  /** The reader's page is told each new state by this event. */
  messagesEvent: 'reader-messages',
  sceneEvent: 'scene',
} as const;

/** True for the address of the reader's own page (index.html?reader). */
export function isReaderPage(search: string): boolean {
  return new URLSearchParams(search).has('reader');
}

/** What the reader's page tells the library page through the host. */
export type ReaderReport =
  | { kind: 'position'; position: ReadingPosition }
  | { kind: 'finished' }
  | { kind: 'error'; text: string }
  | { kind: 'message'; action: MessageAction; seq: number }
  | { kind: 'closed'; failure?: string };

/**
 * What the reader's page tells the host: its reports for the library page, that it has
 * begun to close (the host then closes its view itself when the page does not finish
 * within a second), and how it can be left (whether Esc closes it now, where its Close
 * button is): the host starts that wait on such a key or click itself, so that a page
 * too busy drawing to see them is left all the same.
 */
export type ReaderPageReport =
  | ReaderReport
  | { kind: 'closing' }
  | {
      kind: 'exits';
      escape: boolean;
      close: { left: number; top: number; width: number; height: number } | null;
    };

/** The failure the reader's page reports when it cannot learn its book. */
export const bookNotGiven = 'book';

/** Where the library's card of the book stands, for the reader's opening animation. */
export interface VolumeRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** What the reader's page is handed besides the book: the library's look behind it. */
export interface ReaderScene {
  volume: VolumeRect | null;
  cloth: string | null;
}

/** The card's place as the library page handed it (at opening, or in a scene event), or null. */
export function readVolume(given: unknown): VolumeRect | null {
  const v = given as Record<string, unknown> | null | undefined;
  return typeof v === 'object' &&
    v !== null &&
    [v.left, v.top, v.width, v.height].every((n) => typeof n === 'number' && Number.isFinite(n))
    ? { left: v.left as number, top: v.top as number, width: v.width as number, height: v.height as number }
    : null;
}

/** The reader page's opening: the book and the scene, as the library page handed them. */
export function readOpening(answer: unknown): { book: BookRecord; scene: ReaderScene } | null {
  if (typeof answer !== 'object' || answer === null) return null;
  const { book, scene } = answer as { book?: unknown; scene?: unknown };
  if (typeof book !== 'object' || book === null || typeof (book as { id?: unknown }).id !== 'number') return null;
  const given = (typeof scene === 'object' && scene !== null ? scene : {}) as Record<string, unknown>;
  const cloth = typeof given.cloth === 'string' ? given.cloth : null;
  return { book: book as BookRecord, scene: { volume: readVolume(given.volume), cloth } };
}

const notShown = 'This book could not be shown.';

const failureReasons: Readonly<Record<string, string>> = {
  memory: 'It needed more memory than a book may use.',
  crashed: 'The reader stopped unexpectedly.',
  unresponsive: 'It stopped responding.',
  [bookNotGiven]: 'The reader was not given the book.',
};

/**
 * The library's message for a reader the host ended, with the reason where it is known:
 * English lines, which the message area translates line by line as it does the program's.
 */
export function failureText(failure: string): string {
  const reason = failureReasons[failure];
  return reason ? `${notShown}\n${reason}` : notShown;
}

function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

/** The number of the reader an event or the host's answer to an opening names, or null. */
export function readerNumber(payload: unknown): number | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const number = (payload as { reader?: unknown }).reader;
  return typeof number === 'number' && Number.isInteger(number) && number >= 0 ? number : null;
}

/** A report as it came from the host, checked: the reader's process may be anything by now. */
export function readReport(payload: unknown): ReaderReport | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const report = payload as Record<string, unknown>;
  switch (report.kind) {
    case 'position': {
      const position = report.position as Record<string, unknown> | null | undefined;
      if (typeof position !== 'object' || position === null) return null;
      if (
        typeof position.chapter !== 'string' ||
        !isFiniteNumber(position.offset) ||
        !isFiniteNumber(position.progress)
      )
        return null;
      return {
        kind: 'position',
        position: { chapter: position.chapter, offset: position.offset, progress: position.progress },
      };
    }
    case 'finished':
      return { kind: 'finished' };
    case 'error':
      return typeof report.text === 'string' ? { kind: 'error', text: report.text } : null;
    case 'message':
      return isMessageAction(report.action) && isCount(report.seq)
        ? { kind: 'message', action: report.action, seq: report.seq }
        : null;
    case 'closed':
      return typeof report.failure === 'string' ? { kind: 'closed', failure: report.failure } : { kind: 'closed' };
    default:
      return null;
  }
}

export interface ReaderListener {
  onPosition: (position: ReadingPosition) => void;
  onFinished: () => void;
  onError: (text: string) => void;
  onClose: () => void;
  /** A button of the reader's copy of the message area, pressed on the state numbered `seq`. */
  onMessage?: (action: MessageAction, seq: number) => void;
}

/** Hands one report to the library's callbacks; a failed end is said before the reader closes. */
export function deliverReport(report: ReaderReport, listener: ReaderListener): void {
  switch (report.kind) {
    case 'position':
      return listener.onPosition(report.position);
    case 'finished':
      return listener.onFinished();
    case 'error':
      return listener.onError(report.text);
    case 'message':
      return listener.onMessage?.(report.action, report.seq);
    case 'closed':
      if (report.failure !== undefined) listener.onError(failureText(report.failure));
      return listener.onClose();
  }
}

/**
 * Opens the reader over the window for this book and passes its reports on until it
 * closes; the answer stops listening, and closes the reader if it is still open (the
 * library no longer shows the book, say). The host's own bar is handed its texts in the
 * page's language. The host numbers its readers: only events of the reader this opening
 * made are passed on (those arriving before the host's answer wait for it), so the end of
 * an earlier reader never closes this one; and a close names this reader, so it never
 * closes a later one.
 */
export function openHostReader(
  transport: HostTransport,
  book: BookRecord,
  listener: ReaderListener,
  scene: ReaderScene,
): () => void {
  let stopped = false;
  let closed = false;
  let number: number | null = null;
  let waiting: unknown[] = [];
  let unlisten: (() => void) | null = null;
  const fail = (error: unknown) => {
    closed = true;
    if (stopped) return;
    listener.onError(typeof error === 'string' ? error : notShown);
    listener.onClose();
  };
  const closeHost = () => {
    if (!closed && number !== null) transport.invoke(readerHost.close, { reader: number }).catch(() => undefined);
  };
  const hear = (payload: unknown) => {
    if (readerNumber(payload) !== number) return;
    const report = readReport(payload);
    if (report?.kind === 'closed') closed = true;
    if (!stopped && report) deliverReport(report, listener);
  };
  transport
    .listen(readerHost.event, (payload) => {
      if (number === null) waiting.push(payload);
      else hear(payload);
    })
    .then((remove) => {
      if (stopped) {
        remove();
        return;
      }
      unlisten = remove;
      return transport
        .invoke(readerHost.open, {
          book,
          scene,
          texts: { notResponding: translate('This book is not responding'), close: translate('Close') },
        })
        .then((answer) => {
          number = readerNumber(answer);
          if (number === null) throw notShown;
          const early = waiting;
          waiting = [];
          early.forEach(hear);
          // Stopped while the host was opening it: the reader it made is closed now.
          if (stopped) closeHost();
        });
    })
    .catch(fail);
  return () => {
    stopped = true;
    unlisten?.();
    closeHost();
  };
}

/** The reader page's way to the library page: each report goes through the host. */
export function reportToLibrary(transport: HostTransport, report: ReaderPageReport): Promise<unknown> {
  return transport.invoke(readerHost.report, { ...report });
}

/** The library's message area and drop target as the reader's page is handed them, numbered. */
export type NumberedMessages = MessagesAbove & { seq: number };

const dropStates = new Set<unknown>(['ready', 'busy', null]);

/**
 * A state of the message area as it came from the host, checked; null for anything else
 * (the host's "nothing yet" included).
 */
export function readMessages(payload: unknown): NumberedMessages | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const given = payload as Record<string, unknown>;
  const text = (value: unknown): value is string | null => value === null || typeof value === 'string';
  if (
    !isCount(given.seq) ||
    !text(given.preferenceError) ||
    !text(given.errorText) ||
    !text(given.statusText) ||
    !Array.isArray(given.warnings) ||
    !given.warnings.every((warning) => typeof warning === 'string') ||
    typeof given.busy !== 'boolean' ||
    typeof given.undo !== 'boolean' ||
    typeof given.eject !== 'boolean' ||
    !dropStates.has(given.drop)
  )
    return null;
  return {
    seq: given.seq,
    preferenceError: given.preferenceError,
    errorText: given.errorText,
    statusText: given.statusText,
    warnings: given.warnings as string[],
    busy: given.busy,
    undo: given.undo,
    eject: given.eject,
    drop: given.drop as MessagesAbove['drop'],
  };
}

/** The later of two states: one that arrives after a later one changes nothing. */
export function laterMessages(now: NumberedMessages | null, next: NumberedMessages): NumberedMessages {
  return now !== null && now.seq > next.seq ? now : next;
}

/** The library page's hand-over of its message area to the host, for the reader's page. */
export function showMessages(transport: HostTransport, messages: MessagesAbove, seq: number): Promise<unknown> {
  return transport.invoke(readerHost.showMessages, { messages: { ...messages, seq } });
}
