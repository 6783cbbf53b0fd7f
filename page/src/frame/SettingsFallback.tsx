// What the settings page shows while its own view is not part of the page: its heading,
// the language selector and the way back, so that the language can still be chosen.

import { currentLanguage, languages, translate, type Language } from '../i18n';
import { Icon } from '../library/icons';

export interface SettingsFallbackProps {
  onClose: () => void;
  onLanguage: (code: Language) => void;
}

export function SettingsFallback({ onClose, onLanguage }: SettingsFallbackProps) {
  return (
    <section className="settings-fallback" aria-labelledby="settings-title">
      <div className="dialog-header">
        <h1 id="settings-title">{translate('Settings')}</h1>
        <button
          type="button"
          className="icon-btn"
          aria-label={translate('Close settings')}
          title={translate('Close settings (Esc)')}
          onClick={onClose}
        >
          <Icon name="close" />
        </button>
      </div>
      <label>
        {translate('Language')}
        <select value={currentLanguage()} onChange={(event) => onLanguage(event.target.value as Language)}>
          {languages.map((language) => (
            <option key={language.code} value={language.code}>
              {language.name}
            </option>
          ))}
        </select>
      </label>
    </section>
  );
}
