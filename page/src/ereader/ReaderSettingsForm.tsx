// The e-reader settings form, shared by the setup dialog and the settings page: the
// kind of e-reader; for a cable reader the steps of sending by cable; for a Kindle the
// way books get to it (Kesta's service or the user's own mail account) with what that
// way needs. The hosts draw the fields and save the record the form gives them.

import { useEffect, useRef, useState, type ComponentType, type ReactNode } from 'react';
import type { KindleSettings, ReaderKind } from '../commands/records';
import { commands } from '../commands';
import { readerName } from '../frame/readerLabels';
import { passwordStoreLabel, translate } from '../i18n';
import { makerSite } from '../account/accountApi';
import {
  connectHint,
  formLabels,
  followSettings,
  formRecord,
  initialForm,
  mailInEffect,
  mailPreset,
  parseAddresses,
  passwordMayStayEmpty,
  readerKinds,
  serverBlockWanted,
  withSender,
  type DeliveryMethod,
  type KeptPassword,
  type ReaderForm,
} from './readerSetup';
import './ereader.css';

/** What the Kesta method shows: the addresses, and a setter for their text. */
export interface KestaStepsProps {
  text: string;
  addresses: string[];
  onText: (text: string) => void;
}

export const tolinoHelp = 'https://www.mytolino.com/en/help/';
export const supportAddress = `support@${makerSite}`;

type OpenLink = (url: string) => Promise<unknown>;
const openLink: OpenLink = (url) => commands.openLink(url);

export function TolinoHint({ open = openLink }: { open?: OpenLink }) {
  return (
    <p className="hint">
      {translate(
        'Newer tolino readers may not show up as a drive. Then save copies of your books and upload them to the tolino Cloud.',
      )}{' '}
      <button type="button" className="link" onClick={() => open(tolinoHelp).catch(() => undefined)}>
        {translate('How that works')}
      </button>
    </p>
  );
}

export function CableSteps({ kind, open = openLink }: { kind: ReaderKind; open?: OpenLink }) {
  const subject = `Kesta: ${readerName(kind) || 'e-reader'}`;
  const mail = `mailto:${supportAddress}?subject=${encodeURIComponent(subject)}`;
  return (
    <>
      <ol className="steps">
        <li>
          <p>{translate('Connect it to this computer with its USB cable')}</p>
          <p className="hint">{translate(connectHint(kind))}</p>
          {kind === 'tolino' && <TolinoHint open={open} />}
        </li>
        <li>
          <p>{translate('Send books from Kesta')}</p>
          <p className="hint">
            {translate('They are copied into its folder Books, with the titles and covers you see in Kesta.')}
          </p>
        </li>
        <li>
          <p>{translate('Eject it before you pull the cable')}</p>
          <p className="hint">{translate('Kesta offers that when the books are copied.')}</p>
        </li>
      </ol>
      <p className="hint">{translate('This is free and needs no account. Nothing goes over the internet.')}</p>
      <p className="hint">
        {translate('Sending by cable is new. If it does not work with your e-reader, please tell us.')}{' '}
        <button type="button" className="link" onClick={() => open(mail).catch(() => undefined)}>
          {supportAddress}
        </button>
      </p>
    </>
  );
}

/** Until Kesta's delivery steps are given: the addresses field alone. */
function AddressesField({ text, onText, mark = null }: KestaStepsProps & { mark?: ReactNode }) {
  return (
    <label>
      {translate('Kindle email address')} <small>{translate('On the Kindle, under Settings, Your Account')}</small>
      <input
        required
        name="addresses"
        aria-invalid={mark !== null || undefined}
        value={text}
        placeholder="name@kindle.com"
        autoCapitalize="off"
        spellCheck={false}
        onChange={(event) => onText(event.target.value)}
      />
      {mark}
    </label>
  );
}

export type KeptPasswordLookup = (username: string, host: string) => Promise<KeptPassword>;
const keptPasswordLookup: KeptPasswordLookup = (username, host) => commands.kindleMailPassword(username, host);

/**
 * What the keyring says of the saved mail account's password, asked once per account
 * while the mail fields are shown (`mail` null asks nothing); `unknown` until it answers
 * and when it fails.
 */
export function useKeptPassword(
  mail: { username: string; host: string } | null,
  lookup: KeptPasswordLookup = keptPasswordLookup,
): KeptPassword {
  const key = mail === null ? null : `${mail.username}\u0000${mail.host}`;
  const [answer, setAnswer] = useState<{ key: string; kept: KeptPassword } | null>(null);
  useEffect(() => {
    if (mail === null || key === null) return;
    let current = true;
    lookup(mail.username, mail.host).then(
      (kept) => current && setAnswer({ key, kept }),
      () => current && setAnswer({ key, kept: 'unknown' }),
    );
    return () => {
      current = false;
    };
    // The account's key stands for the record, which the host makes anew on each render.
  }, [key, lookup]);
  return answer !== null && answer.key === key ? answer.kept : 'unknown';
}

export interface ReaderSettingsFormModel {
  record: () => KindleSettings;
  password: string;
  action: string;
  working: string;
  clearPassword: () => void;
  /**
   * The form's own check of its required fields, for a host whose form is `noValidate`:
   * false when one is empty, which is then marked and focused.
   */
  check: (form: HTMLFormElement) => boolean;
  /** The method choices are shown (the dialog is drawn wider then). */
  choices: boolean;
  fields: ReactNode;
}

const methods: ReadonlyArray<{ method: DeliveryMethod; label: string; line: string }> = [
  { method: 'kesta', label: 'Kesta', line: 'One click for each book, after a short setup.' },
  { method: 'email', label: 'Your email', line: 'Kesta sends books from your mail account.' },
];

export function useReaderSettingsForm(
  settings: KindleSettings,
  appMissing: boolean,
  KestaSteps: ComponentType<KestaStepsProps> = AddressesField,
  lookupKept: KeptPasswordLookup = keptPasswordLookup,
): ReaderSettingsFormModel {
  const [form, setForm] = useState<ReaderForm>(() => initialForm(settings, appMissing));
  // The host may hand other settings later (Kindle asked for, a save answered): the form
  // follows them where the user has not typed over what it showed.
  const [shownFrom, setShownFrom] = useState(settings);
  if (shownFrom !== settings) {
    setShownFrom(settings);
    const opened = initialForm(shownFrom, appMissing);
    const next = initialForm(settings, appMissing);
    setForm((now) => followSettings(now, opened, next));
  }
  const change = (fields: Partial<ReaderForm>) => setForm((now) => ({ ...now, ...fields }));

  // The server block follows the sender address while it is at an unknown provider.
  const wanted = serverBlockWanted(form.sender);
  const [serverOpen, setServerOpen] = useState(wanted);
  const lastWanted = useRef(wanted);
  useEffect(() => {
    if (lastWanted.current !== wanted) setServerOpen(wanted);
    lastWanted.current = wanted;
  }, [wanted]);

  // The hosts' forms leave the engine's own check off: its bubble ("Fill out this field")
  // speaks the system's language, not the user's, and cannot point into the closed server
  // section. The form checks itself: every required field left empty says what it lacks
  // until it is filled in, a closed section holding one opens, and the first gets the focus.
  const [missing, setMissing] = useState<ReadonlySet<string>>(() => new Set());
  const check = (host: HTMLFormElement): boolean => {
    const empty = Array.from(host.elements).filter(
      (element): element is HTMLInputElement | HTMLSelectElement =>
        (element instanceof HTMLInputElement || element instanceof HTMLSelectElement) &&
        element.willValidate &&
        element.validity.valueMissing,
    );
    const first = empty[0];
    if (first === undefined) return true;
    setMissing((now) => new Set([...now, ...empty.map((field) => field.name).filter((name) => name !== '')]));
    const section = first.closest('details');
    if (section && !section.open) {
      section.open = true;
      setServerOpen(true);
    }
    first.focus();
    return false;
  };
  const serverChange = (name: string, fields: Partial<ReaderForm>) => {
    change(fields);
    if (missing.has(name))
      setMissing((now) => {
        const next = new Set(now);
        next.delete(name);
        return next;
      });
  };
  // A field filled in another way (a sender at a known provider fills the server) is
  // no longer marked.
  const marked = (name: string, value: string) => missing.has(name) && value === '';
  const missingNote = (name: string, value: string) =>
    marked(name, value) ? <small className="field-missing">{translate('Fill in this field.')}</small> : null;

  const mail = mailInEffect(form);
  const preset = mailPreset(form.sender);
  const kindle = form.kind === 'kindle';
  const kept = useKeptPassword(kindle && form.method === 'email' ? settings.mail : null, lookupKept);
  const passwordOptional = passwordMayStayEmpty(form, settings, kept);

  const fields = (
    <>
      <label className="setting">
        {translate('Your e-reader')}
        <select
          required
          name="kind"
          aria-invalid={marked('kind', form.kind ?? '') || undefined}
          value={form.kind ?? ''}
          onChange={(event) => change({ kind: event.target.value as ReaderKind })}
        >
          <option value="" disabled hidden>
            {translate('Choose...')}
          </option>
          {readerKinds.map(({ kind, name }) => (
            <option key={kind} value={kind}>
              {name ?? translate('Another one')}
            </option>
          ))}
        </select>
        {missingNote('kind', form.kind ?? '')}
      </label>
      {form.kind !== null && !kindle && <CableSteps kind={form.kind} />}
      {kindle && (
        <>
          {appMissing && (
            <p>{translate('How should your books get to your Kindle? You can change this later in the settings.')}</p>
          )}
          <div className="choices two" role="radiogroup" aria-label={translate('Send books with')}>
            {methods.map(({ method, label, line }) => (
              <label key={method} className={form.method === method ? 'choice chosen' : 'choice'}>
                <input
                  type="radio"
                  name="method"
                  value={method}
                  checked={form.method === method}
                  onChange={() => change({ method })}
                />
                <span>
                  {translate(label)}
                  <small>{translate(line)}</small>
                </span>
              </label>
            ))}
          </div>
          {form.method === 'kesta' && (
            <>
              <KestaSteps
                text={form.addresses}
                addresses={parseAddresses(form.addresses)}
                onText={(addresses) => change({ addresses })}
              />
              {missingNote('addresses', form.addresses)}
            </>
          )}
          {form.method === 'email' && (
            <>
              <AddressesField
                text={form.addresses}
                addresses={mail.kindle}
                onText={(addresses) => change({ addresses })}
                mark={missingNote('addresses', form.addresses)}
              />
              <label>
                {translate('Your email address')}
                <input
                  required
                  type="email"
                  name="sender"
                  aria-invalid={marked('sender', form.sender) || undefined}
                  value={form.sender}
                  placeholder={translate('you@example.com')}
                  onChange={(event) => setForm((now) => withSender(now, settings, event.target.value))}
                />
                {missingNote('sender', form.sender)}
              </label>
              <label>
                {translate('Password')} <small>{translate(passwordStoreLabel())}</small>
                <input
                  type="password"
                  autoComplete="off"
                  required={!passwordOptional}
                  name="password"
                  aria-invalid={(!passwordOptional && marked('password', form.password)) || undefined}
                  placeholder={passwordOptional ? translate('Saved') : undefined}
                  value={form.password}
                  onChange={(event) => change({ password: event.target.value })}
                />
                {!passwordOptional && missingNote('password', form.password)}
              </label>
              {preset && <p className="hint">{translate(preset.hint)}</p>}
              <details
                className="mail-server"
                open={serverOpen}
                onToggle={(event) => setServerOpen((event.target as HTMLDetailsElement).open)}
              >
                <summary>{translate('Mail server')}</summary>
                <div className="form-pair">
                  <label>
                    {translate('Server')}
                    <input
                      required
                      name="host"
                      aria-invalid={marked('host', mail.host) || undefined}
                      value={mail.host}
                      placeholder="smtp.example.com"
                      autoCapitalize="off"
                      spellCheck={false}
                      onChange={(event) => serverChange('host', { host: event.target.value })}
                    />
                    {missingNote('host', mail.host)}
                  </label>
                  <label>
                    {translate('Port')}
                    <input
                      required
                      name="port"
                      aria-invalid={marked('port', form.port ?? String(mail.port)) || undefined}
                      type="number"
                      min={1}
                      max={65535}
                      value={form.port ?? String(mail.port)}
                      onChange={(event) => serverChange('port', { port: event.target.value })}
                    />
                    {missingNote('port', form.port ?? String(mail.port))}
                  </label>
                </div>
                <label>
                  {translate('User name')}
                  <input
                    required
                    name="username"
                    aria-invalid={marked('username', form.username ?? form.sender) || undefined}
                    value={form.username ?? form.sender}
                    autoCapitalize="off"
                    spellCheck={false}
                    onChange={(event) => serverChange('username', { username: event.target.value })}
                  />
                  {missingNote('username', form.username ?? form.sender)}
                </label>
              </details>
              <p className="hint">
                {translate(
                  "Amazon only accepts books from senders you approve. Add your address on Amazon's Manage Your Content and Devices page, in the Approved Personal Document Email List.",
                )}
              </p>
            </>
          )}
        </>
      )}
    </>
  );

  const labels = formLabels(form);
  return {
    record: () => formRecord(form, settings),
    password: form.password,
    action: translate(labels.action),
    working: translate(labels.working),
    clearPassword: () => change({ password: '' }),
    check,
    choices: kindle,
    fields,
  };
}
