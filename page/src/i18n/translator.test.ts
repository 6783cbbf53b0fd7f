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

describe('sentences of destinations, backups, covers and lookups', () => {
  const languages = ['en', 'pl', 'de', 'es', 'pt'] as const;
  // Each program sentence as the page receives it, and what each language shows.
  const rows: ReadonlyArray<readonly [string, readonly [string, string, string, string, string]]> = [
    [
      '/media/k/backup.zip is not a regular file',
      [
        '/media/k/backup.zip is not a regular file',
        '/media/k/backup.zip nie jest zwykłym plikiem',
        '/media/k/backup.zip ist keine gewöhnliche Datei',
        '/media/k/backup.zip no es un archivo normal',
        '/media/k/backup.zip não é um ficheiro normal',
      ],
    ],
    [
      'There is not enough space left in /media/k/Kopie. Free some space there or choose another folder.',
      [
        'There is not enough space left in /media/k/Kopie. Free some space there or choose another folder.',
        'W /media/k/Kopie brakuje wolnego miejsca. Zwolnij tam trochę miejsca lub wybierz inny folder.',
        'In /media/k/Kopie ist nicht mehr genug Platz frei. Schaffe dort Platz oder wähle einen anderen Ordner.',
        'No queda espacio suficiente en /media/k/Kopie. Libera espacio allí o elige otra carpeta.',
        'Não há espaço livre suficiente em /media/k/Kopie. Liberta algum espaço aí ou escolhe outra pasta.',
      ],
    ],
    [
      'Kesta could not open https://example.com/a.b. Install xdg-utils, which opens links and folders in the programs of the desktop.',
      [
        'Kesta could not open https://example.com/a.b. Install xdg-utils, which opens links and folders in the programs of the desktop.',
        'Kesta nie może otworzyć https://example.com/a.b. Zainstaluj xdg-utils, który otwiera linki i foldery w programach pulpitu.',
        'Kesta kann https://example.com/a.b nicht öffnen. Installiere xdg-utils, das Links und Ordner in den Programmen des Desktops öffnet.',
        'Kesta no puede abrir https://example.com/a.b. Instala xdg-utils, que abre enlaces y carpetas en los programas del escritorio.',
        'O Kesta não consegue abrir https://example.com/a.b. Instala o xdg-utils, que abre ligações e pastas nos programas do ambiente de trabalho.',
      ],
    ],
    [
      'Kesta cannot find the folder /media/k/Kopie. Choose another folder.',
      [
        'Kesta cannot find the folder /media/k/Kopie. Choose another folder.',
        'Kesta nie może znaleźć folderu /media/k/Kopie. Wybierz inny folder.',
        'Kesta findet den Ordner /media/k/Kopie nicht. Wähle einen anderen Ordner.',
        'Kesta no encuentra la carpeta /media/k/Kopie. Elige otra carpeta.',
        'O Kesta não encontra a pasta /media/k/Kopie. Escolhe outra pasta.',
      ],
    ],
    [
      'Kesta is not allowed to write in /srv/shared books. Choose another folder or allow writing there.',
      [
        'Kesta is not allowed to write in /srv/shared books. Choose another folder or allow writing there.',
        'Kesta nie ma uprawnień do zapisu w /srv/shared books. Wybierz inny folder lub zezwól na zapis w nim.',
        'Kesta darf in /srv/shared books nicht schreiben. Wähle einen anderen Ordner oder erlaube dort das Schreiben.',
        'Kesta no tiene permiso para escribir en /srv/shared books. Elige otra carpeta o permite escribir en ella.',
        'O Kesta não tem permissão para escrever em /srv/shared books. Escolhe outra pasta ou permite a escrita nela.',
      ],
    ],
    [
      '/media/cdrom can only be read, not written. Choose another folder.',
      [
        '/media/cdrom can only be read, not written. Choose another folder.',
        '/media/cdrom można tylko odczytywać, nie zapisywać. Wybierz inny folder.',
        '/media/cdrom kann nur gelesen, nicht beschrieben werden. Wähle einen anderen Ordner.',
        '/media/cdrom solo se puede leer, no escribir. Elige otra carpeta.',
        '/media/cdrom só pode ser lido, não escrito. Escolhe outra pasta.',
      ],
    ],
    [
      '/home/u/Kesta.zip is a link to something that does not exist. Remove the link or choose another name.',
      [
        '/home/u/Kesta.zip is a link to something that does not exist. Remove the link or choose another name.',
        '/home/u/Kesta.zip to dowiązanie do czegoś, co nie istnieje. Usuń dowiązanie lub wybierz inną nazwę.',
        '/home/u/Kesta.zip ist eine Verknüpfung zu etwas, das es nicht gibt. Entferne die Verknüpfung oder wähle einen anderen Namen.',
        '/home/u/Kesta.zip es un enlace a algo que no existe. Elimina el enlace o elige otro nombre.',
        '/home/u/Kesta.zip é uma ligação para algo que não existe. Remove a ligação ou escolhe outro nome.',
      ],
    ],
    [
      '/home/u/Emma.epub is a link that leads round in a circle. Remove the link or choose another name.',
      [
        '/home/u/Emma.epub is a link that leads round in a circle. Remove the link or choose another name.',
        '/home/u/Emma.epub to dowiązanie, które prowadzi w kółko. Usuń dowiązanie lub wybierz inną nazwę.',
        '/home/u/Emma.epub ist eine Verknüpfung, die im Kreis führt. Entferne die Verknüpfung oder wähle einen anderen Namen.',
        '/home/u/Emma.epub es un enlace que lleva en círculo. Elimina el enlace o elige otro nombre.',
        '/home/u/Emma.epub é uma ligação que anda em círculo. Remove a ligação ou escolhe outro nome.',
      ],
    ],
    [
      // An export stopped by its folder: the sentence is a line of its own under the heading.
      'Some files were not copied:\nThere is not enough space left in /media/k. Free some space there or choose another folder.',
      [
        'Some files were not copied:\nThere is not enough space left in /media/k. Free some space there or choose another folder.',
        'Niektóre pliki nie zostały skopiowane:\nW /media/k brakuje wolnego miejsca. Zwolnij tam trochę miejsca lub wybierz inny folder.',
        'Einige Dateien wurden nicht kopiert:\nIn /media/k ist nicht mehr genug Platz frei. Schaffe dort Platz oder wähle einen anderen Ordner.',
        'Algunos archivos no se copiaron:\nNo queda espacio suficiente en /media/k. Libera espacio allí o elige otra carpeta.',
        'Alguns ficheiros não foram copiados:\nNão há espaço livre suficiente em /media/k. Liberta algum espaço aí ou escolhe outra pasta.',
      ],
    ],
    [
      // A restore stopped by a full disk: how many books came in, then the disk's sentence.
      'The restore stopped after 6 of 20 books had come in. There is not enough space left in /home/u/Kesta. Free some space there or choose another folder.',
      [
        'The restore stopped after 6 of 20 books had come in. There is not enough space left in /home/u/Kesta. Free some space there or choose another folder.',
        'Przywracanie zatrzymało się po przywróceniu 6 z 20 książek. W /home/u/Kesta brakuje wolnego miejsca. Zwolnij tam trochę miejsca lub wybierz inny folder.',
        'Die Wiederherstellung wurde angehalten, nachdem 6 von 20 Büchern wiederhergestellt waren. In /home/u/Kesta ist nicht mehr genug Platz frei. Schaffe dort Platz oder wähle einen anderen Ordner.',
        'La restauración se detuvo después de restaurar 6 de 20 libros. No queda espacio suficiente en /home/u/Kesta. Libera espacio allí o elige otra carpeta.',
        'O restauro parou depois de terem sido restaurados 6 de 20 livros. Não há espaço livre suficiente em /home/u/Kesta. Liberta algum espaço aí ou escolhe outra pasta.',
      ],
    ],
    [
      "Kesta's server did not answer in time. Check your internet connection and try again.",
      [
        "Kesta's server did not answer in time. Check your internet connection and try again.",
        'Serwer Kesta nie odpowiedział na czas. Sprawdź połączenie z internetem i spróbuj ponownie.',
        'Der Kesta-Server hat nicht rechtzeitig geantwortet. Prüfe deine Internetverbindung und versuche es erneut.',
        'El servidor de Kesta no respondió a tiempo. Comprueba tu conexión a internet y vuelve a intentarlo.',
        'O servidor do Kesta não respondeu a tempo. Verifica a tua ligação à internet e tenta novamente.',
      ],
    ],
    [
      'archive error: the new backup does not hold the file of "Emma"',
      [
        'archive error: the new backup does not hold the file of "Emma"',
        'uszkodzony lub nieobsługiwany plik: nowa kopia nie zawiera pliku książki „Emma”',
        'beschädigte oder nicht unterstützte Datei: die neue Sicherung enthält die Datei von „Emma“ nicht',
        'archivo dañado o no compatible: la nueva copia no contiene el archivo de «Emma»',
        'ficheiro danificado ou não suportado: a nova cópia não contém o ficheiro de «Emma»',
      ],
    ],
    [
      'archive error: the new backup does not hold the cover of "Emma"',
      [
        'archive error: the new backup does not hold the cover of "Emma"',
        'uszkodzony lub nieobsługiwany plik: nowa kopia nie zawiera okładki książki „Emma”',
        'beschädigte oder nicht unterstützte Datei: die neue Sicherung enthält das Cover von „Emma“ nicht',
        'archivo dañado o no compatible: la nueva copia no contiene la portada de «Emma»',
        'ficheiro danificado ou não suportado: a nova cópia não contém a capa de «Emma»',
      ],
    ],
    [
      'archive error: the new backup does not read back whole',
      [
        'archive error: the new backup does not read back whole',
        'uszkodzony lub nieobsługiwany plik: nowej kopii nie da się odczytać w całości',
        'beschädigte oder nicht unterstützte Datei: die neue Sicherung lässt sich nicht vollständig zurücklesen',
        'archivo dañado o no compatible: la nueva copia no se puede volver a leer entera',
        'ficheiro danificado ou não suportado: a nova cópia não se consegue ler por inteiro',
      ],
    ],
    [
      'Looking up metadata and covers needs an internet connection. Connect to the internet and try again.',
      [
        'Looking up metadata and covers needs an internet connection. Connect to the internet and try again.',
        'Wyszukiwanie metadanych i okładek wymaga połączenia z internetem. Połącz się z internetem i spróbuj ponownie.',
        'Die Suche nach Metadaten und Covern braucht eine Internetverbindung. Verbinde dich mit dem Internet und versuche es noch einmal.',
        'La búsqueda de metadatos y portadas necesita conexión a internet. Conéctate a internet y vuelve a intentarlo.',
        'A pesquisa de metadados e capas precisa de uma ligação à internet. Liga-te à internet e tenta outra vez.',
      ],
    ],
  ];

  it.each(rows)('%s', (sentence, shown) => {
    languages.forEach((language, column) => {
      expect(translator(language).translateMessage(sentence)).toBe(shown[column]);
    });
  });

  // A sentence that says itself what failed and what to do is shown alone, never after
  // a heading that would say again what failed; a technical reason keeps its heading.
  it.each([
    [
      'The search failed: {reason}',
      'Looking up metadata and covers needs an internet connection. Connect to the internet and try again.',
    ],
    [
      'Metadata lookup is unavailable: {reason}',
      'Looking up metadata and covers needs an internet connection. Connect to the internet and try again.',
    ],
    [
      'Cover unavailable: {reason}',
      'There is not enough space left in /tmp. Free some space there or choose another folder.',
    ],
  ])('shows a sentence that stands alone without the heading "%s"', (heading, sentence) => {
    languages.forEach((language) => {
      const shown = translator(language).failure(heading, sentence);
      expect(shown).toBe(translator(language).translateMessage(sentence));
      const headingAlone = translator(language).translate(heading, { reason: '' }).trim();
      expect(shown).not.toContain(headingAlone);
    });
  });

  // The headings the page puts before a program's reason, with the reasons they meet: in
  // no language does the reason open with the words that opened its heading.
  it.each([
    ['Could not sync: {reason}', "Kesta's server gave an answer that makes no sense. Try again later."],
    ['Could not sync: {reason}', 'A file from your Kesta Account could not be saved on this computer.'],
    ['Could not sync: {reason}', "Kesta's server did not accept this (x)."],
    ['Could not check for updates: {reason}', 'the update server sent no valid release description'],
    [
      'Could not check for updates: {reason}',
      "Kesta's server did not answer in time. Check your internet connection and try again.",
    ],
    ['Could not sync: {reason}', "Kesta's server could not be found. Check your internet connection and try again."],
    [
      'Could not check for updates: {reason}',
      "Kesta's server could not be reached. Check your internet connection and try again.",
    ],
    ['The search failed: {reason}', 'plugin runtime error: plugin timed out'],
    [
      'The search failed: {reason}',
      'Looking up metadata and covers needs an internet connection. Connect to the internet and try again.',
    ],
    ['Metadata lookup is unavailable: {reason}', 'Install Calibre (calibre-ebook.com) to look up metadata and covers.'],
  ])('"%s" and "%s" never open twice alike', (heading, reason) => {
    const opening = (text: string) => text.split(/\s+/).slice(0, 2).join(' ').toLowerCase();
    languages.forEach((language) => {
      const shown = translator(language).failure(heading, reason);
      const headingAlone = translator(language).translate(heading, { reason: '' });
      if (!shown.startsWith(headingAlone)) return;
      expect(opening(shown.slice(headingAlone.length)), `${language}: ${shown}`).not.toBe(opening(headingAlone));
    });
  });

  it('keeps the heading before a technical reason', () => {
    expect(translator('pt').failure('The search failed: {reason}', 'plugin runtime error: plugin timed out')).toBe(
      'A pesquisa falhou: erro do plug-in: o tempo de espera esgotou-se',
    );
    expect(translator('en').failure('The search failed: {reason}', new Error('plugin runtime error: x'))).toBe(
      'The search failed: plugin runtime error: x',
    );
  });

  it('says a found cover cannot be shown, in every language', () => {
    const texts = languages.map((language) =>
      translator(language).translate('This cover cannot be shown, but you can still use it.'),
    );
    expect(texts).toEqual([
      'This cover cannot be shown, but you can still use it.',
      'Tej okładki nie da się wyświetlić, ale nadal możesz jej użyć.',
      'Dieses Cover kann nicht angezeigt werden, du kannst es aber trotzdem verwenden.',
      'Esta portada no se puede mostrar, pero aún puedes usarla.',
      'Esta capa não pode ser mostrada, mas ainda a podes usar.',
    ]);
    expect(languages.map((language) => translator(language).translate('This cover cannot be shown.'))).toEqual([
      'This cover cannot be shown.',
      'Tej okładki nie da się wyświetlić.',
      'Dieses Cover kann nicht angezeigt werden.',
      'Esta portada no se puede mostrar.',
      'Esta capa não pode ser mostrada.',
    ]);
  });
});
