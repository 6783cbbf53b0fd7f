"""End-to-end check of sync inside the real program, against the stand-in server
(tests/server), which also plays a second device of the account: signed in, the program
syncs by itself and the settings show "Up to date, {time}."; a book made on the other
device shows up in the window after "sync now"; a title edited here reaches the server;
"Keep all books on this device" is switched; a library bound to another account shows the
switch off and "Sync with this account?" binds it again. Screenshots of the sync settings.
Run by tests/scripts/e2e_sync.test inside a private D-Bus session with gnome-keyring and
xvfb-run, which set the environment.

    python3 sync_e2e.py <path of kesta> <scratch folder> <screenshot folder>
"""

import json
import os
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from account_e2e import button, with_stand_in  # noqa: E402
from checks import check  # noqa: E402

EMAIL = "reader@example.com"
PHONE_BOOK = "00000000-0000-4000-8000-0000000000b1"
STATUS = ".sync p[role=status]"


def as_other_device(server, session, items):
    """Sends items to the account as another device would (POST /v1/sync)."""
    body = json.dumps({"account": None, "items": items, "library": None, "since": 0}).encode()
    request = urllib.request.Request(server.base + "/v1/sync", data=body, method="POST",
                                     headers={"Content-Type": "application/json", "X-Kesta-Session": session})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}),
                                         urllib.request.HTTPSHandler(context=server.context))
    with opener.open(request, timeout=30) as reply:
        return json.loads(reply.read())


def status_line(session):
    return session.execute(f"return document.querySelector('{STATUS}')?.textContent ?? null")


def wait_status(session, start, timeout=60):
    try:
        return session.wait_for(
            f"const line = document.querySelector('{STATUS}')?.textContent ?? '';"
            "return line.startsWith(arguments[0]) && line", start, timeout=timeout)
    except TimeoutError:
        check(False, f"the status line begins with {start!r} (it says {status_line(session)!r})")
        raise


def open_settings(session):
    session.wait_for("return document.querySelector('.sidebar .settings-item')")
    session.find(".sidebar .settings-item").click()
    session.wait_for(f"return document.querySelector('{STATUS}')")


def close_settings(session):
    session.find('main button[aria-label="Close settings"]').click()
    session.wait_for("return !document.querySelector('.settings-account')")


def main():
    program, scratch, shots = sys.argv[1:4]
    return with_stand_in(program, scratch, shots, run)


def run(session, server, shots):
    session.wait_for("return document.querySelector('.sidebar .settings-item')")
    session.find(".sidebar .settings-item").click()
    button(session, "Log in", ".settings-account .plan")
    session.wait_for("return document.querySelector('dialog.account-dialog input[type=email]')")
    session.find("dialog.account-dialog input[type=email]").send_keys(EMAIL)
    button(session, "Continue", "dialog.account-dialog")
    session.wait_for("return document.querySelector('dialog.account-dialog input[name=code]')")
    session.find("dialog.account-dialog input[name=code]").send_keys(server.code_for(EMAIL))
    session.wait_for("return !document.querySelector('dialog.account-dialog')", timeout=30)
    line = wait_status(session, "Up to date, ")
    check(line.endswith("."), f"signed in, the program synced by itself ({line!r})")
    check(session.execute("return document.querySelector('.sync .switch').getAttribute('aria-checked')") == "true",
          "the sync switch is on")
    session.save_screenshot(shots, "sync-up-to-date.png")
    close_settings(session)

    # Another device of the account adds a book.
    phone = server.control("POST", "/_control/device", {"email": EMAIL, "name": "Phone"})["session"]
    now = int(time.time() * 1000)
    as_other_device(server, phone, [{"kind": "book", "key": PHONE_BOOK, "fields": {
        "title": ["Written on the Phone", now], "authors": [["Ann Droid"], now], "starred": [True, now]}}])
    session.call_command("sync_now")
    card = session.wait_for(
        "return [...document.querySelectorAll('.card')].map(c => c.textContent)"
        ".find(text => text.includes('Written on the Phone'))", timeout=30)
    check("Ann Droid" in card, f"the other device's book shows up in the window ({card!r})")
    books = session.call_command("list_books")
    check(len(books) == 1 and books[0]["uuid"] == PHONE_BOOK and books[0]["starred"],
          "the library holds it under its uuid, starred")

    # An edit here reaches the account. The server holds its answer a while, so the status
    # line shows the pass under way.
    server.control("POST", "/_control/script", {"path": "/v1/sync", "served": True, "delay": 3, "times": 1})
    open_settings(session)
    session.call_command("update_metadata", {"id": books[0]["id"], "patch": {"title": "Edited Here"}})
    session.call_command("sync_now")
    line = wait_status(session, "Syncing...", timeout=30)
    check(line == "Syncing...", "the status line shows the pass under way")
    session.save_screenshot(shots, "sync-working.png")
    wait_status(session, "Up to date, ")
    edited = False
    for _ in range(100):
        items = server.control("GET", f"/_control/items?email={EMAIL}")
        edited = any(i["key"] == PHONE_BOOK and i["field"] == "title" and i["value"] == "Edited Here" for i in items)
        if edited:
            break
        time.sleep(0.2)
    check(edited, "the title edited in the window reached the account")

    # Keep all books on this device.
    before = session.call_command("keeps_all_books")
    session.wait_for("return document.querySelector('.sync .keep input')")
    check(session.execute("return document.querySelector('.sync .keep').textContent.includes("
                          "'Keep all books on this device')"), "the keep-all-books box is labelled")
    session.find(".sync .keep input").click()
    session.wait_for("return document.querySelector('.sync .keep input').checked === arguments[0]", not before)
    kept = session.wait_for("return true") and session.call_command("keeps_all_books")
    check(kept == (not before), f"the box switched keeping all books ({before} -> {kept})")

    # The account's library is bound to another account: the switch turns off and the
    # dialog binds this library to the signed-in account again.
    server.control("POST", "/_control/script",
                   {"path": "/v1/sync", "status": 409, "body": '{"error":"other_account"}', "times": 1})
    session.call_command("sync_now")
    line = wait_status(session, "This library was synced with another Kesta Account.")
    check(session.execute("return document.querySelector('.sync .switch').getAttribute('aria-checked')") == "false",
          f"another account's library shows the switch off ({line!r})")
    session.find(".sync .switch").click()
    session.wait_for("return [...document.querySelectorAll('dialog')].some(d => d.textContent.includes("
                     "'Sync with this account?'))")
    session.save_screenshot(shots, "sync-with-this-account.png")
    session.execute("[...document.querySelectorAll('dialog button')].find(b => b.textContent.trim() === 'Sync').click()")
    line = wait_status(session, "Up to date, ")
    check(session.execute("return !document.querySelector('dialog')"), "the dialog closed")
    check(session.execute("return document.querySelector('.sync .switch').getAttribute('aria-checked')") == "true",
          f"synced with this account again ({line!r})")
    titles = [b["metadata"]["title"] for b in session.call_command("list_books")]
    check(titles == ["Edited Here"], f"nothing was lost on the way ({titles})")


if __name__ == "__main__":
    sys.exit(main())
