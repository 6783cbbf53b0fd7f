"""Reader benchmark on the real program in its real web view (WebKitWebDriver under
Xvfb): a generated EPUB of 300 chapters and about 20 MB is imported and opened; the
script prints

  - the time from Read (asked in the library's window) to the frame that draws the first
    page in the reader's own window (a clock both windows share), against the 400 ms goal;
  - page turns as the reader makes them: from the next-page key to the frame that shows the
    new page (timed with animation frames in the reader's window), against the 100 ms goal;
  - the script time of one page turn inside a chapter (median and worst of many), against
    the 16 ms of one frame at 60 Hz;
  - the memory of the web process while paging through the whole book, measured after
    every few chapters, beside its floor in the same run: the web process with the book
    just opened at its first page. The goal is a growth of at most 100 MB over that
    floor. As many page turns inside one chapter are measured too, which tells the
    growth that chapter changes cause from the growth of turning itself;
  - for books whose one chapter holds 2 MB and 5 MB of ordinary paragraphs (single-file
    novels are common), the time to their first page against the 1 s goal and beside the
    20 MB book's opening in the same run, and how long the page's thread was busy at a
    stretch meanwhile (the longest gap between the ticks of a timer it runs); a turn made
    at once after the first page; turns once the whole chapter is in; and the text made
    larger then: the time to the page shown drawn again and to the chapter laid out whole
    again, beside its first whole layout.

Each opening also times the first visible sign of the reader: from Read to the moment the
screen (read from X) shows the reader over the library's toolbar, whatever draws it (the
host's frame or the reader's page). With the ready pane (KESTA_READER_READY=1, the
default of bench/reader_bench.sh) the memory it holds while it waits is printed: the
resident and proportional set sizes of its web process, beside the library's.

READER_BENCH_ONLY=large measures the large chapters alone; READER_BENCH_ONLY=times leaves
out the memory pass; READER_BENCH_LARGE_TURNS sets the turns timed in each large chapter.

Times are measured inside the page with performance.now(), so the driver's own round
trips do not count. Run by bench/reader_bench.sh, which sets the environment.

    python3 reader_bench.py <path of kesta> <scratch folder>
"""

import ctypes
import os
import random
import statistics
import sys
import threading
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import webdriver as wd  # noqa: E402
from checks import png_bytes  # noqa: E402
from reader_e2e import OPEN_READER, PLACE  # noqa: E402

CHAPTERS = 300
WORDS = ("amber basin cedar delta ember fjord grove harbor island juniper kestrel lantern meadow "
         "nectar orchard pebble quarry river saffron timber umber valley willow yonder zephyr").split()

# Asks for the book in the library's window, as its Read button does; answers the moment
# it asked (milliseconds since 1970: a clock the reader's own window shares) and how.
ASK_READ = """
const id = arguments[0];
const at = performance.timeOrigin + performance.now();
const how = (function () {""" + OPEN_READER.replace("const id = arguments[0];", "") + """})();
return { at, how };
"""

# Helpers of the scripts run in the reader's own window: the clock shared with the library's
# window, the next animation frame, a wait for a condition, the reader's controller, and
# whether the reader is still (no chapter change, no animation or transition running).
IN_READER = """
const clock = () => performance.timeOrigin + performance.now();
const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
const wait = async (test, limit = 600000) => {
  const end = performance.now() + limit;
  while (!test()) {
    if (performance.now() > end) throw new Error('the reader did not come to rest');
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
};
const reader = () => { const layer = document.querySelector('.reader'); return layer && layer.kestaReader; };
const running = (doc) => !!doc && doc.getAnimations().some((a) => a.playState === 'running');
const still = (c) => !!(c && c.place && !c.busy && !c.turning && !running(document) &&
                        !running(c.engine.document));
const key = (name) => window.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
"""

# In the reader's own window, from as early as the driver gets there: the moment the frame
# that draws the first page has been drawn (the second animation frame after the reader
# shows a place: the first belongs to the frame that draws it), the moment the whole
# chapter is laid out, and the longest the page's thread went without running a timer
# meanwhile. `late` says the first page was shown before the watch began (its time is then
# that of the watch's start: too late). With `turn`, the next-page key is pressed as soon as
# the first page is drawn, and again every 50 ms while it is not taken; `turned` is the time
# from the first press to the frame that draws the page turned to.
WATCH_OPENING = IN_READER + """
const [turn, done] = arguments;
let last = performance.now();
let busy = 0;
const ticker = setInterval(() => {
  const now = performance.now();
  busy = Math.max(busy, now - last);
  last = now;
}, 4);
const shown = (c) => !!(c && c.place && !c.turning);
// The reader page's own moments on the shared clock: its navigation's start, its
// document's, and the marks the page makes ("kesta:…", the latest of each).
const moments = () => {
  const at = (ms) => performance.timeOrigin + ms;
  const found = { 'navigation started': at(0) };
  const navigation = performance.getEntriesByType('navigation')[0];
  if (navigation) {
    found['page fetched'] = at(navigation.responseEnd);
    found['document parsed'] = at(navigation.domInteractive);
  }
  for (const mark of performance.getEntriesByType('mark')) {
    if (mark.name.startsWith('kesta:')) found[mark.name.slice(6)] = at(mark.startTime);
  }
  return found;
};
(async () => {
  const late = shown(reader());
  let c = null;
  await wait(() => { c = reader(); return (c && c.failure) || shown(c); });
  if (c.failure) { clearInterval(ticker); done({ error: c.failure }); return; }
  await frame(); await frame();
  const first = clock();
  let turned = null;
  if (turn) {
    const from = c.place.page;
    const pressed = performance.now();
    let moved = false;
    while (!moved) {
      key('ArrowRight');
      const until = performance.now() + 50;
      await wait(() => (moved = c.place.page !== from && !c.turning) || performance.now() > until);
    }
    await frame(); await frame();
    turned = performance.now() - pressed;
  }
  await wait(() => !c.busy && !c.turning && !c.engine.partial);
  await frame(); await frame();
  const whole = clock();
  clearInterval(ticker);
  done({ first, whole, busy: Math.max(busy, performance.now() - last), late, turned, moments: moments() });
})().catch((error) => { clearInterval(ticker); done({ error: String(error) }); });
"""

OPENINGS = 5
# Openings of a long chapter whose next-page key is pressed at once.
TURN_OPENINGS = 3

# Escape closes the reader, as a reader closes it.
CLOSE_READER = """
window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
"""

# Page turns as the reader takes them: the next-page key (a keydown on the reader's
# window), each pressed with the reader still, timed to the frame that shows the new page
# (the second animation frame after the place moved: the first belongs to the frame that
# draws it), to the end of the turn's animation, and the script time of the key's handler.
# Starts from the first page of `chapter` (null: where the reader is); a one-chapter
# book goes back to its first page at its end.
TIME_KEY_TURNS = IN_READER + """
const [chapter, count, done] = arguments;
const c = reader();
const turns = [];
(async () => {
  if (chapter !== null) await c.goToChapter(chapter, { page: 'first' }, { remember: false });
  for (let i = 0; i < count; i++) {
    await wait(() => still(c));
    if (c.place.page + 1 >= c.place.pages && c.place.chapter + 1 >= c.book.pack.chapters.length) {
      c.engine.goTo(0); c.reportPlace(c.place.chapter, false); await wait(() => still(c));
    }
    await frame();
    const from = c.place;
    const started = performance.now();
    key('ArrowRight');
    const handled = performance.now() - started;
    await wait(() => (c.place.chapter !== from.chapter || c.place.page !== from.page) && !c.turning);
    const crossed = c.place.chapter !== from.chapter;
    await frame(); await frame();
    const shown = performance.now() - started;
    await wait(() => still(c));
    await frame();
    turns.push({ handled, shown, settled: performance.now() - started, crossed });
  }
  done({ turns, pages: c.place.pages });
})().catch((error) => done({ error: String(error) }));
"""

# Script time of page turns inside one chapter: each turn from the first page on, back
# to the start when the chapter ends.
TIME_TURNS = """
const [count, done] = arguments;
const c = document.querySelector('.reader').kestaReader;
const times = [];
(async () => {
  await c.goToChapter(5, { page: 'first' }, { remember: false });
  for (let i = 0; i < count; i++) {
    if (c.place.page + 1 >= c.place.pages) { c.engine.goTo(0); c.reportPlace(c.place.chapter, false); }
    const started = performance.now();
    c.turnPage(1);
    times.push(performance.now() - started);
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  done({ times, pages: c.place.pages });
})();
"""

# Every page of the chapters from `first` up to `end`, as a reader going through the
# book would see them.
PAGE_THROUGH = """
const [first, end, done] = arguments;
const c = document.querySelector('.reader').kestaReader;
(async () => {
  let pages = 0;
  for (let i = first; i < Math.min(end, c.book.pack.chapters.length); i++) {
    await c.goToChapter(i, { page: 'first' }, { remember: false });
    for (let k = 0; k < c.engine.pages; k++) { c.engine.goTo(k); c.engine.offset(); pages++; }
  }
  done({ pages, chapters: c.book.pack.chapters.length });
})();
"""

# `count` pages shown inside the first chapter, round and round: the floor of the memory.
PAGE_IN_ONE = """
const [count, done] = arguments;
const c = document.querySelector('.reader').kestaReader;
(async () => {
  await c.goToChapter(0, { page: 'first' }, { remember: false });
  for (let k = 0; k < count; k++) {
    c.engine.goTo(k % c.engine.pages); c.engine.offset();
    if (k % 200 === 199) await new Promise((resolve) => setTimeout(resolve, 0));
  }
  done(true);
})();
"""

# Chapters paged through between two measures of the memory.
MEASURE_EVERY = 5


def make_book(path):
    rng = random.Random(7)
    manifest, spine = [], []
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml",
                   '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
                   '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
                   '</rootfiles></container>', compress_type=zipfile.ZIP_DEFLATED)
        for i in range(CHAPTERS):
            paragraphs = []
            for _ in range(60):
                words = " ".join(rng.choice(WORDS) for _ in range(160))
                paragraphs.append(f"<p>{words}.</p>")
            body = f"<h1>Chapter {i + 1}</h1><p><img src='p{i}.png' alt=''/></p>" + "".join(paragraphs)
            z.writestr(f"OEBPS/c{i}.xhtml",
                       '<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head>'
                       f'<title>{i}</title><link rel="stylesheet" href="style.css"/></head><body>{body}</body></html>',
                       compress_type=zipfile.ZIP_DEFLATED)
            # A picture of noise, so the archive is as large as a book with pictures.
            noise = bytes(rng.getrandbits(8) for _ in range(56000))
            z.writestr(f"OEBPS/p{i}.png", png_bytes(8, 8, (i % 256, 90, 120)) + noise, compress_type=zipfile.ZIP_STORED)
            manifest.append(f'<item id="c{i}" href="c{i}.xhtml" media-type="application/xhtml+xml"/>')
            manifest.append(f'<item id="p{i}" href="p{i}.png" media-type="image/png"/>')
            spine.append(f'<itemref idref="c{i}"/>')
        z.writestr("OEBPS/style.css", "p { text-indent: 1.5em; margin: 0; }", compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/content.opf",
                   '<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" '
                   'unique-identifier="uid"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
                   '<dc:identifier id="uid">urn:uuid:00000000-0000-4000-8000-0000000b3e7c</dc:identifier>'
                   '<dc:title>Three Hundred Chapters</dc:title><dc:language>en</dc:language></metadata>'
                   f'<manifest>{"".join(manifest)}</manifest><spine>{"".join(spine)}</spine></package>',
                   compress_type=zipfile.ZIP_DEFLATED)


# The sizes of the one-chapter books, in bytes of chapter text, and the goal of their
# first page.
LARGE_CHAPTERS = (2_000_000, 5_000_000)
LARGE_GOAL_MS = 1000
# Turns timed in each of them (READER_BENCH_LARGE_TURNS), and the goal of a turn: from the
# key to the frame that shows the new page.
LARGE_TURNS = 20
# Turns timed in the 300-chapter book, from the first page of its sixth chapter: some
# of them turn into the next chapter.
NORMAL_TURNS = 60
TURN_GOAL_MS = 100


def make_large_book(path, size):
    """An EPUB whose one chapter is `size` bytes of ordinary paragraphs, a few words in
    italics, a heading now and then, as a novel in one file is."""
    rng = random.Random(size)
    parts = []
    written = 0
    chapter = 0
    while written < size:
        if written == 0 or rng.random() < 0.004:
            chapter += 1
            parts.append(f"<h2 id='h{chapter}'>Part {chapter}</h2>")
        words = [rng.choice(WORDS) for _ in range(rng.randint(40, 180))]
        if rng.random() < 0.3:
            at = rng.randrange(len(words))
            words[at] = f"<em>{words[at]}</em>"
        words[0] = words[0].capitalize()
        parts.append(f"<p>{' '.join(words)}.</p>\n")
        written += len(parts[-1])
    body = "".join(parts)
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml",
                   '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
                   '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
                   '</rootfiles></container>', compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/novel.xhtml",
                   '<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head>'
                   f'<title>Novel</title><link rel="stylesheet" href="style.css"/></head><body>{body}</body></html>',
                   compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/style.css", "p { text-indent: 1.5em; margin: 0; } h2 { text-align: center; }",
                   compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/content.opf",
                   '<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" '
                   'unique-identifier="uid"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
                   f'<dc:identifier id="uid">urn:uuid:00000000-0000-4000-8000-{size:012d}</dc:identifier>'
                   f'<dc:title>A Novel of {size / 1e6:.0f} MB</dc:title><dc:language>en</dc:language></metadata>'
                   '<manifest><item id="c" href="novel.xhtml" media-type="application/xhtml+xml"/></manifest>'
                   '<spine><itemref idref="c"/></spine></package>', compress_type=zipfile.ZIP_DEFLATED)
    return len(body)


class Screen:
    """Pixels of the X screen, read directly (a read takes well under a millisecond)."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.c_void_p
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XGetPixel.restype = ctypes.c_ulong
        self.x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x11.XDestroyImage.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(None)
        self.root = self.x11.XDefaultRootWindow(self.display)

    def colour(self, x, y):
        image = self.x11.XGetImage(self.display, self.root, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return (0, 0, 0)
        pixel = self.x11.XGetPixel(image, 0, 0)
        self.x11.XDestroyImage(image)
        return ((pixel >> 16) & 255, (pixel >> 8) & 255, pixel & 255)


SCREEN = None
# Whether the program makes a ready pane (seen once the library is idle, print_ready_pane).
READY = False
# Each Read is asked with the library idle this long first: the time a program takes to
# make its ready pane again after a reading (1.5 s), given to both programs alike.
IDLE_SECONDS = 2


def wait_ready_pane(session, library):
    """Waits until the ready pane is there and its page has loaded; back in the library's window."""
    end = time.monotonic() + 60
    while True:
        others = [h for h in session.get("/window/handles") if h != library]
        if others:
            break
        if time.monotonic() > end:
            raise RuntimeError("the ready pane did not appear")
        time.sleep(0.05)
    session.post("/window", {"handle": others[0]})
    session.wait_for("return document.readyState === 'complete'", timeout=60)
    session.post("/window", {"handle": library})


def watch_sign(session):
    """Starts watching the library's toolbar for the reader's first visible sign (its dark
    cloth over the light toolbar); answers a function that waits for it and answers the
    moment it came (milliseconds since 1970), or None."""
    global SCREEN
    if SCREEN is None:
        SCREEN = Screen()
    left, top, width = session.execute("return [window.screenX, window.screenY, window.innerWidth]")
    probe = (left + width - 220, top + 26)
    before = SCREEN.colour(*probe)
    seen = {}

    def watch():
        end = time.monotonic() + 60
        while time.monotonic() < end:
            colour = SCREEN.colour(*probe)
            if max(colour) < 110 and sum(abs(a - b) for a, b in zip(colour, before)) > 60:
                seen["at"] = time.time() * 1000
                return
            time.sleep(0.002)

    thread = threading.Thread(target=watch, daemon=True)
    thread.start()

    def result():
        thread.join()
        return seen.get("at")
    return result


def open_reader(session, book_id, turn=False):
    """Asks for the book in the library's window and watches the reader's own window from
    as early as the driver gets there; answers the times from the asking (ms) and leaves
    the driver in the reader's window."""
    library = session.get("/window")
    time.sleep(IDLE_SECONDS)
    if READY:
        wait_ready_pane(session, library)
    earlier = set(session.get("/window/handles")) - {library}
    sign = watch_sign(session)
    asked = session.execute(ASK_READ, book_id)
    if asked["how"] not in ("button", "state"):
        raise RuntimeError(f"the reader could not be asked for ({asked['how']})")
    end = time.monotonic() + 120
    while True:
        # A ready pane waiting before Read is the reader's window once it is asked for.
        others = [h for h in session.get("/window/handles") if h != library]
        if others:
            others.sort(key=lambda h: h not in earlier)
            break
        if time.monotonic() > end:
            raise RuntimeError("the reader's window did not appear")
        time.sleep(0.005)
    session.post("/window", {"handle": others[0]})
    opened = session.execute_async(WATCH_OPENING, turn, timeout=600)
    if "error" in opened:
        raise RuntimeError(f"the book did not open: {opened['error']}")
    moments = {name: at - asked["at"] for name, at in opened.get("moments", {}).items()}
    shown = sign()
    return {"first": opened["first"] - asked["at"], "moments": moments,
            "sign": None if shown is None else shown - asked["at"], "reader": others[0], "whole": opened["whole"] - asked["at"], "busy": opened["busy"],
            "late": opened["late"], "turned": opened["turned"], "library": library}


def close_reader(session, library):
    """Escape in the reader's window; back in the library's once the reader's window is gone
    (a ready pane made after may be there already)."""
    reader = session.get("/window")
    session.execute(CLOSE_READER)
    end = time.monotonic() + 60
    while reader in session.get("/window/handles"):
        if time.monotonic() > end:
            raise RuntimeError("the reader's window stayed")
        time.sleep(0.05)
    session.post("/window", {"handle": library})
    session.wait_for("return !!document.querySelector('.card') && !document.querySelector('.behind[inert]')",
                     timeout=60)


def reload_library(session, cards):
    """Reloads the library's page and waits for its cards (of the new page: the old one
    is marked)."""
    session.execute("window.__kestaBenchOld = true; location.reload()")
    session.wait_for(f"return !window.__kestaBenchOld && document.readyState === 'complete' && "
                     f"document.querySelectorAll('.card').length === {cards}", timeout=60)


def forget_place(session, book_id, cards):
    """Marks the book as read to its end (so it opens on its first page again) and reloads
    the library, which holds the place a turn saved."""
    session.call_command("set_position", {"id": book_id, "position": {"chapter": "", "offset": 0, "progress": 1}})
    reload_library(session, cards)


def time_openings(session, book_id, count, turn=False, cards=None):
    """`count` openings of a book, each closed with Escape after; with `turn`, the next-page
    key pressed as soon as the first page is drawn (the place it saves forgotten after)."""
    openings = []
    for _ in range(count):
        opened = open_reader(session, book_id, turn)
        openings.append(opened)
        close_reader(session, opened["library"])
        if turn:
            forget_place(session, book_id, cards)
    return openings


def print_moments(openings, indent):
    """The medians of the reader page's moments after Read, in the order they come."""
    names = {name for o in openings for name in o["moments"]}
    medians = sorted((statistics.median(o["moments"][name] for o in openings if name in o["moments"]), name)
                     for name in names)
    for start in range(0, len(medians), 4):
        print(indent + "   ".join(f"{name} {ms:.0f}" for ms, name in medians[start:start + 4]))


def key_turns(session, chapter, count):
    """`count` next-page keys in the reader's window (see TIME_KEY_TURNS)."""
    answer = session.execute_async(TIME_KEY_TURNS, chapter, count, timeout=max(600, count * 120))
    if "error" in answer:
        raise RuntimeError(f"the turns did not end: {answer['error']}")
    return answer


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, max(0, int(round(len(ordered) * share)) - 1))]


def print_turns(label, answer, indent):
    turns = answer["turns"]
    shown = [t["shown"] for t in turns]
    settled = [t["settled"] for t in turns]
    handled = [t["handled"] for t in turns]
    crossed = [t["shown"] for t in turns if t["crossed"]]
    print(f"{label}key to the frame that shows the new page: median {statistics.median(shown):7.1f} ms   "
          f"95th {percentile(shown, 0.95):7.1f} ms   worst {max(shown):7.1f} ms   goal {TURN_GOAL_MS} ms   "
          f"({max(shown) / TURN_GOAL_MS:.2f} of the goal at worst)")
    print(f"{indent}turn's animation over after median {statistics.median(settled):7.1f} ms (worst {max(settled):.1f}); "
          f"key handled in median {statistics.median(handled):.2f} ms (worst {max(handled):.2f})")
    line = f"{indent}({len(turns)} turns"
    if crossed:
        line += f", {len(crossed)} into the next chapter: median {statistics.median(crossed):.1f} ms, " \
                f"worst {max(crossed):.1f} ms"
    print(line + f"; {answer['pages']} pages in the chapter at the end; each: "
          f"{', '.join(f'{ms:.0f}' for ms in shown)} ms)")


# In the reader's own window, once the whole chapter is laid out and the reader is still:
# the text made larger (as its key does), then the time to the frame that draws the page of
# the character shown before, and to the chapter laid out whole again, with its pages;
# then the text made as it was, and the chapter whole again, untimed.
TIME_RELAYOUT = IN_READER + """
const done = arguments[arguments.length - 1];
const larger = (direction) => window.dispatchEvent(new KeyboardEvent('keydown',
  { key: direction > 0 ? '=' : '-', ctrlKey: true, bubbles: true, cancelable: true }));
(async () => {
  const whole = () => { const c = reader(); return still(c) && !c.engine.partial; };
  await wait(whole);
  const before = reader().engine.pages;
  const start = performance.now();
  larger(1);
  await frame();
  await wait(() => still(reader()));
  await frame();
  await frame();
  const shown = performance.now() - start;
  await wait(whole);
  const again = performance.now() - start;
  const pages = reader().engine.pages;
  larger(-1);
  await frame();
  await wait(whole);
  done({ shown, whole: again, before, pages });
})().catch((error) => done({ error: String(error) }));
"""


def time_relayout(session):
    answer = session.execute_async(TIME_RELAYOUT, timeout=1200)
    if "error" in answer:
        raise RuntimeError(f"the chapter was not laid out again: {answer['error']}")
    return answer


def measure_large_chapters(session, scratch, normal_ms):
    books = []
    for size in LARGE_CHAPTERS:
        path = os.path.join(scratch, f"novel-{size}.epub")
        text = make_large_book(path, size)
        books.append((text, session.call_command("import_book", {"path": path})["book"]["id"]))
    cards = len(session.call_command("list_books"))
    reload_library(session, cards)
    turns = int(os.environ.get("READER_BENCH_LARGE_TURNS", LARGE_TURNS))
    for text, book_id in books:
        openings = time_openings(session, book_id, OPENINGS)
        first = statistics.median(o["first"] for o in openings)
        whole = statistics.median(o["whole"] for o in openings)
        busy = statistics.median(o["busy"] for o in openings)
        late = sum(1 for o in openings if o["late"])
        line = f"one chapter of {text / 1e6:.1f} MB: first page drawn {first:7.1f} ms after Read   " \
               f"goal {LARGE_GOAL_MS} ms   ({first / LARGE_GOAL_MS:.2f} of the goal"
        if normal_ms:
            line += f"; {first / normal_ms:.2f} times the 20 MB book's"
        print(line + ")")
        signs = [o["sign"] for o in openings if o["sign"] is not None]
        if signs:
            print(f"                          first visible sign {statistics.median(signs):7.1f} ms after Read "
                  f"(median of {len(signs)}: {', '.join(f'{ms:.0f}' for ms in signs)} ms)")
        print(f"                          whole chapter laid out after {whole:7.1f} ms; page thread busy at a "
              f"stretch {busy:7.1f} ms")
        print(f"                          (medians of {OPENINGS}: "
              f"{', '.join('%.0f/%.0f/%.0f' % (o['first'], o['whole'], o['busy']) for o in openings)} ms "
              f"first page/whole/busy" + (f"; {late} watched too late" if late else "") + ")")
        print_moments(openings, "                          ")
        turned = [o["turned"] for o in time_openings(session, book_id, TURN_OPENINGS, turn=True, cards=cards)]
        print(f"                          next page at once after the first: drawn {statistics.median(turned):7.1f} ms "
              f"after the key (median of {TURN_OPENINGS}: {', '.join(f'{ms:.0f}' for ms in turned)} ms)")
        if turns > 0:
            opened = open_reader(session, book_id)
            answer = key_turns(session, None, turns)
            print_turns("                          ", answer, "                          ")
            again = time_relayout(session)
            print(f"                          larger text once whole: the page shown drawn again after "
                  f"{again['shown']:7.1f} ms, the chapter whole again after {again['whole']:7.1f} ms "
                  f"({again['whole'] / whole:.2f} times from Read to the whole chapter; {again['before']} pages, "
                  f"then {again['pages']})")
            close_reader(session, opened["library"])


def parent_of(pid):
    """The parent process id of pid, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            # The command name in parentheses may hold blanks: the fields follow its ")".
            return int(f.read().rpartition(")")[2].split()[1])
    except (OSError, ValueError, IndexError):
        return None


def descends_from(pid, ancestor):
    while pid is not None and pid > 1:
        if pid == ancestor:
            return True
        pid = parent_of(pid)
    return False


def web_process_rss():
    """Resident memory, in bytes, of the web processes started under this script (the
    machine may run other programs with web views of their own)."""
    total = 0
    me = os.getpid()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().split(b"\0")[0].decode(errors="replace")
            if not command.endswith("WebKitWebProcess") or not descends_from(int(pid), me):
                continue
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1]) * 1024
        except OSError:
            continue
    return total


def set_sizes(pid):
    """Resident and proportional set sizes of a process, in bytes (None when it is gone)."""
    sizes = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                name, _, rest = line.partition(":")
                if name in ("Rss", "Pss"):
                    sizes[name] = int(rest.split()[0]) * 1024
    except OSError:
        return None
    return sizes.get("Rss", 0), sizes.get("Pss", 0)


def print_ready_pane(driver):
    """The memory the ready pane holds while it waits: the web process started after the
    library's, once the library has been idle a while."""
    global READY
    time.sleep(5)
    processes = sorted(wd.web_processes(driver.process.pid))
    READY = len(processes) >= 2
    if len(processes) < 2:
        print("ready pane: none (the program makes no ready pane)")
        return
    library, ready = set_sizes(processes[0]), set_sizes(processes[-1])
    if library is None or ready is None:
        return
    print(f"ready pane: its web process {ready[0] / 1e6:.1f} MB resident, {ready[1] / 1e6:.1f} MB proportional "
          f"(the library's {library[0] / 1e6:.1f} MB resident, {library[1] / 1e6:.1f} MB proportional)")


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    book_path = os.path.join(scratch, "three-hundred.epub")
    make_book(book_path)
    size = os.path.getsize(book_path)
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        session = driver.new_session(program, timeout=180)
        try:
            session.set_script_timeout(600000)
            session.wait_page_loaded(timeout=120)
            only = os.environ.get("READER_BENCH_ONLY", "")
            print_ready_pane(driver)
            if only == "large":
                measure_large_chapters(session, scratch, None)
                return 0
            book_id = session.call_command("import_book", {"path": book_path})["book"]["id"]
            reload_library(session, 1)
            before = web_process_rss()
            # Opened five times (closed with Escape in between): on a shared machine one
            # opening says little. The last stays open.
            openings = []
            opened_rss = 0
            for attempt in range(OPENINGS):
                if attempt > 0:
                    close_reader(session, opened["library"])
                opened = open_reader(session, book_id)
                openings.append(opened)
                opened_rss = web_process_rss()
            library = opened["library"]
            first = statistics.median(o["first"] for o in openings)
            late = sum(1 for o in openings if o["late"])
            print(f"book: {CHAPTERS} chapters, {size / 1e6:.1f} MB")
            print(f"first page drawn {first:8.1f} ms after Read   goal 400 ms   ({first / 400:.2f} of the goal; "
                  f"median of {OPENINGS}: {', '.join('%.0f' % o['first'] for o in openings)} ms"
                  + (f"; {late} watched too late" if late else "") + ")")
            signs = [o["sign"] for o in openings if o["sign"] is not None]
            if signs:
                print(f"first visible sign {statistics.median(signs):6.1f} ms after Read   (median of {len(signs)}: "
                      f"{', '.join(f'{ms:.0f}' for ms in signs)} ms)")
            print_moments(openings, "  ")
            turns = session.execute_async(TIME_TURNS, 200, timeout=120)
            times = sorted(turns["times"])
            median = statistics.median(times)
            worst = times[-1]
            p95 = times[int(len(times) * 0.95) - 1]
            print(f"page turn, script time   median {median:6.2f} ms   95th {p95:6.2f} ms   worst {worst:6.2f} ms   "
                  f"frame 16 ms   ({median / 16:.2f} of a frame; {turns['pages']} pages in the chapter)")
            print_turns("page turn, ", key_turns(session, 5, NORMAL_TURNS), "           ")
            if only == "times":
                close_reader(session, library)
                measure_large_chapters(session, scratch, first)
                return 0
            # The floor: the book just opened at its first page (after the last opening).
            floor = opened_rss
            chapters = int(os.environ.get("READER_BENCH_CHAPTERS", CHAPTERS))
            pages_in_book = turns["pages"] * chapters
            session.execute_async(PAGE_IN_ONE, pages_in_book, timeout=600)
            in_one = web_process_rss()
            started = time.monotonic()
            pages = 0
            chapter = 0
            peak = in_one
            peak_at = 0
            while chapter < chapters:
                paged = session.execute_async(PAGE_THROUGH, chapter, min(chapters, chapter + MEASURE_EVERY),
                                              timeout=600)
                pages += paged["pages"]
                chapter += MEASURE_EVERY
                rss = web_process_rss()
                if rss > peak:
                    peak, peak_at = rss, min(chapter, chapters)
            after = web_process_rss()
            growth = peak - floor
            print(f"paged through {pages} pages of {chapters} chapters in {time.monotonic() - started:.0f} s")
            print(f"web process memory       floor {floor / 1e6:7.1f} MB with the book open at its first page "
                  f"({before / 1e6:.1f} MB before opening it)")
            print(f"                         {in_one / 1e6:7.1f} MB after {pages_in_book} turns inside one chapter "
                  f"(+{(in_one - floor) / 1e6:.1f} MB)")
            print(f"                         peak {peak / 1e6:7.1f} MB paging through the book (after chapter "
                  f"{peak_at}), {after / 1e6:.1f} MB at its end   book {size / 1e6:.1f} MB")
            print(f"growth over the floor    {growth / 1e6:7.1f} MB   goal 100 MB   ({growth / 100e6:.2f} of the goal; "
                  f"peak {peak / floor:.2f} times the floor)")
            close_reader(session, library)
            measure_large_chapters(session, scratch, first)
        finally:
            session.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
