// What the settings page shows while its own view is not part of the page: its heading,
// the language selector, the Kesta Account section, the version line and the way back.
// The account section and the version line's update part are the same views the
// settings page mounts, with the same properties.

import { useEffect, useState } from 'react';
import { commands } from '../commands';
import type { Account, SyncStatus, UpdateOffer } from '../commands/records';
import { AccountView } from '../account/AccountView';
import { UpdateLine } from '../update/UpdateLine';
import { currentLanguage, languages, translate, type Language } from '../i18n';
import { Icon } from '../library/icons';

export interface SettingsFallbackProps {
  onClose: () => void;
  onLanguage: (code: Language) => void;
  account: Account | null | undefined;
  onAccount: (account: Account | null) => void;
  sync: SyncStatus;
  update: UpdateOffer | null;
  busy: boolean;
  onUpdate: () => void;
  onFound: (update: UpdateOffer | null) => void;
  onError: (text: string) => void;
}

export function SettingsFallback(props: SettingsFallbackProps) {
  const { onClose, onLanguage, account, onAccount, sync } = props;
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    commands.libraryInfo().then(
      (info) => live && setVersion(info.version),
      (error: unknown) => props.onError(String(error)),
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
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
      {version !== null && (
        <div className="version">
          <span>{translate('Kesta, version {version}', { version })}</span>
          <UpdateLine
            update={props.update}
            busy={props.busy}
            onUpdate={props.onUpdate}
            onFound={props.onFound}
            onError={props.onError}
          />
        </div>
      )}
    </section>
  );
}
