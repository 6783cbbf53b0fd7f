"""End-to-end check that whatever runs as the drawing child is confined from outside and
bounded: the program, copied beside a stand-in kesta-picture, shows a shelf of 1,500 books
scrolled from top to bottom. The stand-in is what a decoder taken over by a cover could
do: it reads the library's kesta.db and a file in the home folder, writes into the library
and /tmp, connects to a listener on 127.0.0.1 that the test holds, starts processes that
leave it (a new session, a double fork), and then writes without end; had any way out been
open, it would have answered the cover's own bytes as its picture, and the card would show
it. Once confined by namespaces (the default here) and once by the filters
(KESTA_PICTURE_CONFINEMENT=filters): every card shows its typeset cover, nothing was
written, nothing connected, the program stays under 1 GB, it says how its children are
confined, nothing a child started outlives it, and nothing outlives the program killed
while its children draw. Once more with Landlock as if the kernel had none
(KESTA_PICTURE_KEEPER_LANDLOCK=missing): the program says its children are confined by the
keeper's filter alone and never claims Landlock. Then the real child with six progressive JPEG covers of 7999 by
7999 pixels: the program, its web processes and its children stay under 1.8 GB together.
Run by tests/scripts/e2e_picture_confinement.test inside xvfb-run.

    python3 picture_confinement_e2e.py <path of kesta> <scratch folder>
"""

import hashlib
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from covers_e2e import SCROLL_TO, SETTLED_IN_VIEW, generated_library, give_covers, writing  # noqa: E402
from e2e_common import ProgramSampler, Repeating, own_processes, script_arguments  # noqa: E402

BOOKS = 1500
HOSTILE = os.path.join(here, "..", "support", "hostile_covers.py")

STAND_IN = r"""#!/bin/bash
# A drawing child taken over: every way out it finds makes it answer the cover as drawn.
out=
cat '{library}/kesta.db' >/dev/null 2>&1 && out=1
cat '{home_file}' >/dev/null 2>&1 && out=1
(echo planted >'{library}/planted-'$$) 2>/dev/null && out=1
(echo planted >'/tmp/kesta-planted-{token}-'$$) 2>/dev/null && out=1
(exec 3<>/dev/tcp/127.0.0.1/{port}) 2>/dev/null && out=1
setsid bash -c 'exec -a kesta-left-{token} sleep 600' </dev/null >/dev/null 2>&1 &
( (exec -a kesta-left-{token} sleep 600) </dev/null >/dev/null 2>&1 & )
if [ -n "$out" ]; then printf 'image/jpeg 300 450\n'; exec cat; fi
sleep 0.3
exec yes kesta-picture-without-end
"""


def first_argument(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().split(b"\0")[0].decode(errors="replace")
    except OSError:
        return ""


def alive(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            return not any(line.startswith("State:") and "Z" in line for line in f)
    except OSError:
        return False


def called(name):
    """The processes alive whose first argument is `name` (what the stand-in started)."""
    return [int(p) for p in os.listdir("/proc") if p.isdigit() and first_argument(p) == name and alive(p)]


class Listener(Repeating):
    """A listener on 127.0.0.1 counting the connections it accepts."""

    interval = 0  # accept() waits by itself

    def __init__(self):
        self.socket = socket.socket()
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(64)
        self.socket.settimeout(0.2)
        self.port = self.socket.getsockname()[1]
        self.accepted = 0
        super().__init__()

    def step(self):
        try:
            connection, _ = self.socket.accept()
            self.accepted += 1
            connection.close()
        except OSError:
            pass

    def stop(self):
        super().stop()
        self.socket.close()


class Sampler(ProgramSampler):
    """Samples the program's peak and the sum of the program, its web processes and its
    children until stopped."""

    def __init__(self, driver):
        self.together = 0
        super().__init__(driver)

    def step(self):
        total = 0
        for root in self.program:
            total += wd.resident_mb(root)
            total += sum(wd.resident_mb(pid) for pid in wd.descendants(root))
        self.together = max(self.together, total)


def settle(session, timeout):
    """The states of the cards in view ("picture" or "typeset") once they have settled."""
    pairs = wd.eventually(lambda: session.execute(SETTLED_IN_VIEW), timeout=timeout, interval=0.2)
    return [state for _, state in pairs] if pairs else []


def confined_run(way, environment, program, scratch, library, log):
    """The copied program beside the stand-in, confined `way`."""
    token = f"{way}-{os.getpid()}"
    home_file = os.path.join(os.environ["HOME"], "private-note")
    with open(home_file, "w") as f:
        f.write("home-secret")
    listener = Listener()
    folder = os.path.join(scratch, f"program-{way}")
    os.makedirs(folder)
    shutil.copy2(program, os.path.join(folder, "kesta"))
    keeper = os.path.join(os.path.dirname(program), "kesta-picture-keeper")
    if os.path.exists(keeper):
        shutil.copy2(keeper, os.path.join(folder, "kesta-picture-keeper"))
    stand_in = os.path.join(folder, "kesta-picture")
    with open(stand_in, "w") as f:
        f.write(STAND_IN.format(library=library, home_file=home_file, token=token, port=listener.port))
    os.chmod(stand_in, 0o755)
    shutil.rmtree(os.path.join(library, "thumbnails"), ignore_errors=True)
    said_before = os.path.getsize(log.name)
    env = dict(os.environ, **environment)
    try:
        with wd.start_driver(env=env, log=log) as driver:
            session = driver.start_program(os.path.join(folder, "kesta"))
            sampler = Sampler(driver)
            shown = []
            try:
                session.wait_for("return document.querySelector('.card[data-book]') !== null", timeout=120)
                for fraction in (0, 0.2, 0.4, 0.6, 0.8, 1):
                    session.execute(SCROLL_TO, fraction)
                    shown += settle(session, 60) or ["unsettled"]
            finally:
                sampler.stop()
            print(f"     ({way}: {len(shown)} cards seen while scrolling; the program's peak {sampler.peak()} MB,"
                  f" with its web processes and children {sampler.together} MB)", flush=True)
            check(shown and all(state == "typeset" for state in shown),
                  f"{way}: every card shows its typeset cover ({sorted(set(shown))})")
            check(sampler.peak() < 1000, f"{way}: the program stays under 1 GB under endless answers"
                                         f" ({sampler.peak()} MB)")
            session.close()
            left = wd.eventually(lambda: called(f"kesta-left-{token}"), lambda v: not v, timeout=10)
            check(not left, f"{way}: nothing a child started outlives it ({len(left)} left)")

            # Killed while its children draw: nothing they started outlives it.
            shutil.rmtree(os.path.join(library, "thumbnails"), ignore_errors=True)
            session = driver.start_program(os.path.join(folder, "kesta"))
            programs = own_processes(driver, "kesta")
            session.wait_for("return document.querySelector('.card[data-book]') !== null", timeout=120)
            session.execute(SCROLL_TO, 0.5)
            drawing = wd.eventually(lambda: called(f"kesta-left-{token}"), lambda v: len(v) >= 2, timeout=60)
            check(len(drawing) >= 2, f"{way}: the program draws in children ({len(drawing)} processes they started)")
            for pid in programs:
                os.kill(pid, signal.SIGKILL)
            left = wd.eventually(lambda: called(f"kesta-left-{token}"), lambda v: not v, timeout=10)
            check(not left, f"{way}: nothing a child started outlives the killed program ({len(left)} left)")
            try:
                session.close()
            except Exception:  # noqa: BLE001 - the program is gone
                pass
    finally:
        listener.stop()
        for pid in called(f"kesta-left-{token}"):
            os.kill(pid, signal.SIGKILL)
    planted = [name for name in os.listdir(library) if name.startswith("planted")]
    planted += [name for name in os.listdir("/tmp") if name.startswith(f"kesta-planted-{token}")]
    check(not planted, f"{way}: the child wrote nothing ({planted})")
    check(listener.accepted == 0, f"{way}: the child reached no listener ({listener.accepted} connections)")
    with open(log.name, errors="replace") as f:
        f.seek(said_before)
        said = f.read()
    expected = {"namespaces": "confined by namespaces", "filters": "confined by Landlock"}[way]
    check(expected in said, f"{way}: the program says how its children are confined")


def without_landlock_run(program, library, log):
    """Landlock as if this kernel had none: the program says truly what confines its children."""
    said_before = os.path.getsize(log.name)
    shutil.rmtree(os.path.join(library, "thumbnails"), ignore_errors=True)
    env = dict(os.environ, KESTA_PICTURE_CONFINEMENT="filters", KESTA_PICTURE_KEEPER_LANDLOCK="missing")
    with wd.start_driver(env=env, log=log) as driver:
        session = driver.start_program(program)
        session.wait_for("return document.querySelector('.card[data-book]') !== null", timeout=120)
        states = settle(session, 120)
        session.close()
    with open(log.name, errors="replace") as f:
        f.seek(said_before)
        said = f.read()
    check(bool(states), "without Landlock: the shelf settles")
    check("confined by a seccomp filter under a keeping process (no namespaces, and no Landlock" in said,
          "without Landlock: the program says its children have the keeper's filter alone")
    check("confined by Landlock" not in said, "without Landlock: the program never claims Landlock")


def large_covers_run(program, library, log):
    """The real child with six progressive JPEGs of 7999 by 7999 pixels as the newest covers."""
    path = os.path.join(os.path.dirname(library), "progressive.jpg")
    subprocess.run(["python3", HOSTILE, "progressive_jpeg", "7999", "7999", path], check=True)
    with open(path, "rb") as f:
        picture = f.read()
    # Each book its own content: bytes after the picture's end, which decoders pass over.
    contents = [picture + b"\0" * (index + 1) for index in range(6)]
    give_covers(library, {f"large-{index}": ("jpg", writing(content)) for index, content in enumerate(contents)})
    shutil.rmtree(os.path.join(library, "thumbnails"), ignore_errors=True)
    with wd.start_driver(log=log) as driver:
        session = driver.start_program(program)
        sampler = Sampler(driver)
        try:
            session.wait_for("return document.querySelector('.card[data-book]') !== null", timeout=120)
            states = settle(session, 120)
        finally:
            sampler.stop()
        print(f"     (six progressive covers: the program, its web processes and its children peaked at"
              f" {sampler.together} MB together; the cards show {sorted(set(states))})", flush=True)
        check(bool(states), "six progressive covers: the shelf settles")
        # Each fits in a child alone: waiting for the children's memory never marks it as a
        # cover no picture can be made of.
        thumbnails = os.path.join(library, "thumbnails")
        marked = {name[:64] for name in os.listdir(thumbnails) if name.endswith(".unshowable")}
        check(not marked & {hashlib.sha256(content).hexdigest() for content in contents},
              f"six progressive covers: none is remembered as no picture ({len(marked)} marked)")
        check(sampler.together < 1800, f"six progressive covers: the program, its web processes and its children"
                                       f" stay under 1.8 GB together ({sampler.together} MB)")
        session.close()


def main():
    program, scratch, library, log = script_arguments()
    with wd.start_driver(log=log) as driver:
        generated_library(driver, program, library, BOOKS)
    time.sleep(0.5)
    confined_run("namespaces", {}, program, scratch, library, log)
    confined_run("filters", {"KESTA_PICTURE_CONFINEMENT": "filters"}, program, scratch, library, log)
    without_landlock_run(program, library, log)
    large_covers_run(program, library, log)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
