// Signing in to a Kesta Account without a password: the address, then the six-digit
// code the server mails to it, then (when creating an account) a thank-you step. One
// action runs at a time (useRunner): an Enter during an automatic submission does nothing.
// Every account the server answers goes to the frame, also when the dialog was closed
// while the sign-in was under way: the device is signed in either way.

import { useEffect, useRef, useState, type FormEvent, type SyntheticEvent } from 'react';
import { isKeyringLocked, type Account } from '../commands/records';
import { currentLanguage, translate } from '../i18n';
import { firstFocus, useModal } from '../library/SmallDialog';
import { Icon } from '../library/icons';
import type { SignInDialogProps } from '../frame/views';
import { accountApi, codeToSubmit, type AccountApi } from './accountApi';
import { LegalLink } from './LegalLink';
import { useRunner } from './useRunner';
import './account.css';

type Step = 'email' | 'code' | 'done';

export function SignInDialog({
  purpose,
  account,
  onAccount,
  onKindle,
  onClose,
  api = accountApi,
}: SignInDialogProps & { api?: AccountApi }) {
  const dialogRef = useRef<HTMLDialogElement>(null);
  const footerRef = useRef<HTMLDivElement>(null);
  const [step, setStep] = useState<Step>('email');
  const [email, setEmail] = useState(account && !isKeyringLocked(account) ? account.email : '');
  const [code, setCode] = useState('');
  const { busy, error, setError, run, live } = useRunner();

  useModal(dialogRef);
  useEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return;
    const buttons = footerRef.current?.querySelectorAll('button') ?? [];
    firstFocus(dialog, buttons.length > 0 ? (buttons[buttons.length - 1] ?? null) : null)?.focus();
  }, [step]);

  const sendCode = () =>
    run(async () => {
      await api.sendCode(email.trim(), currentLanguage());
      if (!live.current) return;
      setCode('');
      setStep('code');
    });

  const signIn = (typed: string) =>
    run(async () => {
      const answer: Account | null = await api.signIn(email.trim(), typed);
      onAccount(answer);
      if (!live.current) return;
      if (purpose === 'log-in') onClose();
      else setStep('done');
    });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (step === 'email') void sendCode();
    else if (step === 'code') void signIn(code);
  };

  const changeCode = (next: string) => {
    const digits = codeToSubmit(code, next);
    setCode(next);
    if (digits !== null) void signIn(digits);
  };

  const cancel = (event: SyntheticEvent) => {
    event.preventDefault();
    onClose();
  };

  const title =
    step === 'done'
      ? translate('Your Kesta Account is active')
      : purpose === 'create'
        ? translate('Create your Kesta Account')
        : translate('Log in to Kesta');

  return (
    <dialog
      ref={dialogRef}
      className="book-dialog small-dialog account-dialog"
      aria-labelledby="account-dialog-title"
      onCancel={cancel}
    >
      <form onSubmit={submit}>
        <div className="dialog-header">
          <h2 id="account-dialog-title">{title}</h2>
          <button type="button" className="icon-btn round" aria-label={translate('Close')} onClick={onClose}>
            <Icon name="close" />
          </button>
        </div>

        {step === 'email' && (
          <>
            <fieldset className="dialog-fields" disabled={busy}>
              <label>
                {translate('Your email address')}
                <input
                  type="email"
                  name="email"
                  required
                  autoComplete="email"
                  placeholder={translate('you@example.com')}
                  value={email}
                  onChange={(event) => setEmail(event.target.value)}
                />
              </label>
            </fieldset>
            <p className="hint">{translate('We send a code to this address. There is no password.')}</p>
            <p className="hint legal">
              {purpose === 'create' && <span>{translate('By creating an account, you agree to the terms.')}</span>}
              <LegalLink kind="terms" api={api} />
              <LegalLink kind="privacy" api={api} />
            </p>
          </>
        )}

        {step === 'code' && (
          <>
            <p>{translate('Enter the code we sent to {email}. It works for 10 minutes.', { email: email.trim() })}</p>
            <fieldset className="dialog-fields" disabled={busy}>
              <label className="code">
                <span className="sr-only">{translate('Code from the email')}</span>
                <input
                  name="code"
                  required
                  inputMode="numeric"
                  autoComplete="one-time-code"
                  maxLength={9}
                  placeholder="000000"
                  value={code}
                  onChange={(event) => changeCode(event.target.value)}
                />
              </label>
            </fieldset>
            <p className="asides">
              <button type="button" className="link" disabled={busy} onClick={() => void sendCode()}>
                {translate('Send a new code')}
              </button>
              <button
                type="button"
                className="link"
                disabled={busy}
                onClick={() => {
                  setError(null);
                  setStep('email');
                }}
              >
                {translate('Use another address')}
              </button>
            </p>
          </>
        )}

        {step === 'done' && (
          <div className="done">
            <span className="badge">
              <Icon name="tick" size={30} />
            </span>
            <p>{translate('Thank you! You can now send books to your Kindle by email.')}</p>
          </div>
        )}

        {error !== null && (
          <p className="notice error" role="alert">
            {error}
          </p>
        )}

        <div className="dialog-footer" ref={footerRef}>
          {step === 'done' ? (
            <>
              <button type="button" className="btn ghost" onClick={onClose}>
                {translate('Done')}
              </button>
              <button
                type="button"
                className="btn"
                onClick={() => {
                  onClose();
                  onKindle();
                }}
              >
                {translate('Set up Send to Kindle')}
              </button>
            </>
          ) : (
            <button type="submit" className="btn" disabled={busy}>
              {busy ? translate(step === 'email' ? 'Sending...' : 'Checking...') : translate('Continue')}
            </button>
          )}
        </div>
      </form>
    </dialog>
  );
}
