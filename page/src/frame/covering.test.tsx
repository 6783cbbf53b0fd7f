// @vitest-environment jsdom
// What covers the library window: only a dialog that is drawn takes the shortcuts and
// the drops away, and any typed search text, blanks too, lowers the header.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeHost } from '../bridge/fakeHost';
import { createCommandLayer } from '../commands/commandLayer';
import { setLanguage } from '../i18n';
import { shimDialogs } from '../library/dialogShim';
import { dialogUp, initialFrameState } from './frameState';
import { LanguageRoot } from './LanguageRoot';
import { FakeDialogs, MemoryStorage, record, settle } from './testFrame';
import { emptyViews, type BookEditorProps, type FrameViews } from './views';

shimDialogs();

afterEach(() => {
  cleanup();
  setLanguage('en');
});

function Editor({ book, onClose }: BookEditorProps) {
  return (
    <div role="dialog" aria-label={`Editing ${book.metadata.title}`}>
      <button type="button" onClick={onClose}>
        Done
      </button>
    </div>
  );
}

async function mountFrame(views: FrameViews) {
  const host = new FakeHost()
    .answer('list_books', () => [record(1, { title: 'Dune' }), record(2, { title: 'Emma' })])
    .answer('series_marks', [])
    .answer('list_collections', [])
    .answer('metadata_sources_status', { available: true, message: null })
    .answer('sync_status', { state: 'off' })
    .answer('import_book', { created: true, warnings: [] });
  const deps = { commands: createCommandLayer(host), dialogs: new FakeDialogs(), storage: new MemoryStorage() };
  const view = render(<LanguageRoot deps={deps} views={views} />);
  await act(settle);
  return { host, ...view };
}

const bulkBar = () => screen.queryByRole('toolbar', { name: 'Selected books' });

describe('what covers the library', () => {
  it('keeps shortcuts and drops after Edit on a card while the editor slot is empty', async () => {
    const { host } = await mountFrame(emptyViews);
    fireEvent.click(screen.getByRole('button', { name: 'Edit Dune' }));
    fireEvent.keyDown(window, { key: 'a', ctrlKey: true });
    expect(bulkBar()).toBeTruthy();
    act(() => host.emit('drag-drop', { paths: ['/a.epub'] }));
    await act(settle);
    expect(host.callsOf('import_book')).toHaveLength(1);
  });

  it('takes shortcuts away while the built editor is drawn, and gives them back when it closes', async () => {
    await mountFrame({ ...emptyViews, BookEditor: Editor });
    fireEvent.click(screen.getByRole('button', { name: 'Edit Dune' }));
    expect(screen.getByRole('dialog', { name: 'Editing Dune' })).toBeTruthy();
    fireEvent.keyDown(window, { key: 'a', ctrlKey: true });
    expect(bulkBar()).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    fireEvent.keyDown(window, { key: 'a', ctrlKey: true });
    expect(bulkBar()).toBeTruthy();
  });

  it('counts each slot only while it is built and what it shows exists', () => {
    const books = [record(1)];
    const state = { ...initialFrameState(false), books };
    const built = { ...emptyViews, BookEditor: Editor, SignInDialog: () => null };
    const cases: [string, Partial<typeof state>, boolean, boolean][] = [
      ['nothing', {}, false, false],
      ['editor on a book', { editingBookId: 1 }, false, true],
      ['editor on a book that is gone', { editingBookId: 7 }, false, false],
      ['sign-in', { accountDialog: 'log-in' }, false, true],
      ['connect (slot never built here)', { connectRequest: { reader: 'kobo', known: null, books } }, false, false],
      ['tags (always built)', { bulkDialog: 'tags' }, true, true],
      ['collection editor (always built)', { collectionEditor: { collection: null, initialBooks: [] } }, true, true],
    ];
    for (const [name, change, empty, withSlots] of cases) {
      expect([name, dialogUp({ ...state, ...change }, emptyViews)]).toEqual([name, empty]);
      expect([name, dialogUp({ ...state, ...change }, built)]).toEqual([name, withSlots]);
    }
  });

  it('lowers the header for search text of blanks only', async () => {
    const { container } = await mountFrame(emptyViews);
    expect(container.querySelector('.hero')?.classList.contains('compact')).toBe(false);
    fireEvent.change(screen.getByRole('searchbox'), { target: { value: '  ' } });
    expect(container.querySelector('.hero')?.classList.contains('compact')).toBe(true);
    expect(screen.queryByRole('button', { name: 'Pick one for me' })).toBeNull();
  });
});
