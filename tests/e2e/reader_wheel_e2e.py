"""End-to-end check of the wheel in the reader on the real program: one notch of a real X
wheel (XTEST buttons 4 and 5, over the text) turns exactly one spread, right after the
reader opens and after a turn made by each way of turning (a key, the next-page button,
the wheel itself), onwards and back; notches 30 to 50 ms apart, as a finger spins a
wheel, turn one spread each; a WebDriver wheel action does the same where the driver
offers one.

A notch reaches the page through the chapter's frame: WebKitGTK hands a wheel event the
frame's document leaves alone on to the page around it, which once made one notch turn
two spreads.

Run by tests/scripts/e2e_reader_wheel.test inside xvfb-run.

    python3 reader_wheel_e2e.py <path of kesta> <scratch folder>
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from e2e_common import import_books, start  # noqa: E402
from reader_e2e import PLACE, open_reader, write_epub  # noqa: E402
from xtest_keyboard import Keyboard  # noqa: E402
from xtest_pointer import Pointer  # noqa: E402

PARAGRAPH = "<p>" + "Words that fill page after page of a chapter long enough to turn in. " * 30 + "</p>"

# Every place the reader shows, as the page draws frames: a second turn made by one notch
# shows in this list even when it comes within the same frame as the first. When the last
# place came is kept too.
WATCH = """
const c = document.querySelector('.reader').kestaReader;
window.__kestaPlaces = [];
window.__kestaPlaceAt = performance.now();
let last = '';
const look = () => {
  if (c.place) {
    const now = c.place.chapter + ':' + c.place.page;
    if (now !== last) {
      last = now;
      window.__kestaPlaces.push([c.place.chapter, c.place.page]);
      window.__kestaPlaceAt = performance.now();
    }
  }
  requestAnimationFrame(look);
};
const turn = c.turnPage.bind(c);
c.turnPage = (direction) => { turn(direction); look(); };
look();
"""

# The place once the reader is at rest (no chapter change, no turn animation, and no place
# shown for longer than a wheel gesture lasts: a next notch is a gesture of its own), with
# every place shown since the watch began.
AT_REST = "const p = (function () {" + PLACE + "})();" + """
const c = document.querySelector('.reader').kestaReader;
const moving = c.engine.document.getAnimations().some((a) => a.playState === 'running');
const quiet = performance.now() - window.__kestaPlaceAt > 400;
return p && quiet && !c.turning && !moving ? { place: p, places: window.__kestaPlaces } : null;
"""


def make_book(path):
    chapters = [("one.xhtml", "One", PARAGRAPH * 40), ("two.xhtml", "Two", PARAGRAPH * 40)]
    write_epub(path, "Wheel Turns", "000000000a1e",
               [(name, '<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml">'
                 f"<head><title>{title}</title></head><body><h1>{title}</h1>{body}</body></html>")
                for name, title, body in chapters])


def rest(session, before_count):
    """The place at rest once the watch has seen a place after the first `before_count`."""
    return session.wait_for(AT_REST.replace("return p &&", "return p && window.__kestaPlaces.length > arguments[0] &&"),
                            before_count, timeout=30)


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    path = os.path.join(scratch, "wheel.epub")
    make_book(path)
    pointer = Pointer()
    keyboard = Keyboard()
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        session = start(driver, program)
        book = import_books(session, {"wheel": path})["wheel"]
        try:
            first = open_reader(session, book)
            check(first["chapter"] == 0 and first["page"] == 0 and first["pages"] > 12,
                  f"the book opens on the first of many pages ({first})")
            session.execute(WATCH)
            left, top, area_left, area_top, width, height, next_x, next_y = session.execute(
                "const a = document.querySelector('.text-area').getBoundingClientRect();"
                "const n = document.querySelector('.reader-turn.next').getBoundingClientRect();"
                "return [window.screenX, window.screenY, a.left, a.top, a.width, a.height,"
                " n.left + n.width / 2, n.top + n.height / 2]")
            over_text = (left + area_left + width / 2, top + area_top + height / 2)

            def by_key():
                keyboard.press("Right")

            def by_button():
                pointer.click(left + next_x, top + next_y)
                pointer.move(*over_text)

            def by_wheel():
                pointer.notch(down=True)

            pointer.move(*over_text)
            seen = len(session.execute("return window.__kestaPlaces"))
            now = session.wait_for(AT_REST, timeout=30)["place"]
            for how, turn in (("after opening", None), ("after a key turn", by_key),
                              ("after a button turn", by_button), ("after a wheel turn", by_wheel)):
                if turn is not None:
                    turn()
                    answer = rest(session, seen)
                    seen = len(answer["places"])
                    check(answer["place"]["page"] == now["page"] + 1,
                          f"{how[6:]} turns one spread ({now['page']} to {answer['place']['page']})")
                    now = answer["place"]
                for down in (True, False):
                    pointer.notch(down=down)
                    answer = rest(session, seen)
                    shown = answer["places"][seen - 1:]
                    seen = len(answer["places"])
                    step = 1 if down else -1
                    check(shown == [[0, now["page"]], [0, now["page"] + step]],
                          f"{how}, one notch {'down' if down else 'up'} turns exactly one spread (places {shown})")
                    now = answer["place"]

            # A wheel spun by a finger: notches 30 to 50 ms apart, each one spread on (or back).
            for apart, count, down in ((0.03, 3, True), (0.05, 3, True), (0.04, 3, False)):
                for k in range(count):
                    if k > 0:
                        time.sleep(apart)
                    pointer.notch(down=down)
                answer = rest(session, seen)
                shown = answer["places"][seen - 1:]
                seen = len(answer["places"])
                step = 1 if down else -1
                check(shown == [[0, now["page"] + step * k] for k in range(count + 1)],
                      f"{count} notches {apart * 1000:.0f} ms apart {'down' if down else 'up'} turn {count} spreads, "
                      f"one a notch (places {shown})")
                now = answer["place"]

            # The driver's own wheel, where it offers one.
            try:
                session.post("/actions", {"actions": [{"type": "wheel", "id": "wheel", "actions": [
                    {"type": "scroll", "x": int(area_left + width / 2), "y": int(area_top + height / 2),
                     "deltaX": 0, "deltaY": 120, "origin": "viewport"}]}]})
                offered = True
            except wd.WebDriverError as failure:
                offered = False
                print(f"note: the driver offers no wheel action ({failure.error})", flush=True)
            if offered:
                answer = rest(session, seen)
                shown = answer["places"][seen - 1:]
                check(shown == [[0, now["page"]], [0, now["page"] + 1]],
                      f"a WebDriver wheel action of one notch turns exactly one spread (places {shown})")
        finally:
            session.close()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
