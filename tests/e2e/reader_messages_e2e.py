"""End-to-end check that the reader speaks while it is open, on the real program: the
reader's view lies over the library's page, which draws the message area and the drop
target, so the reader's page draws them over the book. A link the program does not open
(an ftp:// address in a chapter) shows its error toast over the reader, in the page's
language, and the toast's Dismiss clears the library's error too. A file dragged from
another program onto the window while a book is read shows the drop target over the
reader, is imported as a drop on the library is, and its "Added …" status shows over the
reader, which stays open on its page. The reader is driven through its own window (its
own handle), the library through the library's. Run by tests/scripts/e2e_reader_messages.test
inside xvfb-run, which sets the environment.

    python3 reader_messages_e2e.py <path of kesta> <scratch folder>
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reader_e2e as reader  # noqa: E402
from checks import check, summary  # noqa: E402
from e2e_common import back_to_library, handles, hold_drop, import_books, press, release_drop, start  # noqa: E402
import webdriver as wd  # noqa: E402

LINK = "ftp://example.org/book.txt"

# The toast of one kind over the reader, when the element drawn at its middle is the
# toast itself (nothing of the reader's lies over it): its text, else null.
TOAST_ON_TOP = """
const toast = document.querySelector(arguments[0]);
if (!toast) return null;
const r = toast.getBoundingClientRect();
const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
if (!top || !toast.contains(top)) return null;
return toast.querySelector('.toast-text').textContent;
"""

# The drop target's sentence while it covers the reader's window, else null. The target
# takes no pointer, so what lies on top is read from the stacking: the target is fixed
# over the whole window above the reader's layer.
DROP_TARGET = """
const target = document.querySelector('.drop-target');
const layer = document.querySelector('.reader');
if (!target || !layer) return null;
const r = target.getBoundingClientRect();
const style = getComputedStyle(target);
const above = Number(style.zIndex) > Number(getComputedStyle(layer).zIndex);
const covers = r.width >= innerWidth - 20 && r.height >= innerHeight - 20;
return above && covers && style.visibility === 'visible' && style.display !== 'none' ? target.textContent : null;
"""


def make_book(path):
    """A book whose first chapter holds a link the program does not open."""
    filler = "<p>" + "Words that fill the page so that it can be read like any other page. " * 40 + "</p>"
    body = f"<h1>Links</h1><p><a id='ftp' href='{LINK}'>a file by ftp</a></p>" + filler
    reader.write_epub(path, "Speaking Reader", "00000000cafe",
                      [("c1.xhtml", reader.HOSTILE_HEAD.format(doctype="", head="", body=body)),
                       ("c2.xhtml", reader.HOSTILE_HEAD.format(doctype="", head="", body=filler))])


def click_link(session):
    session.execute("document.querySelector('.reader iframe').contentDocument.querySelector('#ftp').click()")


def waited(session, script, *args, timeout=30):
    """What the script answers once it answers something, or None after the wait."""
    try:
        return session.wait_for(script, *args, timeout=timeout)
    except TimeoutError:
        return None


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    files = os.path.join(scratch, "files")
    os.makedirs(files, exist_ok=True)
    book_path = os.path.join(files, "speaking.epub")
    make_book(book_path)
    dropped = os.path.join(files, "Dropped While Reading.epub")
    reader.write_epub(dropped, "Dropped While Reading", "00000000d0d0",
                      [("c1.xhtml", reader.HOSTILE_HEAD.format(doctype="", head="", body="<p>Dropped.</p>"))])

    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        session = start(driver, program)
        try:
            book_id = import_books(session, {"speaking": book_path})["speaking"]

            # A link the program refuses: the error toast shows over the reader, and its
            # Dismiss clears the library's error.
            opened = reader.open_reader(session, book_id)
            check(opened and "failure" not in opened, f"the book opens ({opened})")
            click_link(session)
            shown = waited(session, TOAST_ON_TOP, ".toast.error")
            check(shown == f"Kesta does not open links like {LINK}",
                  f"the link's error shows over the reader ({shown!r})")
            library_error = reader.in_library(session, lambda s: waited(
                s, "const t = document.querySelector('.toast.error .toast-text'); return t && t.textContent"))
            check(library_error == shown, f"it is the library's own error toast ({library_error!r})")
            session.find(".toast.error .toast-close").click()
            gone = waited(session, "return document.querySelector('.toast.error') === null")
            check(gone, "Dismiss takes the error toast away from over the reader")
            cleared = reader.in_library(session, lambda s: waited(
                s, "return document.querySelector('.toast.error') === null"))
            check(cleared, "and from the library")
            press(session, "Escape")
            check(back_to_library(session), "Escape leaves the reader")

            # In German: the error, the drop target and the import's status as the
            # library says them.
            session.reload("localStorage.setItem('kesta.language', 'de');")
            session.wait_for("return document.documentElement.lang === 'de' "
                             "&& document.querySelectorAll('.card').length === 1", timeout=120)
            rect = session.get("/window/rect")
            opened = reader.open_reader(session, book_id)
            check(opened and "failure" not in opened, f"the book opens again ({opened})")
            click_link(session)
            shown = waited(session, TOAST_ON_TOP, ".toast.error")
            check(shown == f"Kesta öffnet keine Links wie {LINK}",
                  f"the error over the reader is in the page's language ({shown!r})")
            session.find(".toast.error .toast-close").click()
            waited(session, "return document.querySelector('.toast.error') === null")

            at = reader.place(session)
            x, y = rect["x"] + rect["width"] // 2, rect["y"] + rect["height"] // 2
            holding = hold_drop(x, y, [dropped])
            target = waited(session, DROP_TARGET, timeout=60)
            check(target == "Ablegen, um sie deiner Bibliothek hinzuzufügen",
                  f"the drop target covers the reader while the file is dragged over it ({target!r})")
            ok, errors = release_drop(holding)
            check(ok, f"the drag helper dropped the file {errors}")
            check(waited(session, "return document.querySelector('.drop-target') === null"),
                  "the drop target goes once the file is dropped")
            # The status says the file is being added, then that it was added.
            status = session.eventually(TOAST_ON_TOP, ".toast[role='status']",
                                        until=lambda text: text == "1 von 1 Datei hinzugefügt.", timeout=90)
            check(status == "1 von 1 Datei hinzugefügt.", f"the import's status shows over the reader ({status!r})")
            titles = [b["metadata"]["title"] for b in reader.in_library(session, lambda s: s.call_command("list_books"))]
            check("Dropped While Reading" in titles, f"the file dropped on the reader is imported ({titles})")
            still = reader.place(session)
            check(still and "failure" not in still and (still["chapter"], still["page"]) == (at["chapter"], at["page"]),
                  f"the reader stays open on its page ({at} -> {still})")
            check(sorted(handles(session)) == sorted([session.library, session.get("/window")]),
                  "the reader's window is still there")
            press(session, "Escape")
            check(back_to_library(session), "Escape leaves the reader at the end")
        except OSError as error:
            check(False, f"the window answers every request ({error!r})")
        finally:
            session.close()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
