"""End-to-end check that marks set in the window during sync passes are kept, in the real
program against the stand-in server (tests/server), which also plays a second device of
the account. The other device adds a few thousand books, so the window's first load takes
a while, and before each round it retitles the book the round marks and another one. Each
round holds a pass's answer at the server while the user marks a book as a user does:
a reading status chosen from a card's menu and a card's star, each right after the window
opened again (its newest cards drawn, the rest of the library still on its way, and the
pass under way), and a rating in the open book panel while the pass waits. Each mark must
show in the window and reach the library; after the rounds the window as shown, a fresh
load, the program's `list_books` and `get_book`, and the server's copy all agree.
Run by tests/scripts/e2e_sync_marks.test inside a private D-Bus session with gnome-keyring
and xvfb-run, which set the environment.

    python3 sync_marks_e2e.py <path of kesta> <scratch folder> <screenshot folder>
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from account_e2e import button, with_stand_in  # noqa: E402
from checks import check  # noqa: E402
from panel_e2e import AT_REST  # noqa: E402
from sync_e2e import EMAIL, as_other_device, close_settings, wait_status  # noqa: E402

BOOKS = 4000
ROUNDS = 30
STATUSES = ("want_to_read", "reading", "finished", "none")
# How long the server holds the answer of a round's pass, in seconds.
HELD = 2

# The book ids of the cards drawn, in the shelf's order; none while no card is.
DRAWN = """
const ids = [...document.querySelectorAll('.card[data-book]')].map((c) => Number(c.dataset.book));
return ids.length > 0 ? ids : null;
"""
# Sets one mark on a drawn card: arguments: the book id, "status" or "starred", the value.
# Answers, once the card is drawn, whether the library was still loading then ({loading}).
MARK_ON_DRAW = """
const [id, kind, value] = arguments;
const card = document.querySelector(`.card[data-book="${id}"]`);
if (!card) return null;
const loading = document.querySelector('.loading') !== null;
const control = card.querySelector(kind === 'status' ? 'select.card-status' : '.star');
const enabled = !control.disabled;
if (kind === 'status') {
  const menu = card.querySelector('select.card-status');
  menu.focus();
  menu.value = value;
  menu.dispatchEvent(new Event('change', { bubbles: true }));
} else if (card.querySelector('.star').getAttribute('aria-pressed') !== String(value)) {
  card.querySelector('.star').click();
}
const now = document.querySelector(`.card[data-book="${id}"]`);
const shown = kind === 'status' ? now?.querySelector('select.card-status').value
                                : now?.querySelector('.star').getAttribute('aria-pressed') === 'true';
return { loading, enabled, shown };
"""
# What the window shows of one book: its card's status and star, and the open panel's rating.
SHOWN = """
const card = document.querySelector(`.card[data-book="${arguments[0]}"]`);
const rating = document.querySelector('.rating')?.getAttribute('aria-label') ?? null;
const error = document.querySelector('.toast.error')?.textContent ?? null;
return card && {status: card.querySelector('select.card-status').value,
                starred: card.querySelector('.star').getAttribute('aria-pressed') === 'true', rating, error};
"""


# What the window shows after a reload: whether the new page replaced the old one (whose
# mark it lacks), how far it has loaded, the loading line, an error toast and the cards.
PAGE_STATE = """
return {reloaded: !window.__kestaBeforeReload, ready: document.readyState,
        loading: document.querySelector('.loading') !== null,
        error: document.querySelector('.toast.error')?.textContent ?? null,
        cards: document.querySelectorAll('.card[data-book]').length};
"""


def book_key(i):
    return f"00000000-0000-4000-8000-{i:012d}"


def sync_requests(server):
    return sum(1 for r in server.requests() if r["path"] == "/v1/sync")


def hold_next_pass(session, server):
    """Starts a pass whose answer the server holds back, and waits until its request came."""
    before = sync_requests(server)
    server.control("POST", "/_control/script", {"path": "/v1/sync", "served": True, "delay": HELD, "times": 1})
    session.call_command("sync_now")
    if wd.eventually(lambda: sync_requests(server) > before, timeout=15, interval=0.05):
        return
    check(False, "the pass's request reached the server")


def page_state(session):
    """What the window shows, for a failure's message; says so when WebDriver no longer
    answers (a call that waits for a load that never ends, say)."""
    try:
        return session.execute(PAGE_STATE, timeout=10)
    except (OSError, wd.WebDriverError) as failure:
        return f"no answer: {failure!r}"


def open_again(session, when_drawn=DRAWN, *args, shots=None):
    """Loads the window again and runs `when_drawn` as soon as it answers something (by
    default: the ids of the cards drawn, once there are any). When nothing comes, the
    failure says what the window showed then, and its picture is kept in `shots`."""
    session.execute("window.__kestaBeforeReload = true; location.reload()")
    try:
        return session.wait_for("if (window.__kestaBeforeReload) return null;"
                                f"return (() => {{ {when_drawn} }})(...arguments) ?? null;", *args,
                                timeout=60, interval=0.01)
    except OSError as failure:
        # The wait's own bound, or a WebDriver call that did not answer within its own.
        state = page_state(session)
        if shots is not None:
            try:
                os.makedirs(shots, exist_ok=True)
                with open(os.path.join(shots, "reload-drew-nothing.png"), "wb") as picture:
                    picture.write(session.screenshot_png(timeout=10))
            except (OSError, wd.WebDriverError):
                pass
        raise TimeoutError(f"the window opened again drew nothing ({failure!r}); it shows {state}") from failure


def wait_loaded(session):
    session.wait_for("return document.querySelector('.card[data-book]') && !document.querySelector('.loading')",
                     timeout=120)


def rated(value):
    """The open book panel's label of its stars for a rating."""
    return f"Rated {value} out of 5"


def stored(session, book_id):
    return session.call_command("get_book", {"id": book_id})


def wait_stored(session, book_id, field, value, timeout=20):
    """Waits for the library to hold the mark; answers whether it did."""
    return wd.eventually(lambda: stored(session, book_id)[field] == value, timeout=timeout)


def main():
    program, scratch, shots = sys.argv[1:4]
    return with_stand_in(program, scratch, shots, run)


def sign_in(session, server):
    session.wait_for("return document.querySelector('.sidebar .settings-item')")
    session.find(".sidebar .settings-item").click()
    button(session, "Log in", ".settings-account .plan")
    session.wait_for("return document.querySelector('dialog.account-dialog input[type=email]')")
    session.find("dialog.account-dialog input[type=email]").send_keys(EMAIL)
    button(session, "Continue", "dialog.account-dialog")
    session.wait_for("return document.querySelector('dialog.account-dialog input[name=code]')")
    session.find("dialog.account-dialog input[name=code]").send_keys(server.code_for(EMAIL))
    session.wait_for("return !document.querySelector('dialog.account-dialog')", timeout=30)
    wait_status(session, "Up to date, ")
    close_settings(session)


def run(session, server, shots):
    sign_in(session, server)
    # The list shows each card's star and menu without a pointer over it.
    session.find('.segmented button[aria-label="List"]').click()
    session.wait_for("return document.querySelector('.book-list') !== null")
    phone = server.control("POST", "/_control/device", {"email": EMAIL, "name": "Phone"})["session"]
    now = int(time.time() * 1000)
    as_other_device(server, phone, [{"kind": "book", "key": book_key(i), "fields": {
        "title": [f"Phone book {i}", now], "authors": [["Ann Droid"], now]}} for i in range(BOOKS)])
    session.call_command("sync_now")
    books = wd.eventually(lambda: session.call_command("list_books"), until=lambda books: len(books) >= BOOKS,
                          timeout=300, interval=1)
    check(len(books) == BOOKS, f"the other device's {BOOKS} books arrived ({len(books)})")
    uuid_of = {b["id"]: b["uuid"] for b in books}

    marked = {}  # book id -> the marks set on it, by field
    during_load = 0
    lost = []
    for round_number in range(ROUNDS):
        kind = ("status", "starred", "rating")[round_number % 3]
        # The other device retitles two books of the shelf's first screen a moment before
        # the pass, so its answer applies their entries from the log.
        # Among the first cards: those the shelf draws again once the whole list is there.
        first = open_again(session, shots=shots)[:6]
        wait_loaded(session)
        target = first[round_number % len(first)]
        other = first[(round_number + 1) % len(first)]
        now = int(time.time() * 1000)
        as_other_device(server, phone, [
            {"kind": "book", "key": uuid_of[target], "fields": {"title": [f"Round {round_number} here", now - 50]}},
            {"kind": "book", "key": uuid_of[other], "fields": {"title": [f"Round {round_number} there", now - 50]}}])
        before = stored(session, target)
        if kind == "rating":
            session.find(f'.card[data-book="{target}"] .card-open').click()
            session.wait_for("return document.querySelector('.rating button:not([disabled])')", timeout=30)
            # The panel flies in from the card with its pages turning, its stars sweeping
            # across one another: a click is sure of its star only once it is at rest.
            session.wait_for(AT_REST, timeout=30)
            value = (before["rating"] or 0) % 5 + 1
            hold_next_pass(session, server)
            session.find(f'.rating button[aria-label="Rate {value} out of 5"]').click()
            # Told apart from a mark lost later: the click itself took.
            shown = session.eventually(SHOWN, target, until=lambda s: s is not None and s["rating"] == rated(value))
            check(shown is not None and shown["rating"] == rated(value),
                  f"round {round_number}: the rating {value} shows once clicked ({shown})")
            landed_loading = False
        else:
            hold_next_pass(session, server)
            if kind == "status":
                value = STATUSES[(STATUSES.index(before["status"]) + 1) % len(STATUSES)]
            else:
                value = not before["starred"]
            # The mark is set the moment its card is drawn, the rest of the library still
            # on its way: the page's own script does what the user's hand would, a choice
            # from the menu (WebKit draws a menu's options outside the page) or a click.
            marking = open_again(session, MARK_ON_DRAW, target, kind, value, shots=shots)
            landed_loading = marking["loading"]
            check(marking["enabled"], f"round {round_number}: the card's {kind} control takes a change")
            check(marking["shown"] == value, f"round {round_number}: the {kind} {value!r} shows at once "
                                             f"({marking['shown']!r})")
        during_load += landed_loading
        field = kind
        ok = wait_stored(session, target, field, value)

        def in_window(shown):
            if kind == "rating":
                return shown is not None and shown["rating"] == rated(value)
            return shown is not None and shown[kind] == value
        shown = session.eventually(SHOWN, target, until=in_window)
        in_window = in_window(shown)
        when = "while the library loaded" if landed_loading else "after the library loaded"
        check(ok and in_window, f"round {round_number}: the {kind} {value!r} set {when} during a pass is kept "
                                f"(library: {stored(session, target)[field]!r}, window: {shown})")
        if not (ok and in_window):
            lost.append(round_number)
        marked.setdefault(target, {})[field] = value

    check(during_load >= 3, f"marks set while the library was still loading: {during_load} of "
                            f"{ROUNDS * 2 // 3} rounds (the race the rounds provoke)")
    check(not lost, f"no mark was lost ({len(lost)} lost: rounds {lost})")

    # Every pass settled: the library, a fresh load and the server's copy agree.
    session.call_command("sync_now")
    end = time.monotonic() + 60 * wd.PATIENCE
    while time.monotonic() < end:
        items = server.control("GET", f"/_control/items?email={EMAIL}")
        held = {}
        for item in items:
            held[(item["key"], item["field"])] = item["value"]
        if all(held.get((uuid_of[i], f)) == v for i, fields in marked.items() for f, v in fields.items()):
            break
        session.call_command("sync_now")
        time.sleep(1)
    for book_id, fields in sorted(marked.items()):
        record = stored(session, book_id)
        for field, value in fields.items():
            check(record[field] == value, f"book {book_id}: get_book holds the last {field} {value!r} "
                                          f"({record[field]!r})")
            check(held.get((uuid_of[book_id], field)) == value,
                  f"book {book_id}: the server holds the last {field} {value!r} "
                  f"({held.get((uuid_of[book_id], field))!r})")
    listed = {b["id"]: b for b in session.call_command("list_books")}
    open_again(session, shots=shots)
    wait_loaded(session)
    for book_id, fields in sorted(marked.items()):
        shown = session.execute(SHOWN, book_id)
        check(shown is not None and shown["status"] == listed[book_id]["status"]
              and shown["starred"] == listed[book_id]["starred"],
              f"book {book_id}: a fresh load shows what list_books holds ({shown})")
    session.save_screenshot(shots, "sync-marks.png")


if __name__ == "__main__":
    sys.exit(main())
