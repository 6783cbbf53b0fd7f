// The settings page: the one place where the user changes how Kesta behaves and sees
// its state. It replaces the library view in the main column while open and is built
// afresh on every opening (storage read again, the Kindle settings and the library
// information loaded again side by side). The account, sync, e-reader and update
// parts are views of their own, mounted through slots. Page thread only.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import { hostNames } from '../bridge/host';
import { commands } from '../commands';
import type { CommandLayer } from '../commands/commandLayer';
import type { KindleSettings, LibraryInfo, Theme } from '../commands/records';
import { accountApi, type AccountApi } from '../account/accountApi';
import { AccountView } from '../account/AccountView';
import { LegalLink } from '../account/LegalLink';
import type { SettingsPageProps } from '../frame/views';
import { browserStorage, type PreferenceStorage } from '../frame/storage';
import {
  currentLanguage,
  formatMillisDate,
  formatSize,
  keyLabel,
  languages,
  plural,
  translate,
  translateMessage,
  type Language,
} from '../i18n';
import { Icon } from '../library/icons';
import { RemovedBooks } from '../library/RemovedBooks';
import type { RemovedBook } from '../library/types';
import { chooseAppearance, readAppearance, readLastBackup, type Appearance } from '../preferences/appearance';
import { LookPanel } from '../reader/LookPanel';
import { fontStackOf, loadLook, paperOf, saveLook, type Look } from '../reader/look';
import { emptySettingsSlots, type SettingsSlots } from './slots';
import './settings.css';

/** What the page asks of the program; the command layer unless a test gives its own. */
export interface SettingsApi {
  kindleSettings: () => Promise<KindleSettings>;
  libraryInfo: () => Promise<LibraryInfo>;
  showLibraryFolder: () => Promise<unknown>;
  setTheme: (theme: Theme) => Promise<unknown>;
  removedBooks: () => Promise<RemovedBook[]>;
  account: AccountApi;
  storage: PreferenceStorage;
}

/** The page's calls through a command layer (the program's own unless a test gives one). */
export function settingsApiOf(layer: CommandLayer, storage: PreferenceStorage = browserStorage): SettingsApi {
  return {
    kindleSettings: () => layer.kindleSettings(),
    libraryInfo: () => layer.libraryInfo(),
    showLibraryFolder: () => layer.showLibraryFolder(),
    setTheme: (theme) => layer.setTheme(theme),
    removedBooks: () => layer.removedBooks(),
    account: {
      account: () => layer.account(),
      sendCode: (email, language) => layer.sendCode(email, language),
      signIn: (email, code) => layer.signIn(email, code),
      signOut: () => layer.signOut(),
      removeDevice: (id) => layer.removeDevice(id),
      deleteAccount: () => layer.deleteAccount(),
      openLink: (url) => layer.openLink(url),
    },
    storage,
  };
}

export const commandSettingsApi: SettingsApi = { ...settingsApiOf(commands), account: accountApi };

/** The keyboard table: keys as stored (shown through `keyLabel`), then what they do. */
export const shortcutRows: ReadonlyArray<readonly [string, string]> = [
  ['⌘F', 'Search'],
  ['⌘O', 'Add books'],
  ['⌘A', 'Select all books shown'],
  ['⌘E', 'Edit the open book'],
  ['⌘,', 'Settings'],
  ['← →', 'Previous or next book or page'],
  ['⌘+ ⌘−', 'Text size while reading'],
  ['Esc', 'Close or go back'],
];

const appearances: ReadonlyArray<readonly [Appearance, string]> = [
  ['system', 'Automatic'],
  ['light', 'Light'],
  ['dark', 'Dark'],
];

const sampleText =
  'The lamp was still lit when she turned the last page, and for a while nobody in the house said a word.';

const dragRegion = { [hostNames.dragRegionAttribute]: '' };

/** The size of every stored file of the books; files only in the account add nothing. */
export function librarySize(books: SettingsPageProps['books']): number {
  let bytes = 0;
  for (const book of books) for (const file of book.files) bytes += file.size;
  return bytes;
}

export interface SettingsSectionProps {
  title: string;
  hint?: string;
  id?: string;
  children?: ReactNode;
}

export function SettingsSection({ title, hint, id, children }: SettingsSectionProps) {
  return (
    <section className="settings-section" id={id} aria-label={title}>
      <div className="settings-title">
        <h2>{title}</h2>
        {hint !== undefined && <p className="hint">{hint}</p>}
      </div>
      <div className="settings-content">{children}</div>
    </section>
  );
}

/** Builds the settings page with the given slots filled. */
export function makeSettingsPage(slots: Partial<SettingsSlots> = {}, api: SettingsApi = commandSettingsApi) {
  const filled: SettingsSlots = { ...emptySettingsSlots, ...slots };
  return function BuiltSettingsPage(props: SettingsPageProps) {
    return <SettingsPage {...props} slots={filled} api={api} />;
  };
}

type KindleLoad = { settings: KindleSettings } | { error: string } | null;

export function SettingsPage(props: SettingsPageProps & { slots: SettingsSlots; api: SettingsApi }) {
  const { slots, api, books, busy, onError } = props;
  const [appearance, setAppearance] = useState<Appearance>(() => readAppearance(api.storage));
  const [look, setLook] = useState<Look>(() => loadLook(api.storage));
  const [kindle, setKindle] = useState<KindleLoad>(null);
  const [info, setInfo] = useState<LibraryInfo | null>(null);
  const lastBackup = readLastBackup(api.storage);
  const scrollRef = useRef<HTMLDivElement>(null);
  const errorRef = useRef(onError);
  errorRef.current = onError;

  // Both loads run side by side; answers after the page closed are dropped.
  useEffect(() => {
    let open = true;
    api.kindleSettings().then(
      (settings) => open && setKindle({ settings }),
      (failure: unknown) => open && setKindle({ error: translateMessage(failure) }),
    );
    api.libraryInfo().then(
      (answer) => open && setInfo(answer),
      (failure: unknown) => open && errorRef.current(translateMessage(failure)),
    );
    return () => {
      open = false;
    };
  }, [api]);

  // Opened for the e-reader, or asked for it by the account's sign-in dialog on this page:
  // its section comes to the top once its form is there, each time it is asked for.
  const [kindleAsked, setKindleAsked] = useState(0);
  const forKindle = props.atKindle || kindleAsked > 0;
  const kindleLoaded = kindle !== null && 'settings' in kindle;
  useEffect(() => {
    if (!forKindle || !kindleLoaded) return;
    scrollRef.current?.querySelector('#e-reader')?.scrollIntoView?.({ behavior: 'smooth', block: 'start' });
  }, [forKindle, kindleAsked, kindleLoaded]);

  const choose = (next: Appearance) => {
    const previous = appearance;
    setAppearance(next);
    chooseAppearance(next, api.setTheme, api.storage).catch((failure: unknown) => {
      setAppearance(previous);
      onError(translateMessage(failure));
    });
  };

  const changeLook = (next: Look) => {
    setLook(next);
    saveLook(next, api.storage);
  };

  const paper = paperOf(look);
  const sampleFont = fontStackOf(look);
  const { SyncSettings, ReaderSettingsPanel, UpdateLine } = slots;

  let readerContent: ReactNode = null;
  if (kindle !== null && 'error' in kindle) {
    readerContent = (
      <p className="notice error" role="alert">
        {kindle.error}
      </p>
    );
  } else if (kindle !== null && ReaderSettingsPanel) {
    const settings =
      forKindle && kindle.settings.reader === null
        ? { ...kindle.settings, reader: 'kindle' as const }
        : kindle.settings;
    readerContent = (
      <ReaderSettingsPanel
        settings={settings}
        busy={busy}
        onSave={async (record, password) => {
          await props.onSaveKindle(record, password);
          setKindle({ settings: record });
        }}
      />
    );
  }

  const sources = props.sources;
  let calibreText = translate('Checking for Calibre...');
  if (sources) {
    calibreText = sources.available
      ? translate('Calibre is installed. Kesta uses it to look up metadata and covers.')
      : sources.message === null
        ? ''
        : translateMessage(sources.message);
  }

  return (
    <div className="settings-page">
      <div className="toolbar" {...dragRegion}>
        <button
          type="button"
          className="icon-btn settings-close"
          aria-label={translate('Close settings')}
          title={translate('Close settings (Esc)')}
          onClick={props.onClose}
        >
          <Icon name="close" />
        </button>
      </div>
      <div className="settings-scroll" ref={scrollRef}>
        <header className="hero compact" {...dragRegion}>
          <div className="hero-text">
            <h1>{translate('Settings')}</h1>
          </div>
        </header>

        <SettingsSection title={translate('Kesta Account')}>
          <div className="settings-account">
            <AccountView
              sync={props.sync}
              account={props.account}
              onAccount={props.onAccount}
              onKindle={() => setKindleAsked((asked) => asked + 1)}
              api={api.account}
              syncSettings={SyncSettings ? <SyncSettings sync={props.sync} busy={busy} onError={onError} /> : undefined}
            />
          </div>
        </SettingsSection>

        <SettingsSection title={translate('General')}>
          <label className="setting">
            <span>{translate('Language')}</span>
            <select
              value={currentLanguage()}
              disabled={busy}
              onChange={(event) => props.onLanguage(event.target.value as Language)}
            >
              {languages.map((language) => (
                <option key={language.code} value={language.code}>
                  {language.name}
                </option>
              ))}
            </select>
          </label>
          <div className="setting">
            <span>{translate('Appearance')}</span>
            <div className="segmented words" role="group" aria-label={translate('Appearance')}>
              {appearances.map(([value, label]) => (
                <button type="button" key={value} aria-pressed={appearance === value} onClick={() => choose(value)}>
                  {translate(label)}
                </button>
              ))}
            </div>
          </div>
        </SettingsSection>

        <SettingsSection
          title={translate('Reading books')}
          hint={translate('How the text looks when you read in Kesta.')}
        >
          <LookPanel look={look} onChange={changeLook} />
          <p
            className="sample"
            data-paper={look.paper}
            style={{
              color: paper.ink,
              fontFamily: sampleFont ?? undefined,
              fontSize: `${16 * look.scale}px`,
            }}
          >
            {translate(sampleText)}
          </p>
        </SettingsSection>

        <SettingsSection
          title={translate('E-reader')}
          hint={translate('Where Kesta sends your books, and how.')}
          id="e-reader"
        >
          {readerContent}
        </SettingsSection>

        <SettingsSection title="Calibre">
          <p>{calibreText}</p>
          <button type="button" className="btn ghost" disabled={busy} onClick={props.onImportCalibre}>
            <Icon name="import" size={16} />
            {translate('Import a Calibre library...')}
          </button>
          <p className="hint">
            {translate('Copies your books, covers and their details into Kesta. Your Calibre library is not changed.')}
          </p>
        </SettingsSection>

        <SettingsSection
          title={translate('Library')}
          hint={translate('Your books, covers and edits are all in this folder. Include it in your backups.')}
        >
          <p>
            {plural('{n} book, {size}|{n} books, {size}', books.length, {
              n: books.length,
              size: formatSize(librarySize(books)),
            })}
          </p>
          {info?.folder != null && (
            <>
              <p className="folder">{info.folder}</p>
              <button
                type="button"
                className="btn ghost"
                onClick={() => api.showLibraryFolder().catch((failure: unknown) => onError(translateMessage(failure)))}
              >
                <Icon name="shelf" size={16} />
                {translate('Open the folder')}
              </button>
            </>
          )}
        </SettingsSection>

        <SettingsSection
          title={translate('Backup')}
          hint={translate('One ZIP file with all your books, covers, ratings, reading places and collections.')}
        >
          <p>
            {lastBackup === null
              ? translate('Not backed up yet on this computer.')
              : translate('Last backup: {date}', { date: formatMillisDate(lastBackup) })}
          </p>
          <div className="plan-actions">
            <button type="button" className="btn" disabled={busy || books.length === 0} onClick={props.onBackUp}>
              {translate('Back up...')}
            </button>
            <button type="button" className="btn ghost" disabled={busy} onClick={props.onRestoreLibrary}>
              {translate('Restore a backup...')}
            </button>
          </div>
          <p className="hint">
            {translate(
              'Keep it on another disk or in a cloud folder. Restoring adds the books that are missing here and leaves the others as they are.',
            )}
          </p>
        </SettingsSection>

        <SettingsSection
          title={translate('Removed books')}
          hint={translate('Bring back a book with its details, file and place in collections.')}
        >
          <RemovedBooks
            books={books}
            busy={busy}
            load={api.removedBooks}
            onRestore={props.onRestore}
            onError={onError}
          />
        </SettingsSection>

        <SettingsSection title={translate('Keyboard')}>
          <dl className="shortcuts">
            {shortcutRows.map(([key, description]) => (
              <div key={key}>
                <dt>
                  <kbd>{keyLabel(key)}</kbd>
                </dt>
                <dd>{translate(description)}</dd>
              </div>
            ))}
          </dl>
        </SettingsSection>

        {info !== null && (
          <div className="version">
            <span>{translate('Kesta, version {version}', { version: info.version })}</span>
            {UpdateLine && (
              <UpdateLine
                update={props.update}
                busy={busy}
                onUpdate={props.onUpdate}
                onFound={props.onFound}
                onError={onError}
              />
            )}
          </div>
        )}
        <div className="about">
          <span>© 2026 Kesta</span>
          <LegalLink kind="terms" api={api.account} />
          <LegalLink kind="privacy" api={api.account} />
        </div>
      </div>
    </div>
  );
}
