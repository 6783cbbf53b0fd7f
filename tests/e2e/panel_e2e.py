"""End-to-end check of the open book panel and the book editor on the real program:
two EPUB files made by calibre's ebook-convert (one in a series, with an HTML
description), the panel opened from a card, a turn to the next book with the arrow
key, the title edited in place, two tags added in the token field (comma, then Enter),
a description written, the series position, a rating and a status set, a new cover,
a book removed from the editor and brought back with Undo; then a restart that must
find every change kept, the Read button opening the reader over the panel, and
screenshots of the panel in light and dark. Run by
tests/scripts/e2e_panel.test inside xvfb-run, which sets the environment.

    python3 panel_e2e.py <path of kesta> <scratch folder> <screenshot folder>
"""

import base64
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, png_bytes, summary  # noqa: E402
from e2e_common import handles, press, reader_windows, wait_until  # noqa: E402

ENTER, ESCAPE, LEFT, RIGHT = "\ue007", "\ue00c", "\ue012", "\ue014"

PANEL = ".open-book"
PANEL_TITLE = ".open-book .title-page h1"

# The panel is at rest: no opening, turn or closing animation runs (the front cover
# shows only while one does).
AT_REST = """
const panel = document.querySelector('.open-book');
const front = panel && panel.querySelector('.front');
return panel !== null && front !== null && front.hidden
  && document.getAnimations().every((a) => a.playState !== 'running');
"""


def make_epub(folder, name, title, author, extra):
    """An EPUB written by calibre itself, from a short text."""
    text = os.path.join(folder, name + ".txt")
    with open(text, "w") as f:
        f.write(f"{title}\n\nThe first chapter of {title}.\n")
    epub = os.path.join(folder, name + ".epub")
    subprocess.run(["ebook-convert", text, epub, "--title", title, "--authors", author, *extra],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    return epub


class Panel:
    def __init__(self, session):
        self.s = session

    def books(self):
        return {book["metadata"]["title"]: book for book in self.s.call_command("list_books")}

    def click(self, css):
        self.s.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'nearest' })", css)
        time.sleep(0.1)
        self.s.find(css).click()

    def replace_text(self, css, text):
        """Types over the whole text of a field, as a user who selected it all."""
        self.s.execute("const f = document.querySelector(arguments[0]); f.focus(); f.select();", css)
        self.s.find(css).send_keys(text)

    def text_of(self, css, expected, what, timeout=15):
        """Waits until the element's text is as expected; checks it either way."""
        end = time.monotonic() + timeout * wd.PATIENCE
        while True:
            found = self.s.execute("return document.querySelector(arguments[0])?.textContent ?? null", css)
            if found == expected or time.monotonic() > end:
                return check(found == expected, f"{what} ({found!r})")
            time.sleep(0.1)

    def title(self):
        return self.s.execute(f"return document.querySelector('{PANEL_TITLE}')?.textContent ?? null")

    def open_card(self, book_id):
        self.click(f'.card[data-book="{book_id}"] .card-open')
        self.s.wait_for(AT_REST, timeout=30)

    def wait_stored(self, title, test, what, timeout=30):
        end = time.monotonic() + timeout * wd.PATIENCE
        while True:
            book = self.books().get(title)
            if book is not None and test(book):
                return check(True, what)
            if time.monotonic() > end:
                return check(False, f"{what} ({book})")
            time.sleep(0.2)


def main():
    program, scratch, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    files = os.path.join(scratch, "files")
    os.makedirs(files, exist_ok=True)
    cover = os.path.join(files, "cover.png")
    with open(cover, "wb") as f:
        f.write(png_bytes(120, 180, (180, 120, 40)))
    dune = make_epub(files, "dune", "Dune", "Frank Herbert",
                     ["--series", "Dune Chronicles", "--series-index", "1", "--tags", "sf",
                      "--comments", "<p>A <b>desert</b> planet.</p><p>Spice.</p>", "--cover", cover])
    emma = make_epub(files, "emma", "Emma", "Jane Austen", ["--language", "en"])
    new_cover = png_bytes(120, 180, (30, 90, 200))

    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        session = driver.start_program(program)
        page = Panel(session)
        try:
            for path in (dune, emma):
                check(session.call_command("import_book", {"path": path})["created"], f"imported {os.path.basename(path)}")
            session.reload()
            session.wait_for("return document.querySelectorAll('.card').length === 2", timeout=60)
            books = page.books()
            ids = {title: book["id"] for title, book in books.items()}
            described = books["Dune"]["metadata"]["description"]
            check(described == "A desert planet.\n\nSpice.", f"calibre's HTML description is kept as text ({described!r})")
            check(books["Dune"]["metadata"]["series"] == "Dune Chronicles", "Dune is in its series")

            # Open Dune from its card; the row is the shown order (Emma, the newer, first).
            page.open_card(ids["Dune"])
            check(page.title() == "Dune", "the panel opens on Dune from its card")
            check(session.eventually("return document.activeElement?.classList.contains('open-book')"),
                  "the panel has the focus")
            check(session.execute("return document.querySelector('.app').classList.contains('book-open')"),
                  "the frame marks a book as open")
            counter = session.execute("return document.querySelector('.open-book .counter')?.textContent")
            check(counter == "2 of 2", f"the counter shows the place in the row ({counter})")
            description = session.execute("return document.querySelector('.open-book .blurb')?.textContent")
            check(description == "A desert planet.\n\nSpice.", f"the panel shows the description as text ({description!r})")

            # Back to the first of the row with the arrow key, then forward again.
            press(session, LEFT)
            session.wait_for(f"return document.querySelector('{PANEL_TITLE}')?.textContent === 'Emma'")
            session.wait_for(AT_REST)
            check(True, "the left arrow turns to Emma")
            press(session, RIGHT)
            session.wait_for(f"return document.querySelector('{PANEL_TITLE}')?.textContent === 'Dune'")
            session.wait_for(AT_REST)
            check(True, "the right arrow turns to the next book, Dune")

            # The title, edited in place.
            page.click(f"{PANEL_TITLE} button")
            page.replace_text(".open-book .title-edit", "Dune: Book One")
            press(session, ENTER)
            page.text_of(f"{PANEL_TITLE} button", "Dune: Book One", "the title shows as typed once Enter ends the edit")
            page.wait_stored("Dune: Book One", lambda b: True, "the new title is stored")

            # Two tags in the token field: one ended by a comma, one by Enter.
            page.click(".open-book .tags-open")
            tags = session.find(".open-book .tags-edit input")
            tags.send_keys("classic,")
            tags.send_keys("desert" + ENTER)
            tags.send_keys(ESCAPE)
            session.wait_for("return document.querySelector('.open-book .tags-edit') === null")
            check(session.find_all(PANEL) != [], "Escape in the tags editor leaves the panel open")
            page.wait_stored("Dune: Book One", lambda b: b["metadata"]["tags"] == ["sf", "classic", "desert"],
                             "both tags are stored after the first one")

            # The series position.
            page.click(".open-book .series-show")
            page.replace_text('.open-book .series-edit input[inputmode="decimal"]', "2,5")
            press(session, ENTER)
            page.wait_stored("Dune: Book One", lambda b: b["metadata"]["series_index"] == 2.5,
                             "the series position 2,5 is stored as 2.5")
            line = session.wait_for("return document.querySelector('.open-book .series-link')?.textContent")
            check("Dune Chronicles" in line and "2.5" in line, f"the series line shows the position ({line})")

            # A rating and a status.
            page.click('.open-book button[aria-label="Rate 4 out of 5"]')
            page.click('.open-book .status-choice button[aria-label="Reading"]')
            page.wait_stored("Dune: Book One", lambda b: b["rating"] == 4 and b["status"] == "reading",
                             "the rating and the status are stored")

            # Emma: a description written in the empty box.
            press(session, LEFT)
            session.wait_for(f"return document.querySelector('{PANEL_TITLE}')?.textContent === 'Emma'")
            session.wait_for(AT_REST)
            page.click(".open-book .blurb-empty")
            session.find(".open-book .blurb-edit textarea").send_keys("Handsome, clever, and rich.")
            page.click(".open-book .blurb-actions .btn:not(.ghost)")
            session.wait_for("return document.querySelector('.open-book .blurb')?.textContent === 'Handsome, clever, and rich.'")
            page.wait_stored("Emma", lambda b: b["metadata"]["description"] == "Handsome, clever, and rich.",
                             "the written description is stored")

            # The editor: lookup is unavailable here, and says why.
            page.click('.open-book .inside-actions button[title^="Edit details"]')
            session.wait_for("return document.querySelector('dialog.edit-dialog') !== null")
            find = session.execute("""
                const b = [...document.querySelectorAll('dialog.edit-dialog button')]
                  .find((x) => x.textContent === 'Find metadata & cover');
                return b ? [b.disabled, b.nextElementSibling?.textContent ?? ''] : null""")
            check(find is not None and find[0] and find[1] != "",
                  f"'Find metadata & cover' is disabled with the reason below it ({find})")

            # Remove Emma from the editor, then Undo.
            page.click("dialog.edit-dialog .remove-book")
            session.wait_for("return document.querySelector('.removal-confirmation') !== null")
            page.click("dialog.edit-dialog .removal-confirmation .btn.danger")
            session.wait_for("return document.querySelector('dialog.edit-dialog') === null")
            session.wait_for("return document.querySelector('.open-book') === null")
            session.wait_for("""return [...document.querySelectorAll('.toast')]
                .some((t) => t.textContent.includes('Removed "Emma" from the library.'))""")
            check("Emma" not in wd.eventually(page.books, until=lambda books: "Emma" not in books),
                  "Emma is removed and the panel closed")
            session.execute("[...document.querySelectorAll('.toast button')].find((b) => b.textContent === 'Undo').click()")
            session.wait_for("return document.querySelectorAll('.card').length === 2", timeout=60)
            check("Emma" in page.books(), "Undo brings Emma back")

            # A new cover, stored as the editor stores one taken from the lookup.
            stored = session.call_command("set_cover", {"bookId": ids["Dune"], "cover": {
                "source": "Test", "format": "png", "width": 120, "height": 180,
                "data_base64": base64.b64encode(new_cover).decode()}})
            check(os.path.basename(stored["cover_path"]).endswith(".png"), f"the new cover is stored ({stored['cover_path']})")
            time.sleep(1)
        finally:
            session.close()

        # After a restart every change is still there.
        session = driver.start_program(program)
        page = Panel(session)
        try:
            session.wait_for("return document.querySelectorAll('.card').length === 2", timeout=60)
            books = page.books()
            dune_now, emma_now = books.get("Dune: Book One"), books.get("Emma")
            check(dune_now is not None and emma_now is not None, f"both books are there after the restart ({list(books)})")
            if dune_now and emma_now:
                meta = dune_now["metadata"]
                check(meta["tags"] == ["sf", "classic", "desert"], f"the tags outlived the restart ({meta['tags']})")
                check(meta["series"] == "Dune Chronicles" and meta["series_index"] == 2.5,
                      f"the series position outlived the restart ({meta['series']}, {meta['series_index']})")
                check(dune_now["rating"] == 4 and dune_now["status"] == "reading", "the rating and status outlived the restart")
                check(dune_now["cover_path"] == stored["cover_path"], "the new cover outlived the restart")
                with open(dune_now["cover_path"], "rb") as f:
                    check(f.read() == new_cover, "the cover file holds the image sent")
                check(emma_now["metadata"]["description"] == "Handsome, clever, and rich.", "Emma's description outlived the restart")

            page.open_card(dune_now["id"])
            check(page.title() == "Dune: Book One", "the panel shows the stored title after the restart")
            session.wait_for("""const img = document.querySelector('.open-book .inside-cover img');
                return img && img.complete && img.naturalWidth === 120""", timeout=30)
            check(True, "the panel shows the new cover")

            # The Read button opens the reader over the panel, in a window (and web process)
            # of its own; closing it leaves the panel.
            library = session.get("/window")
            page.click(".open-book .read-btn")
            reader = reader_windows(session, library, timeout=30)
            check(bool(reader), "the Read button opens the reader in a window of its own")
            check(session.eventually("return document.querySelector('.open-book').hasAttribute('inert')"),
                  "the panel under the reader goes inert")
            if reader:
                session.post("/window", {"handle": reader[0]})
                session.wait_for("return document.querySelector('.reader') !== null", timeout=30)
                time.sleep(1.5)
                press(session, ESCAPE)
                wait_until(lambda: handles(session) == [library], 30, interval=0.1)
                session.post("/window", {"handle": library})
                session.driver.request("DELETE", session._path("/actions"))
            session.wait_for("return !document.querySelector('.open-book[inert]')", timeout=15)
            check(page.title() == "Dune: Book One", "closing the reader leaves the panel open on the book")
            session.wait_for(AT_REST)
            for theme in ("light", "dark"):
                session.call_command("host:window.set_theme", {"theme": theme})
                dark = session.eventually("return matchMedia('(prefers-color-scheme: dark)').matches",
                                          until=lambda d: d == (theme == "dark"))
                check(dark == (theme == "dark"), f"the page follows the {theme} window theme")
                time.sleep(0.8)
                path = session.save_screenshot(shots, f"panel-{theme}.png")
                check(os.path.getsize(path) > 10000, f"a screenshot of the panel in {theme}: {path}")
            session.call_command("host:window.set_theme", {"theme": None})

            # Escape closes the volume back onto its card.
            press(session, ESCAPE)
            session.wait_for("return document.querySelector('.open-book') === null", timeout=10)
            focused = session.eventually("return document.activeElement?.closest('.card')?.dataset.book",
                                         until=lambda book: book == str(dune_now["id"]))
            check(focused == str(dune_now["id"]), f"the focus is back on the card of the book ({focused})")
        finally:
            session.close()

    return summary()


if __name__ == "__main__":
    sys.exit(main())
