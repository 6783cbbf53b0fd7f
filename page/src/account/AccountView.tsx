// The Kesta Account section of the settings page: who is signed in, signing out, the
// account's devices with a way to sign each other one out, deleting the account, and
// the way in (create or log in) while signed out. The view keeps no copy of the
// account: every answer goes to the frame, which hands it back.
//
// Every action runs through one runner: one at a time, the error cleared first, and on
// a failure the error shown and the account asked again (so that, say, a session the
// server no longer knows leaves the view signed out with the reason shown). A failed
// deletion is the exception: its error stays in the confirmation dialog alone.
//
// A session kept in a locked keyring is neither signed in nor out: the view says the
// keyring must be unlocked, and its one button asks the program to open it, which shows
// the desktop's prompt once; a refused prompt leaves the view as it was.

import { useEffect, useState, type ReactNode } from 'react';
import { isKeyringLocked, type AccountAnswer, type SyncStatus } from '../commands/records';
import { formatDate, translate } from '../i18n';
import { SmallDialog } from '../library/SmallDialog';
import { Icon } from '../library/icons';
import { accountApi, type AccountApi } from './accountApi';
import { SignInDialog } from './SignInDialog';
import { useRunner } from './useRunner';
import './account.css';

export interface AccountViewProps {
  sync: SyncStatus;
  /** Not yet known (undefined), signed out (null), a locked keyring, or the signed-in account. */
  account: AccountAnswer | undefined;
  onAccount: (account: AccountAnswer) => void;
  onKindle: () => void;
  /** The sync settings, drawn under the account box while signed in. */
  syncSettings?: ReactNode;
  api?: AccountApi;
}

type Open = 'create' | 'log-in' | 'delete' | null;

export function AccountView({ account, onAccount, onKindle, syncSettings, api = accountApi }: AccountViewProps) {
  const [open, setOpen] = useState<Open>(null);
  const { busy, error, run: runAction } = useRunner();
  // A failed action asks for the account again; a failure of that is not shown.
  const refresh = () => api.account().then(onAccount, () => {});
  const run = (work: () => Promise<void>) => runAction(work, refresh);

  useEffect(() => {
    void run(async () => onAccount(await api.account()));
    // Asked once each time the section is shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const deleteAccount = async () => {
    try {
      await api.deleteAccount();
    } catch (failure) {
      // The confirmation shows the failure; the account is asked again behind it.
      void refresh();
      throw failure;
    }
    onAccount(null);
  };

  const signedIn = account !== undefined && !isKeyringLocked(account) ? account : null;

  const notice = error !== null && (
    <p className="notice error" role="alert">
      {error}
    </p>
  );

  return (
    <div className="account">
      {account === undefined ? (
        <>
          {error !== null ? notice : <p className="hint">{translate('Looking for your account...')}</p>}
          {error !== null && (
            <button
              type="button"
              className="btn ghost"
              disabled={busy}
              onClick={() => void run(async () => onAccount(await api.account()))}
            >
              {translate('Try again')}
            </button>
          )}
        </>
      ) : isKeyringLocked(account) ? (
        <>
          <p className="hint keyring-locked">
            {translate(
              'You are still signed in to your Kesta Account, but your keyring is locked. Unlock it to see your account and sync your library.',
            )}
          </p>
          {notice}
          <button
            type="button"
            className="btn"
            disabled={busy}
            onClick={() => void run(async () => onAccount(await api.account(true)))}
          >
            {translate('Unlock keyring')}
          </button>
        </>
      ) : (
        <>
          {signedIn !== null && (
            <div className="setting">
              <strong>{signedIn.email}</strong>
              <button
                type="button"
                className="btn ghost"
                disabled={busy}
                onClick={() =>
                  void run(async () => {
                    await api.signOut();
                    onAccount(null);
                  })
                }
              >
                {translate('Log out')}
              </button>
            </div>
          )}
          {notice}
          <div className="plan">
            {signedIn !== null ? (
              <h3>{translate('Your Kesta Account is active')}</h3>
            ) : (
              <div className="plan-actions">
                <button type="button" className="btn" disabled={busy} onClick={() => setOpen('create')}>
                  {translate('Create Kesta Account')}
                </button>
                <button type="button" className="btn ghost" onClick={() => setOpen('log-in')}>
                  {translate('Log in')}
                </button>
              </div>
            )}
          </div>
          {signedIn !== null && (
            <>
              {syncSettings}
              <h3>{translate('Your devices')}</h3>
              <ul className="devices">
                {signedIn.devices.map((device) => (
                  <li key={device.id}>
                    <Icon name="tablet" size={16} />
                    <span className="device-name">
                      {device.name}
                      <small>
                        {device.current
                          ? translate('This device')
                          : translate('Last used on {date}', { date: formatDate(device.seen) })}
                      </small>
                    </span>
                    {!device.current && (
                      <button
                        type="button"
                        className="btn ghost"
                        disabled={busy}
                        aria-label={translate('Log out {device}', { device: device.name })}
                        onClick={() =>
                          void run(async () => {
                            await api.removeDevice(device.id);
                            onAccount(await api.account());
                          })
                        }
                      >
                        {translate('Log out')}
                      </button>
                    )}
                  </li>
                ))}
              </ul>
              <button type="button" className="link danger-link" disabled={busy} onClick={() => setOpen('delete')}>
                {translate('Delete account...')}
              </button>
            </>
          )}
        </>
      )}

      {(open === 'create' || open === 'log-in') && (
        <SignInDialog
          purpose={open}
          account={account}
          onAccount={onAccount}
          onKindle={onKindle}
          onClose={() => setOpen(null)}
          api={api}
        />
      )}
      {open === 'delete' && (
        <SmallDialog
          title={translate('Delete your Kesta Account?')}
          action={translate('Delete account')}
          working={translate('Deleting...')}
          danger
          onClose={() => setOpen(null)}
          onSubmit={deleteAccount}
        >
          <p>{translate("Your account and devices are removed from Kesta's server.")}</p>
          <p>
            <strong>{translate('The books on this computer stay.')}</strong>
          </p>
        </SmallDialog>
      )}
    </div>
  );
}
