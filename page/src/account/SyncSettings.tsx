// The sync part of the Kesta Account section: the switch that turns sync on or off for
// this library, one line saying what sync is doing, the choice to keep every book's file
// on this device, why the last sync failed with a way to try again, and the confirmation
// that joins a library synced with another account to the signed-in one.
//
// The view never moves the switch itself: the stored setting wakes the sync, whose next
// status (through the "sync" event) moves it. The keep-all-books checkbox turns at once
// and turns back when the setting could not be stored, so it never shows a choice the
// library does not hold.

import { useEffect, useState } from 'react';
import { commands } from '../commands';
import type { SyncStatus } from '../commands/records';
import { failure, formatTime, translate, translateMessage } from '../i18n';
import { SmallDialog } from '../library/SmallDialog';
import type { SyncSettingsProps } from '../settings/slots';
import './account.css';

export interface SyncApi {
  keepsAllBooks: () => Promise<boolean>;
  setKeepsAllBooks: (keep: boolean) => Promise<null>;
  setSync: (on: boolean) => Promise<null>;
  syncNow: () => Promise<null>;
  syncWithThisAccount: () => Promise<null>;
}

export const syncApi: SyncApi = {
  keepsAllBooks: () => commands.keepsAllBooks(),
  setKeepsAllBooks: (keep) => commands.setKeepsAllBooks(keep),
  setSync: (on) => commands.setSync(on),
  syncNow: () => commands.syncNow(),
  syncWithThisAccount: () => commands.syncWithThisAccount(),
};

/** The status line of a sync status ("" for a failed one: the reason has its own line). */
export function syncStatusLine(status: SyncStatus): string {
  switch (status.state) {
    case 'working':
      return status.file !== 0
        ? translate('Moving file {n} of {total}...', { n: status.file, total: status.of })
        : translate('Syncing...');
    case 'done':
      return translate('Up to date, {time}.', { time: formatTime(status.at) });
    case 'off':
      return translate('Off. Changes on this device stay here.');
    case 'other_account':
      return translate('This library was synced with another Kesta Account. Switch on to sync it with this one.');
    case 'failed':
      return '';
    case 'unavailable':
      return translate('Starting...');
    case 'keyring_locked':
      return translate('Waiting for your keyring to be unlocked.');
  }
}

function errorText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

export function SyncSettings({ sync, api = syncApi }: SyncSettingsProps & { api?: SyncApi }) {
  const [error, setError] = useState<string | null>(null);
  const [keep, setKeep] = useState<boolean | null>(null);
  const [confirming, setConfirming] = useState(false);
  const on = sync.state !== 'off' && sync.state !== 'other_account';

  useEffect(() => {
    api.keepsAllBooks().then(setKeep, () => {});
    // Asked once each time the view is made.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const run = (work: () => Promise<unknown>) => {
    setError(null);
    work().catch((failure: unknown) => setError(errorText(failure)));
  };

  const toggle = () => {
    if (sync.state === 'other_account') {
      setConfirming(true);
      return;
    }
    run(() => api.setSync(!on));
  };

  const changeKeep = (value: boolean) => {
    setKeep(value);
    run(async () => {
      try {
        await api.setKeepsAllBooks(value);
      } catch (failure) {
        setKeep(!value);
        throw failure;
      }
      await api.syncNow();
    });
  };

  const reason = error ?? (sync.state === 'failed' ? sync.error : null);

  return (
    <div className="sync">
      <div className="setting">
        <h3 id="sync-heading">{translate('Sync')}</h3>
        <button
          type="button"
          role="switch"
          className="switch"
          aria-checked={on}
          aria-labelledby="sync-heading"
          onClick={toggle}
        >
          <span className="knob" />
        </button>
      </div>
      <p className="hint" role="status">
        {syncStatusLine(sync)}
      </p>
      {sync.state === 'done' && sync.note !== null && <p className="hint">{translateMessage(sync.note)}</p>}
      {on && keep !== null && (
        <label className="keep">
          <input type="checkbox" checked={keep} onChange={(event) => changeKeep(event.target.checked)} />
          <span>
            {translate('Keep all books on this device')}
            <small>{translate('Otherwise they are downloaded when you need them.')}</small>
          </span>
        </label>
      )}
      {reason !== null && (
        <p className="notice error" role="alert">
          {failure('Could not sync: {reason}', reason)}{' '}
          <a
            href="#"
            onClick={(event) => {
              event.preventDefault();
              run(() => api.syncNow());
            }}
          >
            {translate('Try again')}
          </a>
        </p>
      )}
      {confirming && (
        <SmallDialog
          title={translate('Sync with this account?')}
          action={translate('Sync')}
          working={translate('Syncing...')}
          onClose={() => setConfirming(false)}
          onSubmit={async () => {
            await api.syncWithThisAccount();
            await api.syncNow();
          }}
        >
          <p>
            {translate(
              'The books on this device and those of your Kesta Account become one library, on all its devices.',
            )}
          </p>
        </SmallDialog>
      )}
    </div>
  );
}
