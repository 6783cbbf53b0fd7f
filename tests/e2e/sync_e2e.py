"""End-to-end check of sync inside the real program, against the stand-in server
(tests/server), which also plays a second device of the account: signed in, the program
syncs by itself and the settings show "Up to date, {time}."; a book made on the other
device shows up in the window after "sync now"; a title edited here reaches the server;
"Keep all books on this device" is switched; a library bound to another account shows the
switch off and "Sync with this account?" binds it again; a merge made on the other device
leaves the window as a fresh load shows it, and so does a star clicked as the window reads
after a sync event. Screenshots of the sync settings.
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
import webdriver as wd  # noqa: E402
from account_e2e import button, with_stand_in  # noqa: E402
from checks import check  # noqa: E402

EMAIL = "reader@example.com"
PHONE_BOOK = "00000000-0000-4000-8000-0000000000b1"
STATUS = ".sync p[role=status]"
KEPT_BOOK = "00000000-0000-4000-8000-0000000000b2"
MERGED_BOOK = "00000000-0000-4000-8000-0000000000b3"
# Each card's text and whether its star is on, in the shelf's order.
CARDS = ("[...document.querySelectorAll('.card')].map(c => ({text: c.textContent,"
         " starred: c.querySelector('.star')?.getAttribute('aria-pressed') ?? null}))")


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


def switch_shows(session, state):
    """What the sync switch shows once it shows `state`, or after the bound."""
    return session.eventually("return document.querySelector('.sync .switch')?.getAttribute('aria-checked')",
                              until=lambda shown: shown == state)


def open_settings(session):
    session.wait_for("return document.querySelector('.sidebar .settings-item')")
    session.find(".sidebar .settings-item").click()
    session.wait_for(f"return document.querySelector('{STATUS}')")


def close_settings(session):
    session.find('main button[aria-label="Close settings"]').click()
    session.wait_for("return !document.querySelector('.settings-account')")


def fresh_cards(session, title):
    """Loads the window again and answers its cards once the book of this title shows."""
    session.execute("window.__kestaBeforeReload = true; location.reload()")
    return session.wait_for(f"const cards = {CARDS};"
                            "return !window.__kestaBeforeReload && cards.some(c => c.text.includes(arguments[0]))"
                            " && cards", title, timeout=30)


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
    check(switch_shows(session, "true") == "true", "the sync switch is on")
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
    edited = wd.eventually(lambda: any(
        i["key"] == PHONE_BOOK and i["field"] == "title" and i["value"] == "Edited Here"
        for i in server.control("GET", f"/_control/items?email={EMAIL}")), timeout=20)
    check(edited, "the title edited in the window reached the account")

    # Keep all books on this device.
    before = session.call_command("keeps_all_books")
    session.wait_for("return document.querySelector('.sync .keep input')")
    check(session.execute("return document.querySelector('.sync .keep').textContent.includes("
                          "'Keep all books on this device')"), "the keep-all-books box is labelled")
    session.find(".sync .keep input").click()
    session.wait_for("return document.querySelector('.sync .keep input').checked === arguments[0]", not before)
    kept = wd.eventually(lambda: session.call_command("keeps_all_books"), until=lambda k: k == (not before))
    check(kept == (not before), f"the box switched keeping all books ({before} -> {kept})")

    # The account's library is bound to another account: the switch turns off and the
    # dialog binds this library to the signed-in account again.
    server.control("POST", "/_control/script",
                   {"path": "/v1/sync", "status": 409, "body": '{"error":"other_account"}', "times": 1})
    session.call_command("sync_now")
    line = wait_status(session, "This library was synced with another Kesta Account.")
    check(switch_shows(session, "false") == "false", f"another account's library shows the switch off ({line!r})")
    session.find(".sync .switch").click()
    session.wait_for("return [...document.querySelectorAll('dialog')].some(d => d.textContent.includes("
                     "'Sync with this account?'))")
    session.save_screenshot(shots, "sync-with-this-account.png")
    session.execute("[...document.querySelectorAll('dialog button')].find(b => b.textContent.trim() === 'Sync').click()")
    line = wait_status(session, "Up to date, ")
    check(session.eventually("return !document.querySelector('dialog')"), "the dialog closed")
    check(switch_shows(session, "true") == "true", f"synced with this account again ({line!r})")
    titles = [b["metadata"]["title"] for b in session.call_command("list_books")]
    check(titles == ["Edited Here"], f"nothing was lost on the way ({titles})")

    # The other device merges one book into another. The card of the book it went into
    # shows what that book gained (the star), as a fresh load of the window does.
    # The title above was edited by a command the page did not send: the window starts
    # from a fresh load.
    fresh_cards(session, "Edited Here")
    now = int(time.time() * 1000)
    as_other_device(server, phone, [
        {"kind": "book", "key": KEPT_BOOK, "fields": {"title": ["Kept Apart", now]}},
        {"kind": "book", "key": MERGED_BOOK, "fields": {"title": ["Merged Away", now - 1000],
                                                         "starred": [True, now]}}])
    session.call_command("sync_now")
    session.wait_for(f"return {CARDS}.filter(c => /Kept Apart|Merged Away/.test(c.text)).length === 2", timeout=30)
    as_other_device(server, phone, [{"kind": "book", "key": MERGED_BOOK, "fields": {"into": [KEPT_BOOK, now + 1]}}])
    session.call_command("sync_now")
    session.wait_for(f"return !{CARDS}.some(c => c.text.includes('Merged Away'))", timeout=30)
    kept = [b for b in session.call_command("list_books") if b["uuid"] == KEPT_BOOK]
    check(len(kept) == 1 and kept[0]["starred"], f"the library holds the book merged into, starred ({kept})")
    shown = session.eventually(f"return {CARDS}", until=lambda cards: any(
        "Kept Apart" in c["text"] and c["starred"] == "true" for c in cards))
    fresh = fresh_cards(session, "Kept Apart")
    check(shown == fresh, f"the window after the merge equals a fresh load ({shown} against {fresh})")

    # A star clicked as the window reads after a sync event stays shown. The event and the
    # click come in one script, so the read reaches the program before the star's save.
    events = (("the whole list", {}),
              ("the book alone", {"books": [KEPT_BOOK], "collections": False, "series_marks": False}))
    for what, event in events:
        starred = not next(b for b in session.call_command("list_books") if b["uuid"] == KEPT_BOOK)["starred"]
        session.execute(
            "window.__kestaEvent('sync', Object.assign("
            "{status: {state: 'done', at: Date.now(), note: null}, changed: true}, arguments[0]));"
            "[...document.querySelectorAll('.card')].find(c => c.textContent.includes('Kept Apart'))"
            ".querySelector('.star').click();", event)
        wd.eventually(lambda: next(b for b in session.call_command("list_books") if b["uuid"] == KEPT_BOOK)["starred"],
                      until=lambda saved: saved == starred)
        # The save follows the read in the page's queue: the read has been answered by now,
        # and the cards show its result once the page has laid it (waited for, so a star
        # the read put back stays put back and fails the check).
        want = "true" if starred else "false"
        shown = session.eventually(f"return {CARDS}", until=lambda cards: any(
            "Kept Apart" in c["text"] and c["starred"] == want for c in cards))
        card = next(c for c in shown if "Kept Apart" in c["text"])
        check(card["starred"] == ("true" if starred else "false"),
              f"{what}: the star clicked during the read stays shown ({card})")
        fresh = fresh_cards(session, "Kept Apart")
        check(shown == fresh, f"{what}: the window equals a fresh load ({shown} against {fresh})")


if __name__ == "__main__":
    sys.exit(main())
