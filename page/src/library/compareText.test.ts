import { describe, expect, it } from 'vitest';
import { collationKey, compareKeyed, compareText, isPosixLocale, systemCollator } from './compareText';

function seeded(seed: number): () => number {
  let state = seed;
  return () => {
    state = (state * 1103515245 + 12345) % 2147483648;
    return state / 2147483648;
  };
}

describe('collation keys', () => {
  // Texts made of every printable ASCII character, weighted towards letters, digit
  // runs with leading zeros, blanks and punctuation, the parts where keys can go wrong.
  const pieces = [
    'a',
    'A',
    'b',
    'z',
    'Z',
    ' ',
    '-',
    '_',
    ',',
    '.',
    "'",
    '"',
    '0',
    '00',
    '1',
    '2',
    '9',
    '10',
    '007',
    'x',
    'é',
    '~',
    '$',
    '(',
    'Ab',
    'É',
    'e\u0301',
    'ñ',
    'Ä',
    'ł',
    'ø',
    'ß',
    'İ',
    'ǆ',
    '\u0301',
  ];
  const random = seeded(42);
  const texts: string[] = [];
  for (let n = 0; n < 400; n += 1) {
    let text = '';
    const length = Math.floor(random() * 6);
    for (let i = 0; i < length; i += 1) text += pieces[Math.floor(random() * pieces.length)];
    texts.push(text);
  }
  for (let code = 0x20; code < 0x7f; code += 1) texts.push(String.fromCharCode(code));

  it('orders every pair of texts exactly as the collator does', () => {
    const keys = texts.map(collationKey);
    let keyed = 0;
    for (let i = 0; i < texts.length; i += 1) {
      for (let j = 0; j < texts.length; j += 1) {
        const a = texts[i] as string;
        const b = texts[j] as string;
        const expected = Math.sign(compareText(a, b));
        const got = Math.sign(compareKeyed(a, keys[i] ?? null, b, keys[j] ?? null));
        if (got !== expected)
          throw new Error(`${JSON.stringify(a)} vs ${JSON.stringify(b)}: ${got}, collator ${expected}`);
        if (keys[i] !== null && keys[j] !== null) keyed += 1;
      }
    }
    // Wherever keys serve, most pairs go through them (in Polish fewer: accents count).
    if (collationKey('a') !== null) expect(keyed).toBeGreaterThan(texts.length * texts.length * 0.3);
  });

  it('leaves letters of their own, controls and long digit runs to the collator', () => {
    expect(collationKey('Łódź')).toBeNull();
    expect(collationKey('Straße')).toBeNull();
    expect(collationKey('tab\there')).toBeNull();
    expect(collationKey('1'.repeat(201))).toBeNull();
  });

  it('keys a letter with accents as its plain letter where the locale ignores accents', () => {
    if (
      collationKey('a') === null ||
      compareText('é', 'e') !== 0 ||
      !['en', 'de', 'fr'].includes(new Intl.Collator().resolvedOptions().locale.slice(0, 2))
    )
      return;
    expect(collationKey('Éclair')).toBe(collationKey('eclair'));
  });

  it('compares digit runs by value', () => {
    if (collationKey('a') === null) return;
    const sorted = ['Book 10', 'Book 2', 'Book 02', 'Book', 'Book 1b'].sort((a, b) =>
      compareKeyed(a, collationKey(a), b, collationKey(b)),
    );
    expect(sorted).toEqual(['Book', 'Book 1b', 'Book 2', 'Book 02', 'Book 10']);
  });
});

describe('the collator of the system locale', () => {
  const titles = ['The Ninja', 'gpl3', 'Zed', 'apple', 'Émile'];

  it.each([
    ['POSIX, as C.UTF-8 resolves', 'en-US-u-va-posix', ['apple', 'Émile', 'gpl3', 'The Ninja', 'Zed']],
    ['the root collation', 'und', ['apple', 'Émile', 'gpl3', 'The Ninja', 'Zed']],
    ['Polish', 'pl', ['apple', 'Émile', 'gpl3', 'The Ninja', 'Zed']],
    ['Swedish', 'sv', ['apple', 'Émile', 'gpl3', 'The Ninja', 'Zed']],
  ])('%s sorts capitals and lower case together', (_name, locale, order) => {
    const collator = systemCollator({ sensitivity: 'base', numeric: true }, locale);
    expect([...titles].sort(collator.compare)).toEqual(order);
    expect(isPosixLocale(collator.resolvedOptions().locale)).toBe(false);
  });

  it('keeps a locale that is not POSIX, and its own order', () => {
    const swedish = systemCollator({ sensitivity: 'base' }, 'sv');
    expect(swedish.resolvedOptions().locale).toBe('sv');
    expect(['ö', 'z'].sort(swedish.compare)).toEqual(['z', 'ö']);
  });

  it.each([
    ['en-US-u-va-posix', true],
    ['en-US-POSIX', true],
    ['C', true],
    ['POSIX', true],
    ['und', true],
    ['en-US', false],
    ['pl-PL', false],
    ['de-posixx', false],
  ])('reads %s as POSIX or none: %s', (locale, posix) => {
    expect(isPosixLocale(locale)).toBe(posix);
  });
});
