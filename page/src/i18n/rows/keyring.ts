// Rows of the desktop's keyring (the Secret Service), where Linux desktops keep the
// account's session and the passwords: the account box while the keyring is locked, the
// sync line that waits for it, and the program's sentences for a keyring that is missing,
// left locked or failing. Each program sentence is whole, with no system text inside.
import type { Row } from './row';

export const keyringInterfaceRows: readonly Row[] = [
  [
    'You are still signed in to your Kesta Account, but your keyring is locked. Unlock it to see your account and sync your library.',
    'Nadal jesteś zalogowany na konto Kesta, ale Twój pęk kluczy jest zablokowany. Odblokuj go, aby zobaczyć konto i synchronizować bibliotekę.',
    'Du bist weiterhin bei deinem Kesta-Konto angemeldet, aber dein Schlüsselbund ist gesperrt. Entsperre ihn, um dein Konto zu sehen und deine Bibliothek zu synchronisieren.',
    'Sigues con la sesión iniciada en tu cuenta de Kesta, pero tu llavero está bloqueado. Desbloquéalo para ver tu cuenta y sincronizar tu biblioteca.',
    'Continuas com sessão iniciada na tua Conta Kesta, mas o teu porta-chaves está bloqueado. Desbloqueia-o para veres a tua conta e sincronizares a tua biblioteca.',
  ],
  [
    'Unlock keyring',
    'Odblokuj pęk kluczy',
    'Schlüsselbund entsperren',
    'Desbloquear llavero',
    'Desbloquear porta-chaves',
  ],
  [
    'Waiting for your keyring to be unlocked.',
    'Czekam na odblokowanie pęku kluczy.',
    'Wartet darauf, dass dein Schlüsselbund entsperrt wird.',
    'Esperando a que se desbloquee tu llavero.',
    'À espera de que o teu porta-chaves seja desbloqueado.',
  ],
];

export const keyringMessageRows: readonly Row[] = [
  [
    "Your desktop's keyring (Secret Service) is not running, and Kesta keeps its passwords there. Start GNOME Keyring or KWallet, or install one of them, then try again.",
    'Pęk kluczy Twojego pulpitu (Secret Service) nie działa, a Kesta przechowuje w nim swoje hasła. Uruchom GNOME Keyring lub KWallet albo zainstaluj jeden z nich, a potem spróbuj ponownie.',
    'Der Schlüsselbund deiner Arbeitsumgebung (Secret Service) läuft nicht, und Kesta bewahrt dort seine Passwörter auf. Starte GNOME Keyring oder KWallet oder installiere eines davon und versuche es dann erneut.',
    'El llavero de tu escritorio (Secret Service) no está en marcha, y Kesta guarda allí sus contraseñas. Inicia GNOME Keyring o KWallet, o instala uno de ellos, y vuelve a intentarlo.',
    'O porta-chaves do teu ambiente de trabalho (Secret Service) não está a funcionar, e o Kesta guarda lá as suas palavras-passe. Inicia o GNOME Keyring ou o KWallet, ou instala um deles, e tenta de novo.',
  ],
  [
    'Your keyring is still locked. Unlock it when your desktop asks, then try again.',
    'Twój pęk kluczy jest nadal zablokowany. Odblokuj go, gdy pulpit o to poprosi, a potem spróbuj ponownie.',
    'Dein Schlüsselbund ist noch gesperrt. Entsperre ihn, wenn deine Arbeitsumgebung danach fragt, und versuche es dann erneut.',
    'Tu llavero sigue bloqueado. Desbloquéalo cuando tu escritorio te lo pida y vuelve a intentarlo.',
    'O teu porta-chaves continua bloqueado. Desbloqueia-o quando o teu ambiente de trabalho o pedir e tenta de novo.',
  ],
  [
    "Your desktop's keyring did not answer as expected. Try again, or log out of the desktop and back in.",
    'Pęk kluczy Twojego pulpitu nie odpowiedział tak, jak powinien. Spróbuj ponownie albo wyloguj się z pulpitu i zaloguj ponownie.',
    'Der Schlüsselbund deiner Arbeitsumgebung hat nicht wie erwartet geantwortet. Versuche es erneut oder melde dich von der Arbeitsumgebung ab und wieder an.',
    'El llavero de tu escritorio no respondió como se esperaba. Vuelve a intentarlo, o cierra la sesión del escritorio y vuelve a iniciarla.',
    'O porta-chaves do teu ambiente de trabalho não respondeu como esperado. Tenta de novo, ou termina a sessão no ambiente de trabalho e volta a iniciá-la.',
  ],
];
