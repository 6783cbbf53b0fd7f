// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeHost } from '../bridge/fakeHost';
import { createCommandLayer } from '../commands/commandLayer';
import { setLanguage } from '../i18n';
import { shimDialogs } from '../library/dialogShim';
import { LanguageRoot } from './LanguageRoot';
import { FakeDialogs, MemoryStorage, record, settle } from './testFrame';
import { makeSettingsPage, settingsApiOf } from '../settings/SettingsPage';
import { emptyViews } from './views';

shimDialogs();

afterEach(() => {
  cleanup();
  setLanguage('en');
});

async function mountFrame(books = [record(1, { title: 'Dune' }), record(2, { title: 'Emma' })]) {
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
  const views = { ...emptyViews, SettingsPage: makeSettingsPage({}, settingsApiOf(deps.commands, deps.storage)) };
  const view = render(<LanguageRoot deps={deps} views={views} />);
  await act(settle);
  return { host, ...view };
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
