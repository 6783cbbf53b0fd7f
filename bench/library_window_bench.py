"""The library window with a large library, measured in the real program: WebKitWebDriver
drives kesta under Xvfb over generated libraries (library_generator.py) and prints, for
each size, launch to first cards drawn, the list_books round trip, a search keystroke and
a sort change each to the second animation frame after them, frames per second while the
grid scrolls for three seconds, and the web process's resident memory. The covers are as
large as those of real books (1200x1800 JPEG); each size is measured twice in the same
run, the cards showing covers scaled by the program, then the full covers
(KESTA_FULL_COVERS=1). Run through bench/library_window_bench.sh, which sets up the
environment.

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
from backup_window_bench import PeakMemory  # noqa: E402

# The first card on screen, as page time (milliseconds since the page's navigation began,
# which follows the window's appearance at once), or 0 while there is none.
FIRST_CARD = "return document.querySelector('.card .card-open') ? performance.now() : 0"
# The whole library loaded: the loading status is gone and cards are drawn.
ALL_LOADED = ("return document.querySelector('.card .card-open') && !document.querySelector('.loading') "
              "? performance.now() : 0")

# One command through the bridge as the page calls it; answers milliseconds.
BRIDGE_ROUND_TRIP = """
const [cmd, args, done] = arguments;
const start = performance.now();
window.webkit.messageHandlers.kesta.postMessage({ cmd, args }).then(
  () => done(performance.now() - start), (error) => done(-1));
"""

# The list as the page may load it, in its four steps: the bytes through the bridge,
# unpacking them where they are packed (the web view's gzip decoder), decoding the UTF-8
# text, parsing it. Answers [transfer ms, unpack ms, decode ms, parse ms, bytes carried,
# text length, books].
LIST_LOAD = """
const [packed, done] = arguments;
const start = performance.now();
const args = packed ? { bytes: true, gzip: true } : { bytes: true };
window.webkit.messageHandlers.kesta.postMessage({ cmd: 'list_books', args }).then(
  async (buffer) => {
    const got = performance.now();
    // Packed bytes may arrive unpacked already where the web view unpacks the answer's body.
    const first = new Uint8Array(buffer, 0, 2);
    const gzip = first[0] === 0x1f && first[1] === 0x8b;
    const body = gzip ? new Response(buffer).body.pipeThrough(new DecompressionStream('gzip')) : null;
    const bytes = gzip ? await new Response(body).arrayBuffer() : buffer;
    const unpacked = performance.now();
    const text = new TextDecoder().decode(bytes);
    const decoded = performance.now();
    const books = JSON.parse(text);
    done([got - start, unpacked - got, decoded - unpacked, performance.now() - decoded, buffer.byteLength,
          text.length, books.length]);
  },
  (error) => done([-1, 0, 0, 0, 0, 0, 0]));
"""

# Changes a field as the user does (React hears the input or change event); `start` is
# the time of the change. The start of the scripts below.
CHANGE_FIELD = """
const [css, value, kind, done] = arguments;
const field = document.querySelector(css);
const proto = field instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
const setter = Object.getOwnPropertyDescriptor(proto, 'value').set;
const start = performance.now();
setter.call(field, value);
field.dispatchEvent(new Event(kind, { bubbles: true }));
"""

# Changes a field as the user does, then waits
# for the second animation frame: by then the change is laid out and painted. Answers
# [script, style and layout, to the first frame, to the second] in milliseconds from the
# change: React renders and commits a user's input before the event's dispatch returns
# (the script's part, which holds most style and layout work too: the shelf's layout
# effects measure the cards); reading a layout measure then makes the engine lay out
# whatever is left (style and layout); the first frame's callbacks run before that frame is
# painted, the second's after it, so the time between the two is painting and
# compositing (in software here, without a GPU).
CHANGE_AND_PAINT = CHANGE_FIELD + """
const script = performance.now() - start;
void document.documentElement.offsetHeight;
const laidOut = performance.now() - start;
requestAnimationFrame(() => {
  const first = performance.now() - start;
  requestAnimationFrame(() => done([script, laidOut, first, performance.now() - start]));
});
"""

# The same change, then waits until every card in view shows its cover (a new card's
# cover is decoded first and joins a later frame) and the frame after that is painted:
# what the change costs until the user sees the covers too. Answers milliseconds, or -1
# after ten seconds.
CHANGE_TO_COVERS = CHANGE_FIELD + """
const inView = (card) => {
  const box = card.getBoundingClientRect();
  return box.bottom > 0 && box.top < innerHeight;
};
const shown = () => [...document.querySelectorAll('.card')].filter(inView).every((card) => {
  const image = card.querySelector('.art img');
  return !image || (image.complete && !image.hasAttribute('data-waiting'));
});
const look = () => requestAnimationFrame(() => {
  if (shown()) requestAnimationFrame(() => done(performance.now() - start));
  else if (performance.now() - start > 10000) done(-1);
  else look();
});
look();
"""

# Scrolls the shelf by `step` pixels every frame for three seconds (0: the idle floor);
# answers frames per second.
FRAME_RATE = """
const [by, css, done] = arguments;
const shelf = document.querySelector(css);
shelf.scrollTop = 0;
let frames = 0;
const start = performance.now();
function step(now) {
  frames += 1;
  if (by) {
    shelf.scrollTop += by;
    if (shelf.scrollTop + shelf.clientHeight >= shelf.scrollHeight - 2) shelf.scrollTop = 0;
  }
  if (now - start < 3000) requestAnimationFrame(step);
  else done(frames / ((performance.now() - start) / 1000));
}
requestAnimationFrame(step);
"""

# The floor of this machine for a scrolled frame: a scroller of plain boxes, as many and
# as large as the cards, with no image, text or shadow, is laid over the shelf's place
# and scrolled as the shelf was (the page beneath stays still): what the web view's
# painting and compositing allow here when the page itself costs nothing.
PLAIN_SCROLLER = """
const shelf = document.querySelector('.shelf');
const area = shelf.getBoundingClientRect();
const card = shelf.querySelector('.card').getBoundingClientRect();
const across = Math.max(1, Math.floor(area.width / (card.width + 24)));
const plain = document.createElement('div');
plain.className = 'bench-plain';
plain.style.cssText = `position:fixed;z-index:2147483647;left:${area.left}px;top:${area.top}px;` +
  `width:${area.width}px;height:${area.height}px;overflow:auto;background:#fff`;
const inner = document.createElement('div');
inner.style.cssText = `display:grid;grid-template-columns:repeat(${across},${card.width}px);` +
  `grid-auto-rows:${card.height}px;gap:24px;padding:24px`;
for (let i = 0; i < across * 200; i++) {
  const box = document.createElement('div');
  box.style.background = `hsl(${(i * 37) % 360},45%,55%)`;
  inner.append(box);
}
plain.append(inner);
document.body.append(plain);
return 1;
"""

PAGE_MARKS = """
return performance.getEntriesByType('measure').filter((m) => m.name.startsWith('kesta:'))
  .map((m) => [m.name, m.startTime, m.duration]);
"""


def cpu_time_ms(pids):
    """CPU time used so far by the processes, all their threads, in milliseconds."""
    return wd.cpu_seconds(pids) * 1000


def scrolled(session, driver, css=".shelf"):
    """Scrolls for three seconds; answers frames per second and the web process's CPU
    time a frame (painting, compositing and script, all its threads), which varies far
    less from run to run on a busy machine than the frame rate does."""
    pids = wd.web_processes(driver.process.pid)
    before = cpu_time_ms(pids)
    fps = run_async(session, FRAME_RATE, 37, css)
    return fps, (cpu_time_ms(pids) - before) / max(1.0, fps * 3)


def web_process_rss_mb(driver_pid):
    return max([wd.resident_mb(pid) for pid in wd.web_processes(driver_pid)], default=0)


def _post(session, kind, script, args, timeout):
    # The driver now and then answers a script with an empty "unknown error" although
    # nothing failed; such a run is repeated.
    for attempt in range(3):
        try:
            return session.post(f"/execute/{kind}", {"script": script, "args": list(args)}, timeout=timeout)
        except wd.WebDriverError as failure:
            if failure.error != "unknown error" or failure.message or attempt == 2:
                raise
            time.sleep(0.5)


def run(session, script, *args, timeout=900):
    """One script, waiting as long as a busy page needs to answer it."""
    return _post(session, "sync", script, args, timeout)


def run_async(session, script, *args, timeout=900):
    return _post(session, "async", script, args, timeout)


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


# Covers as large as those imported from real books.
COVER_SIZE = (1200, 1800)


def make_library(driver, program, library, count):
    # The program makes the library with its own schema; the books go in while it is closed.
    session = start(driver, program)
    session.wait_page_loaded(timeout=120)
    session.close()
    time.sleep(0.5)
    made = time.monotonic()
    library_generator.fill_library(library, count, cover_size=COVER_SIZE)
    print(f"  library of {count} books with {COVER_SIZE[0]}x{COVER_SIZE[1]} covers generated in "
          f"{time.monotonic() - made:.1f} s", flush=True)


def folder_size_mb(folder):
    total = 0
    for root, _dirs, files in os.walk(folder):
        total += sum(os.path.getsize(os.path.join(root, name)) for name in files)
    return total / 1e6



def list_loads(session, packed):
    """The list loaded three times as LIST_LOAD does, packed or not; prints each step's times."""
    loads = [run_async(session, LIST_LOAD, packed) for _ in range(3)]
    form = "packed as gzip" if packed else "not packed"
    for name, at in [("transfer", 0), ("unpacking", 1), ("decoding", 2), ("parsing", 3)]:
        if at == 1 and not packed:
            continue
        print(f"  list {form}, {name}: median {statistics.median(l[at] for l in loads):.0f} ms "
              f"({', '.join(f'{l[at]:.0f}' for l in loads)})", flush=True)
    print(f"    ({loads[0][4] / 1e6:.1f} MB carried, {loads[0][5] / 1e6:.1f} M characters, "
          f"{loads[0][6]} books)", flush=True)

def measure(driver, program, library, count):

    launched = time.monotonic()
    # The load's own peak: the list's pieces and their garbage are held for a while.
    loading = PeakMemory(driver.process.pid)
    session = start(driver, program)
    try:
        first_page = poll(session, FIRST_CARD)
        first_wall = time.monotonic() - launched
        print(f"  first cards drawn: {first_page:.0f} ms page time after navigation start "
              f"({first_wall:.1f} s wall from the session request, which includes starting the program)", flush=True)
        loaded = poll(session, ALL_LOADED)
        print(f"  whole library loaded (editable): {loaded:.0f} ms page time", flush=True)
        for name, begin, duration in run(session, PAGE_MARKS) or []:
            print(f"  page measure {name}: {duration:.0f} ms (from {begin:.0f} ms)", flush=True)
        time.sleep(1.0)  # let the start-up's other answers land
        loading.stop()
        print(f"  web process resident memory after start: {web_process_rss_mb(driver.process.pid)} MB "
              f"(peak from the start until then: {loading.web} MB)", flush=True)
        idle = run_async(session, FRAME_RATE, 0, ".shelf")
        print(f"  floor of this machine now: {idle:.1f} animation frames per second with nothing changing",
              flush=True)
        step("search keystroke to second frame (typing 'silent', then clearing)", lambda: typing(session, paint_after))
        step("sort change to second frame (title, author, rating, series, recent)",
             lambda: sorting(session, paint_after))
        step("search keystroke until the covers in view are painted", lambda: typing(session, covers_after))
        step("sort change until the covers in view are painted", lambda: sorting(session, covers_after))
        # The same keystrokes with the cards' cover images left out: what loading,
        # decoding and painting the covers costs of each change.
        run(session, "const s = document.createElement('style'); s.id = 'bench-no-covers'; "
                     "s.textContent = '.card img { display: none !important; }'; document.head.append(s); return 1")
        step("search keystroke to second frame, cover images left out", lambda: typing(session, paint_after))
        run(session, "document.getElementById('bench-no-covers').remove(); return 1")
        fps, cpu = scrolled(session, driver)
        print(f"  scrolling the grid for 3 s: {fps:.1f} frames per second ({fps / idle:.2f} of the idle floor), "
              f"{cpu:.0f} ms of the web process's CPU time a frame", flush=True)
        print(f"  web process resident memory after the changes above: "
              f"{web_process_rss_mb(driver.process.pid)} MB", flush=True)
        # The web view returns freed memory to the system a few seconds after the work
        # that left it; what it holds once idle is the lasting figure.
        # When it collects is its own choice, so the figure is followed for a minute.
        idle_rss = []
        for _ in range(4):
            time.sleep(15)
            idle_rss.append(web_process_rss_mb(driver.process.pid))
        print(f"  web process resident memory 15 s later, idle: {idle_rss[0]} MB "
              f"(30, 45 and 60 s later: {', '.join(f'{m} MB' for m in idle_rss[1:])})", flush=True)
        # The list loads below are this benchmark's own (the page loads the list once): they
        # come after the idle figure, so that their garbage, which the web process keeps
        # for a long while, does not count in it.
        step("list_books round trip (bridge, UTF-8 bytes answer, as the page loads it)",
             lambda: [run_async(session, BRIDGE_ROUND_TRIP, "list_books", {"bytes": True}) for _ in range(3)])
        list_loads(session, packed=True)
        list_loads(session, packed=False)
        step("list_books round trip (bridge, JSON answer, for comparison)",
             lambda: [run_async(session, BRIDGE_ROUND_TRIP, "list_books", {}) for _ in range(2)])
        run(session, PLAIN_SCROLLER)
        time.sleep(0.5)
        plain, plain_cpu = scrolled(session, driver, ".bench-plain")
        print(f"  floor: a scroller of plain boxes in the shelf's place, scrolled alike: {plain:.1f} frames per second, "
              f"{plain_cpu:.0f} ms of CPU time a frame; the shelf scrolled at {fps / plain:.2f} of it", flush=True)
        thumbnails = os.path.join(library, "thumbnails")
        if os.path.isdir(thumbnails):
            print(f"  scaled covers kept: {len(os.listdir(thumbnails))} files, {folder_size_mb(thumbnails):.1f} MB",
                  flush=True)
    finally:
        loading.stop()
        session.close()


# The page's own measures of each change's steps (working out the shown books, the
# frame's render), kept beside the figures: where a change's time goes.
step_costs = {}


def paint_after(session, css, value, kind):
    run(session, "performance.clearMeasures(); return 1")
    script, laid_out, first, duration = run_async(session, CHANGE_AND_PAINT, css, value, kind)
    for name, _begin, cost in run(session, PAGE_MARKS) or []:
        step_costs.setdefault(name, []).append(cost)
    step_costs.setdefault("(1 script: the event and React's render and commit)", []).append(script)
    step_costs.setdefault("(2 style and layout left after the script)", []).append(laid_out - script)
    step_costs.setdefault("(3 until the first frame)", []).append(first - laid_out)
    step_costs.setdefault("(4 painting and compositing: first to second frame)", []).append(duration - first)
    time.sleep(0.2)
    return duration


def typing(session, measure):
    """Types 'silent' into the search field a letter at a time, then clears it."""
    return [measure(session, 'input[type="search"]', text, "input")
            for text in ["s", "si", "sil", "sile", "silen", "silent", ""]]


def sorting(session, measure):
    return [measure(session, "select.quiet-select", key, "change")
            for key in ["title", "author", "rating", "series", "recent"]]


def covers_after(session, css, value, kind):
    duration = run_async(session, CHANGE_TO_COVERS, css, value, kind)
    time.sleep(0.2)
    return duration


def step(what, measure_it):
    """Prints the median and each figure of one measure; a failure is printed, not raised."""
    step_costs.clear()
    try:
        figures = measure_it()
    except Exception as failure:  # noqa: BLE001 - the run goes on to the next figure
        print(f"  {what}: failed ({failure})", flush=True)
        return None
    print(f"  {what}: median {statistics.median(figures):.0f} ms, max {max(figures):.0f} ms "
          f"({', '.join(f'{t:.0f}' for t in figures)})", flush=True)
    for name, costs in sorted(step_costs.items()):
        print(f"    of which {'' if name.startswith('(') else 'page measure '}{name}: median {statistics.median(costs):.0f} ms, "
              f"max {max(costs):.0f} ms", flush=True)
    return figures


def main():
    program, scratch, sizes = sys.argv[1], sys.argv[2], [int(s) for s in sys.argv[3:]] or [5000, 50000]
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    # The program asks for CPU painting where there is no GPU render node, unless the
    # variable is set (WEBKIT_SKIA_ENABLE_CPU_RENDERING=0 measures GPU painting then).
    chosen = os.environ.get("WEBKIT_SKIA_ENABLE_CPU_RENDERING")
    has_gpu = os.path.isdir("/dev/dri") and any(n.startswith("renderD") for n in os.listdir("/dev/dri"))
    if chosen is not None:
        painting = f"as set, WEBKIT_SKIA_ENABLE_CPU_RENDERING={chosen}"
    else:
        painting = "GPU (a render node is there)" if has_gpu else "CPU, the program's choice without a GPU"
    print(f"painting: {painting}; load average at start: {os.getloadavg()[0]:.1f}", flush=True)
    # The floor for memory: the web process showing a library with no books.
    empty = os.path.join(scratch, "library-empty")
    os.environ["KESTA_LIBRARY"] = empty
    with wd.start_driver(log=log, env=dict(os.environ)) as driver:
        session = start(driver, program)
        try:
            session.wait_page_loaded(timeout=120)
            poll(session, "return document.querySelector('.main') && !document.querySelector('.loading') ? 1 : 0")
            time.sleep(2.0)
            print(f"floor: web process resident memory with an empty library: "
                  f"{web_process_rss_mb(driver.process.pid)} MB", flush=True)
        finally:
            session.close()
    passes = [("the cards show covers the program scaled", {}),
              ("the cards show the full covers (KESTA_FULL_COVERS=1)", {"KESTA_FULL_COVERS": "1"})]
    # KESTA_BENCH_SCALED_ONLY=1 leaves out the pass with full covers.
    if os.environ.get("KESTA_BENCH_SCALED_ONLY") == "1":
        passes = passes[:1]
    for count in sizes:
        library = os.path.join(scratch, f"library-{count}")
        os.environ["KESTA_LIBRARY"] = library
        for at, (covers, switch) in enumerate(passes):
            described = (", every book with a description of about 1,200 characters"
                         if os.environ.get("KESTA_BENCH_LONG_DESCRIPTIONS") == "1" else "")
            print(f"{count} books, {covers}{described}; load average now: {os.getloadavg()[0]:.1f}", flush=True)
            with wd.start_driver(log=log, env=dict(os.environ, **switch)) as driver:
                if at == 0:
                    make_library(driver, program, library, count)
                measure(driver, program, library, count)
        subprocess.run(["rm", "-rf", library], check=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
