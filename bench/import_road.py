"""The import road measured on the real program, beside a peer and a floor in the same run.

300 distinct EPUBs of about 200 KB each are generated, then imported by:
  - the durable floor: each file read, hashed (SHA-256), copied to a temporary file that
    is flushed (fsync) and renamed under its content address, and one line appended to a
    log that is flushed, per book; the least a durable import has to do (printed beside
    it: the same with the renamed file's folder flushed too, as Kesta does);
  - Kesta, driven through WebKitWebDriver: `import_book` for each file from the page as
    the page sends them (the next file on its way while one is imported), timed in the
    page, into an empty library and into one of 20,000 books;
  - `calibredb add` of the same files into an empty calibre library (one call).
Then the round trip of a trivial command from the page (`metadata_sources_status`,
answered on the window's thread, and `get_book`, answered by a task), and their ratio
(the bridge's goal is measured against WebKit's own floor by bridge_roundtrip.py).

Goals, as ratios: the page loop within 2x of the floor and at least 10x `calibredb add`;
the rate into 20,000 books within 15 % of the rate into an empty library.

With --large-file N, only one file of N GB (incompressible bytes behind a PDF header) is
imported from the page into an empty library, beside `cp` + `sync` of it in the same run,
best of three each (the goal: at most 1.5x).

Run by bench/import_road (which starts Xvfb and sets the environment):
    python3 import_road.py <path of kesta> <scratch folder> [--books N] [--large N]
        [--perf-empty FILE] [--perf-large FILE] [--skip-calibre] [--large-file N]
"""

import argparse
import hashlib
import json
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import webdriver as wd  # noqa: E402
from checks import png_bytes  # noqa: E402

WORDS = ("the river ran under a grey sky and she said nothing at all while winter came slowly over "
         "hills of stone where nobody had walked for years but the old road still went on").split()

CONTAINER = """<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>"""

PAGE = ('<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml"><head><title>{0}</title>'
        '</head><body><h1>{0}</h1>{1}</body></html>')


def chapter_text(rng, size):
    parts = []
    total = 0
    while total < size:
        sentence = " ".join(rng.choice(WORDS) for _ in range(rng.randint(6, 18)))
        paragraph = "<p>" + sentence.capitalize() + ".</p>\n"
        parts.append(paragraph)
        total += len(paragraph)
    return "".join(parts)


def write_epub(path, n):
    """A real EPUB 3: package, navigation, eight deflated chapters of varied text and a
    PNG cover, all different per book; about 200 KB."""
    rng = random.Random(1000 + n)
    title = f"Road Book {n:04d}"
    author = f"Author {n % 97}"
    chapters = 8
    manifest = ['<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>',
                '<item id="cover" href="cover.png" media-type="image/png" properties="cover-image"/>']
    manifest += [f'<item id="c{i}" href="c{i}.xhtml" media-type="application/xhtml+xml"/>' for i in range(chapters)]
    spine = "".join(f'<itemref idref="c{i}"/>' for i in range(chapters))
    opf = f"""<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="uid">urn:uuid:00000000-0000-4000-8000-{n:012d}</dc:identifier>
    <dc:title>{title}</dc:title>
    <dc:creator>{author}</dc:creator>
    <dc:language>en</dc:language>
    <dc:publisher>Publisher {n % 13}</dc:publisher>
    <dc:subject>fiction</dc:subject>
    <dc:description>A generated book for measuring imports, number {n}.</dc:description>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>
  </metadata>
  <manifest>{''.join(manifest)}</manifest>
  <spine>{spine}</spine>
</package>"""
    nav = PAGE.format(title, '<nav xmlns:epub="http://www.idpf.org/2007/ops" epub:type="toc"><ol>' +
                      "".join(f'<li><a href="c{i}.xhtml">Chapter {i + 1}</a></li>' for i in range(chapters)) +
                      "</ol></nav>")
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", CONTAINER, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/content.opf", opf, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/nav.xhtml", nav, compress_type=zipfile.ZIP_DEFLATED)
        for i in range(chapters):
            z.writestr(f"OEBPS/c{i}.xhtml", PAGE.format(f"Chapter {i + 1}", chapter_text(rng, 82000)),
                       compress_type=zipfile.ZIP_DEFLATED, compresslevel=1)
        z.writestr("OEBPS/cover.png", png_bytes(120, 180, (n % 256, (7 * n) % 256, (13 * n) % 256)),
                   compress_type=zipfile.ZIP_STORED)


def make_books(folder, count):
    os.makedirs(folder, exist_ok=True)
    paths = []
    for n in range(count):
        path = os.path.join(folder, f"road-{n:04d}.epub")
        write_epub(path, n)
        paths.append(path)
    return paths


# ---- the durable floor -------------------------------------------------------------

def durable_floor(paths, folder, flush_folder=False):
    """Seconds for the least a durable import does, per book: read and hash the file,
    copy it to a temporary file, flush it, rename it under its content address, append
    one line to a log and flush the log. With `flush_folder`, the renamed file's folder
    (and a folder just made, its parent) is flushed before the log line, as Kesta does
    before a book's row commits."""
    books = os.path.join(folder, "books")
    os.makedirs(books)
    log = os.open(os.path.join(folder, "log"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    start = time.perf_counter()
    for path in paths:
        with open(path, "rb") as source:
            data = source.read()
        sha = hashlib.sha256(data).hexdigest()
        shard = os.path.join(books, sha[:2])
        made = not os.path.isdir(shard)
        os.makedirs(shard, exist_ok=True)
        temp = os.path.join(shard, "." + sha + ".tmp")
        fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        view = memoryview(data)
        while view:
            view = view[os.write(fd, view):]
        os.fsync(fd)
        os.close(fd)
        os.rename(temp, os.path.join(shard, sha + ".epub"))
        if flush_folder:
            for flushed in [shard, books] if made else [shard]:
                folder_fd = os.open(flushed, os.O_RDONLY | os.O_DIRECTORY)
                os.fsync(folder_fd)
                os.close(folder_fd)
        os.write(log, f"{sha} {len(data)} {path}\n".encode())
        os.fsync(log)
    elapsed = time.perf_counter() - start
    os.close(log)
    return elapsed


def settle_disk():
    """Writes back whatever earlier steps left unwritten (the generated books, the large
    library, the last road's files), so that no road is timed while the disk still
    works for another."""
    os.sync()


# ---- calibre -----------------------------------------------------------------------

def calibredb_add(paths, folder):
    """Seconds for one `calibredb add` of every file into an empty calibre library."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    os.makedirs(folder)
    start = time.perf_counter()
    done = subprocess.run(["calibredb", "add", "--library-path", folder, *paths], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - start
    if done.returncode != 0:
        raise RuntimeError("calibredb add failed: " + done.stderr[-2000:])
    added = sqlite3.connect(os.path.join(folder, "metadata.db")).execute("SELECT count(*) FROM books").fetchone()[0]
    if added != len(paths):
        raise RuntimeError(f"calibredb added {added} books of {len(paths)}")
    return elapsed


# ---- Kesta through the page --------------------------------------------------------

# Imports the files as the page does (the next file sent while one is imported, answers
# taken in order) and answers the time in the page.
IMPORT_LOOP = """
const [paths, done] = arguments;
const bridge = window.webkit.messageHandlers.kesta;
(async () => {
  let created = 0;
  const start = performance.now();
  const send = (path) => bridge.postMessage({ cmd: 'import_book', args: { path } });
  let next = paths.length > 0 ? send(paths[0]) : null;
  for (let i = 0; i < paths.length; i++) {
    const current = next;
    next = i + 1 < paths.length ? send(paths[i + 1]) : null;
    const answer = await current;
    if (answer.created) created += 1;
  }
  return { ms: performance.now() - start, created };
})().then(done, (error) => done({ err: String(error && error.message || error) }));
"""

# Calls one command `count` times one after another; answers the milliseconds.
ROUND_TRIPS = """
const [cmd, args, count, done] = arguments;
const bridge = window.webkit.messageHandlers.kesta;
(async () => {
  for (let i = 0; i < 50; i++) await bridge.postMessage({ cmd, args });
  const start = performance.now();
  for (let i = 0; i < count; i++) await bridge.postMessage({ cmd, args });
  return { ms: performance.now() - start };
})().then(done, (error) => done({ err: String(error && error.message || error) }));
"""


class Program:
    """The real program on one library folder, with the WebKitWebDriver that started it."""

    def __init__(self, program, library, scratch, log):
        env = wd.environment(KESTA_LIBRARY=library, KESTA_AUTOMATION=1, NO_AT_BRIDGE=1)
        self.driver = wd.start_driver(env=env, log=log)
        try:
            self.session = self.driver.new_session(program, timeout=180)
            self.session.set_script_timeout(1800 * 1000)
            self.session.wait_page_loaded(timeout=120)
            # The page has drawn the library (its list answered), so its own start-up
            # work is not timed with the imports.
            self.session.wait_for("return document.querySelector('.shelf') !== null"
                                  " && document.querySelector('.loading') === null", timeout=120)
        except Exception:
            self.driver.close()
            raise
        self.program = program

    def pid(self):
        """The program's process (a child of WebKitWebDriver)."""
        target = os.path.realpath(self.program)
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    ppid = int(stat.read().rsplit(")", 1)[1].split()[1])
                if ppid == self.driver.process.pid and os.path.realpath(f"/proc/{entry}/exe") == target:
                    return int(entry)
            except (OSError, ValueError, IndexError):
                continue
        raise RuntimeError("the program's process was not found")

    def settle(self, limit=30.0):
        """Waits until the web view has gone quiet (under 5 % of a processor over a second),
        at most `limit` seconds: without a GPU it spends its first seconds after the page
        has drawn on work of its own (software compositing), whatever the library's size."""
        webs = list(wd.web_processes(self.driver.process.pid))
        end = time.monotonic() + limit
        before = wd.cpu_seconds(webs)
        while time.monotonic() < end:
            time.sleep(1.0)
            now = wd.cpu_seconds(webs)
            if now - before < 0.05:
                return
            before = now

    def cpu_seconds(self):
        """User and system time the program has used so far."""
        return wd.cpu_seconds([self.pid()])

    def run(self, script, *args):
        outcome = self.session.execute_async(script, *args, timeout=3600)
        if "err" in outcome:
            raise RuntimeError(outcome["err"])
        return outcome

    def close(self):
        self.session.close()
        self.driver.close()


def import_through_page(program, library, paths, scratch, log, perf_output=None):
    """Seconds for the page loop into the library folder `library`, and the program's
    processor seconds during it."""
    app = Program(program, library, scratch, log)
    recorder = None
    try:
        app.settle()
        settle_disk()
        cpu_before = app.cpu_seconds()
        if perf_output:
            recorder = subprocess.Popen(["perf", "record", "-F", "2000", "-g", "--call-graph", "dwarf,16384",
                                         "-o", perf_output, "-p", str(app.pid())],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1.0)
        outcome = app.run(IMPORT_LOOP, paths)
        cpu = app.cpu_seconds() - cpu_before
        if recorder:
            recorder.send_signal(2)
            recorder.wait()
        if outcome["created"] != len(paths):
            raise RuntimeError(f"the program created {outcome['created']} books of {len(paths)}")
    finally:
        if recorder and recorder.poll() is None:
            recorder.kill()
        app.close()
    # The books are recorded in the order the page sent their files.
    with sqlite3.connect(os.path.join(library, "kesta.db")) as db:
        titles = [row[0] for row in db.execute("SELECT metadata ->> '$.title' FROM books ORDER BY id DESC LIMIT ?",
                                               (len(paths),))]
    if titles[::-1] != [f"Road Book {n:04d}" for n in range(len(paths))]:
        raise RuntimeError("the books were not recorded in the order their files were sent")
    return outcome["ms"] / 1000.0, cpu


def make_large_library(program, library, count, sample, scratch, log):
    """A library of `count` books: the program makes the database and imports one real
    book; the rest are rows shaped like that book's, with other titles, uuids and
    contents (their files are not on disk, which the list does not look at)."""
    app = Program(program, library, scratch, log)
    try:
        answer = app.session.call_command("import_book", {"path": sample})
        if not answer.get("created"):
            raise RuntimeError("the sample book was not created")
    finally:
        app.close()
    db = sqlite3.connect(os.path.join(library, "kesta.db"))
    metadata, = db.execute("SELECT metadata FROM books").fetchone()
    form = json.loads(metadata)
    with db:
        for i in range(1, count):
            form["title"] = f"Existing Book {i}"
            form["authors"] = [f"Someone {i % 499}"]
            sha = hashlib.sha256(f"existing {i}".encode()).hexdigest()
            cur = db.execute("INSERT INTO books (uuid, metadata) VALUES (?, ?)",
                             (f"00000000-0000-4000-9000-{i:012d}", json.dumps(form, ensure_ascii=False)))
            db.execute("INSERT INTO files (book_id, format, protection, path, size, sha256)"
                       " VALUES (?, 'epub', 'none', ?, ?, ?)",
                       (cur.lastrowid, f"books/{sha[:2]}/{sha}.epub", 200000 + i, sha))
    db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    total, = db.execute("SELECT count(*) FROM books").fetchone()
    db.close()
    if total != count:
        raise RuntimeError(f"the large library has {total} books, not {count}")


def round_trips(program, library, scratch, log, count=3000):
    """Milliseconds per call of a trivial command, each awaited before the next."""
    app = Program(program, library, scratch, log)
    try:
        app.settle()
        some_id = app.session.call_command("list_books")[0]["id"]
        figures = {}
        for cmd, args in (("metadata_sources_status", {}), ("get_book", {"id": some_id})):
            figures[cmd] = app.run(ROUND_TRIPS, cmd, args, count)["ms"] / count
        return figures
    finally:
        app.close()


def large_file_road(program, scratch, gigabytes, log):
    """Best seconds of three imports of one large file from the page, and of three
    `cp` + `sync` of it; each after a `sync`, each copy removed afterwards."""
    source = os.path.join(scratch, "large scan.pdf")
    rng = random.Random(7)
    with open(source, "wb") as out:
        out.write(b"%PDF-1.4\n")
        for _ in range(gigabytes * 1024):
            out.write(rng.randbytes(1 << 20))
    runs = {"import": [], "cp + sync": []}
    for n in range(3):
        library = os.path.join(scratch, f"large-file-library-{n}")
        app = Program(program, library, scratch, log)
        try:
            subprocess.run(["sync"], check=True)
            outcome = app.run(IMPORT_LOOP, [source])
            if outcome["created"] != 1:
                raise RuntimeError("the large file was not imported")
            runs["import"].append(outcome["ms"] / 1000.0)
        finally:
            app.close()
        shutil.rmtree(library)
        copies = os.path.join(scratch, "large-file-copies")
        os.makedirs(copies)
        subprocess.run(["sync"], check=True)
        start = time.perf_counter()
        subprocess.run(["cp", source, copies + "/"], check=True)
        subprocess.run(["sync"], check=True)
        runs["cp + sync"].append(time.perf_counter() - start)
        shutil.rmtree(copies)
    os.remove(source)
    return {name: min(seconds) for name, seconds in runs.items()}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("scratch")
    parser.add_argument("--books", type=int, default=300)
    parser.add_argument("--large", type=int, default=20000)
    parser.add_argument("--perf-empty", help="perf record the program during the import into the empty library")
    parser.add_argument("--perf-large", help="perf record the program during the import into the large library")
    parser.add_argument("--skip-calibre", action="store_true")
    parser.add_argument("--large-file", type=int, metavar="GB", help="only the import of one file of GB gigabytes")
    options = parser.parse_args()

    scratch = options.scratch
    log = open(os.path.join(scratch, "webdriver.log"), "wb")
    program = os.path.abspath(options.program)

    if options.large_file:
        best = large_file_road(program, scratch, options.large_file, log)
        print(f"{options.large_file} GB file through the page: {best['import']:.2f} s;"
              f" cp + sync: {best['cp + sync']:.2f} s (best of 3 each)")
        print("--- ratio (goal)")
        print(f"kesta import / (cp + sync)        {best['import'] / best['cp + sync']:5.2f}   (<= 1.5)")
        return 0

    start = time.perf_counter()
    paths = make_books(os.path.join(scratch, "sources"), options.books)
    size = sum(os.path.getsize(p) for p in paths)
    print(f"{len(paths)} EPUBs, {size / len(paths) / 1000:.0f} KB each on average,"
          f" generated in {time.perf_counter() - start:.1f} s", flush=True)

    # A library the size of the large one, made before anything is timed.
    sample = os.path.join(scratch, "sample.epub")
    write_epub(sample, 99999)
    large = os.path.join(scratch, "library-large")
    make_large_library(program, large, options.large, sample, scratch, log)

    failed = []

    def measured(what, work):
        # One measurement that fails (the program ended, say) leaves the others standing.
        try:
            return work()
        except (RuntimeError, TimeoutError, wd.WebDriverError, OSError) as failure:
            print(f"{what}: failed: {failure}", flush=True)
            failed.append(what)
            return None

    rates = {}
    settle_disk()
    rates["durable floor"] = len(paths) / durable_floor(paths, os.path.join(scratch, "floor"))
    print(f"durable floor           {rates['durable floor']:8.1f} books/s", flush=True)
    settle_disk()
    named = len(paths) / durable_floor(paths, os.path.join(scratch, "floor-named"), flush_folder=True)
    print(f"  with its folder flushed {named:8.1f} books/s", flush=True)
    for key, library, perf_output in (("empty", os.path.join(scratch, "library-empty"), options.perf_empty),
                                      (str(options.large), large, options.perf_large)):
        done = measured(f"kesta page loop, {key}",
                        lambda: import_through_page(program, library, paths, scratch, log, perf_output))
        if done:
            seconds, cpu = done
            rates[key] = len(paths) / seconds
            print(f"kesta page loop, {key:6s} {rates[key]:8.1f} books/s"
                  f"   (program processor time {cpu * 1000 / len(paths):.2f} ms a book)", flush=True)
    if not options.skip_calibre:
        settle_disk()
        rates["calibredb add"] = len(paths) / calibredb_add(paths, os.path.join(scratch, "calibre"))
        print(f"calibredb add           {rates['calibredb add']:8.1f} books/s", flush=True)
    trips = measured("round trips", lambda: round_trips(program, os.path.join(scratch, "library-empty"), scratch,
                                                        log)) or {}
    for cmd, ms in trips.items():
        print(f"round trip {cmd:24s} {ms:.3f} ms", flush=True)

    print("--- ratios (goal)")
    empty = rates.get("empty")
    if empty:
        print(f"kesta empty / durable floor       {empty / rates['durable floor']:5.2f}   (>= 0.5)")
        if "calibredb add" in rates:
            print(f"kesta empty / calibredb add       {empty / rates['calibredb add']:5.1f}   (>= 10)")
        if str(options.large) in rates:
            print(f"kesta {options.large} / kesta empty      {rates[str(options.large)] / empty:5.2f}   (>= 0.85)")
    if trips and "metadata_sources_status" in trips and "get_book" in trips:
        # The bridge's own goal is a ratio to WebKit's floor (bench/bridge_roundtrip.py);
        # here a library task beside a command answered on the window's thread.
        print(f"get_book / window's own command   {trips['get_book'] / trips['metadata_sources_status']:5.2f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
