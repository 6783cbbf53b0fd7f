"""End-to-end check of covers the web view must never decode itself: a library whose
newest books have ten 8000 by 8000 PNG covers, two drawing bombs (ten levels of <use>,
an entity bomb), a drawing saved the classic Illustrator way and one in ISO-8859-2, put
in place while the program is closed (as a sync or an older version leaves them). The
first cards are shown, the bombs' cards show their typeset covers, the drawings and the
PNGs are pictures, the cover routes answer pictures the program made (the full size
bounded, a drawing in pixels), the program and its web process stay bounded in memory,
set_cover keeps an Illustrator drawing, and the next start is shown as well.
Run by tests/scripts/e2e_covers.test inside xvfb-run, which sets the environment.

    python3 covers_e2e.py <path of kesta> <scratch folder>
"""

import base64
import os
import sqlite3
import struct
import sys
import time
import urllib.parse
import zlib

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "..", "bench"))
import library_generator  # noqa: E402
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from e2e_common import own_processes, peak_mb  # noqa: E402

ORDINARY = 4
LARGE = 10
SIDE = 8000

USE_BOMB = ('<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="600" '
            'height="900"><defs><rect id="l0" width="1" height="1"/>'
            + "".join(f'<g id="l{level}">' + f'<use xlink:href="#l{level - 1}"/>' * 10 + "</g>" for level in range(1, 11))
            + '</defs><use xlink:href="#l10"/></svg>')
ENTITY_BOMB = ('<?xml version="1.0"?>\n<!DOCTYPE svg [<!ENTITY e0 "ha">\n'
               + "".join(f'<!ENTITY e{level} "' + f"&e{level - 1};" * 10 + '">\n' for level in range(1, 11))
               + ']>\n<svg xmlns="http://www.w3.org/2000/svg" width="600" height="900"><text y="20">&e10;</text></svg>\n')
ILLUSTRATOR = """<?xml version="1.0" encoding="utf-8"?>
<!-- Generator: Adobe Illustrator 16.0.0, SVG Export Plug-In . SVG Version: 6.00 Build 0)  -->
<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd" [
	<!ENTITY ns_extend "http://ns.adobe.com/Extensibility/1.0/">
	<!ENTITY ns_ai "http://ns.adobe.com/AdobeIllustrator/10.0/">
	<!ENTITY ns_graphs "http://ns.adobe.com/Graphs/1.0/">
]>
<svg version="1.1" xmlns:x="&ns_extend;" xmlns:i="&ns_ai;" xmlns:graph="&ns_graphs;" xmlns="http://www.w3.org/2000/svg" width="600px" height="900px" viewBox="0 0 600 900">
<rect width="600" height="900" fill="#c00000"/>
</svg>
"""
LATIN2 = ('<?xml version="1.0" encoding="ISO-8859-2"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="600" '
          'height="900"><title>\xb3\xf3d\xbc</title><rect width="600" height="900" fill="#0000c0"/></svg>\n')

# Every card in the shelf's view settled: its picture loaded, or its typeset cover shown.
SETTLED_IN_VIEW = """
const shelf = document.querySelector('.shelf').getBoundingClientRect();
const cards = [...document.querySelectorAll('.card[data-book]')].filter((card) => {
  const box = card.getBoundingClientRect();
  return box.bottom > shelf.top && box.top < shelf.bottom;
});
if (cards.length === 0) return false;
const settled = cards.every((card) => {
  const image = card.querySelector('.art img');
  if (image) return image.complete && image.naturalWidth > 0 && !image.hasAttribute('data-waiting');
  return card.querySelector('.art .typeset') !== null;
});
return settled && cards.map((card) => [Number(card.dataset.book), card.querySelector('.art img') ? 'picture' : 'typeset']);
"""
SHOWS_PICTURE = """
const image = document.querySelector(`.card[data-book="${arguments[0]}"] .art img`);
return !!image && image.complete && image.naturalWidth > 0 && !image.hasAttribute('data-waiting');
"""
SCROLL_TO = """
const shelf = document.querySelector('.shelf');
shelf.scrollTop = arguments[0] * (shelf.scrollHeight - shelf.clientHeight);
return true;
"""
# Loads an image address in the page; answers its width and height, or [0, 0] when it is
# refused.
LOAD_IMAGE = """
const [src, done] = arguments;
const image = new Image();
image.onload = () => done([image.naturalWidth, image.naturalHeight]);
image.onerror = () => done([0, 0]);
image.src = src;
"""


def png_of_one_colour(path, colour, side):
    """An RGBA PNG of `side` by `side` pixels, all of one colour (about a quarter of a
    gigabyte once decoded), written row by row."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    row = b"\x00" + bytes(colour + (255,)) * side
    squeeze = zlib.compressobj(1)
    data = b"".join(squeeze.compress(row) for _ in range(side)) + squeeze.flush()
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)))
        out.write(chunk(b"IDAT", data))
        out.write(chunk(b"IEND", b""))


def generated_library(driver, program, library, count):
    """The program makes the library with its own schema and is closed; `count` generated
    books then go in while it is closed."""
    driver.start_program(program).close()
    library_generator.fill_library(library, count)


def give_covers(library, covers):
    """Gives the books, in the order of their ids, the covers {name: (extension, write)}
    (write(path) makes the file), the first named the newest, its card the first, as a
    sync or an older version leaves them; answers {name: book id}."""
    ids = {}
    db = sqlite3.connect(os.path.join(library, "kesta.db"))
    try:
        rows = db.execute("SELECT id, uuid FROM books ORDER BY id").fetchall()
        for (book_id, uuid), (name, (extension, write)) in zip(rows, covers.items()):
            path = os.path.join(library, "covers", f"{uuid}.{extension}")
            write(path)
            db.execute("UPDATE books SET cover_path = ?, added_at = ? WHERE id = ?",
                       (os.path.relpath(path, library), f"2031-01-01 00:00:{59 - len(ids):02d}", book_id))
            ids[name] = book_id
        db.commit()
    finally:
        db.close()
    return ids


def writing(data):
    """A cover's write of these bytes."""
    def write(path):
        with open(path, "wb") as out:
            out.write(data)
    return write


def place_covers(library):
    """Gives the newest books the hostile and the real covers; answers {name: book id}."""
    covers = {"use bomb": ("svg", writing(USE_BOMB.encode())), "entity bomb": ("svg", writing(ENTITY_BOMB.encode())),
              "illustrator": ("svg", writing(ILLUSTRATOR.encode())),
              "latin2": ("svg", writing(LATIN2.encode("latin-1")))}
    for index in range(LARGE):
        covers[f"large {index}"] = ("png", lambda path, i=index: png_of_one_colour(path, (20 * i, 200 - 10 * i, 90), SIDE))
    return give_covers(library, covers)


def sanitized(pid):
    """Whether the program is a sanitizer build (its memory is not the release's)."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            return "libasan" in f.read()
    except OSError:
        return False


def asset(library, relative, query=""):
    return "asset://localhost/" + urllib.parse.quote(os.path.join(library, relative), safe="") + query


def check_start(session, driver, ids, library, label, settled=None):
    """`settled`, given, is called once the shelf has settled, before the cards left
    typeset are waited for."""
    count = len(ids)
    session.wait_for("return document.querySelector('.card[data-book]') !== null", timeout=120)
    started = time.monotonic()
    # The shelf from its top to its end, each part waited for until its cards settle.
    states = {}
    for fraction in [0, 0.5, 1, 0]:
        session.execute(SCROLL_TO, fraction)
        states.update(dict(session.wait_for(SETTLED_IN_VIEW, timeout=240, interval=0.5)))
    print(f"     ({label}: the shelf's cards settled {time.monotonic() - started:.1f} s after the first card)", flush=True)
    for name in ["use bomb", "entity bomb"]:
        check(states.get(ids[name]) == "typeset", f"{label}: the {name}'s card shows its typeset cover ({states.get(ids[name])})")
    pictures = [name for name in ids if not name.endswith("bomb") and states.get(ids[name]) == "picture"]
    if settled:
        settled(states)
    # A good cover refused while the machine was too busy to draw it is asked for again
    # after a pause: such cards are waited for, each in view, until they show it.
    for name in ids:
        if name.endswith("bomb") or name in pictures:
            continue
        session.execute("document.querySelector(`.card[data-book=\"${arguments[0]}\"]`)?.scrollIntoView()", ids[name])
        if wd.eventually(lambda: session.execute(SHOWS_PICTURE, ids[name]), timeout=100, interval=0.5):
            print(f"     ({label}: {name}'s card showed its picture when it asked again)", flush=True)
            states[ids[name]] = "picture"
            pictures.append(name)
    if not check(len(pictures) == count - 2,
                 f"{label}: the drawings' and the large PNGs' cards show pictures ({sorted(pictures)})"):
        # What the routes of the covers shown typeset answer now, and what is kept.
        with sqlite3.connect(os.path.join(library, "kesta.db")) as db:
            paths = dict(db.execute("SELECT id, cover_path FROM books").fetchall())
        for name in ids:
            if name.endswith("bomb") or name in pictures:
                continue
            now = [session.execute_async(LOAD_IMAGE, asset(library, paths[ids[name]], f"?width={width}"))
                   for width in (192, 256)]
            print(f"     ({label}: {name}, shown {states.get(ids[name])}, answers now {now})", flush=True)
        kept = os.path.join(library, "thumbnails")
        print(f"     ({label}: kept {sorted(os.listdir(kept)) if os.path.isdir(kept) else []})", flush=True)
    # The pictures are kept on disk beside their answers: waited for, not sampled.
    thumbnails = os.path.join(library, "thumbnails")
    kept = wd.eventually(lambda: [name for name in os.listdir(thumbnails) if name.endswith(".thumb")]
                         if os.path.isdir(thumbnails) else [], until=lambda names: len(names) >= LARGE + 2)
    check(len(kept) >= LARGE + 2, f"{label}: a picture of each large cover and drawing is kept ({len(kept)})")
    programs = own_processes(driver, "kesta")
    program = max((peak_mb(pid) for pid in programs), default=0)
    web = max((peak_mb(pid) for pid in wd.web_processes(driver.process.pid)), default=0)
    asan = any(sanitized(pid) for pid in programs)
    print(f"     ({label}: peak memory: program {program} MB, web process {web} MB"
          f"{', a sanitizer build' if asan else ''})", flush=True)
    check(web < 1000, f"{label}: the web process stays under 1 GB ({web} MB)")
    if asan:
        check(program < 1600, f"{label}: the sanitizer build of the program stays bounded ({program} MB)")
    else:
        check(program < 600, f"{label}: the program stays under 600 MB with ten 8000x8000 covers ({program} MB)")


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    library = os.environ["KESTA_LIBRARY"]
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        generated_library(driver, program, library, ORDINARY + LARGE + 4)
        made = time.monotonic()
        ids = place_covers(library)
        print(f"     (covers written in {time.monotonic() - made:.1f} s)", flush=True)
        with sqlite3.connect(os.path.join(library, "kesta.db")) as db:
            paths = dict(db.execute("SELECT id, cover_path FROM books").fetchall())

        session = driver.start_program(program)
        try:
            check_start(session, driver, ids, library, "first start")
            # The routes answer pictures the program made: the full size bounded, a
            # drawing in pixels at its proportions, a bomb nothing at all.
            answers = {name: [session.execute_async(LOAD_IMAGE, asset(library, paths[ids[name]], query))
                              for query in ["", "?width=192"]]
                       for name in ["illustrator", "latin2", "large 0", "use bomb", "entity bomb"]}
            # (librsvg rounds a drawn side up: 600 by 900 fitted to 2,048 is 1,366 wide.)
            check(answers["illustrator"] == [[1366, 2048], [192, 288]] and answers["latin2"] == answers["illustrator"],
                  f"the drawings' routes answer pictures drawn by the program ({answers['illustrator']}, {answers['latin2']})")
            # (A card's picture fills the card's box, 192 by 288: a square cover is made 288 high.)
            check(answers["large 0"] == [[2048, 2048], [288, 288]],
                  f"a large cover's full route answers at most 2,048 pixels ({answers['large 0']})")
            check(answers["use bomb"] == [[0, 0], [0, 0]] and answers["entity bomb"] == [[0, 0], [0, 0]],
                  f"the bombs' routes answer no picture ({answers['use bomb']}, {answers['entity bomb']})")
            # The open book panel shows the full-size picture of a drawing.
            session.find(f'.card[data-book="{ids["illustrator"]}"] .card-open').click()
            shown = session.wait_for("const i = document.querySelector('.open-book .art img');"
                                     " return i && i.complete && i.naturalWidth > 0 && [i.naturalWidth, i.naturalHeight]",
                                     timeout=60)
            check(shown == [1366, 2048], f"the open book panel shows the drawing as a picture ({shown})")
            session.find(".open-book .close").click()
            session.wait_for("return document.querySelector('.open-book') === null", timeout=20)

            # set_cover keeps an Illustrator drawing as it is; the stored file is its bytes.
            target = [book_id for book_id in paths if book_id not in ids.values()][0]
            book = session.call_command("set_cover", {"bookId": target, "cover": {
                "source": "test", "format": "svg", "width": 600, "height": 900,
                "data_base64": base64.b64encode(ILLUSTRATOR.encode()).decode()}})
            stored = os.path.join(library, book["cover_path"]) if not os.path.isabs(book["cover_path"]) else book["cover_path"]
            with open(stored, "rb") as f:
                check(f.read() == ILLUSTRATOR.encode(), "set_cover stores the Illustrator drawing byte for byte")
            try:
                session.call_command("set_cover", {"bookId": target, "cover": {
                    "source": "test", "format": "svg", "width": 1, "height": 1,
                    "data_base64": base64.b64encode(b'<?xml version="1.0" encoding="UTF-16"?><svg/>').decode()}})
                check(False, "set_cover refuses a drawing whose text cannot be read")
            except wd.CommandRejected as refused:
                check(str(refused) == "Cover drawing's text cannot be read",
                      f"set_cover says why it refuses a drawing ({refused})")
        finally:
            session.close()
        # A cover that cannot be read when its card first asks (a sync still writing it,
        # say) shows once it is there: the card asks again after a pause.
        latin2 = os.path.join(library, paths[ids["latin2"]])
        os.rename(latin2, latin2 + ".away")
        missing = {}

        def bring_back(states):
            missing["shown"] = states.get(ids["latin2"])
            os.rename(latin2 + ".away", latin2)

        session = driver.start_program(program)
        try:
            ids_now = dict(ids)
            check_start(session, driver, ids_now, library, "next start", settled=bring_back)
            check(missing.get("shown") == "typeset",
                  f"next start: the card of a cover missing at first shows its typeset cover ({missing.get('shown')})")
        finally:
            session.close()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
