// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeHost } from '../bridge/fakeHost';
import { createCommandLayer } from '../commands/commandLayer';
import { setLanguage } from '../i18n';
import { shimDialogs } from '../library/dialogShim';
import { LanguageRoot } from './LanguageRoot';
import { FakeDialogs, MemoryStorage, record, settle } from './testFrame';
import { makeHostReaderView } from '../reader/ReaderPage';
import { makeSettingsPage, settingsApiOf } from '../settings/SettingsPage';
import { emptyViews, type BookPanelProps, type FrameViews } from './views';

shimDialogs();

afterEach(() => {
  cleanup();
  setLanguage('en');
});

async function mountFrame(
  books = [record(1, { title: 'Dune' }), record(2, { title: 'Emma' })],
  more: (host: FakeHost) => Partial<FrameViews> = () => ({}),
) {
  const host = new FakeHost()
    .answer('list_books', () => books)
    .answer('series_marks', [])
    .answer('list_collections', [])
    .answer('metadata_sources_status', { available: true, message: null })
    .answer('sync_status', { state: 'off' })
    .answer('kindle_settings', { reader: null, drive: null, method: 'app', mail: null, kesta: [] })
    .answer('library_info', { folder: '/library', version: '1.3.0' })
    .answer('removed_books', [])
    .answer('account', null);
  const deps = { commands: createCommandLayer(host), dialogs: new FakeDialogs(), storage: new MemoryStorage() };
  const views = {
    ...emptyViews,
    SettingsPage: makeSettingsPage({}, settingsApiOf(deps.commands, deps.storage)),
    ...more(host),
  };
  const view = render(<LanguageRoot deps={deps} views={views} />);
  await act(settle);
  return { host, dialogs: deps.dialogs, ...view };
}

describe('the library window', () => {
  it('loads the library and shows its cards under the toolbar', async () => {
    const { container } = await mountFrame();
    expect(screen.queryByText('Loading books...')).toBeNull();
    expect(screen.getByRole('button', { name: 'Show details for Dune' })).toBeTruthy();
    expect(container.querySelector('.toolbar')?.hasAttribute('data-kesta-drag-region')).toBe(true);
    expect(container.querySelector('.app')?.getAttribute('data-cloth')).toBe('green');
  });

  it('shows a command error as a translated toast after the language changed', async () => {
    const { host } = await mountFrame();
    fireEvent.keyDown(window, { key: ',', ctrlKey: true });
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'de' } });
    await act(settle);
    expect(document.documentElement.lang).toBe('de');
    expect(screen.getByRole('heading', { name: 'Einstellungen' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Einstellungen schließen' }));
    host.fail('set_starred', 'not found: book 1');
    fireEvent.click(screen.getByRole('button', { name: 'Dune mit Stern markieren' }));
    await act(settle);
    expect(screen.getByRole('alert').textContent).toContain('nicht gefunden: book 1');
  });

  it("shows a backup the place refused by the program's sentence, in English and in German", async () => {
    const { host, dialogs } = await mountFrame();
    dialogs.saveAnswer = '/media/k/Kesta.zip';
    host.fail(
      'back_up_library',
      'There is not enough space left in /media/k. Free some space there or choose another folder.',
    );
    const backUp = async (label: string) => {
      fireEvent.keyDown(window, { key: ',', ctrlKey: true });
      await act(settle);
      fireEvent.click(screen.getByRole('button', { name: label }));
      await act(settle);
      return screen.getByRole('alert').textContent;
    };
    expect(await backUp('Back up...')).toContain(
      'There is not enough space left in /media/k. Free some space there or choose another folder.',
    );
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'de' } });
    await act(settle);
    expect(await backUp('Sichern...')).toContain(
      'In /media/k ist nicht mehr genug Platz frei. Schaffe dort Platz oder wähle einen anderen Ordner.',
    );
    expect(host.callsOf('back_up_library')).toHaveLength(2);
  });

  it('selects every shown book with Ctrl+A and clears the selection with Escape', async () => {
    await mountFrame();
    fireEvent.keyDown(window, { key: 'a', ctrlKey: true });
    expect(screen.getByRole('toolbar', { name: 'Selected books' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(screen.queryByRole('toolbar', { name: 'Selected books' })).toBeNull();
  });

  it('offers the series of the library to the editors, also after an edit of a book', async () => {
    const { container } = await mountFrame([
      record(1, { title: 'Dune', series: 'Dune' }),
      record(2, { title: 'Excession', series: 'culture' }),
      record(3, { title: 'Emma' }),
      record(4, { title: 'Matter', series: 'Culture' }),
      record(5, { title: 'Dune Messiah', series: 'Dune' }),
    ]);
    const offered = () =>
      [...container.querySelectorAll('datalist#series-names option')].map((o) => o.getAttribute('value'));
    // In collation order; names that differ only in case stay apart, the first seen first.
    expect(offered()).toEqual(['culture', 'Culture', 'Dune']);
    fireEvent.click(screen.getByRole('button', { name: 'Star Emma' }));
    await act(settle);
    expect(offered()).toEqual(['culture', 'Culture', 'Dune']);
  });

  it('shows the drop target while files are dragged, and not while a dialog is up', async () => {
    const { host, container } = await mountFrame();
    act(() => host.emit('drag-enter', { paths: ['/a.epub'] }));
    expect(container.querySelector('.drop-target')?.textContent).toBe('Drop to add to your library');
    act(() => host.emit('drag-leave', {}));
    expect(container.querySelector('.drop-target')).toBeNull();
    fireEvent.keyDown(window, { key: 'a', ctrlKey: true });
    fireEvent.click(screen.getByRole('button', { name: /^Remove/ }));
    act(() => host.emit('drag-enter', { paths: ['/a.epub'] }));
    expect(container.querySelector('.drop-target')).toBeNull();
    act(() => host.emit('drag-drop', { paths: ['/a.epub'] }));
    await act(settle);
    expect(host.callsOf('import_book')).toEqual([]);
  });
});

describe('while a book is read in a view of its own', () => {
  // The panel says whether a book is read over it; from it the library reads its book
  // and opens another of its row.
  const ReadPanel = ({ book, row, hidden, onRead, onOpen }: BookPanelProps) => (
    <div className="read-panel" data-reading={hidden ? 'yes' : 'no'}>
      <button type="button" onClick={onRead}>
        Read it
      </button>
      {row
        .filter((other) => other.id !== book.id)
        .map((other) => (
          <button key={other.id} type="button" onClick={() => onOpen(other)}>
            {`Open ${other.metadata.title}`}
          </button>
        ))}
    </div>
  );

  async function reading() {
    const frame = await mountFrame(undefined, (host) => {
      host.answer('host:reader.open', { reader: 1 });
      return { BookPanel: ReadPanel, ReaderView: makeHostReaderView(host) };
    });
    fireEvent.click(screen.getByRole('button', { name: 'Show details for Dune' }));
    fireEvent.click(screen.getByRole('button', { name: 'Read it' }));
    await act(settle);
    const handed = () =>
      frame.host.callsOf('host:reader.show_messages').map((args) => args.messages as Record<string, unknown>);
    return { ...frame, handed };
  }

  it("hands the reader the library's message area and drop target as they change", async () => {
    const { host, handed } = await reading();
    expect(host.callsOf('host:reader.open')).toHaveLength(1);
    expect(handed().at(-1)).toMatchObject({ errorText: null, drop: null });
    act(() => host.emit('reader', { reader: 1, kind: 'error', text: 'No such chapter' }));
    expect(handed().at(-1)).toMatchObject({ errorText: 'No such chapter' });
    act(() => host.emit('drag-enter', { paths: ['/a.epub'] }));
    expect(handed().at(-1)).toMatchObject({ errorText: 'No such chapter', drop: 'ready' });
    act(() => host.emit('drag-leave', {}));
    expect(handed().at(-1)).toMatchObject({ drop: null });
  });

  it("acts on the reader's Dismiss as on its own, and only on the state shown now", async () => {
    const { host, handed, container } = await reading();
    act(() => host.emit('reader', { reader: 1, kind: 'error', text: 'No such chapter' }));
    const seq = handed().at(-1)?.seq as number;
    act(() => host.emit('reader', { reader: 1, kind: 'message', action: 'dismissError', seq: seq - 1 }));
    expect(container.querySelector('.toast.error')).not.toBeNull();
    act(() => host.emit('reader', { reader: 1, kind: 'message', action: 'undo', seq }));
    act(() => host.emit('reader', { reader: 1, kind: 'message', action: 'dismissError', seq }));
    expect(container.querySelector('.toast.error')).toBeNull();
    expect(handed().at(-1)).toMatchObject({ errorText: null });
    expect(host.callsOf('restore_books')).toEqual([]);
  });

  // The library reads Dune (reader 1), then Emma: the host answers the second opening
  // with reader 2 and tells of the end of reader 1 at any point of the hand-over. What it
  // sends later than at once waits for a task of its own, as the real host's words do.
  const later = (work: () => void) => void setTimeout(work, 0);
  const handOvers: {
    when: string;
    open: (host: FakeHost, answer: () => void) => void;
    close: (host: FakeHost) => void;
    after: (host: FakeHost) => void;
  }[] = [
    {
      when: "on the library's word, before the second opening is answered",
      close: (host) => later(() => host.emit('reader', { reader: 1, kind: 'closed' })),
      open: (_, answer) => later(answer),
      after: () => undefined,
    },
    {
      when: 'as the second opening replaces the first, before its answer',
      close: () => undefined,
      open: (host, answer) => {
        host.emit('reader', { reader: 1, kind: 'finished' });
        host.emit('reader', { reader: 1, kind: 'closed' });
        answer();
      },
      after: () => undefined,
    },
    {
      when: 'while the answer of the second opening is on its way',
      close: () => undefined,
      open: (host, answer) => {
        void Promise.resolve().then(() => {
          host.emit('reader', { reader: 1, kind: 'closed' });
          answer();
        });
      },
      after: () => undefined,
    },
    {
      when: 'after the second reader is known, and after its first report',
      close: () => undefined,
      open: (_, answer) => later(answer),
      after: (host) => {
        host.emit('reader', { reader: 2, kind: 'position', position: { chapter: 'c1', offset: 4, progress: 0.2 } });
        host.emit('reader', { reader: 1, kind: 'finished' });
        host.emit('reader', { reader: 1, kind: 'closed' });
      },
    },
  ];

  it.each(handOvers)(
    'goes on reading the second book when the host ends the first $when',
    async ({ open, close, after }) => {
      const { host, container } = await reading();
      let answered = 0;
      host.answer('host:reader.open', () => {
        answered += 1;
        const number = answered + 1;
        return new Promise((resolve) => open(host, () => resolve({ reader: number })));
      });
      host.answer('host:reader.close', (args) => {
        if (args.reader === 1) close(host);
        return null;
      });
      const finished = () => host.callsOf('set_status').filter((args) => args.status === 'finished');
      const readsNow = () => container.querySelector('.read-panel')?.getAttribute('data-reading');
      expect(readsNow()).toBe('yes');
      fireEvent.click(screen.getByRole('button', { name: 'Open Emma' }));
      fireEvent.click(screen.getByRole('button', { name: 'Read it' }));
      await act(settle);
      await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
      await act(settle);
      act(() => after(host));
      await act(settle);
      expect(host.callsOf('host:reader.open').map((args) => (args.book as { id: number }).id)).toEqual([1, 2]);
      expect(readsNow()).toBe('yes');
      expect(host.callsOf('host:reader.close')).toEqual([{ reader: 1 }]);
      expect(finished()).toEqual([]);
      expect(container.querySelector('.toast.error')).toBeNull();
      // The second reader's own reports and end reach the library.
      act(() => host.emit('reader', { reader: 2, kind: 'finished' }));
      await act(settle);
      expect(finished()).toEqual([{ id: 2, status: 'finished' }]);
      act(() => host.emit('reader', { reader: 2, kind: 'closed' }));
      await act(settle);
      expect(readsNow()).toBe('no');
      expect(host.callsOf('host:reader.close')).toEqual([{ reader: 1 }]);
    },
  );

  // What a reader told of ends with it: the next Read takes its notice away, whether that
  // reader ended itself or the host ended it, and whether the next reader works or not.
  it.each([
    ['a reader the host ended', { kind: 'closed', failure: 'crashed' }],
    ['a chapter the reader could not open', { kind: 'error', text: 'No such chapter' }],
  ])('takes the notice of %s away at the next Read', async (_what, report) => {
    const { host, container, handed } = await reading();
    const errorShown = () => container.querySelector('.toast.error')?.textContent ?? null;
    act(() => host.emit('reader', { reader: 1, ...report }));
    act(() => host.emit('reader', { reader: 1, kind: 'closed' }));
    await act(settle);
    expect(errorShown()).not.toBeNull();
    host.answer('host:reader.open', { reader: 2 });
    fireEvent.click(screen.getByRole('button', { name: 'Read it' }));
    await act(settle);
    expect(host.callsOf('host:reader.open')).toHaveLength(2);
    expect(errorShown()).toBeNull();
    expect(handed().at(-1)).toMatchObject({ errorText: null });
    // The second reader's own failure is told, and stays after it closed.
    act(() => host.emit('reader', { reader: 2, kind: 'closed', failure: 'unresponsive' }));
    await act(settle);
    expect(errorShown()).toContain('It stopped responding.');
  });

  it('imports a file dropped while reading, as a drop on the library', async () => {
    const { host } = await reading();
    host.answer('import_book', { book: record(3, { title: 'Dropped' }), added: true });
    act(() => host.emit('drag-enter', { paths: ['/dropped.epub'] }));
    act(() => host.emit('drag-drop', { paths: ['/dropped.epub'] }));
    await act(settle);
    expect(host.callsOf('import_book').map((args) => args.path)).toEqual(['/dropped.epub']);
  });
});
