#!/usr/bin/env python3
"""Round trip of a trivial command through the command bridge of the real program.

Starts the release program with WebKitWebDriver under Xvfb (the same way as the
end-to-end tests), imports one small EPUB into a fresh library, and times in the page,
one call after another, `await postMessage(...)` for:
  - get_book             (a task command: the blocking pool and the library lock)
  - metadata_sources_status (answered at once on the window's thread)
  - an unknown host operation, refused at once by the window host: WebKit's own
    message and reply with none of the program's work, the floor of a round trip.
The three take turns in batches of 100 calls. Prints the median and mean of each
(milliseconds per call) and their ratio to the floor.

    bench/bridge_roundtrip.py [build/release] [--calls N] [--rounds R]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import webdriver as wd  # noqa: E402
from library_e2e import write_epub  # noqa: E402

# Times `calls` sequential round trips of each command, after a warm-up, in batches of
# 100 (the page's clock counts whole milliseconds only), the commands taking turns batch by
# batch so that a slow moment of the machine falls on all of them alike; answers, for each
# command, the milliseconds per call of each of its batches.
TIME_CALLS = """
const [cases, calls, done] = arguments;
const bridge = window.webkit.messageHandlers.kesta;
(async () => {
  const batches = cases.map(() => []);
  for (const [cmd, args] of cases)
    for (let i = 0; i < 200; i++) await bridge.postMessage({ cmd, args }).catch(() => null);
  for (let sent = 0; sent < calls; sent += 100) {
    for (let c = 0; c < cases.length; c++) {
      const [cmd, args] = cases[c];
      const start = performance.now();
      for (let i = 0; i < 100; i++) await bridge.postMessage({ cmd, args }).catch(() => null);
      batches[c].push((performance.now() - start) / 100);
    }
  }
  done(batches);
})().catch((error) => done(String(error)));
"""


def median(values):
    ordered = sorted(values)
    middle = len(ordered) // 2
    return ordered[middle] if len(ordered) % 2 else (ordered[middle - 1] + ordered[middle]) / 2


def measure(program, calls, rounds):
    scratch = tempfile.mkdtemp(prefix="kesta-bench.")
    try:
        runtime = os.path.join(scratch, "runtime")
        os.makedirs(runtime, mode=0o700)
        os.makedirs(os.path.join(scratch, "home"))
        os.environ.update({
            "KESTA_LIBRARY": os.path.join(scratch, "library"), "XDG_RUNTIME_DIR": runtime,
            "XDG_DATA_HOME": os.path.join(scratch, "share"), "XDG_CACHE_HOME": os.path.join(scratch, "cache"),
            "XDG_CONFIG_HOME": os.path.join(scratch, "config"), "HOME": os.path.join(scratch, "home"),
            "KESTA_CALIBRE_DEBUG": os.path.join(scratch, "no-calibre-here"), "KESTA_AUTOMATION": "1",
            "NO_AT_BRIDGE": "1"})
        book = os.path.join(scratch, "book.epub")
        write_epub(book, 1, "A Book", "A. Writer", True)
        with wd.start_driver(log=open(os.path.join(scratch, "webdriver.log"), "w")) as driver:
            session = driver.new_session(program, timeout=180)
            try:
                session.set_script_timeout(600000)
                session.wait_page_loaded(timeout=120)
                book_id = session.call_command("import_book", {"path": book})["book"]["id"]
                cases = [("get_book", {"id": book_id}), ("metadata_sources_status", {}),
                         ("host:no_such_operation", {})]
                times = {name: [] for name, _ in cases}
                for _ in range(rounds):
                    got = session.execute_async(TIME_CALLS, [list(case) for case in cases], calls, timeout=1800)
                    if not isinstance(got, list):
                        raise RuntimeError(str(got))
                    for (name, _), batches in zip(cases, got):
                        times[name] += batches
                return times
            finally:
                session.close()
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "build", "release"))
    parser.add_argument("--calls", type=int, default=2000, help="calls per command and round")
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    program = os.path.abspath(os.path.join(options.build, "app", "kesta"))
    if not os.access(program, os.X_OK):
        sys.exit(f"no program at {program}: build the release first")
    if not os.environ.get("DISPLAY"):
        if not shutil.which("xvfb-run"):
            sys.exit("no display and no xvfb-run (scripts/install-deps installs it)")
        # Again under a display of its own, in a process group of its own so that Xvfb ends with it.
        command = ["xvfb-run", "-a", "-s", "-screen 0 1280x860x24", sys.executable, *sys.argv]
        return subprocess.run(command, start_new_session=True).returncode

    times = measure(program, options.calls, options.rounds)
    floor = median(times["host:no_such_operation"])
    print(f"bridge round trip, {options.rounds} x {options.calls} calls each, timed in batches of 100 (ms per call)")
    print(f"{'command':<28}{'median':>9}{'mean':>9}{'x floor':>9}")
    for name, values in times.items():
        label = "refused host operation" if name.startswith("host:") else name
        print(f"{label:<28}{median(values):>9.3f}{sum(values) / len(values):>9.3f}{median(values) / floor:>9.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
