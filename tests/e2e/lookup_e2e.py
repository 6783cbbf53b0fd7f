"""End-to-end check of metadata lookup on the real program, through the shipped calibre
bridge and real calibre, offline: calibre's only metadata source is the tests' own
canned one (installed by tests/scripts/e2e_lookup.test). A book made by ebook-convert
with the canned ISBN is opened in the editor, looked up, the cover and two fields
(title and publisher) are ticked and taken with "Use selected", and the editor is
saved; after a restart the book has the new cover and the two fields, and nothing else
of the match. Run inside xvfb-run by that script.

    python3 lookup_e2e.py <path of kesta> <scratch folder> <screenshot folder>
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from panel_e2e import Panel, make_epub  # noqa: E402

LOOKUP = "dialog.edit-dialog .metadata-lookup"


def field_box(field):
    return f"{LOOKUP} tr[data-field='{field}'] input[type=checkbox]"


def main():
    program, scratch, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    files = os.path.join(scratch, "files")
    os.makedirs(files, exist_ok=True)
    book = make_epub(files, "lookup", "A Book To Look Up", "Some One",
                     ["--isbn", "9780000000002", "--no-default-epub-cover"])

    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        session = driver.start_program(program)
        page = Panel(session)
        try:
            status = session.call_command("metadata_sources_status")
            check(status == {"available": True, "message": None}, f"lookup is available with calibre and the bridge ({status})")
            check(session.call_command("import_book", {"path": book})["created"], "imported the book")
            session.reload()
            session.wait_for("return document.querySelectorAll('.card').length === 1", timeout=60)
            before = page.books()["A Book To Look Up"]
            check(before["cover_path"] is None, "the book starts without a cover")
            # Stored bare, as the package wrote it; the lookup reads a bare ISBN as one.
            check("9780000000002" in before["metadata"]["identifiers"],
                  f"the ISBN came in with the book ({before['metadata']['identifiers']})")

            page.open_card(before["id"])
            page.click('.open-book .inside-actions button[title^="Edit details"]')
            session.wait_for("return document.querySelector('dialog.edit-dialog') !== null")
            session.execute("""
                const b = [...document.querySelectorAll('dialog.edit-dialog button')]
                  .find((x) => x.textContent.trim() === 'Find metadata & cover');
                b.click();""")
            session.wait_for(f"return document.querySelector('{LOOKUP}') !== null")
            check(True, "the lookup panel opens")
            session.wait_for(f"return document.querySelector('{LOOKUP} .lookup-match') !== null", timeout=120)
            match = session.execute(f"return document.querySelector('{LOOKUP} .lookup-match').textContent")
            check("Canned Title" in match and "Kesta Canned Source" in match, f"the canned match is listed ({match!r})")
            session.wait_for(f"return document.querySelector('{LOOKUP} .lookup-cover img') !== null", timeout=120)
            check(True, "the match's cover is fetched and shown")
            cover_box = f"{LOOKUP} .lookup-cover input[type=checkbox]"
            check(session.execute(f"return document.querySelector(\"{cover_box}\").checked"),
                  "the cover starts ticked for a book without a cover")
            session.save_screenshot(shots, "lookup.png")

            # Only the title and the publisher, and the cover.
            ticked = session.execute(f"""
                return [...document.querySelectorAll("{LOOKUP} tr[data-field]")]
                  .filter((r) => r.querySelector('input').checked).map((r) => r.dataset.field);""")
            check("publisher" in ticked and "title" not in ticked,
                  f"empty fields start ticked, a different title does not ({ticked})")
            for field in ticked:
                page.click(field_box(field))
            for field in ("title", "publisher"):
                page.click(field_box(field))
            page.click(f"{LOOKUP} .lookup-footer .btn.primary")
            session.wait_for(f"return document.querySelector('{LOOKUP}') === null")
            check(session.eventually("return document.querySelector('dialog.edit-dialog .edit-cover img')?.src"
                                     ".startsWith('data:image/jpeg;base64,')"),
                  "the editor shows the taken cover")
            session.execute("""
                const b = [...document.querySelectorAll('dialog.edit-dialog button')]
                  .find((x) => x.textContent.trim() === 'Save changes');
                b.click();""")
            session.wait_for("return document.querySelector('dialog.edit-dialog') === null", timeout=30)
            page.wait_stored("Canned Title", lambda b: b["cover_path"] is not None, "the title and the cover are stored")
            time.sleep(1)
        finally:
            session.close()

        session = driver.start_program(program)
        page = Panel(session)
        try:
            session.wait_for("return document.querySelectorAll('.card').length === 1", timeout=60)
            after = page.books().get("Canned Title")
            check(after is not None, f"the new title outlived the restart ({list(page.books())})")
            if after:
                meta = after["metadata"]
                check(meta["publisher"] == "Canned Press", f"the publisher outlived the restart ({meta['publisher']})")
                check(meta["authors"] == before["metadata"]["authors"], f"the authors were not taken ({meta['authors']})")
                check(meta["series"] is None and meta["tags"] == before["metadata"]["tags"],
                      f"unticked fields were not taken ({meta['series']}, {meta['tags']})")
                path = after["cover_path"]
                check(path is not None and os.path.isfile(path), f"the cover file is in the library ({path})")
                if path and os.path.isfile(path):
                    with open(path, "rb") as f:
                        check(f.read(3) == b"\xff\xd8\xff", "the stored cover is the JPEG calibre handed over")
                shown = session.eventually(
                    f"return document.querySelector('.card[data-book=\"{after['id']}\"] img')?.getAttribute('src') ?? null")
                check(shown is not None, f"the card shows the new cover ({shown})")
        finally:
            session.close()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
