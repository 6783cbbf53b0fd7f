// Program-message rows whose sentence the C++ program does not hold, each with the reason.
// The check that every other row's English text appears, byte for byte, among the
// program's sentences reads this list; an entry leaves it as soon as its side is built.
// Used by tests only.

const system = "the operating system's own text, made by strerror in the io-error helper";

export const sentencesNotYetInCore: Readonly<Record<string, string>> = {
  'macOS does not let Kesta use the e-reader. Allow it in System Settings, under Privacy & Security, Files & Folders':
    'macOS only: no program of this platform sends it',
  'The e-reader could not be ejected. Close other programs that use it, and eject it in the Explorer':
    'Windows only: the Linux program names the file manager instead',
  'The e-reader could not be ejected. Close other programs that use it, and eject it in the Finder':
    'macOS only: no program of this platform sends it',
  'This EPUB has no readable chapters.': "raised by the page's own reader, not by the program",
  'No such file or directory (os error 2)': system,
  'Permission denied (os error 13)': system,
  'No space left on device (os error 28)': system,
};
