"""End-to-end check of the Kesta Account with its session in a locked login keyring, as a
desktop with automatic login leaves it, in the real program against the stand-in server
(tests/server). The program signs in, is closed, the login keyring is locked and the
program starts again while the bus is watched: its start (the page's account look, the
sync loop's first pass) shows no prompt and no unlock, and the settings' account box says
the keyring is locked, never that nobody is signed in. "Unlock keyring" then asks once a
click: refused, the box stays as it was; answered, the account shows. Run by
tests/scripts/e2e_account_keyring.test inside a private D-Bus session whose gnome-keyring
asks tests/support/keyring_prompter.py, and xvfb-run, which set the environment.

    python3 account_keyring_e2e.py <path of kesta> <scratch folder> <prompter FIFO> <password>
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))
import webdriver as wd  # noqa: E402
from account_e2e import button, open_settings  # noqa: E402
from checks import check, summary  # noqa: E402
from control import StandInServer  # noqa: E402

EMAIL = "locked@example.com"
LOGIN = "/org/freedesktop/secrets/collection/login"
LOCKED_TEXT = "your keyring is locked"


def gdbus(*args):
    return subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.secrets", *args],
                          capture_output=True, text=True).stdout


def login_locked():
    return "true" in gdbus("--object-path", LOGIN, "--method", "org.freedesktop.DBus.Properties.Get",
                           "org.freedesktop.Secret.Collection", "Locked")


class BusWatch:
    """dbus-monitor writing the calls that ask the user (an unlock, a prompt) and the
    watch's own markers; a count is read once a marker sent after the calls counted has
    arrived, since the bus hands the monitor messages in the order it routed them."""

    def __init__(self, path):
        self.path = path
        self.markers = 0
        self.process = subprocess.Popen(
            ["dbus-monitor", "--session",
             "type=method_call,interface=org.freedesktop.Secret.Prompt",
             "type=method_call,interface=org.freedesktop.Secret.Service,member=Unlock",
             "type=method_call,interface=org.freedesktop.DBus.Peer,member=Ping,path=/kesta/marker"],
            stdout=open(path, "w"), stderr=subprocess.STDOUT)
        check(wd.eventually(self.read, until=bool, timeout=10) != "", "dbus-monitor listens")

    def read(self):
        with open(self.path) as f:
            return f.read()

    def asked(self):
        """(prompts, unlocks) seen so far."""
        self.markers += 1
        gdbus("--object-path", "/kesta/marker", "--method", "org.freedesktop.DBus.Peer.Ping")
        text = wd.eventually(self.read, until=lambda t: t.count("/kesta/marker") >= self.markers, timeout=10)
        return text.count("member=Prompt"), text.count("member=Unlock")

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def main():
    program, scratch, answers, password = sys.argv[1:5]
    server = StandInServer()
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    env = wd.environment(**server.env())

    def queued():
        try:
            with open(answers + ".queued", encoding="utf-8") as held:
                return len(held.readlines())
        except FileNotFoundError:
            return 0

    def answer(line):
        # The prompt is brought on only once the prompter holds its answer.
        before = queued()
        with open(answers, "w") as fifo:
            fifo.write(line + "\n")
        check(wd.eventually(queued, lambda n: n > before) == before + 1, f"the prompter takes {line.split()[0]!r}")

    try:
        # Signed in by the program, with the keyring open.
        with wd.start_driver(log=log, env=env) as driver:
            session = driver.new_session(program, timeout=120)
            session.set_script_timeout(30000)
            session.wait_page_loaded(timeout=60)
            session.call_command("send_code", {"email": EMAIL, "language": "en"})
            signed_in = session.call_command("sign_in", {"email": EMAIL, "code": server.code_for(EMAIL)})
            check(signed_in["email"] == EMAIL, "signed in")
            session.close()

        gdbus("--object-path", "/org/freedesktop/secrets", "--method", "org.freedesktop.Secret.Service.Lock",
              f"[objectpath '{LOGIN}']")
        check(login_locked(), "the login keyring is locked")
        server.control("POST", "/_control/requests/clear")
        watch = BusWatch(os.path.join(scratch, "bus.log"))
        try:
            with wd.start_driver(log=log, env=env) as driver:
                session = driver.new_session(program, timeout=120)
                session.set_script_timeout(30000)
                session.wait_page_loaded(timeout=60)
                # What the program does by itself at start: the page's account look and
                # the sync loop's first pass, which waits for the keyring.
                status = wd.eventually(lambda: session.call_command("sync_status"),
                                       until=lambda s: s["state"] == "keyring_locked")
                check(status["state"] == "keyring_locked", f"the sync pass waits for the keyring ({status})")
                open_settings(session)
                shown = session.eventually(
                    "return document.querySelector('.settings-account')?.textContent ?? ''",
                    until=lambda text: LOCKED_TEXT in text)
                check(LOCKED_TEXT in shown and "Log in" not in shown,
                      f"the account box says the keyring is locked ({shown!r})")
                check(session.execute("return !document.querySelector('.invitation')"),
                      "the sidebar does not invite a signed-out user")
                check(watch.asked() == (0, 0), "the start asked nothing of the keyring")
                check(login_locked(), "the keyring stays locked")

                answer("refuse")
                button(session, "Unlock keyring", ".settings-account")
                asked = wd.eventually(watch.asked, until=lambda counts: counts == (1, 1))
                check(asked == (1, 1), f"one click, one prompt ({asked})")
                session.wait_for("return [...document.querySelectorAll('.settings-account button')]"
                                 ".some(b => b.textContent === 'Unlock keyring' && !b.disabled)")
                shown = session.execute("return document.querySelector('.settings-account').textContent")
                check(LOCKED_TEXT in shown and not session.execute("return !!document.querySelector("
                                                                   "'.settings-account [role=alert]')"),
                      "refused, the account box is as it was")
                check(login_locked(), "refused, the keyring stays locked")

                answer(f"password {password}")
                button(session, "Unlock keyring", ".settings-account")
                email = session.wait_for(
                    "return document.querySelector('.settings-account .setting strong')?.textContent")
                check(email == EMAIL, f"unlocked, the account shows ({email})")
                check(watch.asked() == (2, 2), "the second click asked once more")
                status = wd.eventually(lambda: session.call_command("sync_status"),
                                       until=lambda s: s["state"] == "done")
                check(status["state"] == "done", f"the sync pass runs with the kept session ({status})")
                check(watch.asked() == (2, 2), "nothing asked again afterwards")
                session.close()
        finally:
            watch.close()
    finally:
        server.close()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
