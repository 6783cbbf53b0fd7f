// The e-reader settings form's hosts as the frame and the settings page mount them: the
// same views, with the setup steps of Kesta's delivery service for a Kindle.

import { ReaderSettingsPanel, ReaderSetupDialog } from '../ereader';
import type { ReaderSetupDialogProps } from '../frame/views';
import type { ReaderSettingsPanelProps } from '../settings/slots';
import { KestaDeliverySteps } from './KestaDeliverySteps';

export function KindleReaderSetupDialog(props: ReaderSetupDialogProps) {
  return <ReaderSetupDialog {...props} KestaSteps={KestaDeliverySteps} />;
}

export function KindleReaderSettingsPanel(props: ReaderSettingsPanelProps) {
  return <ReaderSettingsPanel {...props} KestaSteps={KestaDeliverySteps} />;
}
