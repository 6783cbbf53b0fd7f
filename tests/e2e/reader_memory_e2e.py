"""End-to-end check, on the real program, that the host ends a reader's web process that
grows past the reader's memory bound (1 GiB of anonymous memory), with no key pressed:
chapters that only the reader's process pays for (a JPEG of 3.6 KB declaring 23000×23000
pixels, which the web process holds decoded whole in one step, and a table of 1000×1000
cells, which grows it gradually). For each, the library says "This book could not be shown." and "It needed more
memory than a book may use.", the reader's process is gone and the library's window is
usable again. The script samples the reader's process itself and prints its peak memory
and how long after it passed the bound it was gone. Run by
tests/scripts/e2e_reader_memory.test inside xvfb-run, which sets the environment.

    python3 reader_memory_e2e.py <path of kesta> <scratch folder> <screenshot folder>
"""

import base64
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from e2e_common import (LIBRARY_USABLE, Repeating, handles, import_books, script_folders, start,  # noqa: E402
                        web_processes_settle)
from reader_e2e import FILLER, OPEN_READER, write_epub  # noqa: E402
from reader_isolation_e2e import CHAPTER  # noqa: E402
from xtest_keyboard import Keyboard  # noqa: E402

# The host's bound on the reader's anonymous memory.
LIMIT_MB = 1024

# A grey gradient of 64×64 pixels, 223 bytes, baseline; its frame header is made to
# declare 23000×23000 pixels, which a decoder holds whole (2 GB) whatever data follows.
SMALL_JPEG = base64.b64decode(
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDABsSFBcUERsXFhceHBsgKEIrKCUlKFE6PTBCYFVlZF9VXVtqeJmBanGQc1td"
    "hbWGkJ6jq62rZ4C8ybqmx5moq6T/wAALCABAAEABAREA/8QAFgABAQEAAAAAAAAAAAAAAAAAAAQG/8QAFRABAQAAAAAA"
    "AAAAAAAAAAAAABP/2gAIAQEAAD8A0NChQoUKFCiahQoUKFChRLQoUKFChQomoUKFChQoUS0KFChQoUKJaFChQoUKFE1C"
    "hQoUKFCiWhQoUKFChR//2Q==")


def huge_jpeg(side=23000):
    """SMALL_JPEG with its frame header (SOF0) declaring side×side pixels, padded with
    comments to the tester's 3.6 KB."""
    data = bytearray(SMALL_JPEG)
    at = 2
    while data[at + 1] != 0xC0:
        at += 2 + int.from_bytes(data[at + 2:at + 4], "big")
    data[at + 5:at + 9] = side.to_bytes(2, "big") + side.to_bytes(2, "big")
    comment = b"\xff\xfe" + (3400).to_bytes(2, "big") + b" " * 3398
    return bytes(data[:2] + comment + data[2:])


def make_books(folder):
    books = {}
    path = os.path.join(folder, "huge-jpeg.epub")
    write_epub(path, "Huge Picture", "000000000c01",
               [("c1.xhtml", CHAPTER.format(body="<h1>Picture</h1><p><img src='huge.jpg' alt='huge'/></p>" + FILLER))],
               files=[("huge.jpg", huge_jpeg())])
    books["jpeg"] = path
    row = "<tr>" + "<td>x</td>" * 1000 + "</tr>"
    path = os.path.join(folder, "table.epub")
    write_epub(path, "Million Cells", "000000000c03",
               [("c1.xhtml", CHAPTER.format(body="<h1>Cells</h1><table>" + row * 1000 + "</table>"))])
    books["table"] = path
    return books


def anonymous_mb(pid):
    return wd.resident_mb(pid, "RssAnon")


class ReaderSampler(Repeating):
    """Follows the reader's web processes (the program's web processes but the library's)
    every 20 ms: the peak anonymous and resident memory seen, when one first passed the
    bound and when, after that, none was left."""

    interval = 0.02

    def __init__(self, driver, library_processes):
        self.driver = driver
        self.library = set(library_processes)
        self.peak_anonymous = 0
        self.peak_resident = 0
        self.passed = None
        self.gone = None
        self.seen = False
        super().__init__()

    def step(self):
        readers = [pid for pid in wd.web_processes(self.driver.process.pid) if pid not in self.library]
        readers = wd.running(readers)
        if readers:
            self.seen = True
            for pid in readers:
                anonymous = anonymous_mb(pid)
                self.peak_anonymous = max(self.peak_anonymous, anonymous)
                self.peak_resident = max(self.peak_resident, wd.resident_mb(pid, "VmHWM"))
                if anonymous > LIMIT_MB and self.passed is None:
                    self.passed = time.monotonic()
        elif self.passed is not None and self.gone is None:
            self.gone = time.monotonic()


def main():
    program, scratch, shots, files = script_folders()
    books = make_books(files)
    keyboard = Keyboard()

    # The reader's view is not driven: WebKit ends a whole WebDriver session when a page
    # it drives is ended.
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log, env=wd.environment(KESTA_AUTOMATION_READER="0")) as driver:
        session = start(driver, program)
        try:
            ids = import_books(session, books)
            library = session.get("/window")
            library_processes = web_processes_settle(driver, 1)
            check(len(library_processes) == 1, f"the library runs in one web process ({library_processes})")
            for name in ("jpeg", "table"):
                sampler = ReaderSampler(driver, library_processes)
                opened = time.monotonic()
                check(session.execute(OPEN_READER, ids[name]) in ("button", "state"), f"{name}: the book opens")
                # No key is pressed: only the host ends this reader. A reader the host
                # leaves running past its bound (it grows by gigabytes a minute) is given
                # a while, then left with Esc so that the next book starts clean.
                said = ""
                limit = opened + 120 * wd.PATIENCE
                while time.monotonic() < limit:
                    said = session.execute("const t = document.querySelector('.toast.error .toast-text');"
                                           "return t ? t.textContent : ''")
                    if said:
                        break
                    if sampler.passed is not None and time.monotonic() - sampler.passed > 5 * wd.PATIENCE:
                        break
                    time.sleep(0.2)
                # The last samples of a process that ends as the sentence comes.
                wd.eventually(lambda: sampler.gone is not None or sampler.passed is None, timeout=10)
                sampler.stop()
                ended_after = (f"{sampler.gone - sampler.passed:.2f} s" if sampler.gone and sampler.passed
                               else "never")
                print(f"{name}: peak anonymous {sampler.peak_anonymous} MB, peak resident "
                      f"{sampler.peak_resident} MB; gone {ended_after} after passing {LIMIT_MB} MB; "
                      f"the library said {said!r}", flush=True)
                check(sampler.seen, f"{name}: the reader's process started")
                check(sampler.passed is not None, f"{name}: the chapter grows the reader past {LIMIT_MB} MB")
                lines = said.split("\n")
                check(lines[:2] == ["This book could not be shown.", "It needed more memory than a book may use."],
                      f"{name}: the host ends the reader past its memory bound and the library says why ({said!r})")
                check(sampler.gone is not None, f"{name}: the reader's process is gone")
                if not said:
                    keyboard.press("Escape")
                    wd.eventually(lambda: wd.web_processes(driver.process.pid) == library_processes, timeout=60)
                session.post("/window", {"handle": library})
                session.wait_for(LIBRARY_USABLE, timeout=30)
                check(handles(session) == [library], f"{name}: no window but the library's is left")
                check(web_processes_settle(driver, 1) == library_processes,
                      f"{name}: the library's web process alone is left")
                session.save_screenshot(shots, f"after-{name}.png")
                session.execute("document.querySelector('.toast.error .toast-close')?.click()")
        except OSError as error:
            check(False, f"the library's window answers every request ({error!r})")
        finally:
            session.close()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
