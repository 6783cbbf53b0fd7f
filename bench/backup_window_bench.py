"""The long library jobs at 100,000 books, measured in the real program: WebKitWebDriver
drives kesta under Xvfb; a generated library (library_generator.py, its covers small,
every book given a real file of a few KB under its SHA-256) is backed up with
back_up_library and the backup restored into an empty library with restore_library,
each called from the page as the page calls it. For each job it prints the wall time,
the window's longest silence and the peak resident memory of the program and of its
web process while the job ran. The window's silence is measured twice: the longest gap
between the ticks of a 20 ms page timer (the web process's main thread, which the
job's events reach) and the longest round trip of a cheap command sent again as soon as
it answers (the program's window thread, which every command and event crosses).
Goals at 100,000 books: no silence over 1 s, each process under 600 MB. Run through
bench/backup_window_bench.sh, which sets up the environment; KESTA_BENCH_COMPARE names
another build of kesta to measure first on the same library; KESTA_BENCH_BACKUP_ONLY=1
leaves out the restores.

    python3 backup_window_bench.py <path of kesta> <scratch folder> [<books>]
"""

import hashlib
import os
import sqlite3
import subprocess
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
import library_generator  # noqa: E402
import webdriver as wd  # noqa: E402

# Starts the page's watchers: the timer's ticks and the cheap command's round trips,
# each keeping its longest gap, until WATCH_END stops them.
WATCH_START = """
window.__bench = { timerGap: 0, tripGap: 0, trips: 0, on: true };
let last = performance.now();
window.__bench.timer = setInterval(() => {
  const now = performance.now();
  window.__bench.timerGap = Math.max(window.__bench.timerGap, now - last);
  last = now;
}, 20);
const bridge = window.webkit.messageHandlers.kesta;
const trip = () => {
  if (!window.__bench.on) return;
  const start = performance.now();
  bridge.postMessage({ cmd: 'sync_status', args: {} }).then(() => {}, () => {}).finally(() => {
    window.__bench.tripGap = Math.max(window.__bench.tripGap, performance.now() - start);
    window.__bench.trips += 1;
    trip();
  });
};
trip();
return 1;
"""
WATCH_END = """
window.__bench.on = false;
clearInterval(window.__bench.timer);
return [window.__bench.timerGap, window.__bench.tripGap, window.__bench.trips];
"""
# Counts the job's progress events as the page receives them.
COUNT_EVENTS = """
window.__benchEvents = 0;
const original = window.__kestaEvent;
window.__kestaEvent = (name, payload) => {
  if (name.endsWith('-progress')) window.__benchEvents += 1;
  return original && original(name, payload);
};
return 1;
"""
CALL = """
const [cmd, args, done] = arguments;
const start = performance.now();
window.webkit.messageHandlers.kesta.postMessage({ cmd, args }).then(
  (value) => done({ ok: value, ms: performance.now() - start, events: window.__benchEvents }),
  (error) => done({ err: String(error), ms: performance.now() - start }));
"""
ALL_LOADED = ("return document.querySelector('.main') && !document.querySelector('.loading') "
              "? performance.now() : 0")


def program_pid(driver_pid):
    for pid in wd.descendants(driver_pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "kesta":
                    return pid
        except OSError:
            continue
    return None


class PeakMemory:
    """Samples the resident memory of the program and its web processes every 50 ms."""

    def __init__(self, driver_pid):
        self.driver_pid = driver_pid
        self.program = 0
        self.web = 0
        self.on = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.on:
            pid = program_pid(self.driver_pid)
            if pid:
                self.program = max(self.program, wd.resident_mb(pid))
            for web in wd.web_processes(self.driver_pid):
                self.web = max(self.web, wd.resident_mb(web))
            time.sleep(0.05)

    def stop(self):
        self.on = False
        self.thread.join()


def start(driver, program):
    session = driver.new_session(program, timeout=600)
    session.set_script_timeout(3600000)
    session.wait_page_loaded(timeout=300)
    session.wait_for(ALL_LOADED, timeout=900, interval=0.2)
    return session


def give_books_files(library):
    """A real file of a few KB for every book, its row naming its real size and SHA-256."""
    db = sqlite3.connect(os.path.join(library, "kesta.db"))
    try:
        db.execute("BEGIN")
        rows = db.execute("SELECT id, book_id FROM files").fetchall()
        for file_id, book_id in rows:
            content = (f"generated book {book_id}\n" * (60 + book_id % 120)).encode()
            sha = hashlib.sha256(content).hexdigest()
            relative = f"books/{sha[:2]}/{sha}.epub"
            os.makedirs(os.path.join(library, "books", sha[:2]), exist_ok=True)
            with open(os.path.join(library, relative), "wb") as f:
                f.write(content)
            db.execute("UPDATE files SET path = ?, size = ?, sha256 = ? WHERE id = ?",
                       (relative, len(content), sha, file_id))
        db.execute("COMMIT")
    finally:
        db.close()


def job(driver, session, cmd, args):
    session.execute(COUNT_EVENTS)
    time.sleep(1.0)
    memory = PeakMemory(driver.process.pid)
    session.execute(WATCH_START)
    began = time.monotonic()
    outcome = session.execute_async(CALL, cmd, args, timeout=3600)
    wall = time.monotonic() - began
    timer_gap, trip_gap, trips = session.execute(WATCH_END)
    memory.stop()
    if "err" in outcome:
        print(f"  {cmd}: failed: {outcome['err']}", flush=True)
        return
    answer = outcome["ok"]
    summary = {k: (v if not isinstance(v, list) else len(v)) for k, v in answer.items()} \
        if isinstance(answer, dict) else answer
    print(f"  {cmd}: {wall:.1f} s; longest page-timer gap {timer_gap / 1000:.2f} s, longest round trip "
          f"{trip_gap / 1000:.2f} s ({trips} trips); peak resident memory: program {memory.program} MB, "
          f"web process {memory.web} MB; {outcome.get('events')} progress events reached the page; "
          f"answer {summary}", flush=True)


def idle_memory(driver, label):
    pid = program_pid(driver.process.pid)
    web = max([wd.resident_mb(p) for p in wd.web_processes(driver.process.pid)], default=0)
    print(f"  {label}: program {wd.resident_mb(pid) if pid else 0} MB, web process {web} MB", flush=True)


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
    # KESTA_BENCH_COMPARE=<path of another kesta> measures that one too, first, on the
    # same library in the same run (an older build, for figures before and after).
    programs = [p for p in [os.environ.get("KESTA_BENCH_COMPARE"), program] if p]
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    library = os.path.join(scratch, "library")
    print(f"{count} books; load average at start: {os.getloadavg()[0]:.1f}", flush=True)

    os.environ["KESTA_LIBRARY"] = library
    with wd.start_driver(log=log, env=dict(os.environ)) as driver:
        session = driver.new_session(programs[-1], timeout=600)
        session.wait_page_loaded(timeout=300)
        session.close()
    made = time.monotonic()
    library_generator.fill_library(library, count)
    give_books_files(library)
    print(f"  library generated in {time.monotonic() - made:.1f} s", flush=True)

    for at, kesta in enumerate(programs):
        print(f"{kesta}:", flush=True)
        archive = os.path.join(scratch, f"out-{at}", "backup.zip")
        os.makedirs(os.path.dirname(archive))
        os.environ["KESTA_LIBRARY"] = library
        with wd.start_driver(log=log, env=dict(os.environ)) as driver:
            session = start(driver, kesta)
            try:
                idle_memory(driver, "after the library loaded")
                job(driver, session, "back_up_library", {"dest": archive})
            finally:
                session.close()
        print(f"  archive: {os.path.getsize(archive) / 1e6:.0f} MB; load average now: {os.getloadavg()[0]:.1f}",
              flush=True)
        if os.environ.get("KESTA_BENCH_BACKUP_ONLY") == "1":
            subprocess.run(["rm", "-rf", os.path.dirname(archive)], check=False)
            continue
        os.environ["KESTA_LIBRARY"] = os.path.join(scratch, f"restored-{at}")
        with wd.start_driver(log=log, env=dict(os.environ)) as driver:
            session = start(driver, kesta)
            try:
                idle_memory(driver, "empty library")
                job(driver, session, "restore_library", {"path": archive})
            finally:
                session.close()
        subprocess.run(["rm", "-rf", os.environ["KESTA_LIBRARY"], os.path.dirname(archive)], check=False)
        print(f"  load average now: {os.getloadavg()[0]:.1f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
