// The e-reader views: the settings form's two hosts and the connection dialog.
export { ConnectReaderDialog } from './ConnectReaderDialog';
export { ReaderSettingsPanel } from './ReaderSettingsPanel';
export { ReaderSetupDialog } from './ReaderSetupDialog';
export type { KestaStepsProps } from './ReaderSettingsForm';
