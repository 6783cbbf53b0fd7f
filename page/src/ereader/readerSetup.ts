// The e-reader settings as plain data: the kinds of e-reader, the mail providers whose
// servers the form fills in by itself, and the form's model (what it starts with, what
// is in effect, and the record it saves). No drawing here; the views are beside it.

import type { KindleSettings, MailSettings, ReaderKind } from '../commands/records';

export type DeliveryMethod = KindleSettings['method'];

/** The kinds in the order the select offers them; `other` has no name of its own. */
export const readerKinds: ReadonlyArray<{ kind: ReaderKind; name: string | null }> = [
  { kind: 'kindle', name: 'Kindle' },
  { kind: 'kobo', name: 'Kobo' },
  { kind: 'pocketbook', name: 'PocketBook' },
  { kind: 'tolino', name: 'tolino' },
  { kind: 'other', name: null },
];

const appPasswordHint = "Use an app password made in your account's security settings, not your normal one.";
const allowProgramsHint = 'You may first have to allow mail programs in your mailbox settings.';

export interface MailPreset {
  provider: string;
  domains: readonly string[];
  host: string;
  port: number;
  hint: string;
}

/** Well-known mail providers; a domain belongs to one row only. */
export const mailPresets: readonly MailPreset[] = [
  {
    provider: 'Gmail',
    domains: ['gmail.com', 'googlemail.com'],
    host: 'smtp.gmail.com',
    port: 465,
    hint: appPasswordHint,
  },
  {
    provider: 'iCloud',
    domains: ['icloud.com', 'me.com', 'mac.com'],
    host: 'smtp.mail.me.com',
    port: 587,
    hint: appPasswordHint,
  },
  { provider: 'Yahoo', domains: ['yahoo.com'], host: 'smtp.mail.yahoo.com', port: 465, hint: appPasswordHint },
  { provider: 'Fastmail', domains: ['fastmail.com'], host: 'smtp.fastmail.com', port: 465, hint: appPasswordHint },
  { provider: 'WP', domains: ['wp.pl'], host: 'smtp.wp.pl', port: 465, hint: allowProgramsHint },
  { provider: 'o2', domains: ['o2.pl'], host: 'poczta.o2.pl', port: 465, hint: allowProgramsHint },
  {
    provider: 'Onet',
    domains: ['onet.pl', 'op.pl', 'vp.pl'],
    host: 'smtp.poczta.onet.pl',
    port: 465,
    hint: allowProgramsHint,
  },
  { provider: 'Interia', domains: ['interia.pl'], host: 'poczta.interia.pl', port: 465, hint: allowProgramsHint },
  {
    provider: 'Proton',
    domains: ['proton.me', 'protonmail.com', 'pm.me'],
    host: '127.0.0.1',
    port: 1025,
    hint: 'Needs Proton Bridge running on this computer. Use the password Bridge shows.',
  },
];

/** The provider of an address: judged by the text between its first and second at sign. */
export function mailPreset(address: string): MailPreset | null {
  const lower = address.trim().toLowerCase();
  const at = lower.indexOf('@');
  if (at < 0) return null;
  const rest = lower.slice(at + 1);
  const next = rest.indexOf('@');
  const domain = next < 0 ? rest : rest.slice(0, next);
  return mailPresets.find((preset) => preset.domains.includes(domain)) ?? null;
}

/** What to do on the reader itself once its cable is in. */
export function connectHint(kind: ReaderKind | null): string {
  if (kind === 'kobo') return 'Then tap Connect on the Kobo.';
  if (kind === 'pocketbook') return 'Then choose PC Link on the PocketBook.';
  return 'If it asks what to do, let the computer use it as a drive.';
}

/** Addresses typed in one field: split at commas, semicolons and blanks. */
export function parseAddresses(text: string): string[] {
  return text.split(/[,;\s]+/).filter((piece) => piece !== '');
}

/** The form's own state; the mail server's three fields are overrides (null: follow the preset). */
export interface ReaderForm {
  kind: ReaderKind | null;
  method: DeliveryMethod;
  addresses: string;
  sender: string;
  password: string;
  host: string | null;
  port: string | null;
  username: string | null;
}

/**
 * The form as it opens. Kesta is the method chosen first when sending found no way to
 * deliver, when no kind is chosen yet, or when the saved method is Amazon's app, which
 * this form does not offer.
 */
export function initialForm(settings: KindleSettings, appMissing: boolean): ReaderForm {
  const mail = settings.mail;
  const method: DeliveryMethod =
    appMissing || settings.reader === null || settings.method === 'app' ? 'kesta' : settings.method;
  const addresses = settings.kesta.length > 0 ? settings.kesta : (mail?.kindle ?? []);
  return {
    kind: settings.reader,
    method,
    addresses: addresses.join(', '),
    sender: mail?.from ?? '',
    password: '',
    host: mail ? mail.host : null,
    port: mail ? String(mail.port) : null,
    username: mail ? mail.username : null,
  };
}

/**
 * The form when the settings it was opened with change under it (the page asked for the
 * Kindle, or a save came back): every field the user left as it opened takes its value
 * from the new settings; a field the user changed keeps what was typed.
 */
export function followSettings(form: ReaderForm, opened: ReaderForm, next: ReaderForm): ReaderForm {
  const followed = { ...form };
  let changed = false;
  for (const key of Object.keys(form) as Array<keyof ReaderForm>) {
    if (form[key] === opened[key] && next[key] !== form[key]) {
      Object.assign(followed, { [key]: next[key] });
      changed = true;
    }
  }
  return changed ? followed : form;
}

/** Typing the sender: a new address sends the server fields back to the preset's. */
export function withSender(form: ReaderForm, saved: KindleSettings, sender: string): ReaderForm {
  const changed = saved.mail === null || sender.trim() !== saved.mail.from;
  return changed ? { ...form, sender, host: null, port: null, username: null } : { ...form, sender };
}

/** The mail settings in effect: overrides, else the preset's, else the defaults. */
export function mailInEffect(form: ReaderForm): MailSettings {
  const preset = mailPreset(form.sender);
  return {
    kindle: parseAddresses(form.addresses),
    from: form.sender.trim(),
    host: (form.host ?? preset?.host ?? '').trim(),
    port: form.port !== null ? Number(form.port) : (preset?.port ?? 465),
    username: (form.username ?? form.sender).trim(),
  };
}

/** The saved password serves while the account (server and user name) stays the same. */
export function savedPasswordApplies(form: ReaderForm, saved: KindleSettings): boolean {
  const mail = mailInEffect(form);
  return saved.mail !== null && saved.mail.host === mail.host && saved.mail.username === mail.username;
}

/**
 * What the keyring says of the saved account's password, asked without a prompt: `unknown`
 * when it lies in a locked keyring, the keyring cannot be reached, or no answer came yet.
 */
export type KeptPassword = 'kept' | 'absent' | 'unknown';

/**
 * The password may stay empty when the saved one serves: the account is the saved one,
 * and the keyring does not say the password is gone. Unknown counts as kept: a locked
 * keyring most likely still holds it, and Check and save reads it (the user's own step,
 * where unlocking the keyring is expected) or says to enter it.
 */
export function passwordMayStayEmpty(form: ReaderForm, saved: KindleSettings, kept: KeptPassword): boolean {
  return savedPasswordApplies(form, saved) && kept !== 'absent';
}

/** The "Mail server" block opens by itself for an address at a provider it does not know. */
export function serverBlockWanted(sender: string): boolean {
  return sender.includes('@') && sender.includes('.') && mailPreset(sender) === null;
}

/** The record to save: the remembered drive only stays with the kind it was found for. */
export function formRecord(form: ReaderForm, saved: KindleSettings): KindleSettings {
  return {
    reader: form.kind,
    drive: form.kind === saved.reader ? saved.drive : null,
    method: form.method,
    mail: form.method === 'email' ? mailInEffect(form) : saved.mail,
    kesta: form.method === 'kesta' ? parseAddresses(form.addresses) : saved.kesta,
  };
}

/** The submit button's label and its label while saving. */
export function formLabels(form: ReaderForm): { action: string; working: string } {
  return form.kind === 'kindle' && form.method === 'email'
    ? { action: 'Check and save', working: 'Signing in...' }
    : { action: 'Save', working: 'Saving...' };
}
