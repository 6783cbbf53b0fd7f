"""End-to-end check of the Kesta Account inside the real program, against the stand-in
server (tests/server): from the settings page, log in with the code the server shows,
see the account and its devices, sign another device out, log out. Screenshots of the
sign-in dialog and the account view. Run by tests/scripts/e2e_account.test inside a
private D-Bus session with gnome-keyring and xvfb-run, which set the environment.

    python3 account_e2e.py <path of kesta> <scratch folder> <screenshot folder>
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "server"))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from control import StandInServer  # noqa: E402

EMAIL = "reader@example.com"


def screenshot(session, folder, name):
    """Saves the window once two snapshots in a row agree (nothing on it still moves)."""
    session.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
    last = session.screenshot_png()
    for _ in range(20):
        time.sleep(0.15)
        shot = session.screenshot_png()
        if shot == last:
            break
        last = shot
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(last)
    return path


def button(session, text, within="body"):
    """The first button under `within` whose text is `text`, clicked."""
    found = session.wait_for(
        "const [scope, text] = arguments; return [...document.querySelectorAll(scope + ' button')]"
        ".some(b => b.textContent.trim() === text && !b.disabled)", within, text)
    check(found, f"the button {text!r} is there")
    session.execute("const [scope, text] = arguments; [...document.querySelectorAll(scope + ' button')]"
                    ".find(b => b.textContent.trim() === text).click()", within, text)


def open_settings(session):
    session.find(".sidebar .settings-item").click()
    session.wait_for("return document.querySelector('.settings-account')")


def close_settings(session):
    session.find('main button[aria-label="Close settings"]').click()
    session.wait_for("return !document.querySelector('.settings-account')")


def with_stand_in(program, scratch, shots, run):
    """Starts the stand-in server and the program pointed at it, and runs
    run(session, server, shots); answers the checks' summary."""
    os.makedirs(shots, exist_ok=True)
    server = StandInServer()
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    try:
        with wd.start_driver(log=log, env=wd.environment(**server.env())) as driver:
            session = driver.new_session(program, timeout=120)
            session.set_script_timeout(30000)
            session.wait_page_loaded(timeout=60)
            try:
                run(session, server, shots)
            finally:
                session.close()
    finally:
        server.close()
    return summary()


def main():
    program, scratch, shots = sys.argv[1:4]
    return with_stand_in(program, scratch, shots, run)


def run(session, server, shots):
    check(session.call_command("account") is None, "signed out at first")
    open_settings(session)
    button(session, "Log in", ".settings-account .plan")
    session.wait_for("return document.querySelector('dialog.account-dialog input[type=email]')")
    session.find("dialog.account-dialog input[type=email]").send_keys(EMAIL)
    screenshot(session, shots, "sign-in-email.png")
    button(session, "Continue", "dialog.account-dialog")
    session.wait_for("return document.querySelector('dialog.account-dialog input[name=code]')")
    code = server.code_for(EMAIL)
    check(code is not None and len(code) == 6, f"the server mailed a six-digit code ({code})")
    check(session.execute("return document.querySelector('dialog.account-dialog p').textContent")
          == f"Enter the code we sent to {EMAIL}. It works for 10 minutes.", "the code step names the address")
    screenshot(session, shots, "sign-in-code.png")
    # The sixth digit signs in by itself; logging in closes the dialog.
    session.find("dialog.account-dialog input[name=code]").send_keys(code)
    session.wait_for("return !document.querySelector('dialog.account-dialog')", timeout=30)
    session.wait_for("return document.querySelector('.settings-account .devices li')")
    facts = session.execute("""
        const root = document.querySelector('.settings-account');
        return {email: root.querySelector('.setting strong')?.textContent,
                heading: root.querySelector('.plan h3')?.textContent,
                devices: [...root.querySelectorAll('.devices li')].map(li => li.textContent)};""")
    check(facts["email"] == EMAIL, f"the account view shows the address ({facts['email']})")
    check(facts["heading"] == "Your Kesta Account is active", "the account box says the account is active")
    check(len(facts["devices"]) == 1 and "This device" in facts["devices"][0], f"this device is listed ({facts})")

    # Another device of the account, seen when the settings page opens again.
    server.control("POST", "/_control/device", {"email": EMAIL, "name": "Phone"})
    close_settings(session)
    open_settings(session)
    session.wait_for("return document.querySelectorAll('.settings-account .devices li').length === 2")
    check(session.execute("return !!document.querySelector('.settings-account button[aria-label=\"Log out Phone\"]')"),
          "the other device can be logged out")
    screenshot(session, shots, "account-view.png")
    session.find('.settings-account button[aria-label="Log out Phone"]').click()
    session.wait_for("return document.querySelectorAll('.settings-account .devices li').length === 1")
    check(True, "logging the other device out leaves this one")

    button(session, "Log out", ".settings-account .setting")
    session.wait_for("return document.querySelector('.settings-account .plan-actions')")
    check(wd.eventually(lambda: session.call_command("account"), until=lambda account: account is None) is None,
          "logged out: the program holds no session")
    paths = wd.eventually(lambda: [(r["method"], r["path"]) for r in server.requests()],
                          until=lambda paths: ("POST", "/v1/logout") in paths)
    check(("POST", "/v1/logout") in paths, "the server was told of the logout")
    check(paths[:3] == [("POST", "/v1/login"), ("POST", "/v1/login/verify"), ("GET", "/v1/account")],
          f"sign-in asked for a code, verified it and read the account ({paths[:3]})")
    check(any(method == "DELETE" and path.startswith("/v1/devices/") and len(path) > len("/v1/devices/")
              for method, path in paths), "the other device was removed by its id")


if __name__ == "__main__":
    sys.exit(main())
