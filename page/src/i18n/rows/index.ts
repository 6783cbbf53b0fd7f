// The whole translation table: the interface rows in their order, then the
// program-message rows, each list followed by the rows that only Linux desktops use.
import { TranslationTable } from '../table';
import { bookReaderRows } from './bookReader';
import { cardsReadersRows } from './cardsReaders';
import { collectionKindleRows, linuxInterfaceRows } from './collectionKindle';
import { deliveryMessageRows, linuxMessageRows } from './deliveryMessages';
import { keyringInterfaceRows, keyringMessageRows } from './keyring';
import { laterMessageRows } from './laterMessages';
import { libraryMessageRows, syncNoteRows } from './libraryMessages';
import type { Row } from './row';
import { restoreBulkRows } from './restoreBulk';
import { settingsShelfRows } from './settingsShelf';
import { sidebarAccountRows } from './sidebarAccount';

export { calibreSite, kindleMailDomain } from './deliveryMessages';
export type { Row } from './row';
export { laterMessageRows } from './laterMessages';
export { syncNoteRows } from './libraryMessages';

export const interfaceRows: readonly Row[] = [
  ...sidebarAccountRows,
  ...settingsShelfRows,
  ...cardsReadersRows,
  ...bookReaderRows,
  ...restoreBulkRows,
  ...collectionKindleRows,
  ...linuxInterfaceRows,
  ...keyringInterfaceRows,
];

export const messageRows: readonly Row[] = [
  ...deliveryMessageRows,
  ...libraryMessageRows,
  ...syncNoteRows,
  ...laterMessageRows,
  ...linuxMessageRows,
  ...keyringMessageRows,
];

/** The rows that exist for Linux desktops beside their Windows ones. */
export const linuxRows: readonly Row[] = [
  ...linuxInterfaceRows,
  ...keyringInterfaceRows,
  ...linuxMessageRows,
  ...keyringMessageRows,
];

export const translationTable = new TranslationTable(interfaceRows, messageRows);
