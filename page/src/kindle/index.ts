// Kindle delivery's views: the e-mail confirmation, and the two hosts of the e-reader
// settings form (the setup dialog and the settings page's section) with the setup steps
// of Kesta's delivery service in the form's place for them.
export { KindleReaderSettingsPanel, KindleReaderSetupDialog } from './KindleSettingsHosts';
export { KestaDeliverySteps } from './KestaDeliverySteps';
export { SendByEmailDialog } from './SendByEmailDialog';
