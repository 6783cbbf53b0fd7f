import { describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../bridge/fakeHost';
import type { BookRecord } from '../commands/records';
import { setLanguage, translateMessage } from '../i18n';
import {
  deliverReport,
  failureText,
  isReaderPage,
  laterMessages,
  openHostReader,
  readMessages,
  readOpening,
  readReport,
} from './readerHost';

const record = { id: 4, metadata: { title: 'Dune' }, status: 'none', position: null } as unknown as BookRecord;

function listener() {
  return { onPosition: vi.fn(), onFinished: vi.fn(), onError: vi.fn(), onClose: vi.fn() };
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the reader page is told apart by its address', () => {
  it.each([
    ['?reader', true],
    ['?reader=1', true],
    ['?x=1&reader', true],
    ['', false],
    ['?readers', false],
    ['?x=reader', false],
  ])('%s → %s', (search, expected) => {
    expect(isReaderPage(search)).toBe(expected);
  });
});

describe('reports from the reader are checked before the library acts on them', () => {
  it.each<[string, unknown, unknown]>([
    [
      'a position',
      { kind: 'position', position: { chapter: 'c1.xhtml', offset: 12, progress: 0.5, extra: 1 } },
      { kind: 'position', position: { chapter: 'c1.xhtml', offset: 12, progress: 0.5 } },
    ],
    ['a position without a chapter', { kind: 'position', position: { offset: 1, progress: 0 } }, null],
    [
      'a position whose offset is text',
      { kind: 'position', position: { chapter: 'a', offset: '1', progress: 0 } },
      null,
    ],
    ['a position that is no object', { kind: 'position', position: 'c1' }, null],
    ['the end', { kind: 'finished' }, { kind: 'finished' }],
    ['an error', { kind: 'error', text: 'No such chapter' }, { kind: 'error', text: 'No such chapter' }],
    ['an error without text', { kind: 'error', text: 3 }, null],
    ['a close', { kind: 'closed' }, { kind: 'closed' }],
    ['a failed end', { kind: 'closed', failure: 'memory' }, { kind: 'closed', failure: 'memory' }],
    ['a message button', { kind: 'message', action: 'undo', seq: 3 }, { kind: 'message', action: 'undo', seq: 3 }],
    ['a message button not offered anywhere', { kind: 'message', action: 'removeBooks', seq: 3 }, null],
    ['a message button without its state', { kind: 'message', action: 'undo' }, null],
    ['a message button on a made-up state', { kind: 'message', action: 'undo', seq: -1 }, null],
    ['a message button on a fractional state', { kind: 'message', action: 'undo', seq: 1.5 }, null],
    ['an unknown kind', { kind: 'delete_books' }, null],
    ['no object', 'closed', null],
    ['null', null, null],
  ])('%s', (_name, payload, expected) => {
    expect(readReport(payload)).toEqual(expected);
  });
});

describe('the end of a reader the host ended', () => {
  it.each([
    ['memory', 'This book could not be shown.\nIt needed more memory than a book may use.'],
    ['crashed', 'This book could not be shown.\nThe reader stopped unexpectedly.'],
    ['unresponsive', 'This book could not be shown.\nIt stopped responding.'],
    ['book', 'This book could not be shown.\nThe reader was not given the book.'],
    ['unknown', 'This book could not be shown.'],
  ])('%s', (failure, sentence) => {
    const to = listener();
    deliverReport({ kind: 'closed', failure }, to);
    expect(to.onError).toHaveBeenCalledWith(sentence);
    expect(to.onClose).toHaveBeenCalledTimes(1);
    expect(to.onError.mock.invocationCallOrder[0]).toBeLessThan(to.onClose.mock.invocationCallOrder[0] ?? 0);
  });

  it('is said in the page language by the message area', () => {
    setLanguage('de');
    try {
      expect(translateMessage(failureText('memory'))).toBe(
        'Dieses Buch konnte nicht angezeigt werden.\nEs brauchte mehr Speicher, als ein Buch belegen darf.',
      );
    } finally {
      setLanguage('en');
    }
  });

  it('a plain close only closes', () => {
    const to = listener();
    deliverReport({ kind: 'closed' }, to);
    expect(to.onError).not.toHaveBeenCalled();
    expect(to.onClose).toHaveBeenCalledTimes(1);
  });
});

describe('opening the reader through the host', () => {
  const opened = (number = 7) => new FakeHost().answer('host:reader.open', { reader: number });

  it('hands the host the book, the scene and the texts of its own bar, then passes reports on', async () => {
    const host = opened();
    const to = listener();
    const stop = openHostReader(host, record, to, { volume: null, cloth: 'blue' });
    await flush();
    const [call] = host.callsOf('host:reader.open');
    expect(call).toEqual({
      book: record,
      scene: { volume: null, cloth: 'blue' },
      texts: { notResponding: 'This book is not responding', close: 'Close' },
    });
    host.emit('reader', { reader: 7, kind: 'position', position: { chapter: 'c.xhtml', offset: 3, progress: 0.1 } });
    host.emit('reader', { reader: 7, kind: 'finished' });
    host.emit('reader', { reader: 7, kind: 'nonsense' });
    host.emit('reader', { reader: 7, kind: 'closed' });
    expect(to.onPosition).toHaveBeenCalledWith({ chapter: 'c.xhtml', offset: 3, progress: 0.1 });
    expect(to.onFinished).toHaveBeenCalledTimes(1);
    expect(to.onClose).toHaveBeenCalledTimes(1);
    stop();
    expect(host.callsOf('host:reader.close')).toEqual([]);
    expect(host.listeners('reader')).toBe(0);
    host.emit('reader', { reader: 7, kind: 'closed' });
    expect(to.onClose).toHaveBeenCalledTimes(1);
  });

  it('passes on only the reports of the reader it opened', async () => {
    const host = opened(8);
    const to = listener();
    openHostReader(host, record, to, { volume: null, cloth: null });
    await flush();
    host.emit('reader', { reader: 7, kind: 'closed' });
    host.emit('reader', { reader: 7, kind: 'position', position: { chapter: 'a', offset: 1, progress: 0 } });
    host.emit('reader', { kind: 'closed' });
    expect(to.onClose).not.toHaveBeenCalled();
    expect(to.onPosition).not.toHaveBeenCalled();
    host.emit('reader', { reader: 8, kind: 'closed', failure: 'book' });
    expect(to.onError).toHaveBeenCalledWith('This book could not be shown.\nThe reader was not given the book.');
    expect(to.onClose).toHaveBeenCalledTimes(1);
  });

  it('holds reports that arrive before the host answered until it names its reader', async () => {
    const host = new FakeHost().answer('host:reader.open', () => {
      host.emit('reader', { reader: 4, kind: 'closed' });
      host.emit('reader', { reader: 5, kind: 'finished' });
      return { reader: 5 };
    });
    const to = listener();
    openHostReader(host, record, to, { volume: null, cloth: null });
    await flush();
    expect(to.onClose).not.toHaveBeenCalled();
    expect(to.onFinished).toHaveBeenCalledTimes(1);
  });

  it('closes a reader still open when the library stops showing it, naming it', async () => {
    const host = opened(3);
    const stop = openHostReader(host, record, listener(), { volume: null, cloth: null });
    await flush();
    stop();
    expect(host.names()).toEqual(['host:reader.open', 'host:reader.close']);
    expect(host.callsOf('host:reader.close')).toEqual([{ reader: 3 }]);
  });

  it('closes the reader the host was opening when the library stopped before its answer', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const host = opened(9);
    host.invoke = (cmd, args) => {
      host.calls.push({ cmd, args });
      return cmd === 'host:reader.open' ? new Promise((resolve) => (answer = resolve)) : Promise.resolve(null);
    };
    const to = listener();
    const stop = openHostReader(host, record, to, { volume: null, cloth: null });
    await flush();
    stop();
    expect(host.names()).toEqual(['host:reader.open']);
    answer({ reader: 9 });
    await flush();
    expect(host.callsOf('host:reader.close')).toEqual([{ reader: 9 }]);
    expect(to.onClose).not.toHaveBeenCalled();
  });

  it('never opens when the library stops before it listens', async () => {
    const host = opened();
    const stop = openHostReader(host, record, listener(), { volume: null, cloth: null });
    stop();
    await flush();
    expect(host.names()).toEqual([]);
    expect(host.listeners('reader')).toBe(0);
  });

  it('closes with the host refusal when the reader cannot be opened', async () => {
    const host = new FakeHost().fail('host:reader.open', 'the reader was given no book');
    const to = listener();
    openHostReader(host, record, to, { volume: null, cloth: null });
    await flush();
    expect(to.onError).toHaveBeenCalledWith('the reader was given no book');
    expect(to.onClose).toHaveBeenCalledTimes(1);
  });
});

describe('the reader page reads its opening as the host hands it', () => {
  it('takes the book and a whole scene', () => {
    const volume = { left: 1, top: 2, width: 30, height: 40 };
    expect(readOpening({ book: record, scene: { volume, cloth: 'rust' } })).toEqual({
      book: record,
      scene: { volume, cloth: 'rust' },
    });
  });

  it.each<[string, unknown]>([
    ['no answer', null],
    ['no book', { scene: {} }],
    ['a book without id', { book: { metadata: {} } }],
  ])('refuses %s', (_name, answer) => {
    expect(readOpening(answer)).toBeNull();
  });

  it('drops a scene it cannot use', () => {
    expect(readOpening({ book: record, scene: { volume: { left: 'x' }, cloth: 5 } })?.scene).toEqual({
      volume: null,
      cloth: null,
    });
  });
});

describe("the library's message area as the reader page is handed it", () => {
  const whole = {
    seq: 2,
    preferenceError: null,
    errorText: 'Kesta does not open links like ftp://x',
    statusText: null,
    warnings: ['w'],
    busy: false,
    undo: false,
    eject: false,
    drop: 'busy',
  };

  it('takes a whole state', () => {
    expect(readMessages({ ...whole, extra: 1 })).toEqual(whole);
  });

  it.each<[string, unknown]>([
    ["the host's nothing yet", null],
    ['a state without number', { ...whole, seq: undefined }],
    ['an error that is no text', { ...whole, errorText: 5 }],
    ['warnings that are no texts', { ...whole, warnings: [1] }],
    ['a drop target of another kind', { ...whole, drop: 'maybe' }],
    ['a busy flag that is text', { ...whole, busy: 'no' }],
  ])('refuses %s', (_name, payload) => {
    expect(readMessages(payload)).toBeNull();
  });

  it('keeps the later of two states that crossed', () => {
    const older = readMessages({ ...whole, seq: 1 });
    const newer = readMessages(whole);
    if (!older || !newer) throw new Error('states not read');
    expect(laterMessages(newer, older)).toBe(newer);
    expect(laterMessages(older, newer)).toBe(newer);
    expect(laterMessages(null, older)).toBe(older);
  });
});

describe('a message button pressed in the reader', () => {
  it('reaches the library with the state it was pressed on', () => {
    const to = { ...listener(), onMessage: vi.fn() };
    deliverReport({ kind: 'message', action: 'dismissError', seq: 4 }, to);
    expect(to.onMessage).toHaveBeenCalledWith('dismissError', 4);
    expect(to.onClose).not.toHaveBeenCalled();
  });
});
