// The names of the e-reader kinds and the labels of the send buttons that use them.
import type { ReaderKind } from '../commands/records';
import { translate } from '../i18n';

const readerNames: Partial<Record<ReaderKind, string>> = {
  kindle: 'Kindle',
  kobo: 'Kobo',
  pocketbook: 'PocketBook',
  tolino: 'tolino',
};

/** The display name of a kind; empty for "other" and for none. */
export function readerName(kind: ReaderKind | null | undefined): string {
  return (kind && readerNames[kind]) ?? '';
}

/** "Send to {reader}" with the chosen e-reader's name, else "Send to e-reader". */
export function sendLabelFor(kind: ReaderKind | null | undefined): string {
  const name = readerName(kind);
  return name === '' ? translate('Send to e-reader') : translate('Send to {reader}', { reader: name });
}

/** The send button's long and short labels. */
export function sendLabels(kind: ReaderKind | null | undefined): { long: string; short: string } {
  const name = readerName(kind);
  return { long: sendLabelFor(kind), short: name === '' ? translate('E-reader') : name };
}
