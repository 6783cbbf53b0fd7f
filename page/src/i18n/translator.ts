// The three ways a text reaches the screen: `translate` for a fixed interface text,
// `plural` for a text that depends on a count, `translateMessage` for a sentence the
// program sent. The program speaks English only; its sentences are translated line by
// line, by exact row first and then by the message patterns.

import type { Language } from './languages';
import { fillPlaceholders, type TranslationTable } from './table';

export type Values = Readonly<Record<string, unknown>>;

export interface Translator {
  translate(text: string, values?: Values): string;
  plural(text: string, count: number, values?: Values): string;
  translateMessage(message: unknown): string;
  failure(heading: string, message: unknown): string;
  keyLabel(text: string): string;
}

/**
 * The plain text of an error or a rejection: the message of a plain error object, the
 * string form of anything else (a command's sentence stays as it is; another error
 * object gives its type name, a colon and its message).
 */
export function messageText(message: unknown): string {
  if (message instanceof Error && Object.getPrototypeOf(message) === Error.prototype) return message.message;
  return String(message);
}

/**
 * Whether a program's message is a sentence of its own, which says what failed and what
 * to do ("Looking up metadata and covers needs an internet connection. Connect to the
 * internet and try again."), rather than a reason to follow a heading ("plugin runtime
 * error: plugin timed out"): it begins with a capital letter and ends with a full stop.
 */
export function standsAlone(message: string): boolean {
  return /^\p{Lu}/u.test(message) && message.endsWith('.') && !message.includes('\n');
}

export function createTranslator(table: TranslationTable, language: () => Language, windows: boolean): Translator {
  function keyLabel(text: string): string {
    if (!windows) return text;
    const control = language() === 'de' ? 'Strg ' : 'Ctrl ';
    return text.replaceAll('⌘↩', '⌘Enter').replaceAll('⌘', control);
  }

  function translateLine(lang: Exclude<Language, 'en'>, line: string): string {
    if (table.has(line)) return table.lookup(lang, line);
    for (const pattern of table.patterns(lang)) {
      const match = pattern.expression.exec(line);
      if (!match) continue;
      const values: Record<string, string> = {};
      pattern.names.forEach((name, index) => {
        const part = match[index + 1] ?? '';
        values[name] = name === 'reason' ? translateText(lang, part) : part;
      });
      return fillPlaceholders(pattern.translated, values);
    }
    return line;
  }

  function translateText(lang: Exclude<Language, 'en'>, text: string): string {
    return text
      .split('\n')
      .map((line) => translateLine(lang, line))
      .join('\n');
  }

  return {
    translate(text, values = {}) {
      return fillPlaceholders(keyLabel(table.lookup(language(), text)), values);
    },

    plural(text, count, values = {}) {
      const lang = language();
      const looked = table.lookup(lang, text);
      const forms = looked.split('|');
      const rules = new Intl.PluralRules(looked === text ? 'en' : lang);
      const category = rules.select(count);
      const last = forms[forms.length - 1] ?? '';
      const form = category === 'one' ? forms[0] : category === 'few' ? forms[1] : last;
      const n = new Intl.NumberFormat(lang).format(count);
      return fillPlaceholders(form ?? last, { n, ...values });
    },

    translateMessage(message) {
      const text = messageText(message);
      const lang = language();
      return lang === 'en' ? text : translateText(lang, text);
    },

    /**
     * A failure under a heading with a {reason} ("The search failed: {reason}"), or the
     * message alone when it stands alone: after the heading it would say twice what
     * failed, in some languages with the same words ("A pesquisa falhou: A pesquisa…").
     */
    failure(heading, message) {
      const reason = this.translateMessage(message);
      return standsAlone(messageText(message)) ? reason : this.translate(heading, { reason });
    },

    keyLabel,
  };
}
