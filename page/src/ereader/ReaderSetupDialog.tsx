// "Set up your e-reader": the settings form in a small dialog, opened by sending when no
// e-reader is chosen yet (or Amazon's app is missing), and by the e-mail confirmation's
// Change. It closes after a successful save and shows the error after a failed one.

import type { ComponentType } from 'react';
import type { ReaderSetupDialogProps } from '../frame/views';
import { translate } from '../i18n';
import { SmallDialog } from '../library/SmallDialog';
import { useReaderSettingsForm, type KestaStepsProps } from './ReaderSettingsForm';

export function ReaderSetupDialog({
  settings,
  appMissing,
  onSave,
  onClose,
  KestaSteps,
}: ReaderSetupDialogProps & { KestaSteps?: ComponentType<KestaStepsProps> }) {
  const form = useReaderSettingsForm(settings, appMissing, KestaSteps);
  return (
    <SmallDialog
      title={translate('Set up your e-reader')}
      action={form.action}
      working={form.working}
      wide={form.choices}
      onClose={onClose}
      check={form.check}
      onSubmit={() => onSave(form.record(), form.password)}
    >
      {form.fields}
    </SmallDialog>
  );
}
