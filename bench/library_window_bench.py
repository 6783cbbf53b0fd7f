"""The library window with a large library, measured in the real program: WebKitWebDriver
drives kesta under Xvfb over generated libraries (library_generator.py) and prints, for
each size, launch to first cards drawn, the list_books round trip, a search keystroke and
a sort change each to the second animation frame after them, frames per second while the
grid scrolls for three seconds, and the web process's resident memory. Run through
bench/library_window_bench.sh, which sets up the environment.

    python3 library_window_bench.py <path of kesta> <scratch folder> <size> [<size> ...]
"""

import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "tests", "e2e"))
import library_generator  # noqa: E402
import webdriver as wd  # noqa: E402

# The first card on screen, as page time (milliseconds since the page's navigation began,
# which follows the window's appearance at once), or 0 while there is none.
FIRST_CARD = "return document.querySelector('.card .card-open') ? performance.now() : 0"

# One command through the bridge as the page calls it; answers milliseconds.
BRIDGE_ROUND_TRIP = """
const [cmd, done] = arguments;
const start = performance.now();
window.webkit.messageHandlers.kesta.postMessage({ cmd, args: {} }).then(
  () => done(performance.now() - start), (error) => done(-1));
"""

# Changes a field as the user does (React hears the input or change event), then waits
# for the second animation frame: by then the change is laid out and painted.
CHANGE_AND_PAINT = """
const [css, value, kind, done] = arguments;
const field = document.querySelector(css);
const proto = field instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
const setter = Object.getOwnPropertyDescriptor(proto, 'value').set;
const start = performance.now();
setter.call(field, value);
field.dispatchEvent(new Event(kind, { bubbles: true }));
requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - start)));
"""

# Scrolls the shelf a little every frame for three seconds; answers frames per second.
SCROLL_FPS = """
const done = arguments[0];
const shelf = document.querySelector('.shelf');
shelf.scrollTop = 0;
let frames = 0;
const start = performance.now();
function step(now) {
  frames += 1;
  shelf.scrollTop += 37;
  if (shelf.scrollTop + shelf.clientHeight >= shelf.scrollHeight - 2) shelf.scrollTop = 0;
  if (now - start < 3000) requestAnimationFrame(step);
  else done(frames / ((performance.now() - start) / 1000));
}
requestAnimationFrame(step);
"""

PAGE_MARKS = """
return performance.getEntriesByType('measure').filter((m) => m.name.startsWith('kesta:'))
  .map((m) => [m.name, m.startTime, m.duration]);
"""


def descendants(root):
    """Process ids under `root` (children of children too)."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            found.append(child)
            todo.append(child)
    return found


def web_process_rss_mb(driver_pid):
    best = 0
    for pid in descendants(driver_pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            if not name.startswith("WebKitWebProces"):
                continue
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        best = max(best, int(line.split()[1]) // 1024)
        except OSError:
            continue
    return best


def run(session, script, *args, timeout=900):
    """One script, waiting as long as a busy page needs to answer it."""
    return session.post("/execute/sync", {"script": script, "args": list(args)}, timeout=timeout)


def run_async(session, script, *args, timeout=900):
    return session.post("/execute/async", {"script": script, "args": list(args)}, timeout=timeout)


def poll(session, script, timeout=900, interval=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            value = run(session, script)
            if value:
                return value
        except wd.WebDriverError:
            pass
        time.sleep(interval)
    raise TimeoutError(f"timed out waiting for: {script}")


def start(driver, program, timeout=600):
    session = driver.new_session(program, timeout=timeout)
    session.set_script_timeout(600000)
    return session


def measure(driver, program, library, count):
    # The program makes the library with its own schema; the books go in while it is closed.
    session = start(driver, program)
    session.wait_page_loaded(timeout=120)
    session.close()
    time.sleep(0.5)
    made = time.monotonic()
    library_generator.fill_library(library, count)
    print(f"  library of {count} books generated in {time.monotonic() - made:.1f} s", flush=True)

    launched = time.monotonic()
    session = start(driver, program)
    try:
        first_page = poll(session, FIRST_CARD)
        first_wall = time.monotonic() - launched
        marks = run(session, PAGE_MARKS) or []
        time.sleep(1.0)  # let the start-up's other answers land
        trips = [run_async(session, BRIDGE_ROUND_TRIP, "list_books") for _ in range(3)]
        searches = []
        for text in ["s", "si", "sil", "sile", "silen", "silent", ""]:
            searches.append(run_async(session, CHANGE_AND_PAINT, 'input[type="search"]', text, "input"))
            time.sleep(0.2)
        sorts = []
        for key in ["title", "author", "rating", "series", "recent"]:
            sorts.append(run_async(session, CHANGE_AND_PAINT, "select.quiet-select", key, "change"))
            time.sleep(0.2)
        fps = run_async(session, SCROLL_FPS)
        rss = web_process_rss_mb(driver.process.pid)
    finally:
        session.close()
    print(f"  first cards drawn: {first_page:.0f} ms page time after navigation start "
          f"({first_wall:.1f} s wall from the session request, which includes starting the program)")
    for name, begin, duration in marks:
        print(f"  page measure {name}: {duration:.0f} ms (from {begin:.0f} ms)")
    print(f"  list_books round trip (bridge, JSON answer): median {statistics.median(trips):.0f} ms "
          f"({', '.join(f'{t:.0f}' for t in trips)})")
    print(f"  search keystroke to second frame: median {statistics.median(searches[:-1]):.0f} ms, "
          f"max {max(searches[:-1]):.0f} ms; clearing {searches[-1]:.0f} ms "
          f"({', '.join(f'{t:.0f}' for t in searches)})")
    print(f"  sort change to second frame: median {statistics.median(sorts):.0f} ms, max {max(sorts):.0f} ms "
          f"({', '.join(f'{t:.0f}' for t in sorts)})")
    print(f"  scrolling the grid: {fps:.1f} frames per second")
    print(f"  web process resident memory: {rss} MB", flush=True)


def main():
    program, scratch, sizes = sys.argv[1], sys.argv[2], [int(s) for s in sys.argv[3:]] or [5000, 50000]
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    for count in sizes:
        library = os.path.join(scratch, f"library-{count}")
        os.environ["KESTA_LIBRARY"] = library
        print(f"{count} books", flush=True)
        with wd.start_driver(log=log, env=dict(os.environ)) as driver:
            measure(driver, program, library, count)
        subprocess.run(["rm", "-rf", library], check=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
