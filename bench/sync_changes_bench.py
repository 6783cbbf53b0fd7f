"""Another device changes a few books of a large library, measured in the real program:
WebKitWebDriver drives kesta under Xvfb, signed in to the stand-in server of tests/server
with a generated library (library_generator.py), while the server plays a second device
that retitles the ten newest books (the first cards of the window). Prints, for each
program given (the same library and account, one program after the other):
- the floor: a sync pass that changes nothing, from "sync now" to its last "sync" event;
- the pass that brings the ten titles: from its event saying books changed, and from its
  last event (the pass's end), to the frame in which every changed card shows its new
  title (negative: shown before the pass ended);
- the web process's resident memory when idle before the pass and its peak from the
  pass's start until two seconds after the cards show (sampled every 10 ms).
Run through bench/sync_changes_bench.sh, which sets up the environment (a private D-Bus
session whose gnome-keyring holds the account's session).

    python3 sync_changes_bench.py <scratch folder> <size> <name>=<path of kesta> [...]
"""

import os
import sqlite3
import statistics
import sys
import threading
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
sys.path.insert(0, os.path.join(here, "..", "tests", "server"))
import library_generator  # noqa: E402
import library_window_bench as window  # noqa: E402
import webdriver as wd  # noqa: E402
from control import StandInServer  # noqa: E402
from sync_e2e import as_other_device  # noqa: E402

EMAIL = "bench@example.com"
CHANGED = 10
ROUNDS = 3

# Keeps the page's "sync" events with their page time, beside the page's own listeners.
LISTEN = """
if (!window.__benchSync) {
  window.__benchSync = [];
  const deliver = window.__kestaEvent;
  window.__kestaEvent = (name, payload) => {
    if (name === 'sync') window.__benchSync.push([performance.now(), payload]);
    return deliver(name, payload);
  };
}
window.__benchSync.length = 0;
return 1;
"""

# Asks for a pass and waits for the frame in which each card of `titles` is drawn (or,
# with no titles, for the pass's last event), then for the pass's last event: its status
# "done" with no change (an event saying what changed carries the status stored before
# it, which may be "done" too). Answers the page time of the request and of that frame,
# and the events seen. Gives up after 120 s.
PASS_AND_SHOW = """
const [titles, done] = arguments;
const start = performance.now();
window.webkit.messageHandlers.kesta.postMessage({ cmd: 'sync_now', args: {} });
const cards = () => [...document.querySelectorAll('.card')].map((card) => card.textContent);
const shown = () => titles.every((title) => cards().some((text) => text.includes(title)));
const ended = () => window.__benchSync.some(([, event]) => event.status.state === 'done' && !event.changed);
let shownAt = -1;
const look = () => requestAnimationFrame(() => {
  if (shownAt < 0 && (titles.length ? shown() : ended()))
    requestAnimationFrame(() => { shownAt = performance.now(); look(); });
  else if (shownAt >= 0 && ended()) done([start, shownAt, window.__benchSync]);
  else if (performance.now() - start > 120000) done([start, -1, window.__benchSync]);
  else look();
});
look();
"""


def newest_uuids(library, count):
    db = sqlite3.connect(os.path.join(library, "kesta.db"))
    try:
        return [row[0] for row in db.execute("SELECT uuid FROM books ORDER BY added_at DESC, id DESC LIMIT ?",
                                             (count,))]
    finally:
        db.close()


class PeakSampler:
    """The largest resident memory of the web processes while it runs, sampled every 10 ms."""

    def __init__(self, driver_pid):
        self.pids = wd.web_processes(driver_pid)
        self.peak = 0
        self.running = True
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        while self.running:
            self.peak = max([self.peak] + [wd.resident_mb(pid) for pid in self.pids])
            time.sleep(0.01)

    def stop(self):
        self.running = False
        self.thread.join()
        return self.peak


def wait_done(session, timeout=3600):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        status = session.call_command("sync_status")
        if status.get("state") == "done":
            return status
        if status.get("state") == "failed":
            raise RuntimeError(f"sync failed: {status}")
        time.sleep(1.0)
    raise TimeoutError("the first sync did not end")


def event_times(events):
    changed = [at for at, event in events if event.get("changed")]
    done = [at for at, event in events if event["status"]["state"] == "done" and not event.get("changed")]
    return (changed[0] if changed else None), (done[-1] if done else None)


def measure(driver, program, server, phone, library, first):
    session = window.start(driver, program)
    try:
        window.poll(session, window.ALL_LOADED)
        if first:
            session.call_command("send_code", {"email": EMAIL, "language": "en"})
            session.call_command("sign_in", {"email": EMAIL, "code": server.code_for(EMAIL)})
            made = time.monotonic()
            session.call_command("sync_now")
            time.sleep(2)
            wait_done(session)
            print(f"  first sync of the library to the account: {time.monotonic() - made:.0f} s", flush=True)
        else:
            time.sleep(2)
            wait_done(session)
        time.sleep(3)
        cards = window.run(session, "return document.querySelectorAll('.card').length")
        floors, from_changed, from_end, from_request, peaks = [], [], [], [], []
        idle = window.web_process_rss_mb(driver.process.pid)
        for round_ in range(ROUNDS):
            window.run(session, LISTEN)
            start, end, events = window.run_async(session, PASS_AND_SHOW, [])
            floors.append(end - start)
            time.sleep(1)
            uuids = newest_uuids(library, CHANGED)
            stamp = int(time.time() * 1000) + 1000
            titles = [f"Retitled elsewhere {round_}-{k} {os.path.basename(program)}" for k in range(len(uuids))]
            as_other_device(server, phone, [{"kind": "book", "key": uuid, "fields": {"title": [title, stamp]}}
                                            for uuid, title in zip(uuids, titles)])
            window.run(session, LISTEN)
            idle = min(idle, window.web_process_rss_mb(driver.process.pid))
            sampler = PeakSampler(driver.process.pid)
            start, shown, events = window.run_async(session, PASS_AND_SHOW, titles)
            time.sleep(2)
            peaks.append(sampler.stop())
            if shown < 0:
                print(f"  round {round_}: the changed cards did not show within 120 s", flush=True)
                continue
            changed_at, end_at = event_times(events)
            from_request.append(shown - start)
            if changed_at is not None:
                from_changed.append(shown - changed_at)
            if end_at is not None:
                from_end.append(shown - end_at)
            time.sleep(3)

        def line(figures):
            if not figures:
                return "none"
            return f"median {statistics.median(figures):.0f} ms ({', '.join(f'{f:.0f}' for f in figures)})"

        print(f"  cards drawn: {cards}", flush=True)
        print(f"  floor: a pass that changes nothing, request to its end: {line(floors)}", flush=True)
        print(f"  {CHANGED} books retitled elsewhere, request to the cards shown: {line(from_request)}", flush=True)
        print(f"    from the event that says books changed to the cards shown: {line(from_changed)}", flush=True)
        print(f"    from the pass's end to the cards shown: {line(from_end)}", flush=True)
        print(f"  web process resident memory idle before: {idle} MB; peak during each pass: "
              f"{', '.join(str(p) for p in peaks)} MB (at most {max(peaks) - idle} MB over idle)", flush=True)
    finally:
        session.close()


def main():
    scratch, size, programs = sys.argv[1], int(sys.argv[2]), [a.split("=", 1) for a in sys.argv[3:]]
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    print(f"{size} books; load average at start: {os.getloadavg()[0]:.1f}", flush=True)
    library = os.path.join(scratch, "library")
    os.environ["KESTA_LIBRARY"] = library
    server = StandInServer()
    try:
        phone = server.control("POST", "/_control/device", {"email": EMAIL, "name": "Phone"})["session"]
        for at, (name, program) in enumerate(programs):
            print(f"{name} ({program}); load average now: {os.getloadavg()[0]:.1f}", flush=True)
            with wd.start_driver(log=log, env=wd.environment(**server.env())) as driver:
                if at == 0:
                    window.make_library(driver, program, library, size)
                measure(driver, program, server, phone, library, first=at == 0)
    finally:
        server.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
