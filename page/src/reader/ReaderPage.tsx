// The two sides of the reader in a view of its own. In the library page, HostReaderView
// takes the reader's place in the frame: it asks the host to open the reader over the
// window, passes the reader's reports to the frame's callbacks, and hands the host the
// library's message area and drop target, which the reader's view hides. The reader's
// page (index.html?reader) is ReaderPage: the reader (ReaderView) alone, over a
// transparent page, its callbacks reported to the library page through the host, with
// the library's message area and drop target drawn over it. The host may load this page
// ahead, before any book is opened: its request for its book is answered when Read is
// asked, and until then it draws nothing.

import { useEffect, useRef, useState } from 'react';
import type { HostTransport } from '../bridge/host';
import { commands } from '../commands';
import { markMoment } from '../frame/timing';
import type { BookRecord } from '../commands/records';
import type { ReaderViewProps } from '../frame/views';
import {
  bookNotGiven,
  openHostReader,
  readOpening,
  readVolume,
  readerHost,
  reportToLibrary,
  showMessages,
  type ReaderPageReport,
  type ReaderReport,
  type ReaderScene,
  type VolumeRect,
} from './readerHost';
import { openReading, type ReaderOpening } from './openReaderBook';
import { ReaderMessages } from './ReaderMessages';
import { ReaderView } from './ReaderView';

/** Where the book's card stands in the library now, and the library's cloth. */
function sceneOfLibrary(): ReaderScene {
  const volume = document.querySelector('.volume');
  const rect = volume?.getBoundingClientRect();
  const app = document.querySelector<HTMLElement>('.app');
  return {
    volume:
      rect && rect.width > 0 && rect.height > 0
        ? { left: rect.left, top: rect.top, width: rect.width, height: rect.height }
        : null,
    cloth: app?.dataset.cloth ?? null,
  };
}

/** The library page's stand-in for the reader: nothing drawn, the reader opened by the host. */
export function makeHostReaderView(transport: HostTransport) {
  // Numbers the message states handed over, across readers: a press reported on an
  // earlier state, or by an earlier reader's page, matches none that is shown now.
  let handed = 0;
  return function HostReaderView({
    book,
    onClose,
    onError,
    onPosition,
    onFinished,
    messages,
    onMessage,
  }: ReaderViewProps) {
    const live = useRef({ onClose, onError, onPosition, onFinished, onMessage });
    live.current = { onClose, onError, onPosition, onFinished, onMessage };
    const shown = useRef({ seq: -1, text: '' });
    const bookRef = useRef(book);
    const id = book.id;
    // The card moves when the window is resized: the reader's closing animation shrinks
    // onto it where it is when the reader closes.
    useEffect(() => {
      let timer: ReturnType<typeof setTimeout> | undefined;
      const moved = () => {
        clearTimeout(timer);
        timer = setTimeout(() => {
          const { volume } = sceneOfLibrary();
          if (volume) transport.invoke(readerHost.scene, { volume }).catch(() => undefined);
        }, 100);
      };
      window.addEventListener('resize', moved);
      return () => {
        clearTimeout(timer);
        window.removeEventListener('resize', moved);
      };
    }, [id]);
    useEffect(
      () =>
        openHostReader(
          transport,
          bookRef.current,
          {
            onPosition: (position) => live.current.onPosition(position),
            onFinished: () => live.current.onFinished(),
            onError: (text) => live.current.onError(text),
            onClose: () => live.current.onClose(),
            onMessage: (action, seq) => {
              if (seq === shown.current.seq) live.current.onMessage?.(action);
            },
          },
          sceneOfLibrary(),
        ),
      [id],
    );
    // Handed over before the host makes the reader's view, and again on every change:
    // the reader's page asks for the last one when it starts.
    const text = messages ? JSON.stringify(messages) : '';
    useEffect(() => {
      if (!messages || text === shown.current.text) return;
      handed += 1;
      shown.current = { seq: handed, text };
      showMessages(transport, messages, handed).catch((error: unknown) =>
        console.error('messages not handed to the reader:', error),
      );
    });
    return null;
  };
}

/** The reader's own page: the book the host hands over, read in ReaderView. */
export function ReaderPage({ transport }: { transport: HostTransport }) {
  const [opening, setOpening] = useState<{ book: BookRecord; scene: ReaderScene; reading: ReaderOpening } | null>(null);
  const [failed, setFailed] = useState(false);
  // Where the card stands now, as the library last said.
  const [volume, setVolume] = useState<VolumeRect | null>(null);
  const report = (next: ReaderPageReport) => {
    reportToLibrary(transport, next).catch((error: unknown) => console.error('report not delivered:', error));
  };

  useEffect(() => {
    transport.invoke(readerHost.book, {}).then(
      (answer) => {
        markMoment('kesta:reader-book');
        const read = readOpening(answer);
        if (read) {
          if (read.scene.cloth) document.documentElement.dataset.cloth = read.scene.cloth;
          // The book is opened, and its first chapter read, while the reader's view is made.
          setOpening({ ...read, reading: openReading(commands, read.book) });
        } else {
          setFailed(true);
        }
      },
      () => setFailed(true),
    );
  }, [transport]);

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let stopped = false;
    transport
      .listen(readerHost.sceneEvent, (payload) => {
        const moved = readVolume((payload as { volume?: unknown } | null)?.volume);
        if (moved) setVolume(moved);
      })
      .then(
        (remove) => (stopped ? remove() : (unlisten = remove)),
        () => undefined,
      );
    return () => {
      stopped = true;
      unlisten?.();
    };
  }, [transport]);

  // A page that cannot learn its book closes at once; the library says it could not be shown.
  useEffect(() => {
    if (failed)
      reportToLibrary(transport, { kind: 'closed', failure: bookNotGiven }).catch((error: unknown) =>
        console.error('report not delivered:', error),
      );
  }, [failed, transport]);

  if (!opening) return null;
  const { book, scene, reading } = opening;
  const card = volume ?? scene.volume;
  return (
    <>
      {card && (
        <div
          className="volume reader-page-volume"
          aria-hidden="true"
          style={{
            position: 'fixed',
            left: card.left,
            top: card.top,
            width: card.width,
            height: card.height,
            visibility: 'hidden',
          }}
        />
      )}
      <ReaderView
        book={book}
        opening={reading}
        covered={false}
        onClosing={() => report({ kind: 'closing' })}
        onExits={(exits) => report({ kind: 'exits', ...exits })}
        onClose={() => report({ kind: 'closed' })}
        onError={(text) => report({ kind: 'error', text })}
        onPosition={(position) => report({ kind: 'position', position })}
        onFinished={() => report({ kind: 'finished' })}
      />
      <ReaderMessages transport={transport} />
    </>
  );
}
