// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../bridge/fakeHost';
import { createCommandLayer } from '../commands/commandLayer';
import type { BookRecord } from '../commands/records';
import { LanguageRoot } from '../frame/LanguageRoot';
import { deferred, FakeDialogs, MemoryStorage, record, settle } from '../frame/testFrame';
import { emptyViews, type BookPanelProps, type FrameViews } from '../frame/views';
import { shimDialogs } from '../library/dialogShim';
import { BookEditor } from './BookEditor';
import { SeriesEditor } from './DetailWidgets';
import { firstScreenful } from '../library/BookArea';
import { OpenBookPanel } from './OpenBookPanel';

shimDialogs();
afterEach(cleanup);
// Each case drives the whole frame through many renders; a loaded machine needs the room.
vi.setConfig({ testTimeout: 30000 });

const views: FrameViews = { ...emptyViews, BookPanel: OpenBookPanel, BookEditor, SeriesEditor };

function library(): BookRecord[] {
  return [
    record(1, { title: 'Dune', authors: ['Frank Herbert'], series: 'Dune', series_index: 1, tags: ['sf'] }),
    record(2, { title: 'Dune Messiah', authors: ['Frank Herbert'], series: 'Dune', series_index: 2 }),
    record(
      3,
      { title: 'Emma', authors: ['Jane Austen'], publisher: 'Murray', published: '1815-12-23' },
      {
        files: [{ id: 30, format: 'pdf', protection: 'none', path: '/l/books/e.pdf', size: 2621440, sha256: 'e' }],
      },
    ),
  ];
}

async function mount(
  sources: { available: boolean; message: string | null } = {
    available: false,
    message: 'The Calibre bridge plugin is missing from this build.',
  },
) {
  let books = library();
  const host = new FakeHost()
    .answer('list_books', () => JSON.parse(JSON.stringify(books)) as BookRecord[])
    .answer('series_marks', [])
    .answer('list_collections', [])
    .answer('metadata_sources_status', sources)
    .answer('sync_status', { state: 'off' });
  const deps = { commands: createCommandLayer(host), dialogs: new FakeDialogs(), storage: new MemoryStorage() };
  const view = render(<LanguageRoot deps={deps} views={views} />);
  await act(settle);
  host.calls.length = 0;
  const setBooks = (next: BookRecord[]) => {
    books = next;
  };
  return { host, setBooks, ...view };
}

async function openCard(title: string) {
  fireEvent.click(screen.getByRole('button', { name: `Show details for ${title}` }));
  await act(settle);
  return screen.getByRole('dialog', { name: 'Book details' });
}

const titleOf = (panel: HTMLElement) => panel.querySelector('.title-page h1')?.textContent;

/** The panel's controls that change a book, each with whether it is a mark (star, status, rating, series). */
function panelControls(panel: HTMLElement, title: string): [string, HTMLElement, boolean][] {
  const button = (name: string) => within(panel).getByRole('button', { name });
  return [
    ['the star ribbon', button('Add star'), true],
    ['a status', button('Reading'), true],
    ['a rating', button('Rate 3 out of 5'), true],
    ['the series editor', button(`Add ${title} to a series`), true],
    ['the Edit button', button('Edit'), false],
    ['the title', button(title), false],
  ];
}

describe('the open book panel', () => {
  it('opens from a card, turns with the arrows through the row, counts, and closes onto the card', async () => {
    await mount();
    // The newest first: Emma, Dune Messiah, Dune.
    const panel = await openCard('Emma');
    expect(titleOf(panel)).toBe('Emma');
    expect(within(panel).getByText('1 of 3')).toBeTruthy();
    expect(within(panel).getByRole('button', { name: 'Previous book' })).toHaveProperty('disabled', true);
    expect(within(panel).getByRole('button', { name: 'Next book' }).getAttribute('title')).toBe('Dune Messiah (→)');

    fireEvent.keyDown(window, { key: 'ArrowRight' });
    await act(settle);
    expect(titleOf(panel)).toBe('Dune Messiah');
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    await act(settle);
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    await act(settle);
    expect(titleOf(panel)).toBe('Dune');
    expect(within(panel).getByText('3 of 3')).toBeTruthy();
    expect(within(panel).getByRole('button', { name: 'Next book' })).toHaveProperty('disabled', true);
    fireEvent.keyDown(window, { key: 'ArrowLeft' });
    await act(settle);
    expect(titleOf(panel)).toBe('Dune Messiah');

    // Without the animation interface there is no motion: Escape closes at once.
    fireEvent.keyDown(window, { key: 'Escape' });
    await act(settle);
    expect(screen.queryByRole('dialog', { name: 'Book details' })).toBeNull();
    expect(document.activeElement?.closest('.card')?.getAttribute('data-book')).toBe('2');
  });

  it('walks the series after a pick from the series shelf outside the row', async () => {
    await mount();
    let panel = await openCard('Dune');
    // A tag link shows that tag's view and closes the panel at once.
    fireEvent.click(within(panel).getByRole('button', { name: 'sf' }));
    await act(settle);
    expect(screen.queryByRole('dialog', { name: 'Book details' })).toBeNull();
    panel = await openCard('Dune');
    expect(within(panel).queryByText(/ of /)).toBeNull();
    expect(within(panel).getByRole('button', { name: 'Next book' })).toHaveProperty('disabled', true);
    fireEvent.click(within(panel).getByRole('button', { name: 'Open Dune Messiah' }));
    await act(settle);
    expect(titleOf(panel)).toBe('Dune Messiah');
    expect(within(panel).getByText('2 of 2')).toBeTruthy();
    fireEvent.click(within(panel).getByRole('button', { name: 'Previous book' }));
    await act(settle);
    expect(titleOf(panel)).toBe('Dune');
  });

  it('shows the widgets of the book and sends each change', async () => {
    const { host } = await mount();
    let panel = await openCard('Emma');
    // A PDF cannot be read here; its file row offers a copy of the original.
    expect(panel.querySelector('.read-btn')).toBeNull();
    expect(within(panel).getByText('2.5 MB')).toBeTruthy();
    expect(within(panel).getByRole('button', { name: 'Save a copy of the PDF' }).getAttribute('title')).toBe(
      'Save a copy of the original file...',
    );
    expect(within(panel).getByText('Murray, 1815')).toBeTruthy();
    expect(within(panel).queryByRole('group', { name: /^Books in/ })).toBeNull();

    fireEvent.click(within(panel).getByRole('button', { name: 'Rate 4 out of 5' }));
    fireEvent.click(within(panel).getByRole('button', { name: 'Reading' }));
    fireEvent.click(within(panel).getByRole('button', { name: 'Add star' }));
    await act(settle);
    expect(within(panel).getByRole('group', { name: 'Rated 4 out of 5' })).toBeTruthy();
    fireEvent.click(within(panel).getByRole('button', { name: 'Clear rating' }));
    fireEvent.click(within(panel).getByRole('button', { name: 'Reading' }));
    await act(settle);
    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['set_rating', { id: 3, rating: 4 }],
      ['set_status', { id: 3, status: 'reading' }],
      ['set_starred', { id: 3, starred: true }],
      ['set_rating', { id: 3, rating: null }],
    ]);

    fireEvent.keyDown(window, { key: 'Escape' });
    await act(settle);
    panel = await openCard('Dune');
    expect(within(panel).getByRole('button', { name: 'Read' })).toBeTruthy();
    const shelf = within(panel).getByRole('group', { name: 'Books in Dune' });
    expect(within(shelf).getByRole('button', { name: 'Open Dune' }).getAttribute('aria-current')).toBe('true');
  });

  it('saves an inline title, description and tags as the changed keys only', async () => {
    const { host } = await mount();
    const panel = await openCard('Dune');
    host.calls.length = 0;

    fireEvent.click(within(panel).getByRole('button', { name: 'Dune' }));
    const title = within(panel).getByRole('textbox', { name: 'Title' });
    fireEvent.change(title, { target: { value: 'Dune\n  (1965)' } });
    // Arrows in an editor move the caret, not the book.
    fireEvent.keyDown(title, { key: 'ArrowRight' });
    fireEvent.keyDown(title, { key: 'Enter' });
    await act(settle);
    expect(titleOf(panel)).toBe('Dune (1965)');

    fireEvent.click(within(panel).getByRole('button', { name: 'Write your own description' }));
    const blurb = within(panel).getByRole('textbox', { name: 'Description' });
    fireEvent.change(blurb, { target: { value: ' A desert planet. ' } });
    fireEvent.keyDown(blurb, { key: 'Enter', ctrlKey: true });
    await act(settle);

    fireEvent.click(within(panel).getByRole('button', { name: 'Edit tags' }));
    const tags = within(panel).getByRole('combobox', { name: 'Tags' });
    fireEvent.change(tags, { target: { value: 'classic,' } });
    await act(settle);
    fireEvent.change(tags, { target: { value: 'Classic' } });
    fireEvent.keyDown(tags, { key: 'Enter' });
    fireEvent.change(tags, { target: { value: 'space' } });
    fireEvent.keyDown(tags, { key: 'Enter' });
    await act(settle);
    // Escape ends the tags editor, not the panel.
    fireEvent.keyDown(within(panel).getByRole('combobox', { name: 'Tags' }), { key: 'Escape' });
    await act(settle);
    expect(screen.getByRole('dialog', { name: 'Book details' })).toBeTruthy();
    expect(within(panel).getByRole('button', { name: 'space' })).toBeTruthy();

    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['update_metadata', { id: 1, patch: { title: 'Dune (1965)' } }],
      ['update_metadata', { id: 1, patch: { description: 'A desert planet.' } }],
      ['update_metadata', { id: 1, patch: { tags: ['sf', 'classic'] } }],
      ['update_metadata', { id: 1, patch: { tags: ['sf', 'classic', 'space'] } }],
    ]);
    expect(titleOf(panel)).toBe('Dune (1965)');
  });

  it('saves the series from its editor and leaves it alone on Escape', async () => {
    const { host } = await mount();
    const panel = await openCard('Emma');
    fireEvent.click(within(panel).getByRole('button', { name: 'Add Emma to a series' }));
    const name = within(panel).getByRole('combobox', { name: 'Series of Emma' });
    fireEvent.change(name, { target: { value: 'dune' } });
    fireEvent.keyDown(name, { key: 'Escape' });
    await act(settle);
    expect(host.callsOf('set_series')).toEqual([]);

    fireEvent.click(within(panel).getByRole('button', { name: 'Add Emma to a series' }));
    fireEvent.change(within(panel).getByRole('combobox', { name: 'Series of Emma' }), { target: { value: 'dune' } });
    const position = within(panel).getByRole('textbox', { name: 'Position of Emma in its series' });
    fireEvent.change(position, { target: { value: '2,5' } });
    fireEvent.keyDown(position, { key: 'Enter' });
    await act(settle);
    // Another book's spelling of the series wins.
    expect(host.callsOf('set_series')).toEqual([{ id: 3, series: 'Dune', position: 2.5 }]);
    expect(within(panel).getByRole('button', { name: 'Dune, book 2.5' })).toBeTruthy();
  });

  it('takes stars, statuses, ratings and series during the first load, as the card does', async () => {
    // More books than the first screenful: the newest are drawn while the rest loads.
    let books = Array.from({ length: firstScreenful(window.innerWidth, window.innerHeight) + 5 }, (_, i) =>
      record(i + 1, { title: `Book ${i + 1}` }),
    );
    const copy = (list: BookRecord[]) => JSON.parse(JSON.stringify(list)) as BookRecord[];
    const whole = deferred<void>();
    // The program's side: marks are saved at once; the whole listing is read at once and
    // answered late, so its answer predates them.
    const save = (args: Record<string, unknown>) => {
      const { id, ...fields } = args as { id: number } & Record<string, unknown>;
      books = books.map((b) => (b.id === id ? { ...b, ...fields } : b));
      return null;
    };
    const host = new FakeHost()
      .answer('list_books', (args: Record<string, unknown>) => {
        if (typeof args.newest === 'number') return copy([...books].reverse().slice(0, args.newest));
        if (Array.isArray(args.uuids)) return copy(books.filter((b) => (args.uuids as string[]).includes(b.uuid)));
        const answer = copy(books);
        return whole.promise.then(() => answer);
      })
      .answer('set_starred', save)
      .answer('set_status', save)
      .answer('set_rating', save)
      .answer('series_marks', [])
      .answer('list_collections', [])
      .answer('metadata_sources_status', { available: true, message: null })
      .answer('sync_status', { state: 'off' });
    const deps = { commands: createCommandLayer(host), dialogs: new FakeDialogs(), storage: new MemoryStorage() };
    render(<LanguageRoot deps={deps} views={views} />);
    await act(settle);
    expect(screen.getByRole('status').textContent).toBe('Loading books...');
    host.calls.length = 0;

    const last = `Book ${books.length}`;
    const card = screen.getByRole('button', { name: `Show details for ${last}` }).closest('.card') as HTMLElement;
    const panel = await openCard(last);
    for (const [what, control, mark] of panelControls(panel, last)) {
      expect([what, control.hasAttribute('disabled')]).toEqual([what, !mark]);
    }
    // The card and the panel agree on the same book.
    expect(within(card).getByRole('button', { name: `Star ${last}` })).toHaveProperty('disabled', false);
    expect(within(card).getByRole('combobox', { name: `Reading status for ${last}` })).toHaveProperty(
      'disabled',
      false,
    );

    fireEvent.click(within(panel).getByRole('button', { name: 'Add star' }));
    fireEvent.click(within(panel).getByRole('button', { name: 'Reading' }));
    fireEvent.click(within(panel).getByRole('button', { name: 'Rate 3 out of 5' }));
    await act(settle);
    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['set_starred', { id: books.length, starred: true }],
      ['set_status', { id: books.length, status: 'reading' }],
      ['set_rating', { id: books.length, rating: 3 }],
    ]);
    expect(within(card).getByRole('button', { name: `Unstar ${last}` })).toBeTruthy();

    // The whole library, read before the marks were written, keeps them.
    whole.resolve();
    await act(settle);
    await act(settle);
    expect(screen.queryByText('Loading books...')).toBeNull();
    expect(within(panel).getByRole('button', { name: 'Remove star' })).toBeTruthy();
    expect(within(panel).getByRole('group', { name: 'Rated 3 out of 5' })).toBeTruthy();
    expect(within(panel).getByRole('button', { name: 'Edit' })).toHaveProperty('disabled', false);
  });

  it.each([
    ['nothing under way', { busyOrLoading: false, busyRun: false }, false, false],
    ['the first load', { busyOrLoading: true, busyRun: false }, false, true],
    ['a busy run', { busyOrLoading: true, busyRun: true }, true, true],
  ])('disables its controls during %s', (_what, busy, marksOff, othersOff) => {
    const book = record(7, { title: 'Emma' });
    render(
      <OpenBookPanel
        book={book}
        {...busy}
        onClose={() => {}}
        onEdit={() => {}}
        onRead={() => {}}
        onDownload={() => {}}
        sendLabel={{ long: 'Send to e-reader', short: 'E-reader' }}
        onKindle={() => {}}
        onExport={() => {}}
        onSeries={() => {}}
        onStar={() => {}}
        onStatus={() => {}}
        onRating={() => {}}
        onNavigate={() => {}}
        row={[book]}
        series={[]}
        tagSuggestions={[]}
        from={null}
        covered={false}
        hidden={false}
        onOpen={() => {}}
        revealCard={() => {}}
        onChange={() => {}}
      />,
    );
    const panel = screen.getByRole('dialog', { name: 'Book details' });
    for (const [what, control, mark] of panelControls(panel, 'Emma')) {
      expect([what, control.hasAttribute('disabled')]).toEqual([what, mark ? marksOff : othersOff]);
    }
  });
});

describe('the book editor', () => {
  it('shows why lookup is unavailable, saves the form with the marks unchanged, and closes', async () => {
    const { host } = await mount();
    const panel = await openCard('Dune');
    fireEvent.click(within(panel).getByRole('button', { name: 'Edit' }));
    const editor = screen.getByRole('dialog', { name: 'Edit details' });
    expect(within(editor).getByRole('button', { name: 'Find metadata & cover' })).toHaveProperty('disabled', true);
    expect(within(editor).getByText('The Calibre bridge plugin is missing from this build.')).toBeTruthy();
    expect(document.activeElement).toBe(within(editor).getByRole('textbox', { name: 'Title' }));
    // The panel's keys do nothing under the editor.
    fireEvent.keyDown(window, { key: 'ArrowRight' });
    await act(settle);
    expect(titleOf(panel)).toBe('Dune');

    fireEvent.change(within(editor).getByRole('textbox', { name: 'Position' }), { target: { value: 'two' } });
    fireEvent.click(within(editor).getByRole('button', { name: 'Save changes' }));
    await act(settle);
    expect(within(editor).getByRole('alert').textContent).toBe(
      '"two" is not a position in a series. Use a number such as 2 or 2.5.',
    );
    expect(host.callsOf('update_book_details')).toEqual([]);

    host.answer('update_book_details', (args) => {
      const sent = (args as { details: { metadata: BookRecord['metadata'] } }).details.metadata;
      return { ...record(1), metadata: sent };
    });
    fireEvent.change(within(editor).getByRole('textbox', { name: 'Position' }), { target: { value: '1' } });
    fireEvent.change(within(editor).getByRole('textbox', { name: 'Description' }), { target: { value: 'Spice.' } });
    fireEvent.click(within(editor).getByRole('button', { name: 'Save changes' }));
    await act(settle);
    const [sent] = host.callsOf('update_book_details') as { details: Record<string, unknown> }[];
    expect(sent?.details).toMatchObject({ status: 'none', starred: false, rating: null });
    expect((sent?.details.metadata as { description: string }).description).toBe('Spice.');
    expect(screen.queryByRole('dialog', { name: 'Edit details' })).toBeNull();
  });

  it('looks metadata up: fails, tries again, compares, fetches the chosen cover and fills the form', async () => {
    const { host } = await mount({ available: true, message: null });
    const match = (title: string, fields: Partial<BookRecord['metadata']>, source: string) => ({
      source,
      metadata: { ...record(9, { title, ...fields }).metadata },
      cover_query: { title, authors: fields.authors ?? [], identifiers: { isbn: source } },
    });
    let searches = 0;
    host.answer('find_metadata', () => {
      searches += 1;
      if (searches === 1) throw 'plugin runtime error: plugin timed out';
      return [
        match('Emma', { authors: ['Jane Austen'], publisher: 'Penguin', language: 'en', identifiers: ['isbn:1'] }, 'A'),
        match('Emma (Annotated)', { authors: ['J. Austen'], series: 'Classics', tags: ['Novel'] }, 'B'),
      ];
    });
    // The first match's cover answers late, after the second was chosen.
    const slow: { resolve: (v: unknown) => void }[] = [];
    const image = (source: string) => ({
      source,
      format: 'gif',
      width: 60,
      height: 90,
      data_base64: 'R0lGODlh',
      preview: { format: 'png', data_base64: 'iVBORw0K' },
    });
    host.answer('fetch_cover', (args) => {
      const { query } = args as { query: { identifiers: { isbn: string } } };
      if (query.identifiers.isbn === 'A') return new Promise((resolve) => slow.push({ resolve }));
      return image('Cover of B');
    });

    const panel = await openCard('Emma');
    fireEvent.click(within(panel).getByRole('button', { name: 'Edit' }));
    const editor = screen.getByRole('dialog', { name: 'Edit details' });
    fireEvent.click(within(editor).getByRole('button', { name: 'Find metadata & cover' }));
    const lookup = within(editor).getByRole('region', { name: 'Find metadata & cover' });
    expect(within(lookup).getByRole('status').textContent).toContain("Searching Calibre's sources");
    await act(settle);
    expect(within(lookup).getByRole('alert').textContent).toContain(
      'The search failed: plugin runtime error: plugin timed out',
    );
    fireEvent.click(within(lookup).getByRole('button', { name: 'Try again' }));
    await act(settle);
    expect(host.callsOf('find_metadata')).toEqual([{ bookId: 3 }, { bookId: 3 }]);
    expect(within(lookup).getByText('2 matches, best first')).toBeTruthy();
    expect(within(lookup).getByText('Fetching cover...')).toBeTruthy();

    // Emma has a publisher and a date: the first match fills only the empty language and adds its identifier.
    const ticked = () =>
      within(lookup)
        .getAllByRole('checkbox')
        .filter((b) => b.getAttribute('aria-label')?.startsWith('Use ') && (b as HTMLInputElement).checked)
        .map((b) => b.getAttribute('aria-label'));
    expect(ticked()).toEqual(['Use language', 'Use identifiers']);
    expect(within(lookup).getByRole('checkbox', { name: 'Use title' })).toHaveProperty('disabled', true);
    expect(within(lookup).getByRole('checkbox', { name: 'Use publisher' })).toHaveProperty('checked', false);

    fireEvent.click(within(lookup).getByRole('radio', { name: /Emma \(Annotated\)/ }));
    await act(settle);
    slow.forEach((s) => s.resolve(image('Cover of A')));
    await act(settle);
    expect(within(lookup).getByRole('img', { name: 'Cover found for Emma (Annotated)' })).toBeTruthy();
    expect(within(lookup).getByText('Cover of B, 60×90')).toBeTruthy();
    expect(within(lookup).getByRole('checkbox', { name: 'Use this cover' })).toHaveProperty('checked', true);
    expect(ticked()).toEqual(['Use series', 'Use tags']);
    fireEvent.click(within(lookup).getByRole('checkbox', { name: 'Use tags' }));
    fireEvent.click(within(lookup).getByRole('checkbox', { name: 'Use authors' }));
    fireEvent.click(within(lookup).getByRole('button', { name: 'Use selected' }));
    await act(settle);

    expect(within(editor).queryByRole('region', { name: 'Find metadata & cover' })).toBeNull();
    expect((within(editor).getByRole('img', { name: 'New cover' }) as HTMLImageElement).src).toBe(
      'data:image/png;base64,iVBORw0K',
    );
    host.answer('update_book_details', (args) => {
      const sent = (args as { details: { metadata: BookRecord['metadata'] } }).details.metadata;
      return { ...record(3), metadata: sent };
    });
    host.answer('set_cover', () => record(3));
    fireEvent.click(within(editor).getByRole('button', { name: 'Save changes' }));
    await act(settle);
    const [sent] = host.callsOf('update_book_details') as { details: { metadata: BookRecord['metadata'] } }[];
    expect(sent?.details.metadata).toMatchObject({
      title: 'Emma',
      authors: ['J. Austen'],
      series: 'Classics',
      series_index: null,
      publisher: 'Murray',
      tags: [],
    });
    expect(host.callsOf('set_cover')).toEqual([{ bookId: 3, cover: image('Cover of B') }]);
  });

  it('says a found cover it cannot show cannot be shown, and still stores it when taken', async () => {
    const { host } = await mount({ available: true, message: null });
    host.answer('find_metadata', [
      {
        source: 'A',
        metadata: { ...record(9, { title: 'Dune', authors: ['Frank Herbert'] }).metadata },
        cover_query: { title: 'Dune', authors: ['Frank Herbert'], identifiers: {} },
      },
    ]);
    // The program could not make a picture of these bytes: the answer has no preview.
    const cover = { source: 'Far Source', format: 'jpeg', width: 600, height: 900, data_base64: '/9j/', preview: null };
    host.answer('fetch_cover', cover);
    const panel = await openCard('Dune');
    fireEvent.click(within(panel).getByRole('button', { name: 'Edit' }));
    const editor = screen.getByRole('dialog', { name: 'Edit details' });
    fireEvent.click(within(editor).getByRole('button', { name: 'Find metadata & cover' }));
    await act(settle);
    const lookup = within(editor).getByRole('region', { name: 'Find metadata & cover' });
    expect(within(lookup).queryByText('No cover found for this match.')).toBeNull();
    expect(within(lookup).getByText('This cover cannot be shown, but you can still use it.')).toBeTruthy();
    expect(within(lookup).queryByRole('img')).toBeNull();
    const use = within(lookup).getByRole('checkbox', { name: 'Use this cover' }) as HTMLInputElement;
    if (!use.checked) fireEvent.click(use);
    fireEvent.click(within(lookup).getByRole('button', { name: 'Use selected' }));
    await act(settle);
    expect(within(editor).queryByRole('img', { name: 'New cover' })).toBeNull();
    expect(within(editor).getByText('This cover cannot be shown.')).toBeTruthy();
    host.answer('update_book_details', (args) => {
      const sent = (args as { details: { metadata: BookRecord['metadata'] } }).details.metadata;
      return { ...record(1), metadata: sent };
    });
    host.answer('set_cover', () => record(1));
    fireEvent.click(within(editor).getByRole('button', { name: 'Save changes' }));
    await act(settle);
    expect(host.callsOf('set_cover')).toEqual([{ bookId: 1, cover }]);
  });

  it('shows no matches as a status, not an error', async () => {
    const { host } = await mount({ available: true, message: null });
    host.answer('find_metadata', []);
    const panel = await openCard('Dune');
    fireEvent.click(within(panel).getByRole('button', { name: 'Edit' }));
    const editor = screen.getByRole('dialog', { name: 'Edit details' });
    fireEvent.click(within(editor).getByRole('button', { name: 'Find metadata & cover' }));
    await act(settle);
    const lookup = within(editor).getByRole('region', { name: 'Find metadata & cover' });
    expect(within(lookup).getByRole('status').textContent).toBe(
      'No matches found. Correct the title or author in the details, then search again.',
    );
    expect(within(lookup).queryByRole('alert')).toBeNull();
    expect(within(lookup).queryByRole('button', { name: 'Use selected' })).toBeNull();
    fireEvent.click(within(lookup).getByRole('button', { name: 'Back to details' }));
    expect(within(editor).getByRole('textbox', { name: 'Title' })).toBeTruthy();
  });

  it('climbs the Escape ladder and removes the book after the confirmation', async () => {
    const { host, setBooks } = await mount();
    const panel = await openCard('Emma');
    fireEvent.click(within(panel).getByRole('button', { name: 'Edit' }));
    const editor = screen.getByRole('dialog', { name: 'Edit details' });
    fireEvent.click(within(editor).getByRole('button', { name: 'Remove from library' }));
    expect(within(editor).getByText('Remove this book from Kesta?')).toBeTruthy();
    expect(document.activeElement).toBe(within(editor).getByRole('button', { name: 'Keep book' }));
    fireEvent(editor, new Event('cancel', { cancelable: true }));
    await act(settle);
    expect(within(editor).queryByText('Remove this book from Kesta?')).toBeNull();
    expect(document.activeElement).toBe(within(editor).getByRole('button', { name: 'Remove from library' }));

    fireEvent.click(within(editor).getByRole('button', { name: 'Remove from library' }));
    setBooks(library().filter((b) => b.id !== 3));
    fireEvent.click(within(editor).getByRole('button', { name: 'Remove from library only' }));
    await act(settle);
    expect(host.callsOf('remove_books')).toEqual([{ ids: [3] }]);
    expect(screen.queryByRole('dialog', { name: 'Edit details' })).toBeNull();
    expect(screen.queryByRole('dialog', { name: 'Book details' })).toBeNull();
    expect(screen.getByText('Removed "Emma" from the library. No files were deleted.')).toBeTruthy();
  });

  it('closes on Escape when nothing inner is open', async () => {
    await mount();
    const panel = await openCard('Dune');
    fireEvent.click(within(panel).getByRole('button', { name: 'Edit' }));
    fireEvent(screen.getByRole('dialog', { name: 'Edit details' }), new Event('cancel', { cancelable: true }));
    await act(settle);
    expect(screen.queryByRole('dialog', { name: 'Edit details' })).toBeNull();
    expect(screen.getByRole('dialog', { name: 'Book details' })).toBeTruthy();
  });
});

describe('the panel motion', () => {
  interface FakeAnimation {
    element: Element;
    keyframes: Keyframe[];
    options: KeyframeAnimationOptions;
    reversed: boolean;
    cancelled: boolean;
    finish: () => void;
  }

  function fakeAnimations() {
    const made: FakeAnimation[] = [];
    const proto = Element.prototype as unknown as { animate: unknown };
    const before = proto.animate;
    proto.animate = function animate(this: Element, keyframes: Keyframe[], options: KeyframeAnimationOptions) {
      let finish = () => {};
      const finished = new Promise<void>((resolve) => {
        finish = resolve;
      });
      const fake: FakeAnimation = { element: this, keyframes, options, reversed: false, cancelled: false, finish };
      made.push(fake);
      return {
        finished,
        playState: 'running',
        cancel: () => {
          fake.cancelled = true;
        },
        reverse: () => {
          fake.reversed = true;
        },
      };
    };
    return {
      made,
      restore: () => {
        proto.animate = before;
      },
    };
  }

  it('opens from a smaller volume in place when the card cannot be measured, and reverses an Escape mid-opening', async () => {
    const fake = fakeAnimations();
    try {
      await mount();
      await openCard('Dune');
      const volume = fake.made.find((a) => a.element.classList.contains('volume'));
      expect(volume?.options).toMatchObject({ duration: 520, direction: 'normal', fill: 'both' });
      // jsdom measures nothing, so there is no usable source: the fallback start.
      expect(volume?.keyframes[0]).toMatchObject({ transform: 'translate(0px, 24px) scale(0.92)', opacity: 0 });
      const front = fake.made.find((a) => a.element.classList.contains('front'));
      expect(front?.keyframes.map((k) => k.transform)).toEqual([
        'perspective(2200px) rotateY(0deg)',
        'perspective(2200px) rotateY(0deg)',
        'perspective(2200px) rotateY(-180deg)',
      ]);
      expect(fake.made).toHaveLength(5);

      fireEvent.keyDown(window, { key: 'Escape' });
      fireEvent.keyDown(window, { key: 'Escape' });
      expect(fake.made.every((a) => a.reversed)).toBe(true);
      expect(fake.made).toHaveLength(5);
      expect(screen.getByRole('dialog', { name: 'Book details' })).toBeTruthy();
      for (const animation of fake.made) animation.finish();
      await act(settle);
      expect(screen.queryByRole('dialog', { name: 'Book details' })).toBeNull();
    } finally {
      fake.restore();
    }
  });

  it('turns a page with still copies of the old pages, and plays nothing when reduced motion is asked for', async () => {
    const fake = fakeAnimations();
    try {
      await mount();
      const panel = await openCard('Emma');
      for (const animation of fake.made) animation.finish();
      await act(settle);
      fake.made.length = 0;
      fireEvent.keyDown(window, { key: 'ArrowRight' });
      await act(settle);
      const turning = panel.querySelector('.page.away');
      const staying = panel.querySelector('.page.under');
      expect(turning?.classList.contains('title-page')).toBe(true);
      expect(turning?.getAttribute('aria-hidden')).toBe('true');
      expect(turning?.textContent).toContain('Emma');
      expect(staying?.classList.contains('inside')).toBe(true);
      expect(fake.made.map((a) => [a.options.duration, a.keyframes.map((k) => k.transform)])).toEqual([
        [440, ['perspective(2200px) rotateY(0deg)', 'perspective(2200px) rotateY(-180deg)']],
        [440, ['perspective(2200px) rotateY(180deg)', 'perspective(2200px) rotateY(0deg)']],
      ]);
      for (const animation of fake.made) animation.finish();
      await act(settle);
      expect(panel.querySelector('.page.away, .page.under')).toBeNull();
      fake.made.length = 0;
      fireEvent.keyDown(window, { key: 'Escape' });
      // Closing after a turn shrinks the volume back in 400 ms.
      expect(fake.made.find((a) => a.element.classList.contains('volume'))?.options).toMatchObject({
        duration: 400,
        direction: 'reverse',
      });
      for (const animation of fake.made) animation.finish();
      await act(settle);
      expect(screen.queryByRole('dialog', { name: 'Book details' })).toBeNull();

      const matchMedia = window.matchMedia;
      window.matchMedia = ((query: string) => ({ matches: query.includes('reduce') })) as typeof window.matchMedia;
      try {
        fake.made.length = 0;
        await openCard('Emma');
        fireEvent.keyDown(window, { key: 'ArrowRight' });
        await act(settle);
        fireEvent.keyDown(window, { key: 'Escape' });
        await act(settle);
        expect(fake.made).toEqual([]);
        expect(screen.queryByRole('dialog', { name: 'Book details' })).toBeNull();
      } finally {
        window.matchMedia = matchMedia;
      }
    } finally {
      fake.restore();
    }
  });

  it('scrolls the new book’s card in through the shelf once the turned-to book is drawn', async () => {
    const fake = fakeAnimations();
    try {
      const row = library();
      const shown: (string | null | undefined)[] = [];
      const revealCard = vi.fn(() => {
        shown.push(document.querySelector('.open-book .title-page:not(.away) h1')?.textContent);
      });
      const onOpen = vi.fn();
      const props: BookPanelProps = {
        book: row[0] as BookRecord,
        busyOrLoading: false,
        busyRun: false,
        onClose: () => {},
        onEdit: () => {},
        onRead: () => {},
        onDownload: () => {},
        sendLabel: { long: 'Send to Kindle', short: 'Kindle' },
        onKindle: () => {},
        onExport: () => {},
        onSeries: () => {},
        onStar: () => {},
        onStatus: () => {},
        onRating: () => {},
        onNavigate: () => {},
        row,
        series: [],
        tagSuggestions: [],
        from: null,
        covered: false,
        hidden: false,
        onOpen,
        revealCard,
        onChange: () => {},
      };
      const view = render(<OpenBookPanel {...props} />);
      fireEvent.keyDown(window, { key: 'ArrowRight' });
      expect(onOpen).toHaveBeenCalledWith(row[1]);
      // Opening the panel scrolls nothing; the turn scrolls once the next book is drawn.
      expect(revealCard).not.toHaveBeenCalled();
      view.rerender(<OpenBookPanel {...props} book={row[1] as BookRecord} />);
      expect(revealCard.mock.calls).toEqual([[2]]);
      expect(shown).toEqual(['Dune Messiah']);

      // Without motion there is no page turn, and the card stays where it is.
      const matchMedia = window.matchMedia;
      window.matchMedia = ((query: string) => ({ matches: query.includes('reduce') })) as typeof window.matchMedia;
      try {
        fireEvent.keyDown(window, { key: 'ArrowLeft' });
        view.rerender(<OpenBookPanel {...props} book={row[0] as BookRecord} />);
        expect(revealCard).toHaveBeenCalledTimes(1);
      } finally {
        window.matchMedia = matchMedia;
      }
    } finally {
      fake.restore();
    }
  });
});
