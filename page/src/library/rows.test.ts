// Every English text the library views show must be a row of the translation table,
// or it would stay English in every language.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { translationTable } from '../i18n/rows';
import { sortLabels } from './types';

const folder = dirname(fileURLToPath(import.meta.url));
const sources = readdirSync(folder).filter(
  (name) => /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) && name !== 'testBooks.ts',
);

/** The quoted texts inside the first argument of every translate and plural call. */
function textsPassedToTranslation(source: string): string[] {
  const found: string[] = [];
  for (const call of source.matchAll(
    /\b(?:translate|plural)\(\s*((?:'(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*"|[^,()'"])*)/g,
  )) {
    for (const literal of (call[1] ?? '').matchAll(/'((?:[^'\\]|\\.)*)'|"((?:[^"\\]|\\.)*)"/g)) {
      found.push((literal[1] ?? literal[2] ?? '').replace(/\\(.)/g, '$1'));
    }
  }
  return found;
}

describe('library texts', () => {
  const texts = new Set<string>();
  for (const name of sources) {
    for (const text of textsPassedToTranslation(readFileSync(join(folder, name), 'utf8'))) texts.add(text);
  }
  // Texts the views hand to translate through a variable.
  for (const label of Object.values(sortLabels)) texts.add(label);
  for (const text of [
    'Show all {n} authors',
    'Show all {n} series',
    'Show all {n} tags',
    'Downloads when you need it',
    'The file of this book is on another of your devices.',
  ]) {
    texts.add(text);
  }

  it('finds the texts of the views', () => {
    expect(texts.size).toBeGreaterThan(80);
    expect(texts).toContain('Pick one for me');
  });

  it.each([...texts].sort())('%j is a row', (text) => {
    expect(translationTable.has(text)).toBe(true);
  });
});
