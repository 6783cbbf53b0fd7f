"""End-to-end check of the settings page, the backup and the restore on the real
program: a library of three imported EPUBs, the settings page (screenshots in light and
dark, English and German), "Back up..." answered in the real GTK save dialog through the
X keyboard (XTEST) with the progress shown in the status, the archive judged by Info-ZIP's
`unzip -t` and Python's zipfile; then the program started again on an empty library,
"Restore a backup..." from its start screen answered in the GTK open dialog, and the
three books back. Run by tests/scripts/e2e_backup.test inside xvfb-run, which sets the
environment.

    python3 backup_e2e.py <path of kesta> <scratch folder> <screenshot folder>
"""

import os
import subprocess
import sys
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from library_e2e import Library, write_books  # noqa: E402
from xtest_keyboard import Keyboard  # noqa: E402

BOOKS = [
    ("The Hobbit", "J. R. R. Tolkien", True),
    ("Dune", "Frank Herbert", False),
    ("Solaris", "Stanisław Lem", True),
]

# Every text the status line shows while the page runs, kept by the page itself so a
# short progress is not missed between two polls.
WATCH_STATUS = """
window.__statusTexts = [];
const seen = () => document.querySelectorAll('.toast, .status, [role=status]').forEach((e) => {
  const text = e.textContent;
  if (text && window.__statusTexts[window.__statusTexts.length - 1] !== text) window.__statusTexts.push(text);
});
new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, characterData: true });
"""

STATUS = """
const t = [...document.querySelectorAll('.toast, .status, [role=status]')].map((e) => e.textContent).join(' | ');
return t.includes(arguments[0]) ? t : null"""


# The titles the page gives its two file dialogs.
SAVE_DIALOG = "Save the backup"
OPEN_DIALOG = "Choose a backup"


def answer_save_dialog(path):
    """The save dialog opens with the suggested name selected in its name field, which
    also takes a whole path: the path replaces the name and Enter saves. Answers whether
    the dialog closed."""
    return Keyboard().answer_file_dialog(SAVE_DIALOG, path)


def answer_open_dialog(path):
    """Alt+Home leaves the list of recent files, Ctrl+L opens the location field, the
    file's path and Enter choose it. Answers whether the dialog closed."""
    return Keyboard().answer_file_dialog(OPEN_DIALOG, path, before=("alt+Home", "ctrl+l"))


def open_settings(session):
    session.find(".settings-item").click()
    session.wait_for("return document.querySelector('.settings-page .version') !== null")


def settings_screenshots(session, shots, language):
    for appearance, label in (("light", {"en": "Light", "de": "Hell"}), ("dark", {"en": "Dark", "de": "Dunkel"})):
        session.execute("""
            [...document.querySelectorAll('.settings-page .segmented.words button')]
              .find((b) => b.textContent === arguments[0]).click()""", label[language])
        session.wait_for("""return [...document.querySelectorAll('.settings-page .segmented.words button')]
              .find((b) => b.textContent === arguments[0])?.getAttribute('aria-pressed') === 'true'""", label[language])
        time.sleep(0.5)
        session.save_screenshot(shots, f"settings-{language}-{appearance}.png")


def choose_language(session, code):
    session.execute("""
        const select = document.querySelector('.settings-page select');
        const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
        set.call(select, arguments[0]);
        select.dispatchEvent(new Event('change', { bubbles: true }));""", code)
    session.wait_for("return document.documentElement.lang === arguments[0] || document.querySelector"
                     "('.settings-page select')?.value === arguments[0]", code)
    session.wait_for("return document.querySelector('.settings-page .version') !== null")


def foreign_tools(archive):
    unzip = subprocess.run(["unzip", "-tqq", archive], capture_output=True).returncode == 0
    with zipfile.ZipFile(archive) as z:
        names = z.namelist()
        clean = z.testzip() is None
    return unzip, clean, names


def back_up(program, scratch, shots, paths, archive):
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        session = driver.start_program(program)
        page = Library(session)
        try:
            page.import_books(paths)

            open_settings(session)
            line = session.eventually(
                "return document.querySelector('section[aria-label=\"Library\"] .settings-content p')?.textContent ?? ''",
                until=lambda text: text.startswith("3 books,"))
            check(line.startswith("3 books,"), f"the Library section counts the books ({line})")
            check("Not backed up yet on this computer." in session.eventually(
                "return document.querySelector('section[aria-label=\"Backup\"]')?.textContent ?? ''",
                until=lambda text: "Not backed up yet on this computer." in text), "no backup was made here yet")
            settings_screenshots(session, shots, "en")

            session.execute(WATCH_STATUS)
            session.execute("""[...document.querySelectorAll('.settings-page button')]
                .find((b) => b.textContent === 'Back up...').click()""")
            # The dialog is the program's own GTK window: the page waits for its answer.
            check(answer_save_dialog(archive), "the save dialog opens and closes with the name typed")
            try:
                status = session.wait_for(STATUS, "Backed up 3 books", timeout=60)
                check(True, f"the page reports the backup ({status})")
            except TimeoutError:
                check(False, "the page reports three books backed up")
            seen = session.execute("return window.__statusTexts")
            check(any(text.startswith("Backing up") for text in seen), f"the progress was shown ({seen})")
            backup_line = session.eventually("return document.querySelector('section[aria-label=\"Backup\"]')?.textContent ?? ''",
                                             until=lambda text: "Last backup:" in text)
            check("Last backup:" in backup_line, "the page remembers the backup")

            choose_language(session, "de")
            settings_screenshots(session, shots, "de")
            choose_language(session, "en")
        finally:
            session.close()


def restore(program, scratch, archive):
    log = open(os.path.join(scratch, "webdriver-restore.log"), "w")
    with wd.start_driver(log=log) as driver:
        session = driver.start_program(program)
        page = Library(session)
        try:
            session.wait_for("""return [...document.querySelectorAll('button')]
                .some((b) => b.textContent === 'Restore a backup...')""")
            check(True, "the empty library's start screen offers the restore")
            session.execute("""[...document.querySelectorAll('button')]
                .find((b) => b.textContent === 'Restore a backup...').click()""")
            check(answer_open_dialog(archive), "the open dialog opens and closes with the backup chosen")
            try:
                status = session.wait_for(STATUS, "3 books restored", timeout=60)
                check(True, f"the page reports the restore ({status})")
            except TimeoutError:
                check(False, "the page reports three books restored")
            page.wait_cards(len(BOOKS))
            titles = sorted(book["metadata"]["title"] for book in page.books())
            check(titles == sorted(title for title, _, _ in BOOKS), f"the three books are back ({titles})")
        finally:
            session.close()


def main():
    program, scratch, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    out = os.path.join(scratch, "out")
    os.makedirs(out, exist_ok=True)
    paths = write_books(scratch, BOOKS)
    archive = os.path.join(out, "my backup.zip")

    back_up(program, scratch, shots, paths, archive)
    check(os.path.isfile(archive), "the backup is where the dialog said")
    if os.path.isfile(archive):
        unzip, clean, names = foreign_tools(archive)
        check(unzip, "unzip -t accepts the backup")
        check(clean, "Python's zipfile finds every entry sound")
        check(names[-1] == "kesta-backup.json" and sum(n.startswith("Books/") for n in names) == 3,
              f"the archive holds the three books and the manifest last ({names})")
    check(os.listdir(out) == ["my backup.zip"], f"nothing else is left beside it ({os.listdir(out)})")

    os.environ["KESTA_LIBRARY"] = os.path.join(scratch, "empty library")
    restore(program, scratch, archive)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
