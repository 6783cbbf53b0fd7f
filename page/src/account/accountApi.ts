// The commands the account views call, in one record so that tests can hand in their
// own; the views use the page's command layer unless given another.

import { commands } from '../commands';
import type { Account, AccountAnswer } from '../commands/records';

export interface AccountApi {
  /** `unlock`: the user asked, so the keyring may ask to be unlocked, once. */
  account: (unlock?: boolean) => Promise<AccountAnswer>;
  sendCode: (email: string, language: string) => Promise<null>;
  signIn: (email: string, code: string) => Promise<Account | null>;
  signOut: () => Promise<null>;
  removeDevice: (id: string) => Promise<null>;
  deleteAccount: () => Promise<null>;
  openLink: (url: string) => Promise<null>;
}

export const accountApi: AccountApi = {
  account: (unlock) => commands.account(unlock),
  sendCode: (email, language) => commands.sendCode(email, language),
  signIn: (email, code) => commands.signIn(email, code),
  signOut: () => commands.signOut(),
  removeDevice: (id) => commands.removeDevice(id),
  deleteAccount: () => commands.deleteAccount(),
  openLink: (url) => commands.openLink(url),
};

/** The digits of a text, every other character dropped. */
export function digitsOf(text: string): string {
  return text.replace(/[^0-9]/g, '');
}

/**
 * The code to sign in with at once after the code field changed from `before` to
 * `after`: its six digits when it now holds exactly six and they differ from the digits
 * it held before, else null.
 */
export function codeToSubmit(before: string, after: string): string | null {
  const digits = digitsOf(after);
  return digits.length === 6 && digits !== digitsOf(before) ? digits : null;
}

/** The maker's web site, where the terms of use and the privacy policy live. */
export const makerSite = 'kesta.app';

/** The address of a legal page: English has no language part. */
export function legalAddress(kind: 'terms' | 'privacy', language: string): string {
  return `https://${makerSite}/${language === 'en' ? '' : `${language}/`}${kind}`;
}
