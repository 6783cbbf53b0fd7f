// Program-message rows whose sentence the C++ program does not hold yet, each with the
// reason. The check that every other row's English text appears, byte for byte, among the
// program's sentences reads this list; an entry leaves it as soon as its side is built.
// Used by tests only.

const account = 'the account and server client are not built yet';
const sync = 'the sync driver does not send this sentence yet';
const importing = 'importing book files is not built yet';
const system = "the operating system's own text, made by strerror in the io-error helper";

export const sentencesNotYetInCore: Readonly<Record<string, string>> = {
  'EPUB covers must be JPEG, PNG or GIF': 'writing EPUB copies is not built yet',
  'That is the most for one day. Try again tomorrow.': account,
  "Kesta's email has reached its limit for today. Try again tomorrow, or choose another way to send books in the Kindle settings.":
    account,
  'macOS does not let Kesta use the e-reader. Allow it in System Settings, under Privacy & Security, Files & Folders':
    'macOS only: no program of this platform sends it',
  'The e-reader could not be ejected. Close other programs that use it, and eject it in the Explorer':
    'Windows only: the Linux program names the file manager instead',
  'The e-reader could not be ejected. Close other programs that use it, and eject it in the Finder':
    'macOS only: no program of this platform sends it',
  '{file}: imported without a cover ({reason})': importing,
  'no metadata.db in {folder}': 'importing calibre libraries is not built yet',
  'plugin timed out': 'running plug-in hooks is not built yet',
  'This EPUB has no readable chapters.': "raised by the page's own reader, not by the program",
  'Kesta does not open links like {url}': 'opening web links is not built yet',
  'This book is already back': 'restoring removed books is not built yet',
  'This book can no longer be brought back, or it has been added again': 'restoring removed books is not built yet',
  "Kesta's server could not be reached: {reason}": account,
  "Kesta's server did not accept this ({reason}).": account,
  'You have been logged out. Log in again in the settings.': account,
  'That does not look like an email address.': account,
  "This is Kesta's test server, and it does not know that address.": account,
  'That is not the code. Check the newest email from Kesta.': account,
  'That code no longer works. Ask for a new one.': account,
  'The email could not be sent. Check the address, or try again in a while.': account,
  'This file is not in your Kesta Account yet. Open Kesta on the device that has it.': account,
  'Your 10 GB are full. The newest files stay on this device only.': sync,
  'One file is larger than 95 MB and stays on this device.': sync,
  '{count} files are larger than 95 MB and stay on this device.': sync,
  'The file was damaged on its way. Try again': sync,
  "This computer's clock is wrong. Correct the date and time, and sync continues.": sync,
  'Your library is too large to sync.': sync,
  'No such file or directory (os error 2)': system,
  'Permission denied (os error 13)': system,
  'No space left on device (os error 28)': system,
};
