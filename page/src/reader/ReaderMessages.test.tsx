// @vitest-environment jsdom
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../bridge/fakeHost';
import type { BookRecord } from '../commands/records';
import type { MessagesAbove } from '../frame/messagesAbove';
import { setLanguage } from '../i18n';
import { makeHostReaderView } from './ReaderPage';
import { ReaderMessages } from './ReaderMessages';

afterEach(() => {
  cleanup();
  setLanguage('en');
});

const record = { id: 4, metadata: { title: 'Dune' }, status: 'none', position: null } as unknown as BookRecord;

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

const flush = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

describe("the library's end: its message area handed to the reader", () => {
  function mount(host: FakeHost) {
    const HostReaderView = makeHostReaderView(host);
    const props = { onClose: vi.fn(), onError: vi.fn(), onPosition: vi.fn(), onFinished: vi.fn(), onMessage: vi.fn() };
    const view = (messages: MessagesAbove) => (
      <HostReaderView book={record} covered={false} {...props} messages={messages} />
    );
    return { props, view };
  }

  it('hands each changed state over once, numbered, before the reader opens', async () => {
    const host = new FakeHost();
    const { view } = mount(host);
    const { rerender } = render(view(quiet));
    expect(host.names()[0]).toBe('host:reader.show_messages');
    await flush();
    rerender(view({ ...quiet }));
    rerender(view({ ...quiet, errorText: 'disk full' }));
    const handed = host.callsOf('host:reader.show_messages').map((args) => args.messages as { seq: number });
    expect(handed).toHaveLength(2);
    expect(handed[1]).toMatchObject({ errorText: 'disk full' });
    expect(handed[1]!.seq).toBeGreaterThan(handed[0]!.seq);
    expect(host.names()).toContain('host:reader.open');
  });

  it('acts on a button pressed on the state shown now, never on an earlier one', async () => {
    const host = new FakeHost().answer('host:reader.open', { reader: 1 });
    const { props, view } = mount(host);
    const { rerender } = render(view({ ...quiet, statusText: 'Removed 1 book.', undo: true }));
    await flush();
    rerender(view({ ...quiet, statusText: 'Removed 2 books.', undo: true }));
    const [earlier, now] = host
      .callsOf('host:reader.show_messages')
      .map((args) => (args.messages as { seq: number }).seq);
    host.emit('reader', { reader: 1, kind: 'message', action: 'undo', seq: earlier });
    expect(props.onMessage).not.toHaveBeenCalled();
    host.emit('reader', { reader: 1, kind: 'message', action: 'undo', seq: now });
    expect(props.onMessage).toHaveBeenCalledWith('undo');
    expect(props.onClose).not.toHaveBeenCalled();
  });
});

describe("the reader's page: the library's message area over the book", () => {
  it('shows the last state when it starts, in the page language, and follows newer ones', async () => {
    setLanguage('de');
    const host = new FakeHost().answer('host:reader.messages', {
      ...quiet,
      seq: 5,
      errorText: 'Kesta does not open links like ftp://example.org/x',
      drop: 'ready',
    });
    render(<ReaderMessages transport={host} />);
    const error = await screen.findByRole('alert');
    expect(error.textContent).toBe('Kesta öffnet keine Links wie ftp://example.org/x');
    expect(document.querySelector('.drop-target')?.textContent).toBe('Ablegen, um sie deiner Bibliothek hinzuzufügen');

    // An older state that arrives late changes nothing; a newer one replaces it.
    act(() => host.emit('reader-messages', { ...quiet, seq: 4, statusText: 'old' }));
    expect(screen.queryByRole('status')).toBeNull();
    act(() =>
      host.emit('reader-messages', { ...quiet, seq: 6, statusText: '1 von 1 Dateien hinzugefügt.', drop: 'busy' }),
    );
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('status').textContent).toContain('1 von 1 Dateien hinzugefügt.');
    expect(document.querySelector('.drop-target')?.textContent).toBe('Warte, bis der aktuelle Import fertig ist');
  });

  it('reports a button pressed with the number of the state it shows', async () => {
    const host = new FakeHost().answer('host:reader.messages', null);
    render(<ReaderMessages transport={host} />);
    await flush();
    expect(document.querySelector('.toasts')).toBeNull();
    act(() => host.emit('reader-messages', { ...quiet, seq: 9, statusText: 'Removed 1 book.', undo: true }));
    screen.getByRole('button', { name: 'Undo' }).click();
    screen.getByRole('button', { name: 'Dismiss message' }).click();
    expect(host.callsOf('host:reader.message_action')).toEqual([
      { action: 'undo', seq: 9 },
      { action: 'dismissStatus', seq: 9 },
    ]);
  });

  it('draws nothing from a state it cannot read', async () => {
    const host = new FakeHost().answer('host:reader.messages', { ...quiet, seq: 1, errorText: 7 });
    render(<ReaderMessages transport={host} />);
    await flush();
    expect(document.querySelector('.toasts')).toBeNull();
  });
});
