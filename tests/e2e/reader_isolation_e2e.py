"""End-to-end check, on the real program, that the reader's book content runs in a web
process of its own. The reader is a window of its own to WebDriver, in a web process
that is not the library's. A chapter shows an SVG saved the classic Illustrator way
(namespace entities declared in its DOCTYPE) and an SVG declaring ISO-8859-2 as
pictures. Hostile books (the <use> bomb of ten levels of ten as a picture and inline, an
entity-bomb SVG in a data: URL, 100,000 nested <div>, a chapter showing a drawing of
ten nested entities as a picture and a background, 200 counters() on 20,000 paragraphs)
cost only the reader: the
library's window answers a trivial script within 3 s all along, the reader is ended by
the host (past its memory bound, or left with Esc or Close from the host's own "This book
is not responding" bar; the library saying "This book could not be shown." and why) or
left with its own Esc, its process goes with it, and the next start is clean. Run by
tests/scripts/e2e_reader_isolation.test inside xvfb-run, which sets the environment.

    python3 reader_isolation_e2e.py <path of kesta> <scratch folder> <screenshot folder>
"""

import base64
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from e2e_common import (LIBRARY_USABLE, handles, import_books, reader_window, script_folders,  # noqa: E402
                        slowest_answer, start, web_processes_settle)
from reader_e2e import (FILLER, HOSTILE_HEAD, LAUGHING_DRAWING, LAUGHS, OPEN_READER, PLACE,  # noqa: E402
                        write_epub)
from xtest_keyboard import Keyboard  # noqa: E402

CHAPTER = ('<?xml version="1.0" encoding="UTF-8"?>\n<html xmlns="http://www.w3.org/1999/xhtml" '
           'xmlns:svg="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink">'
           '<head><title>t</title></head><body>{body}</body></html>')

ILLUSTRATOR = """<?xml version="1.0" encoding="utf-8"?>
<!-- Generator: Adobe Illustrator 16.0.0, SVG Export Plug-In . SVG Version: 6.00 Build 0)  -->
<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd" [
\t<!ENTITY ns_extend "http://ns.adobe.com/Extensibility/1.0/">
\t<!ENTITY ns_ai "http://ns.adobe.com/AdobeIllustrator/10.0/">
\t<!ENTITY ns_graphs "http://ns.adobe.com/Graphs/1.0/">
\t<!ENTITY ns_vars "http://ns.adobe.com/Variables/1.0/">
]>
<svg version="1.1" xmlns:x="&ns_extend;" xmlns:i="&ns_ai;" xmlns:graph="&ns_graphs;"
\t xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" x="0px" y="0px"
\t width="200px" height="100px" viewBox="0 0 200 100" enable-background="new 0 0 200 100" xml:space="preserve">
<rect x="10" y="10" fill="#CC3333" width="180" height="80"/>
</svg>
"""

LATIN2 = ('<?xml version="1.0" encoding="ISO-8859-2"?>\n'
          '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="60" viewBox="0 0 160 60">'
          '<title>Zażółć gęślą jaźń</title><rect width="160" height="60" fill="#3366CC"/>'
          '<text x="8" y="36" fill="#fff">Łódź</text></svg>\n').encode("iso-8859-2")


def use_bomb():
    """Ten levels, each using the level below ten times: 10^10 rectangles drawn."""
    levels = ['<g id="l0"><rect width="1" height="1"/></g>']
    for n in range(1, 10):
        levels.append(f'<g id="l{n}">' + f'<use xlink:href="#l{n - 1}"/>' * 10 + "</g>")
    return ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
            'width="400" height="400"><defs>' + "".join(levels) + '</defs><use xlink:href="#l9"/></svg>')


def inline_use_bomb():
    levels = ['<svg:g id="m0"><svg:rect width="1" height="1"/></svg:g>']
    for n in range(1, 10):
        levels.append(f'<svg:g id="m{n}">' + f'<svg:use xlink:href="#m{n - 1}"/>' * 10 + "</svg:g>")
    return ('<svg:svg width="400" height="400"><svg:defs>' + "".join(levels)
            + '</svg:defs><svg:use xlink:href="#m9"/></svg:svg>')


ENTITY_BOMB = ('<?xml version="1.0"?>\n<!DOCTYPE svg [<!ENTITY lol0 "lol">\n'
               + "".join(f'<!ENTITY lol{n} "{f"&lol{n - 1};" * 10}">\n' for n in range(1, 10))
               + ']>\n<svg xmlns="http://www.w3.org/2000/svg" width="300" height="100">'
               '<text y="20">&lol9;</text></svg>\n')


def make_books(folder):
    books = {}
    path = os.path.join(folder, "drawings.epub")
    write_epub(path, "Drawn Pictures", "0000000d0a11",
               [("c1.xhtml", CHAPTER.format(body="<h1>Drawings</h1><p><img id='illustrator' src='illustrator.svg' "
                                                 "alt='an Illustrator drawing'/></p><p><img id='latin2' "
                                                 "src='latin2.svg' alt='a drawing in ISO-8859-2'/></p>" + FILLER))],
               files=[("illustrator.svg", ILLUSTRATOR), ("latin2.svg", LATIN2)])
    books["drawings"] = path
    path = os.path.join(folder, "use-bomb.epub")
    write_epub(path, "Use Bomb", "000000000b01",
               [("c1.xhtml", CHAPTER.format(body="<h1>Uses</h1><img src='bomb.svg' alt='uses'/>"
                                                 + inline_use_bomb() + FILLER))],
               files=[("bomb.svg", use_bomb())])
    books["use"] = path
    data = "data:image/svg+xml;base64," + base64.b64encode(ENTITY_BOMB.encode()).decode()
    path = os.path.join(folder, "data-bomb.epub")
    write_epub(path, "Data Bomb", "000000000b02",
               [("c1.xhtml", CHAPTER.format(body=f"<h1>Data</h1><img src='{data}' alt='laughs'/>" + FILLER))])
    books["data"] = path
    path = os.path.join(folder, "deep.epub")
    write_epub(path, "Deep Divisions", "000000000b03",
               [("c1.xhtml", CHAPTER.format(body="<div>" * 100000 + "deep" + "</div>" * 100000))])
    books["deep"] = path
    # The hostile reader test's chapter of ten nested entities, shown as a picture and a
    # background by a drawing that declares them too.
    path = os.path.join(folder, "laughs.epub")
    write_epub(path, "Laughing Drawing", "000000000b04",
               [("c1.xhtml", HOSTILE_HEAD.format(
                   doctype=LAUGHS, head="<style>h1{background:url(laughs.svg)}</style>",
                   body="<h1>Laughs</h1><p id='laughs'>&lol9;</p><img src='laughs.svg' alt='drawn laughs'/>"
                        + FILLER))],
               files=[("laughs.svg", LAUGHING_DRAWING)])
    books["laughs"] = path
    # 200 counters() on 20,000 paragraphs: style work that holds the reader's process
    # busy without growing it.
    names = " ".join(f"c{n}" for n in range(200))
    content = " ".join(f"counters(c{n}, '.')" for n in range(200))
    path = os.path.join(folder, "counters.epub")
    write_epub(path, "Counted Paragraphs", "000000000b05",
               [("c1.xhtml", HOSTILE_HEAD.format(
                   doctype="", head=f"<style>p{{counter-increment: {names}}} p::before{{content: {content}}}</style>",
                   body="<h1>Counters</h1>" + "<p>x</p>" * 20000))])
    books["counters"] = path
    return books


def library_returns(session, library, keyboard, gone, timeout=90):
    """Waits for the reader to go (gone() true), pressing Esc on the real keyboard every
    two seconds (the host's own way out, or the reader's), then drives the library: True
    when the reader went and the library's layer behind it is usable again."""
    end = time.monotonic() + timeout * wd.PATIENCE
    pressed = time.monotonic()
    while not gone():
        if time.monotonic() > end:
            return False
        if time.monotonic() - pressed > 2:
            keyboard.press("Escape")
            pressed = time.monotonic()
        time.sleep(0.2)
    session.post("/window", {"handle": library})
    session.wait_for(LIBRARY_USABLE, timeout=30)
    return True


def main():
    program, scratch, shots, files = script_folders()
    books = make_books(files)
    keyboard = Keyboard()

    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        session = start(driver, program)
        ids = {}
        try:
            ids = import_books(session, books)
            library = session.get("/window")
            library_processes = web_processes_settle(driver, 1)
            check(len(library_processes) == 1, f"the library runs in one web process ({library_processes})")

            # The drawings: the reader is a window of its own, in a process of its own,
            # and shows both pictures.
            check(session.execute(OPEN_READER, ids["drawings"]) in ("button", "state"), "the drawings book opens")
            reader = reader_window(session, library)
            check(reader is not None and reader != library, f"the reader has a window handle of its own ({reader})")
            processes = web_processes_settle(driver, 2)
            check(len(processes) == 2 and library_processes[0] in processes,
                  f"the reader runs in a web process of its own ({library_processes} -> {processes})")
            session.post("/window", {"handle": reader})
            check("reader" in session.eventually("return location.search", until=lambda search: "reader" in search),
                  "the reader's window loads the reader's page")
            check(session.execute("return document.querySelector('.behind, .book-list') === null"),
                  "the reader's page holds no library")
            session.wait_for(PLACE, timeout=60)
            shown = session.wait_for(
                "const d = document.querySelector('.reader iframe').contentDocument;"
                "const sizes = ['illustrator', 'latin2'].map((id) => { const i = d.getElementById(id);"
                "  return i && i.complete ? [i.naturalWidth, i.naturalHeight] : null; });"
                "return sizes.every((s) => s !== null) && sizes", timeout=30)
            check(shown[0][0] > 0 and shown[0][1] > 0,
                  f"the Illustrator drawing, entities in its DOCTYPE, is shown ({shown[0]})")
            check(shown[1][0] > 0 and shown[1][1] > 0, f"the drawing declaring ISO-8859-2 is shown ({shown[1]})")
            refused = session.execute_async(
                "const done = arguments[0];"
                "window.webkit.messageHandlers.kesta.postMessage({cmd: 'list_books', args: {}})"
                ".then(() => done('answered'), (e) => done(String(e)));")
            check(refused != "answered" and "not allowed" in refused,
                  f"the reader's page cannot call the library's commands ({refused})")
            session.save_screenshot(shots, "drawings.png")
            keyboard.press("Escape")
            check(library_returns(session, library, keyboard, lambda: handles(session) == [library]),
                  "Esc closes the reader and the library returns")
            after = web_processes_settle(driver, 1)
            check(after == library_processes, f"the reader's process ends with it ({after})")
            fetched = session.execute_async(
                "const done = arguments[0];"
                "fetch('book://localhost/1/OEBPS/illustrator.svg').then((r) => done(r.status), (e) => done(String(e)));")
            check(fetched != 200, f"the library's view is not served a book's content ({fetched})")

            session.save_screenshot(shots, "library-after-drawings.png")
        except OSError as error:
            check(False, f"the library's window answers every request ({error!r})")
        finally:
            session.close()

    # Hostile books: the library's window answers all along; the reader is ended by the
    # host or left with Esc; its process goes. WebKit ends a whole WebDriver session when
    # a page it drives crashes, so here the reader's view is not driven (its process is
    # watched instead) and the library's is.
    log = open(os.path.join(scratch, "webdriver-hostile.log"), "w")
    with wd.start_driver(log=log, env=wd.environment(KESTA_AUTOMATION_READER="0")) as driver:
        session = start(driver, program, cards=6)
        try:
            library = session.get("/window")
            library_processes = web_processes_settle(driver, 1)
            for name in ("use", "data", "deep", "laughs", "counters"):
                check(session.execute(OPEN_READER, ids[name]) in ("button", "state"), f"{name}: the book opens")
                opened = web_processes_settle(driver, 2)
                check(len(opened) == 2, f"{name}: the reader's process starts ({opened})")
                # A hang bound, scaled as every wait is: on a loaded machine a quick
                # answer may take a few seconds; a library held by the reader never comes.
                slowest = slowest_answer(session, 15, 3)
                check(slowest is not None and slowest < 3 * wd.PATIENCE,
                      f"{name}: the library's window answers within {3 * wd.PATIENCE:g} s for 15 s "
                      f"(slowest {slowest} s)")
                returned = library_returns(
                    session, library, keyboard,
                    lambda: wd.web_processes(driver.process.pid) == library_processes
                    and session.execute("return !document.querySelector('.behind[inert]')"))
                check(returned, f"{name}: the reader is ended or left, and the library returns")
                said = session.execute("const t = document.querySelector('.toast.error .toast-text');"
                                       "return t ? t.textContent : ''")
                print(f"{name}: {('ended: ' + said) if said else 'left with Esc'}", flush=True)
                check(not said or said.split("\n")[0] == "This book could not be shown." and said.split("\n")[1] in (
                    "It needed more memory than a book may use.", "It stopped responding.",
                    "The reader stopped unexpectedly."), f"{name}: an ended reader's sentence names why ({said!r})")
                check(handles(session) == [library], f"{name}: no window but the library's is left")
                session.execute("document.querySelector('.toast.error .toast-close')?.click()")
            session.save_screenshot(shots, "after-hostile.png")
        except OSError as error:
            check(False, f"the library's window answers every request ({error!r})")
        finally:
            session.close()

        # The next start is clean: the library's cards, no reader.
        session = start(driver, program, cards=6)
        try:
            check(len(handles(session)) == 1 and not session.execute("return !!document.querySelector('.behind[inert]')"),
                  "the next start shows the library and no reader")
            check(len(web_processes_settle(driver, 1)) == 1, "the next start runs one web process")
        finally:
            session.close()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
