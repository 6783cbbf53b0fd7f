// The translation table: lookup maps built once from the rows, and the message patterns,
// built per language on first use and kept for the life of the page.

import type { Language } from './languages';
import type { Row } from './rows/row';

const column: Record<Exclude<Language, 'en'>, 1 | 2 | 3 | 4> = { pl: 1, de: 2, es: 3, pt: 4 };

/** A message row with placeholders, turned into an expression over a whole line. */
export interface MessagePattern {
  expression: RegExp;
  names: string[];
  translated: string;
}

const placeholder = /\{([A-Za-z0-9_]+)\}/g;

function escapeLiteral(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
}

/** The placeholder names of a text, in order of appearance. */
export function placeholderNames(text: string): string[] {
  return [...text.matchAll(placeholder)].map((match) => match[1] ?? '');
}

/** Fills every {name} whose value the object holds as its own key; others stay. */
export function fillPlaceholders(text: string, values: Readonly<Record<string, unknown>>): string {
  return text.replace(placeholder, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(values, name) ? String(values[name]) : whole,
  );
}

export class TranslationTable {
  private readonly maps = new Map<Language, Map<string, string>>();
  private readonly patternCache = new Map<Language, MessagePattern[]>();

  constructor(
    readonly interfaceRows: readonly Row[],
    readonly messageRows: readonly Row[],
  ) {
    for (const language of ['pl', 'de', 'es', 'pt'] as const) {
      const map = new Map<string, string>();
      for (const row of [...interfaceRows, ...messageRows]) map.set(row[0], row[column[language]]);
      this.maps.set(language, map);
    }
  }

  /** The text in the language; English, and a text without a row, stay as they are. */
  lookup(language: Language, text: string): string {
    if (language === 'en') return text;
    return this.maps.get(language)?.get(text) ?? text;
  }

  /** Whether the text is the key of a row. */
  has(text: string): boolean {
    return this.maps.get('pl')?.has(text) ?? false;
  }

  /** The message patterns of a language, longest expression first. */
  patterns(language: Exclude<Language, 'en'>): MessagePattern[] {
    let list = this.patternCache.get(language);
    if (list) return list;
    const built = this.messageRows
      .filter((row) => placeholderNames(row[0]).length > 0)
      .map((row) => {
        const pieces = row[0].split(placeholder);
        // split() with a capturing group alternates literal pieces and names.
        let source = '';
        pieces.forEach((piece, index) => {
          source += index % 2 === 0 ? escapeLiteral(piece) : '(.+)';
        });
        return {
          expression: new RegExp(`^${source}$`, 's'),
          names: placeholderNames(row[0]),
          translated: row[column[language]],
        };
      });
    // Array.prototype.sort is stable: rows of equal length keep the table's order.
    list = built.sort((a, b) => b.expression.source.length - a.expression.source.length);
    this.patternCache.set(language, list);
    return list;
  }
}
