// The page's entry: applies the stored appearance, marks the document for Windows-like
// platforms, and mounts the language root into the start page's #root element. The same
// files serve the reader's own view (index.html?reader), which mounts the reader alone.

import { createRoot } from 'react-dom/client';
import { SignInDialog } from './account/SignInDialog';
import { BookEditor } from './book/BookEditor';
import { SeriesEditor } from './book/DetailWidgets';
import { OpenBookPanel } from './book/OpenBookPanel';
import { createNativeDialogs, hostTransport } from './bridge/host';
import { ConnectReaderDialog } from './ereader';
import { commands } from './commands';
import { LanguageRoot } from './frame/LanguageRoot';
import { KindleReaderSettingsPanel, KindleReaderSetupDialog, SendByEmailDialog } from './kindle';
import { browserStorage } from './frame/storage';
import { emptyViews, type FrameViews } from './frame/views';
import { currentLanguage, isWindows } from './i18n';
import { makeHostReaderView, ReaderPage } from './reader/ReaderPage';
import { isReaderPage } from './reader/readerHost';
import { markMoment } from './frame/timing';
import { makeSettingsPage } from './settings/SettingsPage';
import { SyncSettings } from './account/SyncSettings';
import { UpdateLine } from './update/UpdateLine';
import { applyAppearance, readAppearance } from './preferences/appearance';
import './styles/base.css';
import './styles/frame.css';

markMoment('kesta:page-script');
const readerPage = isReaderPage(location.search);
const appearance = readAppearance();
// The window's theme is the library page's to set; the reader's view follows it.
if (appearance !== 'system' && !readerPage) {
  applyAppearance(appearance, commands.setTheme).catch((error: unknown) =>
    console.error('appearance not applied:', error),
  );
}
if (isWindows) document.documentElement.classList.add('windows');

const deps = {
  commands,
  dialogs: createNativeDialogs(hostTransport()),
  storage: browserStorage,
  onWindowFocus: (listener: () => void) => {
    window.addEventListener('focus', listener);
    return () => window.removeEventListener('focus', listener);
  },
};

const views: FrameViews = {
  ...emptyViews,
  BookPanel: OpenBookPanel,
  BookEditor,
  SeriesEditor,
  ReaderView: makeHostReaderView(hostTransport()),
  SignInDialog,
  ConnectReaderDialog,
  ReaderSetupDialog: KindleReaderSetupDialog,
  SendByEmailDialog,
  // Other views fill the settings page's slots here: makeSettingsPage({ ReaderSettingsPanel, … }).
  SettingsPage: makeSettingsPage({ ReaderSettingsPanel: KindleReaderSettingsPanel, SyncSettings, UpdateLine }),
};

const root = document.getElementById('root');
if (root && readerPage) {
  document.documentElement.classList.add('reader-page');
  document.documentElement.lang = currentLanguage();
  createRoot(root).render(<ReaderPage transport={hostTransport()} />);
} else if (root) {
  createRoot(root).render(<LanguageRoot deps={deps} views={views} />);
}
