// Texts of `app/` and `core/` that read as sentences but never reach the page as a line of
// their own, each with the reason; the check that every sentence of the program has a row
// reads this list. A key is a sentence, a source file or a folder (ending in "/").
// Used by tests only.

const technicalReason =
  'a technical reason, shown after its error\'s translated prefix ("archive error: " and the like)';

export const textsNotForThePage: Readonly<Record<string, string>> = {
  'core/zip/': technicalReason,
  'core/db/': technicalReason,
  'core/crypto/base64.cpp': technicalReason,
  'Unknown error ': "the operating system's text for an error number it does not know",
  'Sent from Kesta.': 'the body of the e-mail that carries a book to a Kindle',
  'Kesta failed fatally': "the title of the system's fault dialog, shown when the page cannot be",
  'Kesta could not start again: ': 'written to standard error while the program restarts itself',
  'Failed to setup app: ': 'written to standard error before the window exists',
  'Kesta could not start': "the title of the system's message box that tells why the program cannot start",
  'Choose a folder': "the title of the system's folder chooser",
  "An unshowable cover needs its cover's SHA-256, its maker and a reason.":
    'a guard of the thumbnails folder against a caller that names no cover; the caller drops the answer',
  'app/picture/confinement.cpp': 'written once to standard error at start: how the drawing children are confined',
  'core/store/stored_metadata_cut.cpp':
    'written to standard error when an old library is opened and its long fields are cut',
};
