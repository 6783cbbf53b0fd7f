"""End-to-end check of a long chapter's opening on the real program: a book whose one
chapter holds 5 MB of paragraphs, as a novel in one file does (bench/reader_bench.py times
the same).

  - its first page is shown from the chapter's start, before the whole chapter is parsed
    (the page's marks "kesta:chapter-placed" and "kesta:chapter-whole-parsed", in order),
    and once all is laid out the frame holds the whole chapter;
  - no waiting sign shows while no turn waits: from Read until well after the first page,
    with no key pressed, neither the page's nor the host's waiting frame (whose spinner,
    left turning under the page, was drawn through it on the gutter);
  - turns made at once after the first page come to one that waits for the layout, which
    shows the waiting sign in the text area while it waits, and the sign goes once the page
    is there;
  - the chapter is laid out in the same pages every time it is opened, and opened again at
    a place saved deep inside it shows the spread that holds that place (its first column
    starts at or before it, the next spread after it), never the spread before.

Run by tests/scripts/e2e_reader_long_chapter.test inside xvfb-run.

    python3 reader_long_chapter_e2e.py <path of kesta> <scratch folder>
"""

import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from e2e_common import back_to_library, import_books, press, reader_window, start  # noqa: E402
from reader_e2e import OPEN_READER, PLACE, stored_position, write_epub  # noqa: E402
from reader_opening_e2e import screen  # noqa: E402

WORDS = ("amber basin cedar delta ember fjord grove harbor island juniper kestrel lantern meadow "
         "nectar orchard pebble quarry river saffron timber umber valley willow yonder zephyr").split()
SIZE = 5_000_000

# Installed in the reader's window as soon as it exists: every time the waiting sign shows
# with no turn asked, with what the reader was doing then (until the turns below begin).
SIGN_UNASKED = """
window.__kestaUnasked = [];
window.__kestaAsking = false;
const started = performance.now();
const look = () => {
  const layer = document.querySelector('.reader');
  const c = layer && layer.kestaReader;
  const sign = document.querySelector('.reader-waiting');
  if (sign && !window.__kestaAsking && window.__kestaUnasked.length < 20) {
    window.__kestaUnasked.push({ at: Math.round(performance.now() - started), busy: c && c.busy,
                                 turning: c && c.turning, place: c && c.place });
  }
  if (!window.__kestaAsking) requestAnimationFrame(look);
};
look();
"""

# Once the first page is shown,
# turns made at once (in one task, so that the layout does not go on between them) until one
# waits for the layout. The sign is watched from before the first of them: when it came
# into the text area after the turn that waits, and whether it was drawn (it has a box
# and is not hidden).
TURN_UNTIL_WAITING = """
window.__kestaTurned = null;
window.__kestaSign = null;
let asked = 0;
const watch = (area) => new MutationObserver(() => {
  const sign = area.querySelector('.reader-waiting');
  if (sign && window.__kestaSign === null) {
    const box = sign.getBoundingClientRect();
    window.__kestaSign = { after: performance.now() - asked, drawn: box.width > 0 && box.height > 0
                           && getComputedStyle(sign).visibility !== 'hidden' };
  }
}).observe(area, { childList: true, subtree: true });
const tick = () => {
  const layer = document.querySelector('.reader');
  const c = layer && layer.kestaReader;
  if (!c || !c.place || c.busy) { requestAnimationFrame(tick); return; }
  window.__kestaAsking = true;
  watch(document.querySelector('.text-area'));
  const partial = !!c.engine.partial;
  let turns = 0;
  while (turns < 5000 && !c.awaitingLayout && c.panel === null) {
    asked = performance.now();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true, cancelable: true }));
    turns++;
  }
  window.__kestaTurned = { turns, partial, waiting: c.awaitingLayout, page: c.place.page };
};
tick();
"""

MARKS = """
const at = (name) => { const m = performance.getEntriesByName(name, 'mark'); return m.length ? m[m.length - 1].startTime : null; };
const placed = at('kesta:chapter-placed'), parsed = at('kesta:chapter-whole-parsed');
return placed !== null && parsed !== null ? { placed, parsed } : null;
"""


def make_book(path):
    rng = random.Random(SIZE)
    parts = []
    written = 0
    while written < SIZE:
        if written == 0 or rng.random() < 0.004:
            parts.append(f"<h2 id='h{len(parts)}'>Section {len(parts)}</h2>")
        words = [rng.choice(WORDS) for _ in range(rng.randint(40, 180))]
        if rng.random() < 0.3:
            words[rng.randrange(len(words))] = f"<em>{rng.choice(WORDS)}</em>"
        parts.append(f"<p>{' '.join(words)}.</p>\n")
        written += len(parts[-1])
    text = "".join(parts)
    write_epub(path, "A Novel in One File", "00000000b16c",
               [("novel.xhtml", '<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml">'
                 f"<head><title>Novel</title></head><body>{text}</body></html>")])
    return text


READER = "const c = document.querySelector('.reader').kestaReader; const e = c.engine;"
# The chapter's pages once it is laid out whole and the reader is still.
WHOLE_PAGES = READER + "return !e.partial && !c.busy && !c.turning ? e.pages : null"
# The page shown, the first character on it and on the next, and the page of a character.
SPREAD_OF = READER + """
const page = e.page;
const first = e.offset();
e.goTo(page + 1);
const next = page + 1 < e.pages ? e.offset() : e.length;
e.goTo(page);
return { page, first, next, pages: e.pages, of: e.pageOfOffset(arguments[0]) };
"""


def open_book(session, book):
    """Opens the reader on the book from the library and drives its window."""
    check(session.execute(OPEN_READER, book) in ("button", "state"), "the reader opens")
    session.post("/window", {"handle": reader_window(session, session.library)})


def leave(session):
    press(session, "Escape")
    check(back_to_library(session), "Escape leaves the reader")


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    path = os.path.join(scratch, "novel.epub")
    text = make_book(path)
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        session = start(driver, program, script_timeout_ms=120000)
        book = import_books(session, {"novel": path})["novel"]
        session.library = session.get("/window")
        try:
            # Opened and left alone: no sign, as no turn waits, until the chapter is whole.
            open_book(session, book)
            session.execute(SIGN_UNASKED)
            session.wait_for(PLACE, timeout=60)
            shown_at = time.monotonic()
            # What the screen shows on the gutter, where a spinner would turn: paper only.
            dark = []
            for _ in range(3):
                time.sleep(0.8)
                x, y = session.execute("const a = document.querySelector('.text-area').getBoundingClientRect();"
                                       "return [window.screenX + a.left + a.width / 2, window.screenY + a.top"
                                       " + a.height / 2]")
                pixels = [pixel for row in screen(int(x) - 20, int(y) - 30, 40, 60) for pixel in row]
                dark.append(sum(1 for pixel in pixels if max(pixel) < 80))
            alone = session.wait_for(WHOLE_PAGES, timeout=300)
            time.sleep(max(0.0, 3 - (time.monotonic() - shown_at)))
            unasked = session.execute("window.__kestaAsking = true; return window.__kestaUnasked")
            check(not unasked, f"with no turn asked no waiting sign shows ({unasked[:3]})")
            check(not any(dark), f"with no turn asked nothing dark turns on the gutter (dark pixels {dark})")
            leave(session)

            open_book(session, book)
            session.execute(TURN_UNTIL_WAITING)
            turned = session.wait_for("return window.__kestaTurned", timeout=120)
            first = session.wait_for(PLACE, timeout=60)
            check(turned["partial"], f"the long chapter's first page shows before all of it is laid out ({turned})")
            check(turned["waiting"], f"turns made at once after it come to one that waits for the layout ({turned})")
            if turned["waiting"]:
                sign = session.wait_for("return window.__kestaSign", timeout=30)
                check(sign["drawn"], f"the turn that waits shows the waiting sign ({sign['after']:.0f} ms after it)")
                after = session.wait_for("const c = document.querySelector('.reader').kestaReader;"
                                         "return !c.awaitingLayout && !document.querySelector('.reader-waiting')"
                                         " ? c.place.page : null", timeout=120)
                check(after == turned["page"] + 1,
                      f"once laid out, the waiting turn is made and the sign goes ({turned['page']} to {after}, "
                      f"{first['pages']} pages)")

            marks = session.wait_for(MARKS, timeout=120)
            check(marks["placed"] < marks["parsed"],
                  f"the first page is shown before the whole chapter is parsed ({marks})")
            pages = session.wait_for(WHOLE_PAGES, timeout=300)
            shown = session.execute("return document.querySelector('.reader').kestaReader.engine.length")
            words = len(text.replace("<em>", "").replace("</em>", "").split())
            frame_words = session.execute(
                "return document.querySelector('.reader').kestaReader.engine.document.body.textContent"
                ".split(/\\s+/).filter(Boolean).length")
            check(frame_words >= words,
                  f"once all is laid out the frame holds the whole chapter ({frame_words} words of {words}, "
                  f"{shown} characters)")
            check(pages == alone, f"opened again, the chapter has the same pages ({pages} and {alone})")

            # A place deep in the chapter, saved; the reader left and opened again there.
            saved = session.execute(READER + "e.goTo(Math.floor(e.pages * 0.8)); c.reportPlace(0, true);"
                                    "return c.keptOffset")
            stored = wd.eventually(lambda: stored_position(session, book),
                                   lambda r: r["position"] and r["position"]["offset"] == saved)
            check(stored and stored["position"]["offset"] == saved, f"the place deep inside is saved ({saved})")
            leave(session)
            open_book(session, book)
            session.wait_for(PLACE, timeout=120)
            spread = session.execute(SPREAD_OF, saved)
            check(spread["first"] == saved < spread["next"] and spread["of"] == spread["page"],
                  f"opened again at the saved place, the spread shown starts there ({spread}, saved {saved})")
            again = session.wait_for(WHOLE_PAGES, timeout=300)
            check(again == pages, f"opened again at the place, the chapter has the same pages ({again} and {pages})")
            spread = session.execute(SPREAD_OF, saved)
            check(spread["first"] == saved < spread["next"],
                  f"once the chapter is whole the spread shown still starts there ({spread}, saved {saved})")
            leave(session)
        finally:
            session.close()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
