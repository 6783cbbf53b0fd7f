// The setup of delivery through Kesta's service, inside the e-reader settings form for a
// Kindle: the Kindle addresses, Kesta's sender address to approve at Amazon (with Copy
// and a link to Amazon's settings page on the user's store), and a test book that proves
// both addresses.
//
// The sender address belongs to this computer's key, which the system keyring keeps.
// Choosing a Kindle must not raise the keyring's prompt (on a fresh login it asks for a
// new keyring's password, and can hide behind the next window): the address is first
// asked for quietly, and when the key cannot be had without a prompt the user fetches
// it with "Show my Kesta address", told that the system may ask.

import { useEffect, useRef, useState } from 'react';
import { LegalLink } from '../account/LegalLink';
import { commands, type KindleDelivery } from '../commands';
import type { KestaStepsProps } from '../ereader';
import { currentLanguage, translate, translateMessage, type Language } from '../i18n';
import './kindle.css';

/** The Amazon stores offered for the approved-senders page, in this order. */
export const amazonSites = ['com', 'de', 'es', 'co.uk', 'fr', 'it', 'nl', 'com.br'] as const;
export type AmazonSite = (typeof amazonSites)[number];

/** Amazon's personal-document settings page on a store. */
export function amazonSettingsPage(site: AmazonSite): string {
  return `https://www.amazon.${site}/hz/mycd/myx#/home/settings/pdoc`;
}

/** The store a user most likely shops at, from the interface language. */
export function firstAmazonSite(language: Language): AmazonSite {
  if (language === 'de') return 'de';
  if (language === 'es') return 'es';
  return 'com';
}

export interface KestaDeliveryApi {
  /** `ask` false never prompts: the sender is null when the key would need a prompt. */
  kindleDelivery: (ask: boolean) => Promise<KindleDelivery>;
  sendTestBook: (kindles: string[], title: string, text: string, language: string) => Promise<unknown>;
  openLink: (url: string) => Promise<unknown>;
  copy: (text: string) => Promise<void>;
}

const defaultApi: KestaDeliveryApi = {
  kindleDelivery: (ask) => commands.kindleDelivery(ask),
  sendTestBook: (kindles, title, text, language) => commands.sendTestBook(kindles, title, text, language),
  openLink: (url) => commands.openLink(url),
  copy: (text) => navigator.clipboard.writeText(text),
};

type TestState = { state: 'idle' } | { state: 'sending' } | { state: 'sent' } | { state: 'failed'; error: string };

export function KestaDeliverySteps({
  text,
  addresses,
  onText,
  api = defaultApi,
}: KestaStepsProps & { api?: KestaDeliveryApi }) {
  const [delivery, setDelivery] = useState<KindleDelivery | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [reload, setReload] = useState(0);
  // Whether the user asked for the address themselves, and so may meet the keyring's prompt.
  const [asking, setAsking] = useState(false);
  const [copied, setCopied] = useState(false);
  const [site, setSite] = useState<AmazonSite>(() => firstAmazonSite(currentLanguage()));
  const [test, setTest] = useState<TestState>({ state: 'idle' });
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  useEffect(() => {
    let current = true;
    setError(null);
    setDelivery(null);
    api.kindleDelivery(asking).then(
      (answer) => {
        if (current) setDelivery(answer);
      },
      (failure: unknown) => {
        if (current) setError(translateMessage(failure));
      },
    );
    return () => {
      current = false;
    };
  }, [api, reload, asking]);

  const copy = (sender: string) =>
    api.copy(sender).then(
      () => live.current && setCopied(true),
      (failure: unknown) => live.current && setError(translateMessage(failure)),
    );
  const openAmazon = () =>
    api
      .openLink(amazonSettingsPage(site))
      .catch((failure: unknown) => live.current && setError(translateMessage(failure)));
  const sendTest = () => {
    setTest({ state: 'sending' });
    api
      .sendTestBook(
        addresses,
        translate('Kesta test'),
        translate('It works. Books you send from Kesta will arrive here.'),
        currentLanguage(),
      )
      .then(
        () => live.current && setTest({ state: 'sent' }),
        (failure: unknown) => live.current && setTest({ state: 'failed', error: translateMessage(failure) }),
      );
  };

  const sending = test.state === 'sending';
  const sender = delivery?.sender ?? null;
  const keyHidden = delivery !== null && sender === null;
  return (
    <>
      <ol className="steps">
        <li>
          <label>
            {translate('Kindle email address')}{' '}
            <small>{translate('On the Kindle, under Settings, Your Account')}</small>
            <input
              type="text"
              required
              name="addresses"
              placeholder="name@kindle.com"
              autoCapitalize="off"
              spellCheck={false}
              value={text}
              onChange={(event) => {
                onText(event.currentTarget.value);
                setTest({ state: 'idle' });
              }}
            />
          </label>
        </li>
        <li>
          <p>{translate('Approve your Kesta address at Amazon')}</p>
          {sender !== null && (
            <div className="sender">
              <code>{sender}</code>
              <button type="button" className="btn ghost" onClick={() => void copy(sender)}>
                {translate(copied ? 'Copied' : 'Copy')}
              </button>
            </div>
          )}
          {keyHidden && error === null && (
            <div className="key-hidden">
              <button type="button" className="btn ghost" onClick={() => setAsking(true)}>
                {translate('Show my Kesta address')}
              </button>
              <p className="hint">
                {translate(
                  'Kesta keeps a key for this computer in your system keyring. Your system may ask you to unlock the keyring or to create one.',
                )}
              </p>
            </div>
          )}
          {delivery === null && error === null && <p className="hint">{translate('Getting your address...')}</p>}
          {error !== null && (
            <p className="notice error" role="alert">
              {error}{' '}
              {sender === null && (
                <button type="button" className="link" onClick={() => setReload((n) => n + 1)}>
                  {translate('Try again')}
                </button>
              )}
            </p>
          )}
          <p className="hint">
            {translate(
              'Amazon only lets in senders you approve. On this page, open Personal Document Settings and add the address to the approved list. You do this once.',
            )}
          </p>
          <div className="amazon">
            <select
              aria-label={translate('Your Amazon site')}
              value={site}
              onChange={(event) => setSite(event.currentTarget.value as AmazonSite)}
            >
              {amazonSites.map((choice) => (
                <option key={choice} value={choice}>
                  amazon.{choice}
                </option>
              ))}
            </select>
            <button type="button" className="btn ghost" onClick={() => void openAmazon()}>
              {translate("Open Amazon's page")}
            </button>
          </div>
        </li>
        <li>
          <p>{translate('Try it')}</p>
          <button
            type="button"
            className="btn ghost"
            disabled={sender === null || addresses.length === 0 || sending}
            onClick={sendTest}
          >
            {translate(sending ? 'Sending...' : 'Send a test book')}
          </button>
          {test.state === 'sent' && (
            <p className="hint" role="status">
              {translate(
                'Sent. It should be on your Kindle in a few minutes. If it is not, check the two addresses above.',
              )}
            </p>
          )}
          {test.state === 'failed' && (
            <p className="notice error" role="alert">
              {test.error}
            </p>
          )}
        </li>
      </ol>
      <p className="hint">
        {translate("Books sent this way pass through Kesta's server and its email provider on their way to Amazon.")}{' '}
        <LegalLink kind="privacy" />
      </p>
    </>
  );
}
