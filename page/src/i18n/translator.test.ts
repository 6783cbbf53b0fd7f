import { describe, expect, it } from 'vitest';
import { formatSizeIn } from './format';
import { chooseLanguage, type Language } from './languages';
import { isWindowsAgent } from './platform';
import { translationTable } from './rows';
import { createTranslator } from './translator';

function translator(language: Language, windows = false) {
  return createTranslator(translationTable, () => language, windows);
}

describe('language at start', () => {
  it.each([
    [null, ['fr-FR', 'de-DE'], 'de'],
    [null, ['fr-FR', 'it-IT'], 'en'],
    [null, ['pt-BR'], 'pt'],
    [null, ['de-AT', 'pl'], 'de'],
    ['it', ['es-ES'], 'es'],
    ['pl', ['de-DE'], 'pl'],
    [null, [], 'en'],
  ] as const)('stored %s, preferred %j gives %s', (stored, preferred, expected) => {
    expect(chooseLanguage(stored, preferred)).toBe(expected);
  });

  it('treats Windows and Linux web views alike and leaves macOS alone', () => {
    expect(isWindowsAgent('Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120')).toBe(true);
    expect(isWindowsAgent('Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 Linux x86_64')).toBe(true);
    expect(isWindowsAgent('Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 MacIntel')).toBe(false);
  });
});

describe('translate', () => {
  it('looks texts up and leaves unknown texts in English', () => {
    expect(translator('de').translate('All books')).toBe('Alle Bücher');
    expect(translator('pl').translate('Library')).toBe('Biblioteka');
    expect(translator('es').translate('A text no row holds')).toBe('A text no row holds');
    expect(translator('en').translate('All books')).toBe('All books');
  });

  it('adapts key labels on Windows-like platforms only', () => {
    expect(translator('de', true).translate('Add books (⌘O)')).toBe('Bücher hinzufügen (Strg O)');
    expect(translator('es', true).translate('Add books (⌘O)')).toBe('Añadir libros (Ctrl O)');
    expect(translator('pl', true).translate('Settings (⌘,)')).toBe('Ustawienia (Ctrl ,)');
    expect(translator('de', false).translate('Add books (⌘O)')).toBe('Bücher hinzufügen (⌘O)');
    expect(translator('en', true).keyLabel('⌘↩')).toBe('Ctrl Enter');
    expect(translator('de', true).keyLabel('⌘+ ⌘−')).toBe('Strg + Strg −');
  });

  it('fills placeholders from own keys only, numbers as plain digits', () => {
    const t = translator('de');
    expect(t.translate('No results for "{query}"', { query: 'Dune' })).toBe('Keine Treffer für „Dune“');
    expect(t.translate('{n} of {total}', { n: 12000, total: 3 })).toBe('12000 von 3');
    expect(t.translate('{n} of {total}', { n: 1 })).toBe('1 von {total}');
    expect(t.translate('Open {title}', {})).toBe('{title} öffnen');
    expect(t.translate('Open {toString}', {})).toBe('Open {toString}');
  });
});

describe('plural', () => {
  const row = '{n} book|{n} books';

  it.each([
    [
      'en',
      [
        [0, '0 books'],
        [1, '1 book'],
        [2, '2 books'],
        [1000, '1,000 books'],
      ],
    ],
    [
      'de',
      [
        [0, '0 Bücher'],
        [1, '1 Buch'],
        [5, '5 Bücher'],
        [1000, '1.000 Bücher'],
      ],
    ],
    [
      'es',
      [
        [0, '0 libros'],
        [1, '1 libro'],
        [21, '21 libros'],
      ],
    ],
    [
      'pt',
      [
        [0, '0 livro'],
        [1, '1 livro'],
        [2, '2 livros'],
      ],
    ],
    [
      'pl',
      [
        [0, '0 książek'],
        [1, '1 książka'],
        [3, '3 książki'],
        [4, '4 książki'],
        [5, '5 książek'],
        [12, '12 książek'],
        [21, '21 książek'],
        [22, '22 książki'],
        [25, '25 książek'],
      ],
    ],
  ] as const)('%s takes the form of its plural rules', (language, cases) => {
    const t = translator(language);
    for (const [count, text] of cases) expect(t.plural(row, count)).toBe(text);
  });

  it('writes the count in the language number format', () => {
    expect(translator('pl').plural(row, 1000)).toBe(`${new Intl.NumberFormat('pl').format(1000)} książek`);
    expect(translator('pl').plural(row, 12345)).toBe(`${new Intl.NumberFormat('pl').format(12345)} książek`);
  });

  it('gives the plural heading of series and fills other placeholders', () => {
    expect(translator('pl').plural('Series|Series', 2)).toBe('Serie');
    expect(translator('de').plural('Series|Series', 2)).toBe('Reihen');
    expect(translator('de').plural('{n} book, {size}|{n} books, {size}', 1, { size: '3 MB' })).toBe('1 Buch, 3 MB');
  });

  it('falls back to the English rule for a row that is missing', () => {
    expect(translator('pl').plural('{n} apple|{n} apples', 3)).toBe('3 apples');
    expect(translator('pl').plural('{n} apple|{n} apples', 1)).toBe('1 apple');
  });
});

describe('translateMessage', () => {
  it('keeps English and untranslated lines as the program wrote them', () => {
    expect(translator('en').translateMessage('io error: Permission denied (os error 13)')).toBe(
      'io error: Permission denied (os error 13)',
    );
    expect(translator('de').translateMessage('book 12 not found')).toBe('book 12 not found');
    // One character more than the row: no translation.
    expect(translator('de').translateMessage('Title cannot be empty.')).toBe('Title cannot be empty.');
  });

  it('translates exact rows, interface rows included', () => {
    expect(translator('pl').translateMessage('Title cannot be empty')).toBe('Tytuł nie może być pusty');
    expect(translator('es').translateMessage('Nothing was copied.')).toBe('No se copió nada.');
  });

  it("translates the limits' sentences with their numbers", () => {
    expect(translator('pl').translateMessage('Title must be at most 4096 bytes')).toBe(
      'Tytuł może mieć najwyżej 4096 bajtów',
    );
    expect(translator('de').translateMessage('Cover image is not in PNG format')).toBe(
      'Das Coverbild ist nicht im Format PNG',
    );
    expect(translator('pt').translateMessage("Cover drawing's text cannot be read")).toBe(
      'Não é possível ler o texto do desenho da capa',
    );
    expect(
      translator('es').translateMessage('/b/x.epub: some of its metadata was longer than Kesta keeps and was cut'),
    ).toBe('/b/x.epub: parte de sus metadatos era más larga de lo que Kesta guarda y se ha recortado');
  });

  it('translates a reason inside a pattern by its own row', () => {
    expect(translator('de').translateMessage('io error: Permission denied (os error 13)')).toBe(
      'Dateifehler: keine Berechtigung',
    );
    expect(translator('pl').translateMessage('"Dune": its file in the backup is damaged')).toBe(
      '„Dune”: jej plik w kopii jest uszkodzony',
    );
    expect(translator('es').translateMessage('"Dune": is larger than 50 MB, Amazon\'s limit for email.')).toBe(
      '«Dune»: ocupa más de 50 MB, el límite de Amazon para el correo.',
    );
    expect(translator('pt').translateMessage('io error: Something odd (os error 99)')).toBe(
      'erro de ficheiro: Something odd (os error 99)',
    );
    expect(
      translator('de').translateMessage(
        'The Kindle settings could not be saved: io error: Permission denied (os error 13)',
      ),
    ).toBe('Die Kindle-Einstellungen konnten nicht gespeichert werden: Dateifehler: keine Berechtigung');
    expect(translator('pl').translateMessage('io error: /b/x.epub changed while it was read')).toMatch(
      /\/b\/x\.epub zmienił się podczas odczytu$/,
    );
    expect(
      translator('de').translateMessage('"Emma" was not copied: /media/k/Books/Emma.epub is not a regular file.'),
    ).toBe('„Emma“ wurde nicht kopiert: /media/k/Books/Emma.epub ist keine gewöhnliche Datei.');
    expect(translator('pl').translateMessage('/media/k/Books is not a folder of the e-reader')).toBe(
      '/media/k/Books nie jest folderem czytnika',
    );
    expect(translator('pt').translateMessage('/l/kesta.db cannot be opened: Permission denied (os error 13)')).toBe(
      'Não é possível abrir /l/kesta.db: permissão negada',
    );
    expect(translator('es').translateMessage('The command was refused: one of its keys is given twice.')).toBe(
      'Se rechazó la orden: una de sus claves aparece dos veces.',
    );
    expect(
      translator('es').translateMessage(
        'The Kindle settings could not be saved: this library has no folder for settings',
      ),
    ).toBe('No se pudieron guardar los ajustes de Kindle: esta biblioteca no tiene carpeta para los ajustes');
  });

  it('keeps the matched part of a placeholder other than reason as it is', () => {
    expect(translator('de').translateMessage('not found: book 12')).toBe('nicht gefunden: book 12');
    expect(translator('pl').translateMessage('"Title cannot be empty" is protected by DRM.')).toBe(
      '„Title cannot be empty” jest chroniona przez DRM.',
    );
  });

  it('translates a multi-line text line by line', () => {
    const text = 'Some odd first line\nnot found: book 3\n"A": its file is not in the backup';
    expect(translator('de').translateMessage(text)).toBe(
      'Some odd first line\nnicht gefunden: book 3\n„A“: seine Datei ist nicht in der Sicherung',
    );
  });

  it('prefers the longer of two patterns that match a line', () => {
    // Both "{file}: imported without a cover ({reason})" and ""{title}": {reason}" match.
    expect(translator('de').translateMessage('"a.epub": imported without a cover (bad image)')).toBe(
      '"a.epub": ohne Cover importiert (bad image)',
    );
  });

  it('reads plain errors by their message and other values by their string form', () => {
    const t = translator('de');
    expect(t.translateMessage(new Error('Title cannot be empty'))).toBe('Der Titel darf nicht leer sein');
    expect(t.translateMessage(new TypeError('Title cannot be empty'))).toBe('TypeError: Title cannot be empty');
    expect(t.translateMessage('Title cannot be empty')).toBe('Der Titel darf nicht leer sein');
  });
});

describe('formatSizeIn', () => {
  it.each([
    ['en', 0, '1 KB'],
    ['en', 1536, '2 KB'],
    ['en', 1024 * 1024 - 1, '1024 KB'],
    ['en', 1.5 * 1024 * 1024, '1.5 MB'],
    ['de', 1.5 * 1024 * 1024, '1,5 MB'],
    ['en', 3 * 1024 * 1024 * 1024, '3 GB'],
    ['pl', 2.25 * 1024 * 1024 * 1024, '2,3 GB'],
  ] as const)('%s %d bytes reads %s', (language, bytes, text) => {
    expect(formatSizeIn(language, bytes)).toBe(text);
  });
});
