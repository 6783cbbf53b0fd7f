import { describe, expect, it } from 'vitest';
import { interfaceRows, laterMessageRows, linuxRows, messageRows, syncNoteRows } from './rows';
import type { Row } from './rows/row';
import { placeholderNames } from './table';

const names = ['en', 'pl', 'de', 'es', 'pt'] as const;
const quotes: Record<(typeof names)[number], [string, string]> = {
  en: ['"', '"'],
  pl: ['„', '”'],
  de: ['„', '“'],
  es: ['«', '»'],
  pt: ['«', '»'],
};

function sortedNames(text: string): string[] {
  return placeholderNames(text).sort();
}

function check(row: Row): string[] {
  const problems: string[] = [];
  const en = row[0];
  const plural = en.includes('|');
  const enForms = en.split('|');
  row.forEach((text, index) => {
    const language = names[index] ?? 'en';
    if (text.trim() === '') problems.push(`${language} is empty`);
    const forms = text.split('|');
    const wanted = plural ? (language === 'pl' ? 3 : 2) : 1;
    if (forms.length !== wanted) problems.push(`${language} has ${forms.length} forms, not ${wanted}`);
    for (const form of forms) {
      if (sortedNames(form).join() !== sortedNames(enForms[0] ?? '').join()) {
        problems.push(`${language} form "${form}" has other placeholders than English`);
      }
    }
    // A quoted title, name or query takes the language's own quotation marks.
    const quoted = /"\{[a-z]+\}"/.test(en);
    if (quoted && language !== 'en') {
      const [open, close] = quotes[language];
      if (!text.includes(open) || !text.includes(close) || text.includes('"')) {
        problems.push(`${language} does not quote with ${open}…${close}`);
      }
    }
    if (/\bKesta\b/.test(en) && !text.includes('Kesta')) problems.push(`${language} lost the name Kesta`);
    const key = /\(⌘.\)$/.exec(en);
    if (key && !text.endsWith(key[0])) problems.push(`${language} does not end in ${key[0]}`);
    if (language !== 'en') {
      for (const decimal of en.match(/\d\.\d/g) ?? []) {
        if (!text.includes(decimal.replace('.', ',')))
          problems.push(`${language} lacks the decimal comma of ${decimal}`);
      }
    }
  });
  return problems;
}

describe('the translation table', () => {
  it('holds every interface row and every program-message row', () => {
    expect(interfaceRows.length).toBe(472 + linuxRows.filter((row) => interfaceRows.includes(row)).length);
    expect(messageRows.length).toBe(
      111 + syncNoteRows.length + laterMessageRows.length + linuxRows.filter((row) => messageRows.includes(row)).length,
    );
    expect(interfaceRows.filter((row) => row[0].includes('|')).length).toBe(32);
  });

  it('has unique English keys across both lists', () => {
    const keys = [...interfaceRows, ...messageRows].map((row) => row[0]);
    expect(keys.filter((key, index) => keys.indexOf(key) !== index)).toEqual([]);
  });

  it('gives every row five texts with the placeholders, forms and quotes of its English text', () => {
    const problems = [...interfaceRows, ...messageRows].flatMap((row) => check(row).map((p) => `${row[0]}: ${p}`));
    expect(problems).toEqual([]);
  });

  it('catches a translation that drops a placeholder or a plural form', () => {
    expect(check(['{n} of {total}', '{n} z', '{n} von {total}', '{n} de {total}', '{n} de {total}'])).toEqual([
      'pl form "{n} z" has other placeholders than English',
    ]);
    expect(check(['{n} book|{n} books', '{n} a|{n} b', '{n} c|{n} d', '{n} e|{n} f', '{n} g|{n} h'])).toEqual([
      'pl has 2 forms, not 3',
    ]);
  });
});
