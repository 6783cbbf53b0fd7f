// Every English program-message row must leave the C++ program exactly as the row holds
// it, or the page cannot translate it. This reads the program's sources and looks for each
// sentence's literal pieces (the text between placeholders) as they stand in a C++ string.
// The other way round, every sentence the program can send the page must have a row: the
// sentences of `app/` and `core/` are read from their string literals and looked for in
// the table.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { interfaceRows, messageRows } from './rows';
import { sentencesNotYetInCore } from './sentencesNotYetInCore';
import { textsNotForThePage } from './textsNotForThePage';

const repository = join(__dirname, '..', '..', '..');

function sourceFiles(folder: string): string[] {
  let entries: string[];
  try {
    entries = readdirSync(folder);
  } catch {
    return [];
  }
  return entries.flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(cpp|cc|h|hpp|py)$/.test(name) ? [path] : [];
  });
}

// The C++ sources and the calibre bridge's script. String literals split over lines
// ("abc" "def") are joined, as the compiler joins them.
const programText = ['core', 'app', 'plugin']
  .flatMap((folder) => sourceFiles(join(repository, folder)))
  .map((path) => readFileSync(path, 'utf8'))
  .join('\n')
  .replace(/"\s*\n\s*"/g, '');

/** The pieces of a sentence between its placeholders, written as inside a C++ literal. */
function literalPieces(sentence: string): string[] {
  const pieces = sentence.split(/\{[A-Za-z0-9_]+\}/).map((piece) => piece.replace(/\\/g, '\\\\').replace(/"/g, '\\"'));
  const telling = pieces.filter((piece) => piece.length >= 4);
  return telling.length > 0 ? telling : [pieces.reduce((a, b) => (b.length > a.length ? b : a), '')];
}

function foundInProgram(sentence: string, text = programText): boolean {
  return literalPieces(sentence).every((piece) => text.includes(piece));
}

/**
 * The string literals of a C++ source, outside comments, with their escapes undone;
 * literals that follow each other ("abc" "def") are joined, as the compiler joins them.
 * Raw literals are skipped: they hold SQL and scripts, not sentences.
 */
export function stringLiterals(source: string): string[] {
  const found: string[] = [];
  let joining = false;
  let i = 0;
  while (i < source.length) {
    const c = source[i];
    if (c === '/' && source[i + 1] === '/') {
      const end = source.indexOf('\n', i);
      i = end < 0 ? source.length : end;
    } else if (c === '/' && source[i + 1] === '*') {
      const end = source.indexOf('*/', i + 2);
      i = end < 0 ? source.length : end + 2;
    } else if (c === 'R' && source[i + 1] === '"' && !/\w/.test(source[i - 1] ?? '')) {
      const open = source.indexOf('(', i);
      const delimiter = ')' + source.slice(i + 2, open) + '"';
      const end = source.indexOf(delimiter, open);
      i = end < 0 ? source.length : end + delimiter.length;
      joining = false;
    } else if (c === "'") {
      // A digit separator (64'000) is not a character literal.
      if (/[0-9A-Fa-f]/.test(source[i - 1] ?? '') && /[0-9A-Fa-f]/.test(source[i + 1] ?? '')) {
        i += 1;
        continue;
      }
      i += source[i + 1] === '\\' ? 4 : 3;
      while (i < source.length && source[i - 1] !== "'") i += 1;
      joining = false;
    } else if (c === '"') {
      let text = '';
      i += 1;
      while (i < source.length && source[i] !== '"') {
        if (source[i] === '\\') {
          const escaped = source[i + 1] ?? '';
          text += escaped === 'n' ? '\n' : escaped === 't' ? '\t' : escaped;
          i += 2;
        } else {
          text += source[i];
          i += 1;
        }
      }
      i += 1;
      if (joining) found[found.length - 1] += text;
      else found.push(text);
      joining = true;
    } else {
      if (!/\s/.test(c ?? '')) joining = false;
      i += 1;
    }
  }
  return found;
}

/**
 * Whether a literal reads as an English sentence for a person: a capital, a word, a space
 * and a word in lower case ("Title cannot be empty", "The download broke off: "); names,
 * SQL, keys and formats do not.
 */
export function readsAsSentence(literal: string): boolean {
  // A sentence may open with what it names ("{}" is protected by DRM.) and name things
  // with capitals after its first word (The Kindle settings could not be saved: ).
  const opened = literal.replace(/^("\{\}"|\{\}) (?=[a-z])/, 'It ');
  return /^[A-Z][a-z']* ([A-Z][A-Za-z0-9'-]* )*[a-z]/.test(opened);
}

/**
 * Whether a row holds the literal: as its whole text, or as a piece of a pattern row
 * with the literal's fmt placeholders ({}) standing for the row's named ones.
 */
export function rowHolds(row: string, literal: string): boolean {
  const pieces = literal.split('{}').map(escapeForPattern);
  if (new RegExp(pieces.join('\\{[A-Za-z0-9_]+\\}')).test(row)) return true;
  // A whole sentence the program writes with a pattern row's placeholder already filled in.
  const rowPieces = row.split(/\{[A-Za-z0-9_]+\}/).map(escapeForPattern);
  return rowPieces.length > 1 && new RegExp(`^${rowPieces.join('.+')}$`).test(literal);
}

function escapeForPattern(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
}

interface ProgramSentence {
  file: string;
  sentence: string;
}

const programSentences: ProgramSentence[] = ['app', 'core'].flatMap((folder) =>
  sourceFiles(join(repository, folder)).flatMap((path) => {
    const file = relative(repository, path);
    return stringLiterals(readFileSync(path, 'utf8'))
      .filter(readsAsSentence)
      .map((sentence) => ({ file, sentence }));
  }),
);

function leftInEnglish({ file, sentence }: ProgramSentence): boolean {
  return Object.keys(textsNotForThePage).some(
    (key) => key === sentence || (key.endsWith('/') && file.startsWith(key)) || key === file,
  );
}

describe("the program's sentences", () => {
  it('reads the C++ sources', () => {
    expect(programText.length).toBeGreaterThan(10_000);
  });

  // A raw NUL byte where an escape stood makes git take the file for binary, hides its
  // changes from review and ends the text a reader of it sees.
  it('reads every source as text, without a raw NUL byte', () => {
    const withNul = ['core', 'app', 'plugin']
      .flatMap((folder) => sourceFiles(join(repository, folder)))
      .filter((path) => readFileSync(path).includes(0))
      .map((path) => relative(repository, path));
    expect(withNul).toEqual([]);
  });

  it('finds a sentence only when every literal piece is there, byte for byte', () => {
    const text = 'fail(fmt::format("\\"{}\\" is protected by DRM.", title));';
    expect(foundInProgram('"{title}" is protected by DRM.', text)).toBe(true);
    expect(foundInProgram('"{title}" is protected by DRM', text.replace('DRM.', 'drm.'))).toBe(false);
  });

  it('holds every English program-message row that is not waiting for its side of the program', () => {
    const missing = messageRows
      .map((row) => row[0])
      .filter((sentence) => !(sentence in sentencesNotYetInCore))
      .filter((sentence) => !foundInProgram(sentence));
    expect(missing).toEqual([]);
  });

  it('lists only real rows as waiting, each with its reason', () => {
    const english = new Set(messageRows.map((row) => row[0]));
    for (const [sentence, reason] of Object.entries(sentencesNotYetInCore)) {
      expect(english.has(sentence), sentence).toBe(true);
      expect(reason.length).toBeGreaterThan(10);
    }
  });

  it('reads string literals as the compiler joins them, outside comments and raw strings', () => {
    const source = [
      '// "Not this one."',
      'fail("Kesta\'s server kept " "going: " + reason); /* "Nor this." */',
      'auto sql = R"(SELECT "Not a sentence" FROM books)";',
      "char quote = '\"'; std::int64_t limit = 64'000;",
      'fail(fmt::format("The \\"{}\\" book", title));',
    ].join('\n');
    expect(stringLiterals(source)).toEqual(["Kesta's server kept going: ", 'The "{}" book']);
  });

  it('tells sentences from names, keys and formats', () => {
    const sentences = [
      'Title cannot be empty',
      'The download broke off: ',
      "Kesta's server did not accept this (",
      'The Kindle settings could not be read: ',
      '"{}" is protected by DRM.',
      '{} leads outside its book folder',
    ];
    const others = ['KESTA_LIBRARY', 'kesta.db', 'SELECT id FROM books', 'Content-Type', 'book {} not found', 'Kesta'];
    expect(sentences.filter(readsAsSentence)).toEqual(sentences);
    expect(others.filter(readsAsSentence)).toEqual([]);
  });

  it('finds a literal in a row whole, as a piece of a pattern, or with its placeholders named', () => {
    expect(rowHolds('Title cannot be empty', 'Title cannot be empty')).toBe(true);
    expect(rowHolds('The installer failed with exit code {code}.', 'The installer failed with exit code ')).toBe(true);
    expect(rowHolds("Kesta's server did not accept this ({reason}).", "Kesta's server did not accept this ({}).")).toBe(
      true,
    );
    expect(rowHolds('Title cannot be empty', 'Title cannot be empty.')).toBe(false);
    expect(
      rowHolds('The Kindle settings could not be saved: {reason}', 'The Kindle settings could not be saved: no folder'),
    ).toBe(true);
    expect(rowHolds('The Kindle settings could not be saved: {reason}', 'The Kindle settings were saved: no')).toBe(
      false,
    );
  });

  it('has a row for every sentence of app/ and core/ that can reach the page', () => {
    const rows = [...interfaceRows, ...messageRows].map((row) => row[0]);
    const lacking = programSentences
      .filter((found) => !leftInEnglish(found))
      .filter(({ sentence }) => !rows.some((row) => rowHolds(row, sentence)))
      .map(({ file, sentence }) => `${file}: ${sentence}`);
    expect([...new Set(lacking)]).toEqual([]);
  });

  it('leaves in English only texts that the program still holds', () => {
    for (const key of Object.keys(textsNotForThePage)) {
      const held = programSentences.some(({ file, sentence }) => sentence === key || file.startsWith(key));
      expect(held, key).toBe(true);
    }
  });
});
