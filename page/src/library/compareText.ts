// Text comparison shared by every sort and name match of the library.
// One collator serves all sorts: building an Intl.Collator is far costlier than
// using one. Sorting the whole library still needs close to a million comparisons,
// so the sorts also use collation keys: for printable ASCII text (and Latin letters
// with accents, where the locale ignores them), in locales whose collation leaves
// ASCII in the default Unicode order, a key string whose plain code-unit order is
// exactly the collator's order. Other text goes to the collator.

/** Whether a resolved locale is the POSIX one (a system set to C), or no locale at all. */
export function isPosixLocale(locale: string): boolean {
  return /^(c|posix|und)$/i.test(locale) || /-(u-va-)?posix(-|$)/i.test(locale);
}

/**
 * A collator of the system's locale (the one named, for tests), or of the root collation
 * where that locale is POSIX or none: POSIX orders by code point, which puts every
 * capital before "a" ("The Ninja" before "gpl3"). Where the engine resolves the root
 * itself to its POSIX default, English stands in: its collation is the root's.
 */
export function systemCollator(options: Intl.CollatorOptions, system?: string): Intl.Collator {
  const collator = new Intl.Collator(system, options);
  if (!isPosixLocale(collator.resolvedOptions().locale)) return collator;
  const root = new Intl.Collator('und', options);
  return isPosixLocale(root.resolvedOptions().locale) ? new Intl.Collator('en', options) : root;
}

/**
 * The system's locale (not the page's interface language) at base strength:
 * case and accents do not tell texts apart, and digit runs compare by value.
 */
const sortCollator = systemCollator({ sensitivity: 'base', numeric: true });

/** Collections in the sidebar compare digit runs as text ("Book 10" before "Book 2"). */
const nameCollator = systemCollator({ sensitivity: 'base' });

/** Negative, zero or positive, as `a` sorts before, with or after `b`. */
export const compareText: (a: string, b: string) => number = sortCollator.compare;

/** Orders the sidebar's collection names. */
export const compareNames: (a: string, b: string) => number = nameCollator.compare;

/** True when the two texts are equal once lower-cased (full Unicode, no trimming). */
export function sameText(a: string, b: string): boolean {
  return a === b || a.toLowerCase() === b.toLowerCase();
}

// Languages whose collation keeps the default order for every ASCII character: no
// contractions such as Czech "ch" or Danish "aa", no reordered letters.
const plainAsciiLanguages = new Set(['und', 'en', 'de', 'fr', 'it', 'pt', 'pl', 'es', 'nl', 'ca']);

// Languages whose collation has no letter of its own among the accented Latin letters
// (Polish has "ó" after "o", Spanish "ñ" after "n"): there, at base strength, a letter
// with accents is its plain letter, so "É" keys as "e".
const accentBlindLanguages = new Set(['und', 'en', 'de', 'fr', 'it', 'pt', 'nl', 'ca']);

// Digit runs longer than this are cut into pieces by the collator; leave them to it.
const longestKeyedRun = 200;

const printable = /^[\x20-\x7e]*$/;
const combiningMarks = /[\u0300-\u036f]/g;
// A mark that opens the text or follows anything but a letter (or the marks of one) is
// not an accent of a letter, and collations differ on it: ICU 72, the one WebKitGTK and
// Node use on Debian 12, sorts a lone leading mark after the empty text, later ones not.
const strayMark = /(^|[^A-Za-z\u0300-\u036f])[\u0300-\u036f]/;
const notLetter = /[0-9]+|[^a-z ]/g;

/**
 * The key character of every printable ASCII character that is neither a letter nor
 * a digit, or null when keys cannot stand in for the collator here. A key is the
 * lower-cased text with those characters replaced, so letters keep their own code
 * units and the blank stays 0x20; the replacements are read from the collator itself
 * and fill the codes between the blank and "a" in collation order, so punctuation
 * lands wherever this system's collation puts it. The digit run marker takes the
 * place of the digits' group.
 */
function readKeyCodes(): { punctuation: Map<string, string>; digitMarker: string; foldAccents: boolean } | null {
  const options = sortCollator.resolvedOptions();
  const language = options.locale.split('-')[0] ?? '';
  if (!plainAsciiLanguages.has(language) || options.collation !== 'default') return null;
  if (options.ignorePunctuation) return null;
  // Keys encode digit runs by value; check the collator does the same.
  if (compareText('2', '10') >= 0 || compareText('01', '1') !== 0 || compareText('a0', 'a') <= 0) return null;

  // Keys lower-case the letters and keep them in alphabet order: check the collator
  // does too (a POSIX locale, for one, puts every capital before "a").
  for (let code = 0x61; code <= 0x7a; code += 1) {
    const lower = String.fromCharCode(code);
    if (compareText(lower.toUpperCase(), lower) !== 0) return null;
    if (code > 0x61 && compareText(String.fromCharCode(code - 1), lower) >= 0) return null;
  }
  const chars: string[] = [];
  for (let code = 0x20; code <= 0x7e; code += 1) {
    const ch = String.fromCharCode(code);
    if (/[A-Za-z0-9]/.test(ch)) continue;
    // An ignorable character would vanish from the collator's view but not the key's.
    if (compareText(`a${ch}b`, 'ab') === 0) return null;
    chars.push(ch);
  }
  chars.push('0');
  chars.push('a');
  chars.sort(compareText);
  // The blank must come first and the letters after everything else.
  if (chars[0] !== ' ' || chars[chars.length - 1] !== 'a') return null;
  for (let i = 1; i < chars.length; i += 1) {
    if (compareText(chars[i - 1] as string, chars[i] as string) === 0) return null;
  }
  const punctuation = new Map<string, string>();
  let digitMarker = '';
  chars.slice(1, -1).forEach((ch, i) => {
    const key = String.fromCharCode(0x21 + i);
    if (ch === '0') digitMarker = key;
    else punctuation.set(ch, key);
  });
  // Every digit must collate inside one group, between the same neighbours as '0'.
  for (const digit of '123456789') {
    for (const ch of punctuation.keys()) {
      if (Math.sign(compareText(digit, ch)) !== Math.sign(compareText('0', ch))) return null;
    }
  }
  // Accents fold only where the collator itself holds "é" equal to "e".
  const foldAccents = accentBlindLanguages.has(language) && compareText('\u00e9', 'e') === 0;
  return 0x21 + punctuation.size + 1 <= 0x61 ? { punctuation, digitMarker, foldAccents } : null;
}

const keyCodes = readKeyCodes();

/** Set while a key is being built when a digit run is too long to key. */
let unkeyable = false;

function keyOfPiece(piece: string): string {
  if (keyCodes === null) return piece;
  const code = piece.charCodeAt(0);
  if (code < 0x30 || code > 0x39) return keyCodes.punctuation.get(piece) ?? piece;
  if (piece.length > longestKeyedRun) unkeyable = true;
  // A run keys as the marker, its length without leading zeros, and those digits:
  // the length char is only ever compared with another run's length char. It stays
  // below 0x100 so that keys keep the engine's compact one-byte form.
  let start = 0;
  while (start < piece.length && piece.charCodeAt(start) === 0x30) start += 1;
  return keyCodes.digitMarker + String.fromCharCode(0x30 + piece.length - start) + piece.slice(start);
}

/**
 * A key whose plain string order equals `compareText`'s order among keyed texts,
 * or null when the text (or this system's locale) needs the collator.
 */
export function collationKey(text: string): string | null {
  if (keyCodes === null) return null;
  let plain = text;
  if (!printable.test(plain)) {
    if (!keyCodes.foldAccents) return null;
    // Latin letters with accents come apart into the letter and its combining marks.
    const decomposed = text.normalize('NFD');
    if (strayMark.test(decomposed)) return null;
    plain = decomposed.replace(combiningMarks, '');
    if (!printable.test(plain)) return null;
  }
  unkeyable = false;
  const key = plain.toLowerCase().replace(notLetter, keyOfPiece);
  return unkeyable ? null : key;
}

/** Compares two texts by their keys when both have one, else by the collator. */
export function compareKeyed(a: string, aKey: string | null, b: string, bKey: string | null): number {
  if (aKey !== null && bKey !== null) return aKey < bKey ? -1 : aKey > bKey ? 1 : 0;
  return compareText(a, b);
}
