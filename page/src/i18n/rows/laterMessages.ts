// Program-message rows of the sentences the program gained beside the first table: the
// program's own updates, the account and sync, the mail password, the library's checks
// of what a command is given, metadata lookup, the note of a protected file, and a folder
// chosen to write in that is not there.
import type { Row } from './row';

export const laterMessageRows: readonly Row[] = [
  // The program's own updates.
  [
    'The update is no longer ready. Check for updates again.',
    'Aktualizacja nie jest już gotowa. Sprawdź aktualizacje ponownie.',
    'Das Update ist nicht mehr bereit. Suche erneut nach Updates.',
    'La actualización ya no está lista. Vuelve a buscar actualizaciones.',
    'A atualização já não está pronta. Procura atualizações novamente.',
  ],
  [
    'Kesta can only update itself when it was installed for this user.',
    'Kesta może się zaktualizować tylko wtedy, gdy została zainstalowana dla tego użytkownika.',
    'Kesta kann sich nur selbst aktualisieren, wenn es für diesen Benutzer installiert wurde.',
    'Kesta solo puede actualizarse a sí mismo si se instaló para este usuario.',
    'O Kesta só se pode atualizar a si próprio quando foi instalado para este utilizador.',
  ],
  [
    'The installer failed with exit code {code}.',
    'Instalator zakończył się błędem (kod wyjścia {code}).',
    'Das Installationsprogramm ist mit dem Exit-Code {code} fehlgeschlagen.',
    'El instalador falló con el código de salida {code}.',
    'O instalador falhou com o código de saída {code}.',
  ],
  [
    'the update server sent no valid release description',
    'serwer aktualizacji nie przysłał prawidłowego opisu wydania',
    'der Update-Server hat keine gültige Versionsbeschreibung geschickt',
    'el servidor de actualizaciones no envió una descripción válida de la versión',
    'o servidor de atualizações não enviou uma descrição válida da versão',
  ],
  [
    'The signature verification failed',
    'Weryfikacja podpisu nie powiodła się',
    'Die Prüfung der Signatur ist fehlgeschlagen',
    'La verificación de la firma falló',
    'A verificação da assinatura falhou',
  ],
  [
    'The signature was created with a different key than the one provided',
    'Podpis utworzono innym kluczem niż oczekiwany',
    'Die Signatur wurde mit einem anderen als dem erwarteten Schlüssel erstellt',
    'La firma se creó con una clave distinta de la esperada',
    'A assinatura foi criada com uma chave diferente da esperada',
  ],
  [
    'Updater does not have any endpoints set.',
    'Nie ustawiono adresu, pod którym szukać aktualizacji.',
    'Für die Updates ist keine Adresse eingestellt.',
    'No hay ninguna dirección configurada para buscar actualizaciones.',
    'Não há nenhum endereço definido para procurar atualizações.',
  ],
  [
    "The updater's public key is not Base64: {reason}",
    'Klucz publiczny aktualizacji nie jest w formacie Base64: {reason}',
    'Der öffentliche Schlüssel für Updates ist kein Base64: {reason}',
    'La clave pública de las actualizaciones no está en Base64: {reason}',
    'A chave pública das atualizações não está em Base64: {reason}',
  ],
  [
    "The updater's public key is not a minisign public key",
    'Klucz publiczny aktualizacji nie jest kluczem publicznym minisign',
    'Der öffentliche Schlüssel für Updates ist kein öffentlicher minisign-Schlüssel',
    'La clave pública de las actualizaciones no es una clave pública de minisign',
    'A chave pública das atualizações não é uma chave pública do minisign',
  ],
  [
    "The package's address is not an https:// address: {url}",
    'Adres pakietu nie jest adresem https://: {url}',
    'Die Adresse des Pakets ist keine https://-Adresse: {url}',
    'La dirección del paquete no es una dirección https://: {url}',
    'O endereço do pacote não é um endereço https://: {url}',
  ],
  [
    'Download request failed with status: {status}',
    'Pobieranie nie powiodło się, status: {status}',
    'Der Download ist fehlgeschlagen, Status: {status}',
    'La descarga falló con el estado: {status}',
    'A transferência falhou com o estado: {status}',
  ],
  [
    'The package is larger than the updater accepts',
    'Pakiet jest większy, niż aktualizacja może przyjąć',
    'Das Paket ist größer, als das Update annimmt',
    'El paquete es más grande de lo que admite la actualización',
    'O pacote é maior do que a atualização aceita',
  ],

  // The account and sync.
  [
    "Kesta's server gave an answer that makes no sense. Try again later.",
    'Serwer Kesta udzielił niezrozumiałej odpowiedzi. Spróbuj ponownie później.',
    'Der Kesta-Server hat eine unverständliche Antwort gegeben. Versuche es später erneut.',
    'El servidor de Kesta dio una respuesta que no tiene sentido. Vuelve a intentarlo más tarde.',
    'O servidor do Kesta deu uma resposta que não faz sentido. Tenta novamente mais tarde.',
  ],
  // A book's file fetched from the account that cannot be kept.
  [
    'This file in your Kesta Account is larger than 95 MB and stays there.',
    'Ten plik w Twoim Koncie Kesta ma ponad 95 MB i tam zostaje.',
    'Diese Datei in deinem Kesta-Konto ist größer als 95 MB und bleibt dort.',
    'Este archivo de tu cuenta de Kesta ocupa más de 95 MB y se queda allí.',
    'Este ficheiro na tua Conta Kesta tem mais de 95 MB e fica lá.',
  ],
  [
    'A file from your Kesta Account could not be saved on this computer.',
    'Nie udało się zapisać na tym komputerze pliku z Twojego Konta Kesta.',
    'Eine Datei aus deinem Kesta-Konto konnte auf diesem Computer nicht gespeichert werden.',
    'No se pudo guardar en este ordenador un archivo de tu cuenta de Kesta.',
    'Não foi possível guardar neste computador um ficheiro da tua Conta Kesta.',
  ],
  [
    "Kesta's server kept sending more changes than one sync can take. Try again later.",
    'Serwer Kesta wysyłał więcej zmian, niż jedna synchronizacja może przyjąć. Spróbuj ponownie później.',
    'Der Kesta-Server hat mehr Änderungen geschickt, als eine Synchronisierung aufnehmen kann. Versuche es später erneut.',
    'El servidor de Kesta siguió enviando más cambios de los que admite una sincronización. Vuelve a intentarlo más tarde.',
    'O servidor do Kesta continuou a enviar mais alterações do que uma sincronização aceita. Tenta novamente mais tarde.',
  ],
  [
    'The library in your Kesta Account was deleted.',
    'Biblioteka w Twoim Koncie Kesta została usunięta.',
    'Die Bibliothek in deinem Kesta-Konto wurde gelöscht.',
    'La biblioteca de tu cuenta de Kesta se eliminó.',
    'A biblioteca da tua Conta Kesta foi eliminada.',
  ],
  [
    'This library is synced with another Kesta Account.',
    'Ta biblioteka jest synchronizowana z innym Kontem Kesta.',
    'Diese Bibliothek wird mit einem anderen Kesta-Konto synchronisiert.',
    'Esta biblioteca se sincroniza con otra cuenta de Kesta.',
    'Esta biblioteca está sincronizada com outra Conta Kesta.',
  ],
  [
    'The file changed on this device after it was added.',
    'Plik zmienił się na tym urządzeniu po dodaniu.',
    'Die Datei wurde auf diesem Gerät geändert, nachdem sie hinzugefügt wurde.',
    'El archivo cambió en este dispositivo después de añadirse.',
    'O ficheiro mudou neste dispositivo depois de ter sido adicionado.',
  ],

  // The mail account and its password.
  [
    'Enter your email settings first.',
    'Najpierw wprowadź ustawienia e-mail.',
    'Gib zuerst deine E-Mail-Einstellungen ein.',
    'Primero introduce los ajustes de correo.',
    'Introduz primeiro as definições de email.',
  ],

  // The library's checks of what it is given.
  [
    'Collection name cannot be empty',
    'Nazwa kolekcji nie może być pusta',
    'Der Name der Sammlung darf nicht leer sein',
    'El nombre de la colección no puede estar vacío',
    'O nome da coleção não pode estar vazio',
  ],
  [
    'Series name cannot be empty',
    'Nazwa serii nie może być pusta',
    'Der Name der Reihe darf nicht leer sein',
    'El nombre de la serie no puede estar vacío',
    'O nome da série não pode estar vazio',
  ],
  [
    'Series position must be a finite, non-negative number',
    'Pozycja w serii musi być skończoną, nieujemną liczbą',
    'Die Position in der Reihe muss eine endliche, nicht negative Zahl sein',
    'La posición en la serie debe ser un número finito y no negativo',
    'A posição na série tem de ser um número finito e não negativo',
  ],
  [
    'Rating must be between 1 and 5',
    'Ocena musi wynosić od 1 do 5',
    'Die Bewertung muss zwischen 1 und 5 liegen',
    'La valoración debe estar entre 1 y 5',
    'A classificação tem de estar entre 1 e 5',
  ],
  [
    'Progress must be between 0 and 1',
    'Postęp musi wynosić od 0 do 1',
    'Der Fortschritt muss zwischen 0 und 1 liegen',
    'El progreso debe estar entre 0 y 1',
    'O progresso tem de estar entre 0 e 1',
  ],
  [
    'The number of newest books must not be negative.',
    'Liczba najnowszych książek nie może być ujemna.',
    'Die Anzahl der neuesten Bücher darf nicht negativ sein.',
    'El número de libros más recientes no puede ser negativo.',
    'O número de livros mais recentes não pode ser negativo.',
  ],
  [
    'Cover image is empty',
    'Obraz okładki jest pusty',
    'Das Coverbild ist leer',
    'La imagen de la portada está vacía',
    'A imagem da capa está vazia',
  ],
  [
    "A scaled cover needs its cover's SHA-256 and a width.",
    'Zmniejszona okładka wymaga sumy SHA-256 okładki i szerokości.',
    'Ein verkleinertes Cover braucht die SHA-256-Summe seines Covers und eine Breite.',
    'Una portada reducida necesita el SHA-256 de su portada y un ancho.',
    'Uma capa reduzida precisa do SHA-256 da sua capa e de uma largura.',
  ],
  [
    'Choose a file name to save to',
    'Wybierz nazwę pliku do zapisu',
    'Wähle einen Dateinamen zum Speichern',
    'Elige un nombre de archivo para guardar',
    'Escolhe um nome de ficheiro para guardar',
  ],

  // Metadata lookup through the calibre bridge.
  [
    'plugin runtime error: {reason}',
    'błąd wtyczki: {reason}',
    'Fehler im Plug-in: {reason}',
    'error del complemento: {reason}',
    'erro do plug-in: {reason}',
  ],
  [
    "none of calibre's sources answered ({reason})",
    'żadne ze źródeł Calibre nie odpowiedziało ({reason})',
    'keine der Quellen von Calibre hat geantwortet ({reason})',
    'ninguna de las fuentes de Calibre respondió ({reason})',
    'nenhuma das fontes do Calibre respondeu ({reason})',
  ],
  [
    'Looking up metadata and covers needs an internet connection. Connect to the internet and try again.',
    'Wyszukiwanie metadanych i okładek wymaga połączenia z internetem. Połącz się z internetem i spróbuj ponownie.',
    'Die Suche nach Metadaten und Covern braucht eine Internetverbindung. Verbinde dich mit dem Internet und versuche es noch einmal.',
    'La búsqueda de metadatos y portadas necesita conexión a internet. Conéctate a internet y vuelve a intentarlo.',
    'A pesquisa de metadados e capas precisa de uma ligação à internet. Liga-te à internet e tenta outra vez.',
  ],

  // The note of an imported file.
  [
    'This file appears to be DRM-protected. Kesta cannot convert or modify protected files.',
    'Ten plik wygląda na chroniony przez DRM. Kesta nie może konwertować ani zmieniać chronionych plików.',
    'Diese Datei scheint durch DRM geschützt zu sein. Kesta kann geschützte Dateien weder umwandeln noch ändern.',
    'Este archivo parece estar protegido con DRM. Kesta no puede convertir ni modificar archivos protegidos.',
    'Este ficheiro parece estar protegido por DRM. O Kesta não pode converter nem modificar ficheiros protegidos.',
  ],
  // A command whose arguments are larger than any command takes.
  [
    'The command was refused: its arguments are larger than any command takes.',
    'Polecenie odrzucono: jego argumenty są większe, niż przyjmuje jakiekolwiek polecenie.',
    'Der Befehl wurde abgelehnt: Seine Argumente sind größer, als irgendein Befehl sie annimmt.',
    'Se rechazó la orden: sus argumentos son mayores de lo que admite cualquier orden.',
    'O comando foi recusado: os seus argumentos são maiores do que qualquer comando aceita.',
  ],
  // A command message holding a key twice.
  [
    'The command was refused: one of its keys is given twice.',
    'Polecenie odrzucono: jeden z jego kluczy podano dwa razy.',
    'Der Befehl wurde abgelehnt: Einer seiner Schlüssel ist zweimal angegeben.',
    'Se rechazó la orden: una de sus claves aparece dos veces.',
    'O comando foi recusado: uma das suas chaves aparece duas vezes.',
  ],
  // The Kindle settings file.
  [
    'The Kindle settings could not be saved: {reason}',
    'Nie udało się zapisać ustawień Kindle: {reason}',
    'Die Kindle-Einstellungen konnten nicht gespeichert werden: {reason}',
    'No se pudieron guardar los ajustes de Kindle: {reason}',
    'Não foi possível guardar as definições do Kindle: {reason}',
  ],
  [
    'The Kindle settings could not be read: {reason}',
    'Nie udało się odczytać ustawień Kindle: {reason}',
    'Die Kindle-Einstellungen konnten nicht gelesen werden: {reason}',
    'No se pudieron leer los ajustes de Kindle: {reason}',
    'Não foi possível ler as definições do Kindle: {reason}',
  ],
  [
    'The Kindle settings ({file}) are damaged: {reason}',
    'Ustawienia Kindle ({file}) są uszkodzone: {reason}',
    'Die Kindle-Einstellungen ({file}) sind beschädigt: {reason}',
    'Los ajustes de Kindle ({file}) están dañados: {reason}',
    'As definições do Kindle ({file}) estão danificadas: {reason}',
  ],
  [
    'this library has no folder for settings',
    'ta biblioteka nie ma folderu na ustawienia',
    'diese Bibliothek hat keinen Ordner für Einstellungen',
    'esta biblioteca no tiene carpeta para los ajustes',
    'esta biblioteca não tem pasta para as definições',
  ],
  // A calibre book's files that cannot be attached.
  [
    '{file} is already in the library as book {id}',
    '{file} jest już w bibliotece jako książka {id}',
    '{file} ist schon als Buch {id} in der Bibliothek',
    '{file} ya está en la biblioteca como libro {id}',
    '{file} já está na biblioteca como livro {id}',
  ],
  [
    '{file} leads outside its book folder',
    '{file} prowadzi poza folder swojej książki',
    '{file} führt aus seinem Buchordner hinaus',
    '{file} lleva fuera de la carpeta de su libro',
    '{file} leva para fora da pasta do seu livro',
  ],
  // A calibre library whose database asks more time or space than any calibre library.
  [
    'The calibre library in {folder} could not be read: reading its metadata.db took too long or needed too much space',
    'Nie udało się odczytać biblioteki Calibre w {folder}: odczyt jej pliku metadata.db trwał zbyt długo lub wymagał zbyt dużo miejsca',
    'Die Calibre-Bibliothek in {folder} konnte nicht gelesen werden: Das Lesen ihrer metadata.db dauerte zu lange oder brauchte zu viel Platz',
    'No se pudo leer la biblioteca de Calibre en {folder}: leer su metadata.db tardó demasiado o necesitó demasiado espacio',
    'Não foi possível ler a biblioteca do Calibre em {folder}: ler o seu metadata.db demorou demasiado ou precisou de demasiado espaço',
  ],
  // A backup whose manifest is larger than any library writes.
  [
    "This backup's kesta-backup.json is larger than Kesta reads",
    'Plik kesta-backup.json tej kopii zapasowej jest większy, niż Kesta odczytuje',
    'Die kesta-backup.json dieser Sicherung ist größer, als Kesta liest',
    'El kesta-backup.json de esta copia de seguridad es mayor de lo que Kesta lee',
    'O kesta-backup.json desta cópia de segurança é maior do que o Kesta lê',
  ],
  // Large command messages still being read when another arrives.
  [
    'The command was refused: earlier large commands are still being read.',
    'Polecenie odrzucono: wcześniejsze duże polecenia są jeszcze odczytywane.',
    'Der Befehl wurde abgelehnt: Frühere große Befehle werden noch gelesen.',
    'Se rechazó la orden: todavía se están leyendo órdenes grandes anteriores.',
    'O comando foi recusado: ainda estão a ser lidos comandos grandes anteriores.',
  ],
  // Files that changed while read, and library folders a link stands in for.
  [
    '{file} changed while it was read',
    '{file} zmienił się podczas odczytu',
    '{file} hat sich beim Lesen geändert',
    '{file} cambió mientras se leía',
    '{file} mudou enquanto era lido',
  ],
  [
    '{file} is not a folder of the library',
    '{file} nie jest folderem biblioteki',
    '{file} ist kein Ordner der Bibliothek',
    '{file} no es una carpeta de la biblioteca',
    '{file} não é uma pasta da biblioteca',
  ],
  // A folder chosen to write in that is not there.
  [
    'Kesta cannot find the folder {folder}. Choose another folder.',
    'Kesta nie może znaleźć folderu {folder}. Wybierz inny folder.',
    'Kesta findet den Ordner {folder} nicht. Wähle einen anderen Ordner.',
    'Kesta no encuentra la carpeta {folder}. Elige otra carpeta.',
    'O Kesta não encontra a pasta {folder}. Escolhe outra pasta.',
  ],
  // A link or the library's folder that could not be handed to the desktop.
  [
    'Kesta could not open {place}. Install xdg-utils, which opens links and folders in the programs of the desktop.',
    'Kesta nie może otworzyć {place}. Zainstaluj xdg-utils, który otwiera linki i foldery w programach pulpitu.',
    'Kesta kann {place} nicht öffnen. Installiere xdg-utils, das Links und Ordner in den Programmen des Desktops öffnet.',
    'Kesta no puede abrir {place}. Instala xdg-utils, que abre enlaces y carpetas en los programas del escritorio.',
    'O Kesta não consegue abrir {place}. Instala o xdg-utils, que abre ligações e pastas nos programas do ambiente de trabalho.',
  ],
  [
    'Kesta could not open {place}.',
    'Kesta nie może otworzyć {place}.',
    'Kesta kann {place} nicht öffnen.',
    'Kesta no puede abrir {place}.',
    'O Kesta não consegue abrir {place}.',
  ],
];
