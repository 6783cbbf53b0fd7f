"""End-to-end check that the program never decodes a cover itself: a library whose newest
books have small covers whose decoding is not small (progressive JPEGs of 7999 by 7999
pixels, PNGs of 200 zTXt chunks of 7.9 MB each, animated WebPs of 80 frames on a canvas of
2000 by 2000, JPEGs whose smallest scan repeats 190,000 times) and a wide drawing, put in
place while the program is closed. While the shelf settles the program stays under 1 GB
and the page keeps answering; the endless JPEGs' cards show their typeset covers and are
remembered, so the next start settles quickly and starts no drawing child for them; a
wide cover's card picture fills the card's height; and the program killed while its
children draw leaves none of them behind.
Run by tests/scripts/e2e_cover_child.test inside xvfb-run, which sets the environment.

    python3 cover_child_e2e.py <path of kesta> <scratch folder>
"""

import hashlib
import os
import signal
import sqlite3
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from covers_e2e import LOAD_IMAGE, SETTLED_IN_VIEW, asset, generated_library, give_covers, writing  # noqa: E402
from e2e_common import own_processes, peak_mb  # noqa: E402

# The names of the processes that draw a cover for the program.
DRAWING_CHILDREN = ("kesta-picture", "rsvg-convert")
HOSTILE = os.path.join(here, "..", "support", "hostile_covers.py")
WIDE = ('<svg xmlns="http://www.w3.org/2000/svg" width="400" height="150"><rect width="400" height="150" '
        'fill="#2040c0"/></svg>')
# name: (arguments of hostile_covers.py, extension, how many books, what the card shows)
# (A progressive JPEG of 7999 by 7999 pixels takes its child about 1.5 s of processor time
# and 380 MB: a picture on a quiet machine, none where the machine is too busy to give it
# that within the wall clock.)
SHAPES = {
    "progressive": ("progressive_jpeg 7999 7999", "jpg", 3, "picture or typeset"),
    "texts": ("text_png 200 7900000", "png", 2, "picture"),
    "frames": ("animated_webp 80 2000", "webp", 2, "picture"),
    "scans": ("repeated_scans 190000", "jpg", 2, "typeset"),
}


def place_covers(library, scratch):
    """Gives the newest books the hostile covers and the wide drawing; {book id: name}."""
    made = {}
    for name, (arguments, extension, _, _) in SHAPES.items():
        path = os.path.join(scratch, f"{name}.{extension}")
        subprocess.run(["python3", HOSTILE, *arguments.split(), path], check=True)
        with open(path, "rb") as f:
            made[name] = f.read()
    covers = {"wide": ("svg", writing(WIDE.encode()))}
    for name, shape in SHAPES.items():
        for copy in range(shape[2]):
            # Each book its own content: bytes after the picture's end, which decoders pass over.
            covers[f"{name} {copy}"] = (shape[1], writing(made[name] + b"\0" * len(covers)))
    return {book_id: name.split()[0] for name, book_id in give_covers(library, covers).items()}


class Watch:
    """Samples, until stopped, the program's peak memory, the drawing children below it and
    the longest wait for the page to answer."""

    def __init__(self, driver, session):
        self.driver, self.session = driver, session
        self.children = set()
        self.program = own_processes(driver, "kesta")
        self.longest = 0.0
        self.stopped = threading.Event()
        self.sampler = threading.Thread(target=self.sample)
        self.sampler.start()

    def sample(self):
        while not self.stopped.is_set():
            self.children.update(own_processes(self.driver, *DRAWING_CHILDREN))
            time.sleep(0.05)

    def answer(self):
        began = time.monotonic()
        self.session.execute("return document.querySelectorAll('.card').length")
        self.longest = max(self.longest, time.monotonic() - began)

    def peak(self):
        return max((peak_mb(pid) for pid in self.program), default=0)

    def stop(self):
        self.stopped.set()
        self.sampler.join()


def settle(session, watch, timeout):
    """Waits until the shelf's cards in view settle, asking the page all the while."""
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        watch.answer()
        states = session.execute(SETTLED_IN_VIEW)
        if states:
            return dict(states)
        time.sleep(0.2)
    return {}


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    library = os.environ["KESTA_LIBRARY"]
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        generated_library(driver, program, library, 1 + sum(shape[2] for shape in SHAPES.values()) + 4)
        books = place_covers(library, scratch)
        thumbnails = os.path.join(library, "thumbnails")

        # The first start: every hostile cover is drawn (or given up on) in a child.
        session = driver.start_program(program)
        watch = Watch(driver, session)
        try:
            session.wait_for("return document.querySelector('.card[data-book]') !== null", timeout=120)
            began = time.monotonic()
            states = settle(session, watch, 180)
            print(f"     (first start: the shelf settled {time.monotonic() - began:.1f} s after the first card;"
                  f" the page's slowest answer {watch.longest:.2f} s; {len(watch.children)} drawing children;"
                  f" the program's peak {watch.peak()} MB)", flush=True)
            for book_id, name in books.items():
                expected = "picture" if name == "wide" else SHAPES[name][3]
                check(states.get(book_id) in expected.split(" or "),
                      f"first start: the {name} cover's card shows a {expected} ({states.get(book_id)})")
            check(watch.peak() < 1000, f"first start: the program stays under 1 GB ({watch.peak()} MB)")
            check(watch.longest < 3, f"first start: the page kept answering ({watch.longest:.2f} s at the most)")
            check(len(watch.children) >= len(books) - 1, f"first start: the covers were drawn in children"
                                                        f" ({len(watch.children)})")
            with sqlite3.connect(os.path.join(library, "kesta.db")) as db:
                paths = dict(db.execute("SELECT id, cover_path FROM books").fetchall())
            wide = [book_id for book_id, name in books.items() if name == "wide"][0]
            first = dict((book_id, states.get(book_id)) for book_id in books)
            size = session.execute_async(LOAD_IMAGE, asset(library, paths[wide], "?width=192"))
            check(size == [768, 288], f"a wide cover's card picture is made from the card's height ({size})")
            # What no picture could be made of is remembered, unless the machine was too busy to
            # give its child the processor time its bounds allow (then the next start tries again).
            markers = {name[:64] for name in os.listdir(thumbnails) if name.endswith(".unshowable")}
            # Each picture is kept by its cover's content and size (a card's 192 pixels, a
            # spine's 256 in the library's header).
            kept = {(name[:64], int(name[65:-6])) for name in os.listdir(thumbnails) if name.endswith(".thumb")}
            digests = {}
            for book_id, name in books.items():
                with open(os.path.join(library, paths[book_id]), "rb") as f:
                    digests[book_id] = hashlib.sha256(f.read()).hexdigest()
            for book_id, name in books.items():
                if states.get(book_id) == "typeset":
                    check((digests[book_id], 192) not in kept, f"the {name} cover with no picture has no kept card picture")
                else:
                    check((digests[book_id], 192) in kept and digests[book_id] not in markers,
                          f"the {name} cover's picture is kept and not marked")
            untried = sum(1 for book_id in books for size in (192, 256)
                          if digests[book_id] not in markers and (digests[book_id], size) not in kept)
            print(f"     ({len(markers)} covers remembered as no picture; {untried} pictures to be tried again)",
                  flush=True)
        finally:
            watch.stop()
            session.close()

        # The next start: the pictures are kept and the failures remembered, so no child starts.
        time.sleep(0.5)
        session = driver.start_program(program)
        watch = Watch(driver, session)
        try:
            session.wait_for("return document.querySelector('.card[data-book]') !== null", timeout=120)
            began = time.monotonic()
            states = settle(session, watch, 60)
            took = time.monotonic() - began
            time.sleep(1)
            print(f"     (next start: settled {took:.1f} s after the first card)", flush=True)
            if not untried:
                check(all(states.get(book_id) == before for book_id, before in first.items()),
                      "next start: every card shows what it showed before")
                check(took < 10, f"next start: the shelf settles quickly ({took:.1f} s)")
            # A child starts only for a picture neither kept nor remembered.
            check(len(watch.children) <= untried,
                  f"next start: no drawing child starts for a kept or remembered cover ({len(watch.children)} children,"
                  f" {untried} pictures tried again)")
        finally:
            watch.stop()
            session.close()

        # The program killed while its children draw: none of them outlives it.
        time.sleep(0.5)
        for name in os.listdir(thumbnails):
            os.remove(os.path.join(thumbnails, name))
        session = driver.start_program(program)
        watch = Watch(driver, session)
        try:
            drawing = set()
            until = time.monotonic() + 60
            while time.monotonic() < until and len(drawing) < 2:
                # Below this program only: other programs on the machine (another test run) draw too.
                drawing = set(wd.running(own_processes(driver, *DRAWING_CHILDREN)))
                time.sleep(0.05)
            check(len(drawing) >= 2, f"the program draws in children ({len(drawing)})")
            for pid in watch.program:
                os.kill(pid, signal.SIGKILL)
            killed = time.monotonic()
            while time.monotonic() < killed + 2 and wd.running(drawing):
                time.sleep(0.02)
            left = wd.running(drawing)
            check(not left, f"no drawing child outlives the killed program ({left},"
                            f" {time.monotonic() - killed:.2f} s)")
        finally:
            watch.stop()
            try:
                session.close()
            except Exception:  # noqa: BLE001 - the program is gone
                pass
    return summary()


if __name__ == "__main__":
    sys.exit(main())
