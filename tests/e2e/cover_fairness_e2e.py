"""End-to-end check that covers are fair to a busy machine and come in view first, on the
real program:
- in view first: a shelf of 1,500 books with covers new to the program (each costs its
  drawing child a fifth of a second), scrolled fast from top to bottom: the last screen's
  covers show while most of the covers scrolled past are still not made, rather than
  after all of them;
- a stopped program: stopped (SIGSTOP) for longer than the children's wall clock (lowered
  to 8 s for the test) while they draw the first screen, then continued: every card in
  view shows its picture and no cover is remembered as having none;
- a busy machine: busy loops on every processor the program may run on while the first
  screen's covers (each needing more than the children's processor time, lowered to 1 s,
  under that load) are drawn: no cover is remembered as having no picture, and the next
  start on a machine without the loops shows every picture.
Run by tests/scripts/e2e_cover_fairness.test inside xvfb-run, which sets the environment.

    python3 cover_fairness_e2e.py <path of kesta> <scratch folder>
"""

import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "..", "bench"))
import library_generator  # noqa: E402
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from e2e_common import own_processes  # noqa: E402

HOSTILE = os.path.join(here, "..", "support", "hostile_covers.py")
COUNT = 1500
# Valid JPEGs that cost their child time: a fifth of a second for every card, and more
# than a second for the newest books' (the first screen).
ORDINARY = "repeated_scans 300 2000"
SLOW = "repeated_scans 900 4000"
SLOW_BOOKS = 16

# The cards in the shelf's view once each shows its picture or its typeset cover:
# [[book id, 'picture' or 'typeset'], ...], false before.
SETTLED_IN_VIEW = """
const cards = [...document.querySelectorAll('.card[data-book]')];
if (cards.length === 0) return false;
const shelf = document.querySelector('.shelf').getBoundingClientRect();
const shown = cards.filter((card) => {
  const box = card.getBoundingClientRect();
  return box.bottom > shelf.top && box.top < shelf.bottom;
});
const settled = shown.length > 0 && shown.every((card) => {
  const image = card.querySelector('.art img');
  if (image) return image.complete && image.naturalWidth > 0 && !image.hasAttribute('data-waiting');
  return card.querySelector('.art .typeset') !== null;
});
return settled && shown.map((card) => [Number(card.dataset.book), card.querySelector('.art img') ? 'picture' : 'typeset']);
"""

# Scrolls the shelf from top to bottom in `steps` steps `pause` ms apart, as a fast flick of
# the wheel does: every row is drawn on the way, and undrawn again.
FLICK = """
const [steps, pause, done] = arguments;
const shelf = document.querySelector('.shelf');
let step = 0;
const next = () => {
  step += 1;
  shelf.scrollTop = (step / steps) * (shelf.scrollHeight - shelf.clientHeight);
  if (step < steps) setTimeout(next, pause); else done(shelf.scrollTop);
};
next();
"""


def make_covers(scratch):
    """{name: bytes} of the two kinds of cover."""
    made = {}
    for name, arguments in (("ordinary", ORDINARY), ("slow", SLOW)):
        path = os.path.join(scratch, f"{name}.jpg")
        subprocess.run(["python3", HOSTILE, *arguments.split(), path], check=True)
        with open(path, "rb") as f:
            made[name] = f.read()
    return made


def place_covers(library, covers, generation, newest="ordinary"):
    """Gives every book a cover of its own content (bytes after the picture's end, which a
    decoder passes over, differing by book and by `generation`), the newest SLOW_BOOKS the
    `newest` kind; empties the kept pictures. Answers {book id: kind}."""
    shutil.rmtree(os.path.join(library, "thumbnails"), ignore_errors=True)
    kinds = {}
    db = sqlite3.connect(os.path.join(library, "kesta.db"))
    try:
        rows = db.execute("SELECT id, cover_path FROM books ORDER BY added_at DESC, id DESC").fetchall()
        for index, (book_id, cover_path) in enumerate(rows):
            kind = newest if index < SLOW_BOOKS else "ordinary"
            path = os.path.join(library, cover_path)
            os.unlink(path)  # a hard link the generator shared between books
            with open(path, "wb") as out:
                out.write(covers[kind] + f"{generation}-{book_id}".encode())
            kinds[book_id] = kind
    finally:
        db.close()
    return kinds


def markers(library):
    folder = os.path.join(library, "thumbnails")
    if not os.path.isdir(folder):
        return []
    return [name for name in os.listdir(folder) if name.endswith(".unshowable")]


def kept_cards(library):
    folder = os.path.join(library, "thumbnails")
    if not os.path.isdir(folder):
        return 0
    return sum(1 for name in os.listdir(folder) if name.endswith("-192.thumb"))


def settle(session, timeout):
    """The cards in view once they settle, or {} after `timeout` (times the patience)."""
    until = time.monotonic() + timeout * wd.PATIENCE
    while time.monotonic() < until:
        states = session.execute(SETTLED_IN_VIEW)
        if states:
            return dict(states)
        time.sleep(0.1)
    return {}


def start(driver, program):
    session = driver.start_program(program)
    session.set_script_timeout(600000)
    session.wait_for("return document.querySelector('.card[data-book]') !== null", timeout=120)
    return session


def in_view_first(program, library, log):
    with wd.start_driver(log=log) as driver:
        session = start(driver, program)
        try:
            first = settle(session, 120)
            check(len(first) > 0, f"in view first: the first screen settles ({len(first)} cards)")
            began = time.monotonic()
            session.execute_async(FLICK, 100, 30)
            flicked = time.monotonic() - began
            began = time.monotonic()
            last = settle(session, 300)
            took = time.monotonic() - began
            made = kept_cards(library)
            print(f"     (in view first: scrolled through {COUNT} books in {flicked:.1f} s; the last screen's"
                  f" {len(last)} covers settled {took:.1f} s later, with {made} card pictures made in all)",
                  flush=True)
            check(len(last) > 0 and all(state == "picture" for state in last.values()),
                  f"in view first: the last screen shows its pictures ({sorted(set(last.values()))})")
            check(made < COUNT // 2,
                  f"in view first: the last screen did not wait for the covers scrolled past ({made} of {COUNT} made)")
        finally:
            session.close()


def stopped(program, library, log):
    with wd.start_driver(env=wd.environment(KESTA_PICTURE_WALL_MS=8000), log=log) as driver:
        session = start(driver, program)
        try:
            drawing = wd.eventually(lambda: own_processes(driver, "kesta-picture"), timeout=60, interval=0.02)
            check(bool(drawing), "stopped: the program draws its first screen's covers")
            pids = own_processes(driver, "kesta")
            for pid in pids:
                os.kill(pid, signal.SIGSTOP)
            time.sleep(12)  # longer than the children's wall clock
            for pid in pids:
                os.kill(pid, signal.SIGCONT)
            states = settle(session, 120)
            shown = sorted(set(states.values()))
            check(len(states) > 0 and shown == ["picture"],
                  f"stopped: after the stop every card in view shows its picture ({shown}, {len(states)} cards)")
            check(not markers(library), f"stopped: no cover is remembered as having no picture ({markers(library)})")
        finally:
            session.close()


class BusyLoops:
    """A busy loop on each processor the program may run on, pinned there."""

    def __init__(self, processors):
        self.loops = []
        for processor in processors:
            loop = subprocess.Popen(["/bin/sh", "-c", "while :; do :; done"])
            os.sched_setaffinity(loop.pid, {processor})
            self.loops.append(loop)

    def stop(self):
        for loop in self.loops:
            loop.kill()
            loop.wait()


def busy(program, library, log):
    with wd.start_driver(env=wd.environment(KESTA_PICTURE_CPU_SECONDS=1), log=log) as driver:
        session = start(driver, program)
        loops = BusyLoops(sorted(os.sched_getaffinity(own_processes(driver, "kesta")[0])))
        try:
            states = settle(session, 300)
            print(f"     (busy machine: {len(loops.loops)} busy loops; the first screen settled with"
                  f" {sum(1 for s in states.values() if s == 'picture')} of {len(states)} pictures)", flush=True)
            check(len(states) > 0, "busy machine: the first screen settles")
            check(not markers(library),
                  f"busy machine: no good cover is remembered as having no picture ({len(markers(library))})")
        finally:
            loops.stop()
            session.close()
    time.sleep(0.5)
    with wd.start_driver(log=log) as driver:
        session = start(driver, program)
        try:
            states = settle(session, 120)
            shown = sorted(set(states.values()))
            check(len(states) > 0 and shown == ["picture"],
                  f"busy machine: the next start shows every picture in view ({shown}, {len(states)} cards)")
        finally:
            session.close()


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    library = os.environ["KESTA_LIBRARY"]
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        driver.start_program(program).close()
    time.sleep(0.5)
    library_generator.fill_library(library, COUNT)
    covers = make_covers(scratch)
    place_covers(library, covers, 1)
    in_view_first(program, library, log)
    time.sleep(0.5)
    place_covers(library, covers, 2)
    stopped(program, library, log)
    time.sleep(0.5)
    place_covers(library, covers, 3, newest="slow")
    busy(program, library, log)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
