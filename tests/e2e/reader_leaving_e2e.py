"""End-to-end check, on the real program, that the reader can always be left and that
opening and closing it in any order leaves one reader or none. A chapter slow to paint
(2,000 paragraphs under wide blurred box and text shadows) is left with one Esc on the
real keyboard and with one click on the reader's Close button within a few seconds; the
library's window is driven alone there (KESTA_AUTOMATION_READER=0: such a chapter ties
WebDriver's session to the reader's process), and the reader is seen on the screen (its
dark layer over the library's toolbar) and by its web process; it is gone once the
library heard it close, and its process ends. Then, with the reader
driven in its own window: an opening closed at once leaves no reader and the library
listening; two openings in a row leave one reader, on the second book; two books opened
one after the other through the library leave the second open and the library hearing
its end; a failure the reader's page reports reaches the library's sentence "This book
could not be shown." with its reason. Run by tests/scripts/e2e_reader_leaving.test
inside xvfb-run, which sets the environment.

    python3 reader_leaving_e2e.py <path of kesta> <scratch folder> <screenshot folder>
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from e2e_common import (LIBRARY_USABLE, back_to_library, handles, import_books, reader_windows, start,  # noqa: E402
                        wait_until)
from reader_e2e import FILLER, FRAME_STORE, OPEN_READER, write_epub  # noqa: E402
from xtest_keyboard import Keyboard  # noqa: E402
from xtest_pointer import Pointer  # noqa: E402

# How long leaving a reader may take, whatever its page does: the host's own second,
# the page's key handling and the view going, on a busy machine.
LEAVE_SECONDS = 8

CHAPTER = ('<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml">'
           '<head><title>t</title>{head}</head><body>{body}</body></html>')

SHADOWS = ("<style>p{box-shadow: 0 0 120px 60px #0004, 0 0 200px 90px #f008, 40px 40px 160px 80px #00f6;"
           "text-shadow: 0 0 40px #000, 0 0 80px #f00, 0 0 120px #00f, 10px 10px 60px #0f0}</style>")

# What the library's frame store says or does: arguments[0] names what to do.
FRAME = FRAME_STORE + """
const store = frameStore();
if (store && arguments[0] === 'reading') return store.getState().readingBookId;
if (store && arguments[0] === 'open') { store.openReader({ id: arguments[1] }); return true; }
return null;
"""

# Calls host operations one after the other without waiting for their answers, as a
# page racing itself would; answers what each said.
RACE = """
const done = arguments[arguments.length - 1];
const calls = arguments[0];
const post = (call) => window.webkit.messageHandlers.kesta.postMessage(call).then(
  (answer) => ({ ok: answer === undefined ? null : answer }), (error) => ({ err: String(error) }));
Promise.all(calls.map(post)).then(done);
"""

# Keeps the numbers of the readers whose end the host tells the library page from now on.
HEAR_ENDS = """
const ends = (window.__readerEnds = []);
const deliver = window.__kestaEvent;
window.__kestaEvent = (name, payload) => {
  if (name === 'reader' && payload && payload.kind === 'closed') ends.push(payload.reader);
  return deliver(name, payload);
};
"""


def write_shadows(folder, uid):
    """A book whose one chapter is slow to paint (wide blurred shadows); answers its path."""
    path = os.path.join(folder, "shadows.epub")
    write_epub(path, "Heavy Shadows", uid,
               [("c1.xhtml", CHAPTER.format(head=SHADOWS, body="<h1>Shadows</h1>"
                                            + "<p>A paragraph drawn under wide blurred shadows.</p>" * 2000))])
    return path


def make_books(folder):
    books = {"shadows": write_shadows(folder, "0000000051a0")}
    for name, title, uid in (("first", "First Volume", "0000000051a1"), ("second", "Second Volume", "0000000051a2")):
        path = os.path.join(folder, f"{name}.epub")
        write_epub(path, title, uid, [("c1.xhtml", CHAPTER.format(head="", body=f"<h1>{title}</h1>" + FILLER))])
        books[name] = path
    return books


def pixel(x, y):
    """The colour of the screen at (x, y), as (r, g, b)."""
    out = subprocess.run(["import", "-window", "root", "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                         capture_output=True, text=True, check=True).stdout
    line = out.strip().splitlines()[-1]
    values = line.split("(", 1)[1].split(")", 1)[0].split(",")
    return tuple(int(float(v)) for v in values[:3])


def dark(colour):
    """The reader's layer: its cloth mixed mostly with near black."""
    return max(colour) < 110


def differs(a, b):
    return sum(abs(p - q) for p, q in zip(a, b)) > 60


def leave_slow_chapter(session, driver, book_id, leave, how, shots):
    """Opens the slow chapter, waits until the reader is on the screen, leaves it once by
    `leave` and answers how long the reader took to go (None: it stayed)."""
    geometry = session.execute("return [window.screenX, window.screenY, window.innerWidth, window.innerHeight]")
    left, top, width, height = geometry
    # The reader's bar lies over the library's toolbar, its layer over the shelf.
    probe = (left + width - 220, top + 26)
    library_colour = pixel(*probe)
    processes = wd.web_processes(driver.process.pid)
    check(session.execute(OPEN_READER, book_id) in ("button", "state"), f"{how}: the slow chapter opens")
    shown = wait_until(lambda: len(wd.web_processes(driver.process.pid)) == len(processes) + 1
                       and differs(pixel(*probe), library_colour) and dark(pixel(*probe)), 60)
    check(shown is not None, f"{how}: the reader is drawn over the library")
    # Its page has had its keys and its Close button since its layer was first drawn; the
    # chapter under its shadows is still being painted.
    time.sleep(2)
    subprocess.run(["import", "-window", "root", os.path.join(shots, f"slow-{how}.png")], check=False)
    leave(left, top, width)
    # Gone once the host took the view away and the library page heard it.
    gone = wait_until(lambda: session.execute(FRAME, "reading") is None
                      and session.execute(LIBRARY_USABLE), LEAVE_SECONDS)
    check(gone is not None, f"{how}: the slow chapter is left within {LEAVE_SECONDS} s ({gone})")
    ended = wait_until(lambda: wd.web_processes(driver.process.pid) == processes, 60)
    check(ended is not None, f"{how}: the reader's process ends ({wd.web_processes(driver.process.pid)})")
    print(f"{how}: the reader's process ended {ended} s after the reader went", flush=True)
    check(session.execute(FRAME, "reading") is None, f"{how}: the library heard the reader close")
    said = session.execute("return document.querySelector('.toast.error .toast-text')?.textContent ?? ''")
    check(said == "", f"{how}: leaving is no failure ({said!r})")
    return gone


def stays(test, seconds):
    """True when test() holds all through `seconds`."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not test():
            return False
        time.sleep(0.1)
    return True


def reader_title(session):
    return session.wait_for("return document.querySelector('.reader')?.getAttribute('aria-label')", timeout=60)


def main():
    program, scratch, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(shots, exist_ok=True)
    files = os.path.join(scratch, "files")
    os.makedirs(files, exist_ok=True)
    books = make_books(files)
    keyboard = Keyboard()
    pointer = Pointer()

    # The slow chapter: the library alone is driven; keys and clicks are the real ones.
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log, env=wd.environment(KESTA_AUTOMATION_READER="0")) as driver:
        session = start(driver, program)
        try:
            ids = import_books(session, books)

            def escape(_left, _top, _width):
                keyboard.press("Escape")

            def close_button(left, top, width):
                # The bar's last button: 34 px wide, 14 px from the right, in a bar 52 px high.
                pointer.move(left + width - 14 - 17, top + 26)
                pointer.button(True)
                pointer.button(False)

            for how, leave in (("Esc", escape), ("Close button", close_button)):
                took = leave_slow_chapter(session, driver, ids["shadows"], leave, how, shots)
                print(f"slow chapter left with {how} in {took} s", flush=True)
        except OSError as error:
            check(False, f"the library's window answers every request ({error!r})")
        finally:
            session.close()

    # Openings and closings in any order, the reader driven in its own window.
    log = open(os.path.join(scratch, "webdriver-order.log"), "w")
    with wd.start_driver(log=log) as driver:
        session = start(driver, program, cards=3)
        try:
            library = session.get("/window")
            processes = wd.web_processes(driver.process.pid)
            records = {b["id"]: b for b in session.call_command("list_books", {})}
            first, second = records[ids["first"]], records[ids["second"]]

            # An opening closed at once: the close reaches the host while it is still
            # finding the reader's process; no reader is shown. Its pane, hidden, waits
            # for its process to have started (WebKit aborts the program when one ends
            # before that), which on a busy machine takes a while; then it goes, and
            # nothing comes back.
            said = session.execute_async(RACE, [{"cmd": "host:reader.open", "args": {"book": first}},
                                                {"cmd": "host:reader.close", "args": {}}])
            check(all("ok" in s for s in said), f"the opening and the close are answered ({said})")
            seen = []

            def no_reader():
                seen[:] = [handles(session), wd.web_processes(driver.process.pid)]
                return seen == [[library], processes]
            check(wd.eventually(no_reader) and stays(no_reader, 4),
                  f"an opening closed at once leaves no reader (windows {seen[0]}, web processes {seen[1]}, "
                  f"before {processes})")
            # The library still hears the reader it opens next.
            check(session.execute(OPEN_READER, ids["first"]) in ("button", "state"), "the library opens a reader")
            reader = reader_windows(session, library)
            check(len(reader) == 1, f"one reader ({reader})")
            session.post("/window", {"handle": reader[0]})
            check(reader_title(session) == "Reading First Volume", "the reader shows the book opened")
            session.execute("document.querySelector('.reader-bar button[aria-label=\"Close the reader\"]').click()")
            check(back_to_library(session, library), "its Close button leaves it and the library hears it")

            # From here the host tells the library page of each reader's end once, with
            # that reader's own number: also of one an opening replaced.
            session.execute(HEAR_ENDS)
            # Two openings in a row: one reader, on the second book.
            said = session.execute_async(RACE, [{"cmd": "host:reader.open", "args": {"book": first}},
                                                {"cmd": "host:reader.open", "args": {"book": second}}])
            numbers = [s.get("ok", {}).get("reader") if isinstance(s.get("ok"), dict) else None for s in said]
            check(None not in numbers and numbers[0] != numbers[1],
                  f"each opening is answered with a reader of its own ({said})")
            reader = reader_windows(session, library)
            check(len(reader) == 1 and stays(lambda: len(handles(session)) == 2, 3),
                  f"two openings in a row leave one reader ({handles(session)})")
            session.post("/window", {"handle": reader[0]})
            check(reader_title(session) == "Reading Second Volume", "the one reader is on the second book")
            session.post("/window", {"handle": library})
            session.execute_async(RACE, [{"cmd": "host:reader.close", "args": {"reader": numbers[1]}}])
            check(back_to_library(session, library), "closing it by its number leaves the library")

            # Two books opened through the library one after the other: the end of the
            # first never closes the second, whose own end the library hears.
            session.execute(OPEN_READER, ids["first"])
            reader = reader_windows(session, library)
            session.post("/window", {"handle": reader[0]})
            reader_title(session)
            session.post("/window", {"handle": library})
            check(session.execute(FRAME, "open", ids["second"]), "the library opens the second book")
            found = wait_until(lambda: len(handles(session)) == 2 and session.execute(FRAME, "reading") == ids["second"]
                               and stays(lambda: len(handles(session)) == 2, 2), 30)
            check(found is not None, "one reader stays open, the library reading the second book")
            reader = reader_windows(session, library)
            session.post("/window", {"handle": reader[0]})
            check(reader_title(session) == "Reading Second Volume", "the reader shows the second book")
            session.execute("document.querySelector('.reader-bar button[aria-label=\"Close the reader\"]').click()")
            check(back_to_library(session, library), "the library hears the second reader close")
            check(session.execute(FRAME, "reading") is None, "the library reads no book")
            # Two readers opened in a row by hand, two by the library.
            ends = session.wait_for("return window.__readerEnds.length >= 4 && window.__readerEnds", timeout=30)
            check(len(ends) == 4 and len(set(ends)) == 4 and None not in ends,
                  f"the host tells of each reader's end once, with its own number ({ends})")

            # The reader page's own failure reaches the library's sentence with its reason.
            session.execute(OPEN_READER, ids["first"])
            reader = reader_windows(session, library)
            session.post("/window", {"handle": reader[0]})
            reader_title(session)
            # Sent once this script has answered: the reader's window goes with it.
            session.execute("setTimeout(() => window.webkit.messageHandlers.kesta.postMessage("
                            "{cmd: 'host:reader.report', args: {kind: 'closed', failure: 'book'}}), 200)")
            check(back_to_library(session, library), "the reader that failed closes")
            said = session.wait_for("return document.querySelector('.toast.error .toast-text')?.textContent",
                                    timeout=30)
            check(said == "This book could not be shown.\nThe reader was not given the book.",
                  f"the library says why the reader failed ({said!r})")
            session.save_screenshot(shots, "failure.png")
        except OSError as error:
            check(False, f"the library's window answers every request ({error!r})")
        finally:
            session.close()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
