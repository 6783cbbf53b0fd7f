// Every English program-message row must leave the C++ program exactly as the row holds
// it, or the page cannot translate it. This reads the program's sources and looks for each
// sentence's literal pieces (the text between placeholders) as they stand in a C++ string.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { messageRows } from './rows';
import { sentencesNotYetInCore } from './sentencesNotYetInCore';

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
    return /\.(cpp|cc|h|hpp)$/.test(name) ? [path] : [];
  });
}

// String literals split over lines ("abc" "def") are joined, as the compiler joins them.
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

describe("the program's sentences", () => {
  it('reads the C++ sources', () => {
    expect(programText.length).toBeGreaterThan(10_000);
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
});
