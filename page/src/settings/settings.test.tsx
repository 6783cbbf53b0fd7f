// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { BookRecord, KindleSettings, LibraryInfo, Theme } from '../commands/records';
import { MemoryStorage, record } from '../frame/testFrame';
import type { SettingsPageProps } from '../frame/views';
import { setLanguage } from '../i18n';
import { shimDialogs } from '../library/dialogShim';
import { ReaderSettingsPanel } from '../ereader/ReaderSettingsPanel';
import { makeSettingsPage, type SettingsApi } from './SettingsPage';
import type { ReaderSettingsPanelProps, SettingsSlots, UpdateLineProps } from './slots';

beforeAll(() => {
  shimDialogs();
  setLanguage('en');
});
afterEach(cleanup);

const kindle: KindleSettings = { reader: null, drive: null, method: 'app', mail: null, kesta: [] };
const info: LibraryInfo = { folder: '/home/reader/Kesta Library', version: '1.4.0' };

interface Fixture {
  storage?: Record<string, string>;
  kindleSettings?: () => Promise<KindleSettings>;
  libraryInfo?: () => Promise<LibraryInfo>;
  setTheme?: (theme: Theme) => Promise<unknown>;
  props?: Partial<SettingsPageProps>;
  slots?: Partial<SettingsSlots>;
}

function withSize(id: number, size: number): BookRecord {
  const book = record(id);
  return { ...book, files: book.files.map((file) => ({ ...file, size })) };
}

async function openPage(fixture: Fixture = {}) {
  const storage = new MemoryStorage();
  for (const [key, value] of Object.entries(fixture.storage ?? {})) storage.values.set(key, value);
  const calls: string[] = [];
  const errors: string[] = [];
  const api: SettingsApi = {
    kindleSettings: fixture.kindleSettings ?? (async () => kindle),
    libraryInfo: fixture.libraryInfo ?? (async () => info),
    showLibraryFolder: async () => calls.push('showLibraryFolder'),
    setTheme: fixture.setTheme ?? (async (theme) => calls.push(`setTheme(${theme})`)),
    removedBooks: async () => [],
    account: {
      account: async () => null,
      sendCode: async () => null,
      signIn: async () => null,
      signOut: async () => null,
      removeDevice: async () => null,
      deleteAccount: async () => null,
      openLink: async () => null,
    },
    storage,
  };
  const Page = makeSettingsPage(fixture.slots ?? {}, api);
  const props: SettingsPageProps = {
    account: null,
    onAccount: () => {},
    sync: { state: 'off' },
    atKindle: false,
    update: null,
    onUpdate: () => calls.push('onUpdate'),
    onFound: () => {},
    books: [record(1), record(2)],
    busy: false,
    sources: null,
    onClose: () => calls.push('onClose'),
    onLanguage: (code) => calls.push(`onLanguage(${code})`),
    onImportCalibre: () => calls.push('onImportCalibre'),
    onBackUp: () => calls.push('onBackUp'),
    onRestoreLibrary: () => calls.push('onRestoreLibrary'),
    onSaveKindle: async () => {
      calls.push('onSaveKindle');
    },
    onError: (text) => errors.push(text),
    onRestore: async () => {},
    ...fixture.props,
  };
  const view = render(<Page {...props} />);
  await act(async () => {});
  return { view, storage, calls, errors };
}

const section = (title: string) => screen.getByRole('region', { name: title });

/** Creates an account in the sign-in dialog of the page, up to its last step. */
async function signUpOnThePage() {
  fireEvent.click(screen.getByRole('button', { name: 'Create Kesta Account' }));
  fireEvent.change(within(screen.getByRole('dialog')).getByRole('textbox'), {
    target: { value: 'reader@example.com' },
  });
  await act(async () => {
    fireEvent.submit(screen.getByRole('button', { name: 'Continue' }).closest('form') as HTMLFormElement);
  });
  fireEvent.change(screen.getByPlaceholderText('000000'), { target: { value: '111111' } });
  await act(async () => {});
}

describe('SettingsPage', () => {
  it.each([
    ['an empty library', [], '0 books, 1 KB', true],
    ['files adding up to one megabyte', [withSize(1, 524_288), withSize(2, 524_288)], '2 books, 1.0 MB', false],
    [
      'a book whose file is only in the account counts but adds no size',
      [withSize(1, 1_048_576), { ...record(2), files: [] }],
      '2 books, 1.0 MB',
      false,
    ],
  ])('library line for %s', async (_name, books, line, backUpDisabled) => {
    await openPage({ props: { books } });
    expect(within(section('Library')).getByText(line)).toBeTruthy();
    const backUp = within(section('Backup')).getByRole('button', { name: 'Back up...' }) as HTMLButtonElement;
    expect(backUp.disabled).toBe(backUpDisabled);
  });

  it.each([
    ['Dark', 'Automatic'],
    ['dark', 'Dark'],
    ['light', 'Light'],
    ['', 'Automatic'],
  ])('stored appearance %j presses %s', async (stored, pressed) => {
    await openPage({ storage: { 'kesta.appearance': stored } });
    const group = screen.getByRole('group', { name: 'Appearance' });
    const on = within(group)
      .getAllByRole('button')
      .filter((button) => button.getAttribute('aria-pressed') === 'true');
    expect(on.map((button) => button.textContent)).toEqual([pressed]);
  });

  it.each([
    ['no number', 'soon', 'Not backed up yet on this computer.'],
    ['zero', '0', 'Not backed up yet on this computer.'],
    ['a time', String(Date.UTC(2026, 2, 4, 12)), 'Last backup: March 4, 2026'],
  ])('last backup stored as %s', async (_name, stored, line) => {
    await openPage({ storage: { 'kesta.last-backup': stored } });
    expect(within(section('Backup')).getByText(line)).toBeTruthy();
  });

  it('a chosen appearance is applied, then stored; a failed one returns to the previous and stores nothing', async () => {
    let fail = false;
    const themes: Theme[] = [];
    const { storage, errors } = await openPage({
      setTheme: async (theme) => {
        themes.push(theme);
        if (fail) throw 'the window theme cannot be changed';
      },
    });
    const group = screen.getByRole('group', { name: 'Appearance' });
    await act(async () => fireEvent.click(within(group).getByText('Dark')));
    expect(themes).toEqual(['dark']);
    expect(storage.values.get('kesta.appearance')).toBe('dark');

    fail = true;
    await act(async () => fireEvent.click(within(group).getByText('Automatic')));
    expect(themes).toEqual(['dark', null]);
    expect(storage.values.get('kesta.appearance')).toBe('dark');
    expect(within(group).getByText('Dark').getAttribute('aria-pressed')).toBe('true');
    expect(errors).toEqual(['the window theme cannot be changed']);
  });

  it('a look change is stored at once and drawn in the sample', async () => {
    const { storage } = await openPage({ storage: { 'kesta.reader': '{"scale":1.15,"font":"sans","paper":"paper"}' } });
    fireEvent.click(screen.getByRole('button', { name: 'Night' }));
    expect(JSON.parse(storage.values.get('kesta.reader') ?? '{}')).toMatchObject({ paper: 'night', font: 'sans' });
    const sample = document.querySelector('.sample') as HTMLElement;
    expect(sample.dataset.paper).toBe('night');
    expect(sample.style.fontSize).toBe(`${16 * 1.15}px`);
  });

  it('a failed library load shows the error and leaves out the folder and the version line', async () => {
    const { errors } = await openPage({
      libraryInfo: async () => {
        throw 'the library cannot be read';
      },
    });
    expect(errors).toEqual(['the library cannot be read']);
    expect(document.querySelector('.folder')).toBeNull();
    expect(screen.queryByText('Open the folder')).toBeNull();
    expect(document.querySelector('.version')).toBeNull();
  });

  it('a library without a folder shows no folder line; one with a folder opens it', async () => {
    await openPage({ libraryInfo: async () => ({ folder: null, version: '1.4.0' }) });
    expect(screen.queryByText('Open the folder')).toBeNull();
    expect(screen.getByText('Kesta, version 1.4.0')).toBeTruthy();
    cleanup();
    const { calls } = await openPage();
    expect(screen.getByText('/home/reader/Kesta Library').className).toBe('folder');
    fireEvent.click(screen.getByText('Open the folder'));
    expect(calls).toContain('showLibraryFolder');
  });

  it('a failed Kindle load shows an error notice in the e-reader section only', async () => {
    const panel = vi.fn((_props: ReaderSettingsPanelProps) => null);
    await openPage({
      kindleSettings: async () => {
        throw 'kindle.json cannot be read';
      },
      slots: { ReaderSettingsPanel: panel },
    });
    expect(within(section('E-reader')).getByRole('alert').textContent).toBe('kindle.json cannot be read');
    expect(panel).not.toHaveBeenCalled();
    expect(screen.getByText('Kesta, version 1.4.0')).toBeTruthy();
  });

  it.each([
    ['opened for the Kindle with no reader chosen', true, null, 'kindle'],
    ['opened for the Kindle with a Kobo chosen', true, 'kobo', 'kobo'],
    ['opened normally', false, null, null],
  ] as const)('e-reader slot %s', async (_name, atKindle, reader, shown) => {
    const seen: ReaderSettingsPanelProps[] = [];
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    await openPage({
      kindleSettings: async () => ({ ...kindle, reader }),
      props: { atKindle },
      slots: { ReaderSettingsPanel: (props) => (seen.push(props), null) },
    });
    expect(seen.at(-1)?.settings.reader).toBe(shown);
    expect(scrolled.mock.contexts.map((element) => (element as Element).id)).toEqual(atKindle ? ['e-reader'] : []);
  });

  it('"Set up Send to Kindle" in the sign-in dialog of the page brings the E-reader section, Kindle chosen', async () => {
    const seen: ReaderSettingsPanelProps[] = [];
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    await openPage({ slots: { ReaderSettingsPanel: (props) => (seen.push(props), null) } });
    expect(seen.at(-1)?.settings.reader).toBe(null);
    await signUpOnThePage();
    expect(scrolled).not.toHaveBeenCalled();

    fireEvent.click(screen.getByRole('button', { name: 'Set up Send to Kindle' }));
    await act(async () => {});
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(scrolled.mock.contexts.map((element) => (element as Element).id)).toEqual(['e-reader']);
    expect(seen.at(-1)?.settings.reader).toBe('kindle');
  });

  it('"Set up Send to Kindle" in the sign-in dialog shows the real form with Kindle chosen', async () => {
    Element.prototype.scrollIntoView = vi.fn();
    await openPage({ slots: { ReaderSettingsPanel } });
    const reader = () => within(section('E-reader')).getByRole('combobox') as HTMLSelectElement;
    expect(reader().value).toBe('');
    await signUpOnThePage();
    fireEvent.click(screen.getByRole('button', { name: 'Set up Send to Kindle' }));
    await act(async () => {});
    expect(reader().value).toBe('kindle');
    expect(within(section('E-reader')).getByRole('radiogroup', { name: 'Send books with' })).toBeTruthy();
  });

  it('the e-reader slot saves through the frame and keeps the saved record', async () => {
    const seen: ReaderSettingsPanelProps[] = [];
    const { calls } = await openPage({ slots: { ReaderSettingsPanel: (props) => (seen.push(props), null) } });
    await act(() => seen.at(-1)!.onSave({ ...kindle, reader: 'tolino' }, null));
    expect(calls).toContain('onSaveKindle');
    expect(seen.at(-1)?.settings.reader).toBe('tolino');
  });

  it('the update slot gets the frame update and actions after the version', async () => {
    const seen: UpdateLineProps[] = [];
    const { calls } = await openPage({
      props: { update: { version: '1.5.0', by_itself: true }, busy: true },
      slots: { UpdateLine: (props) => (seen.push(props), (<span>update here</span>)) },
    });
    const line = document.querySelector('.version') as HTMLElement;
    expect(line.textContent).toBe('Kesta, version 1.4.0update here');
    expect(seen.at(-1)).toMatchObject({ update: { version: '1.5.0' }, busy: true });
    seen.at(-1)!.onUpdate();
    expect(calls).toContain('onUpdate');
  });

  it('the buttons reach the frame and busy disables them', async () => {
    const { calls } = await openPage({ props: { sources: { available: true, message: null } } });
    for (const name of ['Close settings', 'Back up...', 'Restore a backup...', 'Import a Calibre library...']) {
      fireEvent.click(screen.getByRole('button', { name }));
    }
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'de' } });
    expect(calls).toEqual(['onClose', 'onBackUp', 'onRestoreLibrary', 'onImportCalibre', 'onLanguage(de)']);
    expect(screen.getByText('Calibre is installed. Kesta uses it to look up metadata and covers.')).toBeTruthy();
    cleanup();
    await openPage({ props: { busy: true } });
    for (const name of ['Back up...', 'Restore a backup...', 'Import a Calibre library...']) {
      expect((screen.getByRole('button', { name }) as HTMLButtonElement).disabled).toBe(true);
    }
    expect((screen.getByRole('combobox') as HTMLSelectElement).disabled).toBe(true);
    expect(screen.getByText('Checking for Calibre...')).toBeTruthy();
  });

  it('the keyboard section lists the eight shortcuts in order', async () => {
    await openPage();
    const rows = within(section('Keyboard')).getAllByRole('definition');
    expect(rows.map((row) => row.textContent)).toEqual([
      'Search',
      'Add books',
      'Select all books shown',
      'Edit the open book',
      'Settings',
      'Previous or next book or page',
      'Text size while reading',
      'Close or go back',
    ]);
    expect(document.querySelectorAll('.shortcuts kbd')[0]?.textContent).toMatch(/F$/);
  });
});
