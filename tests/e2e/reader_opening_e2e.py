"""End-to-end check, on the real program, of the reader's opening as the user meets it:
the reader shows at once, Esc always leaves, and the program's own close never ends a
reader's process in WebKit's launch window. Each pass runs the program twice, without and
with the ready pane (KESTA_READER_READY), the library's window driven alone
(KESTA_AUTOMATION_READER=0), keys pressed on the real keyboard and the screen read from X:

  - Read shows the reader's frame over the library, with the book's title in its bar and,
    before the reader's page has drawn, the host's spinner; the time from the click to
    that frame is printed;
  - Esc pressed at once after Read, before the reader's page has drawn, cancels the
    opening: the library is back and usable, no reader's process is left beyond the ready
    pane's (the one it started is gone or waits as the ready pane);
  - a chapter slow to paint (2,000 paragraphs under wide blurred box and text shadows) is
    left with one Esc within a second (scaled by KESTA_TEST_PATIENCE);
  - the reader closed by the program itself at many points 0-1 s after Read, in a loop:
    the program lives on (WebKit aborts it when a process it starts is ended before it
    has sent its id), and no reader is left.
Then, the reader driven in its own window: Esc with a panel of the reader open closes the
panel and keeps the reader; the next Esc leaves it.
Run by tests/scripts/e2e_reader_opening.test inside xvfb-run, which sets the environment.

    python3 reader_opening_e2e.py <path of kesta> <scratch folder> <screenshot folder>
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from reader_e2e import FILLER, OPEN_READER, write_epub  # noqa: E402
from e2e_common import (LIBRARY_USABLE, back_to_library, handles, own_processes, reader_windows,  # noqa: E402
                        script_folders, start, wait_until)
from reader_leaving_e2e import (CHAPTER, FRAME, dark, differs, reader_title, stays,  # noqa: E402
                                write_shadows)
from xtest_keyboard import Keyboard  # noqa: E402

# Leaving a chapter slow to paint with Esc: within a second on a quiet machine.
LEAVE_SECONDS = 1.0
# Points after Read at which the program's own close comes, in seconds.
CLOSE_POINTS = [0.0, 0.02, 0.05, 0.1, 0.15, 0.2, 0.3, 0.4, 0.5, 0.6, 0.75, 0.9, 1.0]

# Calls the library page's host operations as it does: open, then close after `delay` ms.
OPEN_THEN_CLOSE = """
const [book, delay, done] = arguments;
const post = (cmd, args) => window.webkit.messageHandlers.kesta.postMessage({ cmd, args });
post('host:reader.open', { book }).then((answer) => {
  setTimeout(() => post('host:reader.close', { reader: answer.reader }).then(() => done(true), String), delay);
}, (error) => done(String(error)));
"""


def screen(x, y, width, height):
    """The screen's pixels in a rectangle, as rows of (r, g, b)."""
    raw = subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    return [[tuple(raw[(r * width + c) * 3:(r * width + c) * 3 + 3]) for c in range(width)] for r in range(height)]


def light(colour):
    return min(colour) > 170


class Window:
    """Where the library's window is on the screen, and what the reader's frame shows there."""

    def __init__(self, session):
        self.left, self.top, self.width, self.height = session.execute(
            "return [window.screenX, window.screenY, window.innerWidth, window.innerHeight]")
        # The bar's left half: the reader's frame writes the book's title there, the
        # reader's page nothing.
        self.bar = (self.left + 62, self.top + 12, self.width // 2 - 62, 28)
        self.probe = (self.left + self.width - 220, self.top + 26)
        self.middle = (self.left + self.width // 2 - 40, self.top + 52 + (self.height - 82) // 2 - 40, 80, 80)

    def reading(self, library_colour):
        """True when the reader's frame covers the library: dark at the probe, changed."""
        colour = screen(*self.probe, 1, 1)[0][0]
        return dark(colour) and differs(colour, library_colour)

    def title_shown(self):
        return sum(light(p) for row in screen(*self.bar) for p in row) >= 15

    def spinner_shown(self):
        return sum(max(p) > 120 for row in screen(*self.middle) for p in row) >= 10

    def page_shown(self):
        """True when the book's own page is drawn there: light paper over most of the middle."""
        pixels = [p for row in screen(*self.middle) for p in row]
        return sum(light(p) for p in pixels) >= len(pixels) * 0.6


def make_books(folder):
    books = {"shadows": write_shadows(folder, "0000000061a0")}
    path = os.path.join(folder, "plain.epub")
    write_epub(path, "Plain Volume", "0000000061a1",
               [("c1.xhtml", CHAPTER.format(head="", body="<h1>Plain Volume</h1>" + FILLER * 4))])
    books["plain"] = path
    return books


def import_records(session, books):
    for path in books.values():
        session.call_command("import_book", {"path": path})
    by_title = {b["metadata"]["title"]: b for b in session.call_command("list_books", {})}
    session.execute("location.reload()")
    session.wait_page_loaded()
    session.wait_for("return document.querySelectorAll('.card').length === 2", timeout=60)
    return {"shadows": by_title["Heavy Shadows"], "plain": by_title["Plain Volume"]}


def library_back(session, timeout):
    return wait_until(lambda: session.execute(FRAME, "reading") is None and session.execute(LIBRARY_USABLE),
                      timeout, interval=0.05)


def settled(driver, count):
    """Waits until the program has `count` web processes and keeps them a moment."""
    def steady():
        if len(wd.web_processes(driver.process.pid)) != count:
            return False
        time.sleep(0.5)
        return len(wd.web_processes(driver.process.pid)) == count
    return wait_until(steady, 30) is not None


def run(program, scratch, shots, books, ready):
    name = "ready" if ready else "fresh"
    keyboard = Keyboard()
    os.makedirs(scratch, exist_ok=True)
    # The harness shows the first run's log when the test fails.
    log = open(os.path.join(os.path.dirname(scratch), "webdriver-ready.log" if ready else "webdriver.log"), "w")
    env = wd.environment(KESTA_AUTOMATION_READER="0", KESTA_READER_READY="1" if ready else "0",
                         KESTA_LIBRARY=os.path.join(scratch, "library"))
    with wd.start_driver(log=log, env=env) as driver:
        session = start(driver, program)
        try:
            records = import_records(session, books)
            window = Window(session)
            library_colour = screen(*window.probe, 1, 1)[0][0]
            check(not dark(library_colour), f"{name}: the library shows ({library_colour})")
            # The library, and the ready pane when there is one: what stays when no reader is open.
            idle = 2 if ready else 1
            check(settled(driver, idle), f"{name}: {idle} web processes once the library is idle "
                  f"({wd.web_processes(driver.process.pid)})")
            pid = next(iter(own_processes(driver, "kesta")), None)

            # Read shows the reader's frame at once, with the book's title and a spinner.
            asked = time.monotonic()
            check(session.execute(OPEN_READER, records["plain"]["id"]) in ("button", "state"), f"{name}: Read")
            shown = wait_until(lambda: window.reading(library_colour), 30, interval=0.01)
            took = None if shown is None else time.monotonic() - asked
            check(shown is not None, f"{name}: the reader's frame covers the library")
            titled = window.title_shown()
            spinning = window.spinner_shown()
            subprocess.run(["import", "-window", "root", os.path.join(shots, f"{name}-first-frame.png")], check=False)
            print(f"{name}: the reader's frame {took} s after Read; title {titled}, spinner {spinning}", flush=True)
            # A ready pane may have drawn the book itself by the first look, over the frame
            # it no longer needs: the book's page says which book it is.
            paper = ready and not titled and window.page_shown()
            check(titled or paper, f"{name}: the reader's frame shows the book's title"
                  + (" (the book's page is drawn already)" if paper else ""))
            if not ready:
                # Without a ready pane the reader's page takes its web process's start to
                # draw: the frame shows the host's sign of loading before that.
                check(spinning, f"{name}: the reader's frame shows a sign of loading")
            keyboard.press("Escape")
            check(library_back(session, 30) is not None, f"{name}: Esc leaves the plain book")
            check(settled(driver, idle), f"{name}: the reader's process goes ({wd.web_processes(driver.process.pid)})")

            # Esc at once after Read, before the reader's page has drawn: the opening is cancelled.
            for attempt in range(3):
                session.execute(OPEN_READER, records["plain"]["id"])
                keyboard.press("Escape")
                back = library_back(session, 10)
                check(back is not None, f"{name}: Esc at once after Read brings the library back ({attempt})")
                check(wait_until(lambda: not window.reading(library_colour), 10) is not None,
                      f"{name}: no reader is on the screen after Esc ({attempt})")
                check(settled(driver, idle),
                      f"{name}: no reader's process is left ({attempt}: {wd.web_processes(driver.process.pid)})")
            said = session.execute("return document.querySelector('.toast.error .toast-text')?.textContent ?? ''")
            check(said == "", f"{name}: a cancelled opening is no failure ({said!r})")

            # A chapter slow to paint is left with one Esc within a second.
            session.execute(OPEN_READER, records["shadows"]["id"])
            drawn = wait_until(lambda: len(wd.web_processes(driver.process.pid)) >= 2
                               and window.reading(library_colour), 60)
            check(drawn is not None, f"{name}: the slow chapter's reader shows")
            # Its page has drawn its layer and is painting the chapter under its shadows.
            time.sleep(2)
            subprocess.run(["import", "-window", "root", os.path.join(shots, f"{name}-slow.png")], check=False)
            pressed = time.monotonic()
            keyboard.press("Escape")
            gone = wait_until(lambda: not window.reading(library_colour), 30, interval=0.02)
            left = None if gone is None else time.monotonic() - pressed
            print(f"{name}: the slow chapter left {left} s after Esc", flush=True)
            check(left is not None and left <= LEAVE_SECONDS * wd.PATIENCE,
                  f"{name}: the slow chapter is left within {LEAVE_SECONDS} s x patience ({left})")
            check(library_back(session, 30) is not None, f"{name}: the library heard it close")
            check(settled(driver, idle), f"{name}: the slow chapter's process goes "
                  f"({wd.web_processes(driver.process.pid)})")

            # The program's own close at many points of the reader's launch.
            for delay in CLOSE_POINTS:
                said = session.execute_async(OPEN_THEN_CLOSE, records["plain"], int(delay * 1000))
                check(said is True, f"{name}: open, then close {delay} s later ({said})")
            check(pid is not None and wd.running([pid]) == [pid], f"{name}: the program lives on")
            check(session.execute("return document.readyState") == "complete", f"{name}: its library answers")
            check(settled(driver, idle), f"{name}: no reader is left ({wd.web_processes(driver.process.pid)})")
            check(library_back(session, 30) is not None, f"{name}: the library reads no book")
        except OSError as error:
            check(False, f"{name}: the library's window answers every request ({error!r})")
        finally:
            session.close()


def panel_keeps_reader(program, scratch, books):
    """Esc on the real keyboard with a panel of the reader open closes the panel and
    leaves the reader open; the next Esc leaves it. The reader is driven in its own window."""
    os.makedirs(scratch, exist_ok=True)
    keyboard = Keyboard()
    log = open(os.path.join(os.path.dirname(scratch), "webdriver-panel.log"), "w")
    env = wd.environment(KESTA_READER_READY="0", KESTA_LIBRARY=os.path.join(scratch, "library"))
    with wd.start_driver(log=log, env=env) as driver:
        session = start(driver, program)
        try:
            records = import_records(session, books)
            library = session.get("/window")
            session.execute(OPEN_READER, records["plain"]["id"])
            reader = reader_windows(session, library)
            check(len(reader) == 1, f"panel: one reader ({reader})")
            session.post("/window", {"handle": reader[0]})
            check(reader_title(session) == "Reading Plain Volume", "panel: the reader shows the book")
            session.wait_for("return !!document.querySelector('.reader .folio')", timeout=60)
            session.execute("document.querySelector('.reader-bar button[aria-label=\"Text and paper\"]').click()")
            session.wait_for("return !!document.querySelector('.reader-panel')", timeout=30)
            keyboard.press("Escape")
            closed = session.eventually("return !document.querySelector('.reader-panel')", timeout=30)
            check(closed, "panel: Esc closes the panel")
            # The host's wait for the page to say its panel closed is a second: past it,
            # the reader is still there.
            check(stays(lambda: len(handles(session)) == 2, 2),
                  f"panel: the reader stays open ({handles(session)})")
            keyboard.press("Escape")
            check(back_to_library(session, library), "panel: the next Esc leaves the reader")
        except OSError as error:
            check(False, f"panel: the windows answer every request ({error!r})")
        finally:
            session.close()


def main():
    program, scratch, shots, files = script_folders()
    books = make_books(files)
    for ready in (False, True):
        run(program, os.path.join(scratch, "ready" if ready else "fresh"), shots, books, ready)
    panel_keeps_reader(program, os.path.join(scratch, "panel"), books)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
