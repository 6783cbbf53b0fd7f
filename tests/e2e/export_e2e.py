"""End-to-end check of "Save copies" on the real program: three books selected in the
list, the bulk bar's "Save copies" button, the real GTK folder dialog answered through
the X keyboard (XTEST), and three EPUBs in the chosen folder that calibre's ebook-meta
reads with the library's metadata (the tags added in the library included). Run by
tests/scripts/e2e_export.test inside xvfb-run, which sets the environment.

    python3 export_e2e.py <path of kesta> <scratch folder>
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from library_e2e import Library, write_books  # noqa: E402
from xtest_keyboard import Keyboard  # noqa: E402

BOOKS = [
    ("The Hobbit", "J. R. R. Tolkien", True),
    ("Dune", "Frank Herbert", False),
    ("Solaris", "Stanislaw Lem", True),
    ("Emma", "Jane Austen", False),
]
CHOSEN = ["The Hobbit", "Dune", "Solaris"]
# The title the page gives its folder dialog.
DIALOG = "Save copies to"


def ebook_meta(path):
    """The fields calibre reads from a book, by their label."""
    output = subprocess.run(["ebook-meta", path], capture_output=True, text=True,
                            env=dict(os.environ, QT_QPA_PLATFORM="offscreen"), timeout=120).stdout
    fields = {}
    for line in output.splitlines():
        label, sep, value = line.partition(" : ")
        if sep:
            fields[label.strip()] = value.strip()
    return fields


def choose_folder_in_dialog(folder):
    """Answers the program's GTK folder dialog as a user does with the keyboard: Alt+Home
    leaves the list of recent files for the home folder (there the dialog's button can
    choose a folder), Ctrl+L opens the location field, the folder's path is typed and
    Enter chooses it (a second Enter when the first only went into the folder). Answers
    whether the dialog closed."""
    return Keyboard().answer_file_dialog(DIALOG, folder + "/", before=("alt+Home", "ctrl+l"), returns=2)


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    out = os.path.join(scratch, "out")
    os.makedirs(out, exist_ok=True)
    paths = write_books(scratch, BOOKS)

    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        session = driver.start_program(program)
        page = Library(session)
        try:
            for path in paths:
                session.call_command("import_book", {"path": path})
            ids = page.ids_by_title()
            chosen = [ids[title] for title in CHOSEN]
            # The library's metadata differs from the files': a tag added in the library.
            session.call_command("edit_books", {"ids": chosen, "edit": {"add_tags": ["exported by kesta"]}})
            session.reload()
            page.wait_cards(len(BOOKS))
            page.select_in_list(chosen)
            page.click('.bulk-bar button[aria-label="Save copies of selected books"]')
            # The dialog is the program's own GTK window: the page waits for its answer.
            check(choose_folder_in_dialog(out), "the folder dialog opens and closes with the folder chosen")
            try:
                status = session.wait_for("""
                    const t = [...document.querySelectorAll('.toast, .status, [role=status]')]
                      .map((e) => e.textContent).join(' | ');
                    return t.includes('Saved 3 files') ? t : null""", timeout=60)
                check(True, f"the page reports the copies ({status})")
            except TimeoutError:
                check(False, "the page reports three saved files")
        finally:
            session.close()

    names = sorted(os.listdir(out))
    expected = sorted(f"{title} - {author}.epub" for title, author, _ in BOOKS if title in CHOSEN)
    check(names == expected, f"the folder holds the three copies under their names ({names})")
    for title, author, _ in BOOKS:
        if title not in CHOSEN:
            continue
        fields = ebook_meta(os.path.join(out, f"{title} - {author}.epub"))
        check(fields.get("Title") == title and fields.get("Author(s)") == author,
              f"calibre reads the title and author of {title} ({fields.get('Title')}, {fields.get('Author(s)')})")
        check(fields.get("Tags") == "exported by kesta", f"calibre reads the library's tag on {title} ({fields.get('Tags')})")
    return summary()


if __name__ == "__main__":
    sys.exit(main())
