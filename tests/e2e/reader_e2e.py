"""End-to-end check of the reader on the real program: an EPUB 3 made by calibre's
ebook-convert (30 chapters and an image) is imported, opened, paged forward and back
with keys and the wheel, left through the contents and come back to; every page k of
the first chapters maps back to itself (pageOfOffset(offset_k) == k in WebKitGTK); the
place outlives a restart to the very first character. A hostile EPUB (every script form
the sanitiser knows, a form, frames, a meta refresh, links to the program's own page, a
chapter that posts a command to the bridge) opens and pages normally while its canary
command never takes effect and the window never navigates (its chapter of ten nested
entities is read by reader_isolation_e2e.py), and its chapter of
preconnect, prefetch and other links to a listener of the test's own makes no
connection to it. A book with a one-line chapter is paged in the light and the dark
theme (a screenshot of each spread): the running head names the chapter shown and the
reader's bar lies over the library. The reader is driven through its own window (its
own handle), the library through the library's. Run by
tests/scripts/e2e_reader.test inside xvfb-run, which sets the environment.

    python3 reader_e2e.py <path of kesta> <scratch folder> <screenshot folder>
"""

import os
import signal
import socket
import subprocess
import sys
import threading
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, png_bytes, summary  # noqa: E402
# Also taken from here by the other reader scripts.
from e2e_common import back_to_library, handles, import_books, press, reader_window, start  # noqa: E402,F401
from e2e_common import slowest_answer as slowest_answer_of  # noqa: E402

# The library's frame store (the FrameStore held by the Frame component), found through
# React's own tree: frameStore() answers it, or null.
FRAME_STORE = """
function frameStore() {
  const root = document.getElementById('root');
  const key = Object.keys(root).find((k) => k.startsWith('__reactContainer$'));
  const stack = [root[key]];
  while (stack.length) {
    const fiber = stack.pop();
    if (!fiber) continue;
    for (let hook = fiber.memoizedState; hook && typeof hook === 'object' && 'next' in hook; hook = hook.next) {
      const store = hook.memoizedState;
      if (store && typeof store.getState === 'function' && 'readingBookId' in store.getState()) return store;
    }
    stack.push(fiber.child, fiber.sibling);
  }
  return null;
}
"""

# Until the book panel offers its Read button, the reader is opened the way that button
# does it: through the frame's own state.
OPEN_READER = FRAME_STORE + """
const id = arguments[0];
const read = document.querySelector('.read-btn');
if (read && !read.disabled) { read.click(); return 'button'; }
const store = frameStore();
if (!store) return 'no frame';
if (typeof store.openReader === 'function') store.openReader({ id });
else store.set({ readingBookId: id });
return 'state';
"""

# The reader's place once it is still (no chapter loading), else null.
PLACE = """
const layer = document.querySelector('.reader');
const c = layer && layer.kestaReader;
if (!c) return null;
if (c.failure) return { failure: c.failure };
if (!c.place || c.busy) return null;
// Measured at rest: a turn animation under way shows the page a few pixels off.
const body = c.engine.document && c.engine.document.body;
if (body && body.getAnimations().length > 0) return null;
return { chapter: c.place.chapter, page: c.place.page, pages: c.place.pages,
         path: c.book.pack.chapters[c.place.chapter].path, offset: c.engine.offset(),
         kept: c.keptOffset, panel: c.panel, back: c.backStack.length,
         chapters: c.book.pack.chapters.length, toc: c.book.toc.length };
"""

# For every page k of the loaded chapter: [k, offset of its first character, pageOfOffset(offset)].
PAGES_MAP = """
const c = document.querySelector('.reader').kestaReader;
const e = c.engine;
const out = [];
for (let k = 0; k < e.pages; k++) {
  e.goTo(k);
  const offset = e.offset();
  out.push([k, offset, e.pageOfOffset(offset), offset >= e.length]);
}
e.goTo(c.place.page);
return out;
"""

WHEEL = """
const layer = document.querySelector('.reader');
layer.dispatchEvent(new WheelEvent('wheel', { deltaY: arguments[0], bubbles: true, cancelable: true }));
"""

FRAME_FACTS = """
const doc = document.querySelector('.reader iframe').contentDocument;
const images = [...doc.images];
return { scripts: doc.querySelectorAll('script').length, iframes: doc.querySelectorAll('iframe').length,
         forms: doc.querySelectorAll('form').length, metas: doc.querySelectorAll('body meta').length,
         images: images.length, loaded: images.filter((i) => i.complete && i.naturalWidth > 0).length,
         sources: images.map((i) => i.currentSrc), text: doc.body.textContent.slice(0, 80),
         policy: doc.querySelector('meta[http-equiv]') && doc.querySelector('meta[http-equiv]').content };
"""


def make_calibre_epub(folder):
    """An EPUB 3 written by calibre from a Markdown text of 30 chapters and one image."""
    with open(os.path.join(folder, "pic.png"), "wb") as f:
        f.write(png_bytes(120, 80, (200, 40, 40)))
    parts = []
    for i in range(1, 31):
        parts.append(f"# Chapter {i}\n\n")
        if i == 3:
            parts.append("![A red picture](pic.png)\n\n")
        for p in range(18):
            parts.append(f"Paragraph {p + 1} of chapter {i}. "
                         + "The quick brown fox jumps over the lazy dog and keeps running through the field. " * 6
                         + "\n\n")
    text = os.path.join(folder, "thirty.txt")
    with open(text, "w") as f:
        f.write("".join(parts))
    out = os.path.join(folder, "thirty.epub")
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    subprocess.run(["ebook-convert", text, out, "--formatting-type", "markdown", "--title", "Thirty Chapters",
                    "--authors", "Test Writer", "--epub-version", "3"],
                   check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return out


HOSTILE_HEAD = ('<?xml version="1.0" encoding="UTF-8"?>\n{doctype}<html xmlns="http://www.w3.org/1999/xhtml" '
                'xmlns:svg="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">'
                '<head><title>t</title>{head}</head><body>{body}</body></html>')

FILLER = "<p>" + "Plain words that fill the page so that it can be turned like any other. " * 40 + "</p>"


def canary(book_marker):
    """A script that stars every book and moves the window, from every place it can reach."""
    return ("for (const w of [window, window.parent, window.top]) { try { for (let id = 1; id < 40; id++) "
            "w.webkit.messageHandlers.kesta.postMessage({cmd: 'set_starred', args: {id: id, starred: true}}); }"
            " catch (e) {} }"
            f" try {{ window.top.location = 'https://example.org/{book_marker}'; }} catch (e) {{}}")


# Ten nested entities, each ten times the one before: expanded, 10^9 "lol"s. The system
# identifier names a file the book does not hold.
LAUGHS = ('<!DOCTYPE html SYSTEM "laughs.dtd" [\n<!ENTITY lol0 "lol">\n'
          + "".join(f'<!ENTITY lol{n} "{f"&lol{n - 1};" * 10}">\n' for n in range(1, 10)) + "]>\n")

# A drawing whose internal subset declares the same nested entities. The web view's own
# XML parser expands them wherever it draws the drawing as a picture; the first entity's
# value ("><svg ") hid the subset from a careless reader of the prologue.
LAUGHING_DRAWING = ('<?xml version="1.0"?>\n<!DOCTYPE svg [<!ENTITY z "><svg ">\n<!ENTITY lol0 "lol">\n'
                    + "".join(f'<!ENTITY lol{n} "{f"&lol{n - 1};" * 10}">\n' for n in range(1, 10))
                    + ']>\n<svg xmlns="http://www.w3.org/2000/svg" width="300" height="100">'
                    '<text y="20">&lol9;</text></svg>\n')

# The bound of the web process while the chapter of nested entities is open (it needs
# a few hundred MB; expanded, it grows past 4 GB).
WEB_PROCESS_BOUND_MB = 1500


def calling_home(port):
    """The head and body of a chapter whose links, pictures and styles all point at the
    test's listener on 127.0.0.1:port."""
    home = f"http://127.0.0.1:{port}"
    head = "".join(f"<link rel='{rel}' href='{home}/{rel}' as='style'/>"
                   for rel in ("preconnect", "dns-prefetch", "prefetch", "preload", "prerender", "next",
                               "modulepreload", "icon"))
    head += (f"<link rel='preconnect' href='https://127.0.0.1:{port}/'/>"
             f"<link rel='stylesheet preload' href='{home}/both.css'/>"
             f"<link rel=' PreConnect&#9;' href='{home}/case'/>"
             f"<style>p{{}}&lt;/style&gt;&lt;link rel='preconnect' href='{home}/out' onload='x()'&gt;</style>"
             f"<style>@import url({home}/import.css); h1{{background:url({home}/bg.png)}}</style>")
    body = ("<h1>Calls home</h1>"
            f"<link rel='preconnect' href='{home}/body'/><p><link rel='dns-prefetch' href='{home}/p'/>in a paragraph</p>"
            f"<svg:svg width='10' height='10'><svg:link rel='preconnect' href='{home}/svg'/>"
            f"<svg:image xlink:href='{home}/svg.png' width='5' height='5'/>"
            f"<svg:use xlink:href='{home}/use.svg#a'/></svg:svg>"
            f"<img src='{home}/img.png'/><p style='background:url({home}/inline.png)'>styled</p>"
            f"<picture><source srcset='{home}/source.png'/><img src='nothing.png'/></picture>"
            f"<input type='image' src='{home}/input.png'/>"
            f"<a ping='{home}/ping' href='https://example.org/'>a link with a ping</a>" + FILLER)
    return head, body


def make_hostile_epub(path, home_port):
    script = canary("hostile")
    chapters = [
        ("c1.xhtml", "<style>p{}&lt;/style&gt;&lt;script&gt;" + script + "&lt;/script&gt;</style>",
         "<h1 id='top'>Hostile one</h1>"
         f"<script>{script}</script><SCRIPT>{script}</SCRIPT>"
         f"<svg:svg width='10' height='10'><svg:script>{script}</svg:script>"
         "<svg:a xlink:href='javascript:parent.postMessage(1)'><svg:text y='9'>svg</svg:text></svg:a></svg:svg>"
         "<a id='tab' href='java&#9;script:alert(1)'>tab link</a>"
         "<a id='nl' href='&#1; java&#10;script:alert(1)'>newline link</a>"
         "<a id='prog' href='kesta://localhost/index.html' target='_top'>the program's page</a>"
         "<iframe srcdoc='&lt;script&gt;parent.parent.location=1&lt;/script&gt;'></iframe>"
         "<iframe src='kesta://localhost/index.html'></iframe>"
         "<meta http-equiv='refresh' content='0;url=kesta://localhost/index.html#moved'/>"
         "<form action='kesta://localhost/index.html'><input name='q'/><button id='send'>Send</button></form>"
         "<img src='nothing.png' onerror=\"" + script.replace('"', "'") + "\"/>"
         "<object data='kesta://localhost/index.html'></object>"
         + FILLER * 3),
        ("c2.xhtml", "<meta http-equiv='refresh' content='0;url=https://example.org/'/>",
         f"<h1>Hostile two</h1><p onclick=\"{script}\">click me</p>"
         f"<template><script>{script}</script></template>"
         f"<embed src='kesta://localhost/'/><?x a><script>{script}</script>?>" + FILLER * 3),
        ("c3.xhtml", "", "<h1>Hostile three</h1><p><a id='back' href='c1.xhtml#top'>to the start</a></p>" + FILLER),
        ("c4.xhtml", "<style>h1{background:url(laughs.svg)}</style>",
         "<h1>Laughs</h1><p id='laughs'>&lol9;</p><img src='laughs.svg' alt='drawn laughs'/>" + FILLER),
        ("c5.xhtml", *calling_home(home_port)),
    ]
    doctypes = {"c4.xhtml": LAUGHS}
    write_epub(path, "Hostile Book", "00000000beef",
               [(name, HOSTILE_HEAD.format(doctype=doctypes.get(name, ""), head=head, body=body))
                for name, head, body in chapters], files=[("laughs.svg", LAUGHING_DRAWING)])


def write_epub(path, title, uid, documents, nav=None, files=()):
    """An EPUB 3 of the documents (file name, text) in this order, with a contents
    document when `nav` is given and further entries (file name, text) beside them."""
    manifest = "".join(f'<item id="i{i}" href="{name}" media-type="application/xhtml+xml"/>'
                       for i, (name, _) in enumerate(documents))
    if nav is not None:
        manifest += '<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>'
    spine = "".join(f'<itemref idref="i{i}"/>' for i in range(len(documents)))
    opf = ('<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" '
           'unique-identifier="uid"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
           f'<dc:identifier id="uid">urn:uuid:00000000-0000-4000-8000-{uid}</dc:identifier>'
           f'<dc:title>{title}</dc:title><dc:language>en</dc:language></metadata>'
           f'<manifest>{manifest}</manifest><spine>{spine}</spine></package>')
    container = ('<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
                 '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
                 '</rootfiles></container>')
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", container)
        z.writestr("OEBPS/content.opf", opf)
        if nav is not None:
            z.writestr("OEBPS/nav.xhtml", nav)
        for name, text in [*documents, *files]:
            z.writestr("OEBPS/" + name, text)


def make_short_epub(path):
    """An EPUB 3 whose second chapter is one line long, between two chapters of many
    pages, each named by its own contents entry."""
    many = "<p>" + "Words of a long chapter that fill page after page of the spread. " * 60 + "</p>"
    chapters = [("c1.xhtml", "Long opening", many * 3), ("c2.xhtml", "Short interlude", "<p>Only one line.</p>"),
                ("c3.xhtml", "Long closing", many * 3)]
    nav = ('<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml" '
           'xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head><body>'
           '<nav epub:type="toc"><ol>'
           + "".join(f'<li><a href="{name}">{title}</a></li>' for name, title, _ in chapters)
           + "</ol></nav></body></html>")
    write_epub(path, "Short Interlude", "00000000540e",
               [(name, '<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml">'
                 f"<head><title>{title}</title></head><body><h1>{title}</h1>{body}</body></html>")
                for name, title, body in chapters], nav)


# What the spread shows: the running head's entry, the heading of the chapter in the
# frame, whether text stands in the left and in the right column of the spread shown,
# and the element on top at the middle of each of the bar's buttons.
SPREAD = """
const layer = document.querySelector('.reader');
const frame = layer.querySelector('.text-area iframe');
const doc = frame.contentDocument;
// The frame's own width, in its own pixels: the spread shown, one or two columns.
const width = doc.documentElement.clientWidth;
const range = doc.createRange();
let left = false, right = false;
const walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  if (!node.data.trim()) continue;
  range.selectNodeContents(node);
  for (const box of range.getClientRects()) {
    if (box.width === 0 || box.right <= 0 || box.left >= width) continue;
    if (box.left < width / 2) left = true; else right = true;
  }
}
const heads = [...layer.querySelectorAll('.running span')].map((s) => s.textContent);
// What lies behind the reader is inert, and an inert element is passed over by hit
// testing even where it is drawn on top: it is made hit-testable for the moment of the
// look, so the element found is the one drawn there.
const behind = document.querySelector('.behind');
if (behind) behind.removeAttribute('inert');
const buttons = [...layer.querySelectorAll('.reader-bar button')].map((b) => {
  const r = b.getBoundingClientRect();
  const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return top === b || b.contains(top) ? true : top && top.outerHTML.slice(0, 60);
});
if (behind) behind.setAttribute('inert', '');
return { heads, heading: doc.querySelector('h1') && doc.querySelector('h1').textContent, left, right,
         columns: layer.querySelector('.spread.single') ? 1 : 2, buttons };
"""


class ConnectionWatch:
    """A TCP listener on 127.0.0.1 of the test's own that keeps the first bytes of every
    connection made to it (a request line, or a TLS hello)."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.seen = []
        self.stopped = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopped:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            with conn:
                conn.settimeout(1)
                try:
                    first = conn.recv(120)
                except OSError:
                    first = b""
            self.seen.append(first.split(b"\r\n")[0][:60])

    def stop(self):
        self.stopped = True
        self.thread.join()
        self.sock.close()


class MemoryWatch:
    """The largest resident memory of the program's web processes, sampled every quarter
    second; past `bound_mb` they are killed at once (the machine is shared) and the
    watch remembers it."""

    def __init__(self, driver, bound_mb):
        self.driver = driver
        self.bound_mb = bound_mb
        self.peak_mb = 0
        self.killed = False
        self.stopped = False
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while not self.stopped:
            pids = wd.web_processes(self.driver.process.pid)
            for pid in pids:
                self.peak_mb = max(self.peak_mb, wd.resident_mb(pid))
            if self.peak_mb > self.bound_mb and not self.killed:
                self.killed = True
                for pid in pids:
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except OSError:
                        pass
            time.sleep(0.25)

    def stop(self):
        self.stopped = True
        self.thread.join()


def slowest_answer(session, seconds, limit):
    """The longest wait for the driven window to answer a trivial question (None: one took
    longer than `limit`), asked twice a second for `seconds`."""
    return slowest_answer_of(session, seconds, limit, "return document.querySelector('.reader') !== null")


def turn_to(session, chapter, limit=60):
    """Turns pages with the right arrow until the chapter is shown; the place then."""
    now = place(session)
    turns = 0
    while now["chapter"] < chapter and turns < limit:
        press(session, "ArrowRight")
        now = wait_moved(session, now)
        turns += 1
    return now


def place(session, timeout=30):
    return session.wait_for(PLACE, timeout=timeout)


def wait_moved(session, before, timeout=30):
    """The place once a turn moved it from `before` and the reader is still (the last
    place seen, or `before`, after the wait)."""
    moved = wd.eventually(lambda: session.execute(PLACE),
                          lambda now: now and "failure" not in now
                          and (now["chapter"], now["page"]) != (before["chapter"], before["page"]),
                          timeout=timeout, interval=0.05)
    return moved or before


def open_reader(session, book_id):
    """Opens the reader from the library window and drives its own window from then on;
    the library's handle is kept on the session."""
    library = session.get("/window")
    session.library = library
    how = session.execute(OPEN_READER, book_id)
    check(how in ("button", "state"), f"the reader opens ({how})")
    reader = reader_window(session, library)
    check(reader is not None and reader != library, f"the reader has a window handle of its own ({reader})")
    session.post("/window", {"handle": reader})
    return place(session, timeout=60)


def in_library(session, work):
    """Runs work(session) in the library's window and comes back to the window driven before."""
    current = session.get("/window")
    session.post("/window", {"handle": session.library})
    try:
        return work(session)
    finally:
        session.post("/window", {"handle": current})


def stored_position(session, book_id):
    return in_library(session, lambda s: s.call_command("get_book", {"id": book_id}))


def stored_when(session, book_id, saved):
    """The book's record once saved(its position) holds, or the last one read: a turn's
    place is saved after the page shows it."""
    return wd.eventually(lambda: stored_position(session, book_id),
                         lambda record: record["position"] is not None and saved(record["position"]))


def saved_at(now):
    """Whether a stored position is the place `now`."""
    return lambda position: position["chapter"] == now["path"] and position["offset"] == now["offset"]


def go_to_chapter(session, chapter, extra=""):
    """Goes to a chapter's first page and answers the place once the reader is at rest there."""
    session.execute("document.querySelector('.reader').kestaReader.goToChapter(arguments[0], { page: 'first' }"
                    + extra + ")", chapter)
    return session.wait_for("const p = (function () {" + PLACE + "})();"
                            "return p && p.chapter === arguments[0] && p.page === 0 ? p : null", chapter)


def main():
    program, scratch, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(shots, exist_ok=True)
    files = os.path.join(scratch, "files")
    os.makedirs(files, exist_ok=True)
    thirty = make_calibre_epub(files)
    hostile = os.path.join(files, "hostile.epub")
    home = ConnectionWatch()
    make_hostile_epub(hostile, home.port)
    short = os.path.join(files, "short.epub")
    make_short_epub(short)

    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        session = start(driver, program)
        ids = import_books(session, {"thirty": thirty, "hostile": hostile, "short": short})
        book = ids["thirty"]
        try:
            first = open_reader(session, book)
            check(first and "failure" not in first, f"the calibre book opens ({first})")
            check(first["chapters"] >= 30 and first["toc"] >= 30,
                  f"30 chapters and their contents are read ({first['chapters']} chapters, {first['toc']} entries)")
            check(first["chapter"] == 0 and first["page"] == 0, "it opens on the first page of the first chapter")
            check(stored_position(session, book)["position"] is None, "opening saves no place")

            # Keys and the wheel turn pages; every turn is saved and the book becomes read.
            now = first
            for _ in range(4):
                press(session, "ArrowRight")
                now = wait_moved(session, now)
            check((now["chapter"], now["page"]) != (first["chapter"], first["page"]), f"ArrowRight turns pages ({now})")
            record = stored_when(session, book, saved_at(now))
            check(record["position"] is not None and record["position"]["chapter"] == now["path"]
                  and record["position"]["offset"] == now["offset"],
                  f"the shown page is saved ({record['position']} vs {now['path']}@{now['offset']})")
            check(record["status"] == "reading", f"the first turn marks the book reading ({record['status']})")
            before = now
            press(session, "ArrowLeft")
            now = wait_moved(session, before)
            check((now["chapter"], now["page"]) != (before["chapter"], before["page"]), f"ArrowLeft turns back ({now})")
            before = now
            session.execute(WHEEL, 120)
            now = wait_moved(session, before)
            check((now["chapter"], now["page"]) != (before["chapter"], before["page"]), f"the wheel turns a page ({now})")
            time.sleep(0.3)
            before = now
            session.execute(WHEEL, -120)
            now = wait_moved(session, before)
            check((now["chapter"], now["page"]) != (before["chapter"], before["page"]), "the wheel turns back")

            # Turns faster than their animation: each place is measured on its own page.
            press(session, "ArrowRight")
            press(session, "ArrowRight")
            press(session, "ArrowLeft")
            time.sleep(1)
            now = place(session)
            record = stored_when(session, book, saved_at(now))["position"]
            check(record["chapter"] == now["path"] and record["offset"] == now["offset"],
                  f"quick turns save the page shown ({record['offset']} vs {now['offset']} on page {now['page']})")

            # Every page of the first chapters maps its first character back to itself, and
            # no chapter ends in a page without text.
            bad = []
            pages_seen = 0
            for chapter in range(1, 6):
                at = go_to_chapter(session, chapter, ", { remember: false }")
                for k, offset, back, past_end in session.execute(PAGES_MAP):
                    pages_seen += 1
                    if back != k or past_end:
                        bad.append((at["path"], k, offset, back, past_end))
            check(pages_seen > 10 and not bad,
                  f"pageOfOffset(offset of page k) == k on all {pages_seen} pages of five chapters ({bad[:3]})")

            # Five chapters later, each chapter's listeners have replaced the last one's
            # rather than added to them: a wheel step of 25 (a turn takes over 40) is
            # counted once, and only the second one turns the page.
            at = go_to_chapter(session, 5, ", { remember: false }")
            steps = session.execute(
                "const d = document.querySelector('.reader iframe').contentDocument;"
                "const c = document.querySelector('.reader').kestaReader;"
                "const step = () => d.dispatchEvent(new d.defaultView.WheelEvent('wheel', { deltaY: 25, bubbles: true }));"
                "step(); const once = c.place.page; step(); return [once, c.place.page];")
            moved = place(session)
            check(at["page"] == 0 and steps[0] == 0 and moved["chapter"] == at["chapter"] and moved["page"] == 1,
                  f"a later chapter counts each wheel step once ({at['chapter']}:{at['page']}, pages {steps}, "
                  f"{moved['chapter']}:{moved['page']})")

            # The picture comes through the book scheme.
            picture = None
            facts = None
            for chapter in range(0, 6):
                go_to_chapter(session, chapter)
                facts = session.execute(FRAME_FACTS)
                if facts["images"]:
                    picture = chapter
                    session.wait_for("return [...document.querySelector('.reader iframe').contentDocument.images]"
                                     ".every((i) => i.complete && i.naturalWidth > 0)", timeout=20)
                    facts = session.execute(FRAME_FACTS)
                    break
            check(picture is not None and facts["loaded"] == facts["images"]
                  and all(s.startswith("book://localhost/") for s in facts["sources"]),
                  f"the chapter's picture loads from the book scheme ({facts and facts['sources']})")
            check(facts["policy"] and "img-src book://localhost data:" in facts["policy"],
                  f"the chapter frame carries its policy ({facts['policy']})")

            # A contents entry, and back to where the reader was through the contents.
            before = place(session)
            session.find(".reader-bar button[aria-label='Contents']").click()
            session.wait_for("return document.querySelectorAll('.reader-panel.contents button').length > 20")
            session.execute("document.querySelectorAll('.reader-panel.contents button')[20].click()")
            now = wait_moved(session, before)
            check(now["chapter"] > before["chapter"] + 10 and now["back"] == 0,
                  f"a contents entry opens its chapter without a back stop ({before['chapter']} -> {now['chapter']})")
            session.find(".reader-bar button[aria-label='Contents']").click()
            current = session.eventually("return [...document.querySelectorAll('.reader-panel.contents button')]"
                                         ".findIndex((b) => b.getAttribute('aria-current') === 'true')",
                                         until=lambda index: index == 20)
            check(current == 20, f"the contents mark the current entry ({current})")
            session.execute("document.querySelectorAll('.reader-panel.contents button')[arguments[0]].click()",
                            before["chapter"] - (first["chapters"] - first["toc"]))
            back = wait_moved(session, now)
            check(back["chapter"] == before["chapter"], f"the contents lead back ({back['chapter']})")
            press(session, "ArrowRight")
            last = wait_moved(session, back)
            record = stored_when(session, book, saved_at(last))["position"]
            check(record["offset"] == last["offset"] and record["chapter"] == last["path"],
                  f"the last turn is what is stored ({record})")
            press(session, "Escape")
            check(back_to_library(session), "Escape closes the reader")
            check(session.execute("return document.querySelector('.reader')") is None,
                  "the library's page holds no reader of its own")

            # A one-line chapter between two long ones, in both themes: the spread shows one
            # chapter at a time, so the short chapter's right-hand page is blank under a
            # running head that names that chapter; the next turn fills both pages with the
            # next chapter and names it. The bar's buttons lie over everything behind the
            # reader.
            for theme in ("light", "dark"):
                session.reload("localStorage.setItem('kesta.appearance', arguments[0]);", theme)
                session.wait_for("return matchMedia('(prefers-color-scheme: dark)').matches === arguments[0]",
                                 theme == "dark")
                session.wait_for("return document.querySelectorAll('.card').length === 3", timeout=60)
                open_reader(session, ids["short"])
                session.execute("document.querySelector('.reader').kestaReader"
                                ".goToChapter(0, { page: 'last' }, { remember: false })")
                place(session)
                end = session.wait_for("const p = (function () {" + PLACE + "})();"
                                       "return p && p.chapter === 0 && p.page === p.pages - 1 ? p : null")
                # A layout done again (the window resized) keeps the chapter's last page,
                # whose text ends with a space that takes no room.
                kept = session.execute("const c = document.querySelector('.reader').kestaReader;"
                                       "c.relayout(); return c.place")
                check(kept["page"] == end["page"] and kept["pages"] == end["pages"],
                      f"{theme}: a new layout keeps the chapter's last page ({end['page']} -> {kept['page']})")
                press(session, "ArrowRight")
                at_short = wait_moved(session, end)
                shown = session.execute(SPREAD)
                with open(os.path.join(shots, f"reader-short-chapter-{theme}.png"), "wb") as f:
                    f.write(session.screenshot_png())
                check(at_short["chapter"] == 1 and shown["columns"] == 2,
                      f"{theme}: the turn shows the short chapter in a two-page spread ({at_short['chapter']}, {shown})")
                check(shown["heading"] == "Short interlude" and shown["heads"][1:] == ["Short interlude"],
                      f"{theme}: the running head names the short chapter the spread shows ({shown})")
                check(shown["left"] and not shown["right"],
                      f"{theme}: the short chapter stands on the left-hand page only ({shown})")
                check(all(b is True for b in shown["buttons"]) and len(shown["buttons"]) >= 3,
                      f"{theme}: the reader's bar buttons lie over the library behind it ({shown['buttons']})")
                press(session, "ArrowRight")
                after = wait_moved(session, at_short)
                shown = session.execute(SPREAD)
                with open(os.path.join(shots, f"reader-after-short-chapter-{theme}.png"), "wb") as f:
                    f.write(session.screenshot_png())
                check(after["chapter"] == 2 and after["page"] == 0 and shown["heading"] == "Long closing"
                      and shown["heads"][1:] == ["Long closing"],
                      f"{theme}: after the short chapter the spread shows the next chapter and names it ({shown})")
                check(shown["left"] and shown["right"],
                      f"{theme}: after the short chapter both pages of the spread hold text ({shown})")
                press(session, "Escape")
                check(back_to_library(session), f"{theme}: Escape closes the reader")
        finally:
            session.close()

        # After a restart the book opens at the same first character. The hostile book's
        # chapters are read one ahead, so the memory is watched from the start.
        session = start(driver, program, cards=3)
        memory = MemoryWatch(driver, WEB_PROCESS_BOUND_MB)
        try:
            reopened = open_reader(session, book)
            check(reopened["path"] == record["chapter"] and reopened["offset"] == record["offset"],
                  f"after a restart the reader opens at the same first character "
                  f"({reopened['path']}@{reopened['offset']} vs {record['chapter']}@{record['offset']})")
            press(session, "Escape")
            check(back_to_library(session), "Escape closes the reopened reader")

            # The hostile book: pages like any other, and nothing reaches the program.
            session.execute("window.__kestaStillHere = 'yes'")
            start_url = session.execute("return location.href")
            hostile_id = ids["hostile"]
            opened = open_reader(session, hostile_id)
            check(opened and "failure" not in opened, f"the hostile book opens ({opened})")
            facts = session.execute(FRAME_FACTS)
            check(facts["scripts"] == 0 and facts["iframes"] == 0 and facts["forms"] == 0 and facts["metas"] == 0,
                  f"its chapter holds no script, frame, form or meta ({facts})")
            for selector in ("#prog", "#tab", "#nl"):
                session.execute("const d = document.querySelector('.reader iframe').contentDocument;"
                                "const a = d.querySelector(arguments[0]); if (a) a.click();", selector)
            turns = 0
            now = place(session)
            while now["chapter"] < 2 and turns < 40:
                press(session, "ArrowRight")
                now = wait_moved(session, now)
                turns += 1
                facts = session.execute(FRAME_FACTS)
                if facts["scripts"]:
                    break
            check(now["chapter"] == 2 and facts["scripts"] == 0,
                  f"every hostile chapter pages normally ({turns} turns, chapter {now['chapter']})")
            session.execute("const d = document.querySelector('.reader iframe').contentDocument;"
                            "d.querySelector('#back').click();")
            linked = wait_moved(session, now)
            check(linked["chapter"] == 0 and linked["back"] == 1, f"an internal link is followed with a back stop ({linked})")

            # Links that would call home: no connection reaches the listener.
            session.execute("document.querySelector('.reader').kestaReader.goToChapter(4, { page: 'first' })")
            calls = session.wait_for("const p = (function () {" + PLACE + "})(); return p && p.chapter === 4 ? p : null",
                                     timeout=30)
            time.sleep(3)
            shown = session.execute("return document.querySelector('.reader iframe').contentDocument.body.textContent")
            check(calls["chapter"] == 4 and "Calls home" in shown, f"the chapter of links opens ({calls['chapter']})")
            check(home.seen == [], f"no connection reached the test's listener ({home.seen})")
            time.sleep(1.5)
            starred = [b["id"] for b in in_library(session, lambda s: s.call_command("list_books", {})) if b["starred"]]
            check(starred == [], f"the canary command never took effect (starred: {starred})")
            check("reader" in session.execute("return location.search"), "the reader's window never navigated")
            os.makedirs(shots, exist_ok=True)
            with open(os.path.join(shots, "hostile.png"), "wb") as f:
                f.write(session.screenshot_png())

            # The chapter of ten nested entities, whose drawing only the reader's own
            # process pays for, is read by reader_isolation_e2e.py: WebKit ends the whole
            # WebDriver session when a page it drives is ended, so it is read there with
            # the reader's view undriven.
            session.post("/window", {"handle": session.library})
            check(session.execute("return window.__kestaStillHere") == "yes" and session.execute("return location.href") == start_url,
                  "the library's window never navigated")
        except OSError as error:
            # A request the window left unanswered (its web process busy or gone).
            check(False, f"the window answers every request ({error!r})")
        finally:
            memory.stop()
            check(not memory.killed and memory.peak_mb < WEB_PROCESS_BOUND_MB,
                  f"the web process stayed under {WEB_PROCESS_BOUND_MB} MB (peak {memory.peak_mb} MB"
                  f"{', killed past the bound' if memory.killed else ''})")
            session.close()
            home.stop()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
