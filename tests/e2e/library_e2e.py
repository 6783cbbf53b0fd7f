"""End-to-end check of the library views on the real program: a library imported from
EPUB files, the grid with covers served through the asset facility, search, star,
status and bulk edits that outlive a restart, files that are no regular file (a FIFO, a
device) refused quickly with the library usable afterwards, a drawn cover declaring
nested entities refused on import and, stored before anything checked it, refused by
the cover route while the shelf keeps answering at the next start, removing five books (three of
them not shown) and bringing them back with Undo, a new collection from the bulk bar,
screenshots of the grid and the list in light and dark, and the title sort under the C
locale. Run by
tests/scripts/e2e_library.test inside xvfb-run, which sets the environment.

    python3 library_e2e.py <path of kesta> <scratch folder> <screenshot folder>
"""

import json
import os
import subprocess
import sys
import time
import urllib.parse
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, png_bytes, summary  # noqa: E402
from covers_e2e import LOAD_IMAGE  # noqa: E402
from reader_e2e import LAUGHING_DRAWING, WEB_PROCESS_BOUND_MB, MemoryWatch, slowest_answer  # noqa: E402

# Titles, authors and whether the book has a cover. Two books by one author make the
# search "tolkien hobbit" narrower than "tolkien".
BOOKS = [
    ("The Hobbit", "J. R. R. Tolkien", True),
    ("The Silmarillion", "J. R. R. Tolkien", True),
    ("Dune", "Frank Herbert", True),
    ("Emma", "Jane Austen", False),
    ("Middlemarch", "George Eliot", True),
    ("Solaris", "Stanislaw Lem", False),
    ("Piranesi", "Susanna Clarke", True),
    ("Kindred", "Octavia E. Butler", True),
    ("Flights", "Olga Tokarczuk", False),
    ("Station Eleven", "Emily St. John Mandel", True),
]


def write_epub(path, index, title, author, cover):
    """A small EPUB 3 with a title, an author and, when asked, a cover image: a PNG for
    True, a drawing (cover.svg) for a text."""
    manifest = ['<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>',
                '<item id="c1" href="c1.xhtml" media-type="application/xhtml+xml"/>']
    if isinstance(cover, str):
        manifest.append('<item id="cover" href="cover.svg" media-type="image/svg+xml" properties="cover-image"/>')
    elif cover:
        manifest.append('<item id="cover" href="cover.png" media-type="image/png" properties="cover-image"/>')
    opf = f"""<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
    <dc:identifier id="uid">urn:uuid:00000000-0000-4000-8000-{index:012d}</dc:identifier>
    <dc:title>{title}</dc:title>
    <dc:creator>{author}</dc:creator>
    <dc:language>en</dc:language>
    <meta property="dcterms:modified">2024-01-01T00:00:00Z</meta>
  </metadata>
  <manifest>{''.join(manifest)}</manifest>
  <spine><itemref idref="c1"/></spine>
</package>"""
    container = """<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
  <rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>"""
    page = ('<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"'
            ' xmlns:epub="http://www.idpf.org/2007/ops"><head><title>{0}</title></head><body>{1}</body></html>')
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip", compress_type=zipfile.ZIP_STORED)
        z.writestr("META-INF/container.xml", container, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/content.opf", opf, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/nav.xhtml", page.format(title, '<nav epub:type="toc"><ol><li><a href="c1.xhtml">One</a></li></ol></nav>'),
                   compress_type=zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/c1.xhtml", page.format(title, f"<p>The first chapter of {title}.</p>"), compress_type=zipfile.ZIP_DEFLATED)
        if isinstance(cover, str):
            z.writestr("OEBPS/cover.svg", cover, compress_type=zipfile.ZIP_DEFLATED)
        elif cover:
            z.writestr("OEBPS/cover.png", png_bytes(60, 90, (40 + 20 * index, 90, 160 - 10 * index)))



def write_books(scratch, books):
    """Each (title, author, has a cover) of `books` as "book N.epub" in <scratch>/files;
    their paths, in the same order."""
    files = os.path.join(scratch, "files")
    os.makedirs(files, exist_ok=True)
    paths = []
    for i, (title, author, cover) in enumerate(books):
        path = os.path.join(files, f"book {i + 1}.epub")
        write_epub(path, i + 1, title, author, cover)
        paths.append(path)
    return paths

# The books of the cards, in the order shown, as JSON.
SHOWN_IDS = "JSON.stringify([...document.querySelectorAll('.card')].map((c) => Number(c.dataset.book)))"

# Sets a menu's value as a choice by the user does, for menus the driver cannot open.
CHOOSE = """
const [css, value] = arguments;
const menu = document.querySelector(css);
if (!menu) return 'no menu ' + css;
menu.value = value;
menu.dispatchEvent(new Event('change', { bubbles: true }));
return menu.value;
"""

LOADED_COVERS = """
return [...document.querySelectorAll('.card .art img')]
  .filter((img) => img.complete && img.naturalWidth > 0).length === arguments[0];
"""


def write_sideways_jpeg(path):
    """A JPEG stored 600 wide and 400 high whose EXIF orientation (6) says it stands
    upright 400 wide and 600 high, as a camera turned on its side writes it."""
    subprocess.run(["convert", "-size", "600x400", "xc:steelblue", path], check=True)
    with open(path, "rb") as f:
        plain = f.read()
    exif = (bytes([0xFF, 0xE1, 0, 34]) + b"Exif\0\0" + b"II*\0\x08\0\0\0" + b"\x01\0"
            + b"\x12\x01\x03\0\x01\0\0\0\x06\0\0\0" + b"\0\0\0\0")
    with open(path, "wb") as f:
        f.write(plain[:2] + exif + plain[2:])

SCROLL_SHELF = """
const shelf = document.querySelector('.shelf');
shelf.scrollTop = arguments[0];
return shelf.scrollHeight;
"""


class Library:
    """The page of one running program."""

    def __init__(self, session):
        self.s = session

    def books(self):
        return self.s.call_command("list_books")

    def ids_by_title(self):
        return {book["metadata"]["title"]: book["id"] for book in self.books()}

    def shown_ids(self):
        return json.loads(self.s.execute(f"return {SHOWN_IDS}"))

    def wait_cards(self, count, timeout=30):
        return self.s.wait_for("return document.querySelectorAll('.card').length === arguments[0]", count,
                               timeout=timeout)

    def import_books(self, paths):
        """Imports the files through the command, then reloads the page until it shows
        them all; answers the import answers."""
        answers = [self.s.call_command("import_book", {"path": path}) for path in paths]
        self.s.reload()
        self.wait_cards(len(paths))
        return answers

    def click(self, css):
        # Cards off screen are not drawn (content-visibility), so bring the target into
        # view first, as a user scrolls to it, and let it be drawn.
        self.s.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })", css)
        time.sleep(0.15)
        self.s.find(css).click()

    def card(self, book_id, part):
        return f'.card[data-book="{book_id}"] {part}'

    def choose(self, css, value):
        return self.s.execute(CHOOSE, css, value)

    def search(self, text):
        field = self.s.find('input[type="search"]')
        field.click()
        self.s.execute("const f = document.querySelector('input[type=\"search\"]'); f.select();")
        field.send_keys("\ue003" + text if text else "\ue003")

    def layout(self, name):
        self.click(f'.segmented button[aria-label="{name}"]')
        self.s.wait_for(f"return document.querySelector('.book-{name.lower()}') !== null")

    def select_in_list(self, book_ids):
        """Shows the list and ticks these books; waits until the bulk bar counts them."""
        self.layout("List")
        for book_id in book_ids:
            self.click(self.card(book_id, ".check"))
        self.s.wait_for("return document.querySelector('.bulk-count')?.textContent.includes(arguments[0])",
                        f"{len(book_ids)} selected")

    def toast_text(self):
        return self.s.execute("return [...document.querySelectorAll('.toast')].map((t) => t.textContent).join(' | ')")


def program_memory(program):
    """The largest resident memory, in MB, of the running processes of the program started
    by this test (other tests on the machine may run the same program file)."""
    target = os.path.realpath(program)
    largest = 0
    for pid in wd.descendants(os.getpid()):
        try:
            if os.path.realpath(f"/proc/{pid}/exe") != target:
                continue
            with open(f"/proc/{pid}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        largest = max(largest, int(line.split()[1]) // 1024)
        except OSError:
            continue
    return largest


def check_hostile_imports(session, program, scratch, books):
    """A FIFO named as a book and an endless device are refused within seconds, the
    program stays small, and the library answers afterwards."""
    fifo = os.path.join(scratch, "hostile.epub")
    os.mkfifo(fifo)
    for path in [fifo, "/dev/zero"]:
        started = time.monotonic()
        try:
            session.call_command("import_book", {"path": path})
            answer = None
        except wd.CommandRejected as rejected:
            answer = str(rejected)
        took = time.monotonic() - started
        check(answer is not None and "is not a regular file" in answer and took < 15 * wd.PATIENCE,
              f"importing {path} answers an error in {took:.1f} s ({answer})")
    memory = program_memory(program)
    check(0 < memory < 600, f"the program stays under 600 MB ({memory} MB)")
    listed = session.call_command("list_books")
    check(len(listed) == books, f"list_books answers afterwards ({len(listed)} books)")


PLAIN_DRAWING = ('<svg xmlns="http://www.w3.org/2000/svg" width="60" height="90">'
                 '<rect width="60" height="90" fill="teal"/></svg>')


def import_drawn_covers(session, scratch):
    """Imports a book whose cover is a plain drawing and one whose drawing declares ten
    nested entities (both kept), then writes those entities into the first
    book's stored cover, as a cover stored before anything checked drawings would be.
    Answers the stored cover's asset address."""
    files = os.path.join(scratch, "files")
    drawn, laughs = os.path.join(files, "drawn.epub"), os.path.join(files, "laughs.epub")
    write_epub(drawn, 30, "Drawn", "Ada Plain", PLAIN_DRAWING)
    write_epub(laughs, 31, "Laughs", "Lol Nested", LAUGHING_DRAWING)
    kept = session.call_command("import_book", {"path": drawn})
    cover = kept["book"]["cover_path"] or ""
    check(cover.endswith(".svg"), f"a plain drawing is kept as a cover ({cover})")
    # Kept as it is: a drawing is only ever drawn by a bounded child, never by the web view.
    laughing = session.call_command("import_book", {"path": laughs})
    check(laughing["created"] and (laughing["book"]["cover_path"] or "").endswith(".svg")
          and not laughing["warnings"],
          f"a drawing declaring entities is kept as a cover ({laughing['book']['cover_path']}, {laughing['warnings']})")
    if cover:
        with open(cover, "w") as f:
            f.write(LAUGHING_DRAWING)
    return "asset://localhost/" + urllib.parse.quote(cover, safe="")


def check_shelf_with_a_laughing_cover(driver, program, address, books):
    """A start with a stored cover declaring nested entities on the shelf: the window
    answers twice a second without a gap over 5 s, the web processes stay bounded, the
    cover is refused, and the library answers afterwards."""
    memory = MemoryWatch(driver, WEB_PROCESS_BOUND_MB)
    session = None
    try:
        session = driver.start_program(program)
        page = Library(session)
        page.wait_cards(books, timeout=60)
        height = session.execute(SCROLL_SHELF, 0)
        for top in range(0, height + 400, 300):
            session.execute(SCROLL_SHELF, top)
            time.sleep(0.2)
        slowest = slowest_answer(session, 10, 5)
        check(slowest is not None, f"the window answers within 5 s for 10 s (slowest {slowest} s)")
        answer = session.execute_async(LOAD_IMAGE, address, timeout=30)
        check(answer == [0, 0], f"the cover declaring entities is refused ({answer})")
        listed = session.call_command("list_books")
        check(len(listed) == books, f"list_books answers afterwards ({len(listed)} books)")
    except OSError as error:
        check(False, f"the window answers every request ({error!r})")
    finally:
        memory.stop()
        check(not memory.killed and memory.peak_mb < WEB_PROCESS_BOUND_MB,
              f"the web processes stay under {WEB_PROCESS_BOUND_MB} MB (peak {memory.peak_mb} MB)")
        if session is not None:
            session.close()


def main():
    program, scratch, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    paths = write_books(scratch, BOOKS)

    log = open(os.path.join(scratch, "webdriver.log"), "w")
    # The C locale, as on a system without one set: the page's sorts must not follow it.
    env = wd.environment(LANG="C.UTF-8")
    for name in ("LC_ALL", "LC_COLLATE", "LANGUAGE"):
        env.pop(name, None)
    with wd.start_driver(log=log, env=env) as driver:
        session = driver.start_program(program)
        page = Library(session)
        try:
            for path in paths:
                answer = session.call_command("import_book", {"path": path})
                check(answer["created"], f"imported {os.path.basename(path)}")
            check_hostile_imports(session, program, scratch, len(BOOKS))
            session.reload()
            page.wait_cards(len(BOOKS))
            check(True, f"the grid shows the {len(BOOKS)} imported books")
            ids = page.ids_by_title()

            # Covers come through the host's asset facility. Scroll so that every card
            # is drawn and its lazy image loads.
            height = session.execute(SCROLL_SHELF, 0)
            for top in range(0, height + 400, 300):
                session.execute(SCROLL_SHELF, top)
                time.sleep(0.2)
            with_covers = sum(1 for _, _, cover in BOOKS if cover)
            try:
                session.wait_for(LOADED_COVERS, with_covers, timeout=30)
                check(True, f"{with_covers} covers load through the asset facility")
            except TimeoutError:
                check(False, f"all {with_covers} covers load through the asset facility")
            sources = session.execute("return [...document.querySelectorAll('.card .art img')].map((i) => i.src)")
            check(all(src.startswith("asset://") for src in sources), f"cover addresses are asset addresses ({sources[:1]})")
            # The cards ask for covers scaled to them, which the program keeps beside the
            # covers; a width it does not make opens nothing.
            check(all(src.endswith("?width=192") for src in sources), f"the cards ask for scaled covers ({sources[:1]})")
            kept = os.path.join(os.environ["KESTA_LIBRARY"], "thumbnails")
            # The header's spines ask for their own, wider copies.
            made = wd.eventually(lambda: sum(1 for name in os.listdir(kept) if name.endswith("-192.thumb"))
                                 if os.path.isdir(kept) else 0, until=lambda n: n >= with_covers)
            check(made == with_covers, f"one scaled copy at the cards' width is kept for each cover ({made})")
            full = sources[0].split("?")[0]
            answers = [session.execute_async(LOAD_IMAGE, address) for address in
                       [full, full + "?width=128", full + "?width=100", full + "?width=../../kesta.db"]]
            check(answers == [[60, 90], [60, 90], [0, 0], [0, 0]],
                  f"the full cover and a scaled one load, other widths are refused ({answers})")
            # A photograph's EXIF orientation: the web view turns the full cover upright, and
            # so does the program the scaled one.
            sideways = os.path.join(os.environ["KESTA_LIBRARY"], "covers", "sideways.jpg")
            write_sideways_jpeg(sideways)
            address = "asset://localhost/" + urllib.parse.quote(sideways, safe="")
            answers = [session.execute_async(LOAD_IMAGE, address + query) for query in ["", "?width=64"]]
            check(answers == [[400, 600], [64, 96]], f"both stand upright as the EXIF says ({answers})")
            typeset = session.execute("return document.querySelectorAll('.card .art .typeset').length")
            check(typeset == len(BOOKS) - with_covers, f"books without a cover show the typeset cover ({typeset})")
            session.execute(SCROLL_SHELF, 0)

            # Search narrows with every word.
            page.search("tolkien")
            page.wait_cards(2)
            page.search("tolkien hobbit")
            page.wait_cards(1)
            check(page.shown_ids() == [ids["The Hobbit"]], "the search 'tolkien hobbit' finds The Hobbit alone")
            page.search("")
            page.wait_cards(len(BOOKS))

            # Star and status on cards, and a bulk edit, in the list layout where the
            # controls of every row are in view.
            page.layout("List")
            rows = session.execute("return [...document.querySelectorAll('.card .art img')].map((i) => i.src)")
            check(rows and all(src.endswith("?width=64") for src in rows),
                  f"the list's rows ask for smaller scaled covers ({rows[:1]})")
            dune, emma = ids["Dune"], ids["Emma"]
            page.click(page.card(dune, ".star"))
            session.wait_for(f"return document.querySelector('{page.card(dune, '.star.on')}') !== null")
            page.choose(page.card(emma, ".card-status"), "finished")
            session.wait_for(f"return document.querySelector('{page.card(emma, '.card-status')}').value === 'finished'")
            solaris, kindred = ids["Solaris"], ids["Kindred"]
            page.click(page.card(solaris, ".check"))
            page.click(page.card(kindred, ".check"))
            count = session.eventually("return document.querySelector('.bulk-count')?.textContent ?? ''",
                                       until=lambda text: "2 selected" in text)
            check("2 selected" in count, f"the bulk bar counts two selected books ({count})")
            page.choose('.bulk-bar select[aria-label="Reading status for selected books"]', "want_to_read")
            page.click('.bulk-bar button[aria-label="Star selected books"]')
            session.wait_for("return document.querySelector('.bulk-bar button[aria-label=\"Unstar selected books\"]') !== null")
            session.execute("document.activeElement && document.activeElement.blur()")
            page.click('.bulk-bar button[aria-label="Clear selection"]')
            session.wait_for("return document.querySelector('.bulk-bar') === null")
            # Let the write queue drain before the program is closed.
            session.wait_for("""
                return arguments[0].every(([id, starred, status]) => {
                  const card = document.querySelector(`.card[data-book="${id}"]`);
                  return card && card.querySelector('.star').classList.contains('on') === starred
                    && card.querySelector('.card-status').value === status;
                })""", [[dune, True, "none"], [emma, False, "finished"], [solaris, True, "want_to_read"],
                        [kindred, True, "want_to_read"]])
            # ... and the program to hold them.
            wd.eventually(lambda: {book["id"]: (book["starred"], book["status"]) for book in page.books()},
                          until=lambda held: held.get(dune) == (True, "none") and held.get(emma) == (False, "finished")
                          and held.get(solaris) == held.get(kindred) == (True, "want_to_read"))
        finally:
            session.close()

        # After a restart the program's own records and the cards say the same.
        session = driver.start_program(program)
        page = Library(session)
        try:
            page.wait_cards(len(BOOKS), timeout=60)
            stored = {book["id"]: (book["starred"], book["status"]) for book in page.books()}
            check(stored[dune] == (True, "none"), f"the star of Dune outlived the restart ({stored[dune]})")
            check(stored[emma] == (False, "finished"), f"the status of Emma outlived the restart ({stored[emma]})")
            check(stored[solaris] == (True, "want_to_read") and stored[kindred] == (True, "want_to_read"),
                  f"the bulk edit outlived the restart ({stored[solaris]}, {stored[kindred]})")
            page.layout("List")
            check(session.execute(f"return document.querySelector('{page.card(emma, '.card-status')}').value") == "finished",
                  "the card shows the stored status after the restart")

            # Remove five books, three of which the search hides, then Undo.
            hidden_titles = ["Middlemarch", "Piranesi", "Flights"]
            shown_titles = ["The Hobbit", "The Silmarillion"]
            for title in hidden_titles:
                page.click(page.card(ids[title], ".check"))
            page.search("tolkien")
            page.wait_cards(2)
            for title in shown_titles:
                page.click(page.card(ids[title], ".check"))
            session.wait_for("return document.querySelector('.bulk-count').textContent.includes('5 selected')")
            count = session.execute("return document.querySelector('.bulk-count').textContent")
            check("3 not shown here" in count, f"the bulk bar counts three not shown here ({count})")
            page.click(".bulk-bar .remove-book")
            dialog = session.wait_for("return document.querySelector('dialog.small-dialog')?.textContent")
            check("Remove 5 books from Kesta?" in dialog, "the removal dialog asks about five books")
            check("3 of these are not shown in the current view." in dialog, "the removal dialog tells three are hidden")
            listed = session.execute("return [...document.querySelectorAll('.removal-list li')].map((li) => li.textContent)")
            check(sorted(listed) == sorted(hidden_titles + shown_titles), f"the removal dialog lists all five ({listed})")
            page.click('dialog.small-dialog button[type="submit"]')
            session.wait_for("return document.querySelector('dialog.small-dialog') === null")
            session.wait_for("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Removed 5 books'))")
            check(len(wd.eventually(page.books, until=lambda books: len(books) == len(BOOKS) - 5))
                  == len(BOOKS) - 5, "five books are gone from the library")
            undo = session.wait_for("""
                return [...document.querySelectorAll('.toast button, .toast a')].find((b) => b.textContent === 'Undo')
                  ? true : false""")
            session.execute("[...document.querySelectorAll('.toast button, .toast a')].find((b) => b.textContent === 'Undo').click()")
            session.wait_for("return [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('5 books are back.'))",
                             timeout=60)
            check(undo and len(wd.eventually(page.books, until=lambda books: len(books) == len(BOOKS))) == len(BOOKS),
                  "Undo brings all five books back")
            page.search("")
            page.wait_cards(len(BOOKS))

            # A new collection from the bulk bar, with two members.
            page.click(page.card(ids["Dune"], ".check"))
            page.click(page.card(ids["Kindred"], ".check"))
            session.wait_for("return document.querySelector('.bulk-bar') !== null")
            page.choose('.bulk-bar select[aria-label="Collection for selected books"]', "new")
            session.wait_for("return document.querySelector('dialog.collection-dialog') !== null")
            count = session.execute("return document.querySelector('.selection-count').textContent")
            check(count.startswith("2 selected"), f"the collection editor starts with the two books ({count})")
            session.find('dialog.collection-dialog input[type="text"]').send_keys("Weekend reading")
            page.click('dialog.collection-dialog button[type="submit"]')
            session.wait_for("return document.querySelector('dialog.collection-dialog') === null")
            item = session.wait_for("""
                const item = [...document.querySelectorAll('.sidebar .navitem')].find((b) => b.title === 'Weekend reading');
                return item ? item.textContent : null""")
            check(item.endswith("2"), f"the sidebar lists the new collection with two books ({item})")
            saved = [c for c in session.call_command("list_collections") if c["name"] == "Weekend reading"]
            check(len(saved) == 1 and sorted(saved[0]["book_ids"]) == sorted([ids["Dune"], ids["Kindred"]]),
                  f"the program keeps the collection with its two books ({saved})")
            check(session.eventually("return document.querySelector('.hero h1')?.textContent",
                                     until=lambda h: h == "Weekend reading") == "Weekend reading",
                  "the new collection's view is shown")

            # Screenshots: the whole library in the grid and the list, light and dark.
            page.click('.sidebar .navitem[data-cloth="green"]')
            page.wait_cards(len(BOOKS))
            session.execute("""
                for (const b of document.querySelectorAll('.toast button')) {
                  if (/^Dismiss/.test(b.getAttribute('aria-label') || '')) b.click();
                }""")
            for theme in ("light", "dark"):
                session.call_command("host:window.set_theme", {"theme": theme})
                dark = session.eventually("return matchMedia('(prefers-color-scheme: dark)').matches",
                                          until=lambda d: d == (theme == "dark"))
                check(dark == (theme == "dark"), f"the page follows the {theme} window theme")
                for layout in ("Grid", "List"):
                    page.layout(layout)
                    session.execute(SCROLL_SHELF, 0)
                    time.sleep(0.8)
                    session.save_screenshot(shots, f"library-{layout.lower()}-{theme}.png")
            session.call_command("host:window.set_theme", {"theme": None})
            check(all(os.path.getsize(os.path.join(shots, f"library-{l}-{t}.png")) > 10000
                      for l in ("grid", "list") for t in ("light", "dark")), f"four screenshots in {shots}")

            # Under the C locale (the driver starts the program with LANG=C.UTF-8) the web
            # view's own collator orders by code point; titles in lower case still sort
            # among the capitalised ones.
            posix = session.execute("return new Intl.Collator().compare('Z', 'a') < 0")
            check(posix, "the web view's collator of the C locale puts capitals first")
            files = os.path.join(scratch, "files")
            lower = [os.path.join(files, name) for name in ("gpl3.epub", "ninja.epub")]
            write_epub(lower[0], 20, "gpl3", "Free Software Foundation", False)
            write_epub(lower[1], 21, "the ninja", "Eric Van Lustbader", False)
            for path in lower:
                check(session.call_command("import_book", {"path": path})["created"], f"imported {path}")
            session.reload()
            page.wait_cards(len(BOOKS) + 2)
            page.layout("Grid")
            page.choose('select[aria-label="Sort by"]', "title")
            titles = {book_id: title for title, book_id in page.ids_by_title().items()}
            wanted = [book_id for book_id, _ in sorted(titles.items(), key=lambda item: item[1].casefold())]
            try:
                session.wait_for(f"return {SHOWN_IDS} === arguments[0]", json.dumps(wanted, separators=(",", ":")))
                shown = wanted
            except TimeoutError:
                shown = page.shown_ids()
            check(shown == wanted, "sorted by title, lower-case titles sit among the others "
                  f"({[titles.get(book_id) for book_id in shown]})")
            laughing_cover = import_drawn_covers(session, scratch)
        finally:
            session.close()

        # The shelf shows every cover at every start: one declaring nested entities must
        # not freeze it.
        check_shelf_with_a_laughing_cover(driver, program, laughing_cover, len(BOOKS) + 4)

    return summary()


if __name__ == "__main__":
    sys.exit(main())
