// The e-reader section of the settings page: the settings form with its own submit
// button, disabled while a save runs or the frame is busy. A second submit while a save
// runs is ignored; after a save the password field is emptied; a failure shows its text.
// The form checks its own required fields (the engine's check, whose bubble is not in the
// user's language, is off).

import { useRef, useState, type ComponentType, type FormEvent } from 'react';
import { translateMessage } from '../i18n';
import type { ReaderSettingsPanelProps } from '../settings/slots';
import { useReaderSettingsForm, type KestaStepsProps } from './ReaderSettingsForm';

export function ReaderSettingsPanel({
  settings,
  busy,
  onSave,
  KestaSteps,
}: ReaderSettingsPanelProps & { KestaSteps?: ComponentType<KestaStepsProps> }) {
  const form = useReaderSettingsForm(settings, false, KestaSteps);
  const running = useRef(false);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const submit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (running.current || !form.check(event.currentTarget)) return;
    running.current = true;
    setSaving(true);
    setError(null);
    try {
      await onSave(form.record(), form.password);
      form.clearPassword();
    } catch (failure) {
      setError(translateMessage(failure));
    } finally {
      running.current = false;
      setSaving(false);
    }
  };

  const disabled = saving || busy;
  return (
    <form className="reader-settings" noValidate onSubmit={(event) => void submit(event)}>
      <fieldset disabled={disabled}>{form.fields}</fieldset>
      {error !== null && (
        <p className="notice error" role="alert">
          {error}
        </p>
      )}
      <button type="submit" className="btn" disabled={disabled}>
        {saving ? form.working : form.action}
      </button>
    </form>
  );
}
