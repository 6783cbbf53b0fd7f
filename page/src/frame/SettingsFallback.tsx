// What the settings page shows while its own view is not part of the page: its heading,
// the language selector, the Kesta Account section and the way back. The account
// section is the same view the settings page mounts, with the same properties.

import type { Account, SyncStatus } from '../commands/records';
import { AccountView } from '../account/AccountView';
import { currentLanguage, languages, translate, type Language } from '../i18n';
import { Icon } from '../library/icons';

export interface SettingsFallbackProps {
  onClose: () => void;
  onLanguage: (code: Language) => void;
  account: Account | null | undefined;
  onAccount: (account: Account | null) => void;
  sync: SyncStatus;
}

export function SettingsFallback({ onClose, onLanguage, account, onAccount, sync }: SettingsFallbackProps) {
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
      <section className="settings-account" aria-labelledby="settings-account-title">
        <h2 id="settings-account-title">{translate('Kesta Account')}</h2>
        <AccountView sync={sync} account={account} onAccount={onAccount} onKindle={() => {}} />
      </section>
    </section>
  );
}
