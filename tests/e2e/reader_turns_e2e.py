"""End-to-end check of page turns in a long chapter on the real program: a book whose
first chapter holds 1.5 MB of paragraphs (numbered lists, headings with ids, pictures
between them) before a short one. The reader shows the long chapter's first page before
the rest is laid out and lays the rest out piece by piece, in sheets side by side (each
sheet's last page goes on in the next); this checks, with the keys a reader presses:

  - turns made at once, while the rest is still being laid out, move one page each, in
    the frame's turn animation, and each saves the page shown;
  - once the whole chapter is in, the folio and the saved place count its real pages;
    every page's first character maps back to that page, the pages read on without a
    character lost or shown twice (every sheet's last page is hidden where the next
    sheet goes on), and none is empty;
  - a place deep in the chapter opens on its page, the text made larger keeps its first
    character in view, and turning past the chapter's end and back lands on its last page.

Timing is the reader benchmark's (bench/reader_bench.py); this is about where the pages
land. Run by tests/scripts/e2e_reader_turns.test inside xvfb-run.

    python3 reader_turns_e2e.py <path of kesta> <scratch folder> <screenshot folder>
"""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, png_bytes, summary  # noqa: E402
from e2e_common import back_to_library, import_books, press, start  # noqa: E402
from reader_e2e import open_reader, place, stored_when, wait_moved, write_epub  # noqa: E402

WORDS = ("amber basin cedar delta ember fjord grove harbor island juniper kestrel lantern meadow "
         "nectar orchard pebble quarry river saffron timber umber valley willow yonder zephyr").split()

# The characters of the long chapter: far over the 256 KiB above which a chapter is laid
# out in pieces, and many sheets long.
LONG = 1_500_000


def make_book(path):
    """An EPUB whose first chapter is LONG characters of paragraphs, with headings that
    carry ids, numbered lists and pictures now and then, and whose second is one page."""
    rng = random.Random(56)
    parts = []
    size = 0
    part = 0
    while size < LONG:
        roll = rng.random()
        if size == 0 or roll < 0.01:
            part += 1
            parts.append(f"<h2 id='part{part}'>Part {part}</h2>")
        elif roll < 0.02:
            items = "".join(f"<li>{' '.join(rng.choice(WORDS) for _ in range(rng.randint(5, 60)))}</li>"
                            for _ in range(rng.randint(3, 9)))
            parts.append(f"<ol>{items}</ol>")
        elif roll < 0.025:
            parts.append("<p class='picture'><img src='pic.png' alt='' width='120' height='80'/></p>")
        else:
            words = [rng.choice(WORDS) for _ in range(rng.randint(20, 200))]
            if rng.random() < 0.3:
                at = rng.randrange(len(words))
                words[at] = f"<em>{words[at]}</em>"
            parts.append(f"<p>{' '.join(words).capitalize()}.</p>\n")
        size += len(parts[-1])
    head = ("<?xml version='1.0' encoding='UTF-8'?><html xmlns='http://www.w3.org/1999/xhtml'><head>"
            "<title>{0}</title><style>p {{ text-indent: 1.5em; margin: 0; text-align: justify }} "
            "h2 {{ margin: 1em 0; border-top: 1px solid; }}</style></head><body>{1}</body></html>")
    write_epub(path, "One Long Chapter", "0000000056aa",
               [("long.xhtml", head.format("Long", "<div class='book'>" + "".join(parts) + "</div>")),
                ("short.xhtml", head.format("Short", "<h2>After</h2><p>A short chapter after the long one.</p>"))],
               files=[("pic.png", png_bytes(120, 80, (60, 120, 180)))])
    return part


# The reader's controller and engine, and the chapter offsets of every page once the whole
# chapter is in: each page's first character, pageOfOffset of it, and whether text shows.
PAGES = """
const c = document.querySelector('.reader').kestaReader;
const e = c.engine;
const shown = e.page;
const out = [];
for (let k = 0; k < e.pages; k++) {
  e.goTo(k);
  const offset = e.offset();
  out.push([offset, e.pageOfOffset(offset)]);
}
e.goTo(shown);
return out;
"""

# The frame's turn animations: each call of the frame's animate() is logged.
WATCH_TURNS = """
const frame = document.querySelector('.reader iframe');
window.__kestaTurns = [];
const animate = frame.animate.bind(frame);
frame.animate = (keyframes, options) => {
  window.__kestaTurns.push({ from: keyframes[0].transform, opacity: keyframes[0].opacity,
                             to: keyframes[keyframes.length - 1].transform, duration: options.duration });
  return animate(keyframes, options);
};
"""

STATE = """
const c = document.querySelector('.reader').kestaReader;
const e = c.engine;
const sheets = e.document.querySelectorAll('kesta-sheet');
return { partial: !!e.partial, pages: e.pages, place: c.place, length: e.length, sheets: sheets.length,
         clipped: [...sheets].filter((s) => getComputedStyle(s).clipPath !== 'none').length,
         folio: document.querySelector('.folio') && document.querySelector('.folio').textContent,
         columns: document.querySelector('.spread.single') ? 1 : 2,
         progress: document.querySelector('.reader-progress').getAttribute('aria-valuenow'),
         sizes: c.book.pack.chapters.map((ch) => [ch.size, ch.linear]) };
"""


def progress_of(state, page, pages):
    """chapterProgress: the chapters before, and this one's share up to the page shown."""
    total = sum(size for size, linear in state["sizes"] if linear)
    return (state["sizes"][0][0] * (page + 1) / pages) / total


def whole(session, timeout=300):
    return session.wait_for("const c = document.querySelector('.reader').kestaReader;"
                            "return !c.engine.partial && !c.busy && !c.turning", timeout=timeout)


def main():
    program, scratch, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(shots, exist_ok=True)
    path = os.path.join(scratch, "long.epub")
    parts = make_book(path)
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        session = start(driver, program, script_timeout_ms=120000)
        book = import_books(session, {"long": path})["long"]
        try:
            first = open_reader(session, book)
            state = session.execute(STATE)
            check(first["chapter"] == 0 and first["page"] == 0, f"the long chapter opens on its first page ({first})")
            check(state["partial"], f"its first page shows before the rest is laid out ({state['pages']} pages so far, "
                                    f"{state['length']} characters)")
            session.execute(WATCH_TURNS)

            # Turns at once, while the rest is laid out: one page each, each saved.
            now = first
            moves = []
            for _ in range(12):
                press(session, "ArrowRight")
                turned = wait_moved(session, now)
                moves.append((turned["page"] - now["page"], turned["offset"] > now["offset"]))
                now = turned
            check(all(step == 1 and later for step, later in moves),
                  f"twelve turns made at once move one page each, onwards ({moves})")
            turns = session.execute("return window.__kestaTurns")
            check(len(turns) == 12 and all(t["duration"] == 260 and t["opacity"] == 0 and "translateX(" in t["from"]
                                           and float(t["from"].split("translateX(")[1].split("px")[0]) > 0
                                           for t in turns),
                  f"each forward turn slides the frame in from the right while it fades in ({turns[:1]})")
            press(session, "ArrowLeft")
            back = wait_moved(session, now)
            turns = session.execute("return window.__kestaTurns")
            check(back["page"] == now["page"] - 1 and float(turns[-1]["from"].split("translateX(")[1].split("px")[0]) < 0,
                  f"a turn back moves one page back, sliding in from the left ({back['page']}, {turns[-1]['from']})")
            saved = stored_when(session, book, lambda p: p["chapter"] == back["path"]
                                and p["offset"] == back["offset"])["position"]
            check(saved and saved["chapter"] == back["path"] and saved["offset"] == back["offset"],
                  f"the page shown is saved while the chapter is laid out ({saved} vs {back['offset']})")

            # The whole chapter: real pages in the folio, the progress and the place saved.
            whole(session)
            state = session.execute(STATE)
            at = place(session)
            check(state["place"]["pages"] == state["pages"] and at["page"] == back["page"]
                  and at["offset"] == back["offset"],
                  f"once all is in the reader counts the chapter's {state['pages']} pages and stays on its page "
                  f"({state['place']}, offset {at['offset']})")
            left = (state["pages"] - at["page"] - 1) * state["columns"]
            check(str(left) in state["folio"].replace(",", "").replace(".", ""),
                  f"the folio counts the pages left in the whole chapter ({state['folio']!r}, {left})")
            expected = progress_of(state, at["page"], state["pages"])
            saved = stored_when(session, book, lambda p: p["offset"] == at["offset"]
                                and abs(p["progress"] - expected) < 1e-9)["position"]
            check(saved["offset"] == at["offset"] and abs(saved["progress"] - expected) < 1e-9,
                  f"the place is saved again with the progress of the real pages ({saved['progress']} vs {expected})")
            check(state["sheets"] > 10 and state["clipped"] == state["sheets"] - 1,
                  f"the chapter lies in {state['sheets']} sheets, every one but the last hiding its last page")

            # Every page: its first character maps back to it, the pages read on.
            pages = session.execute(PAGES, timeout=600)
            wrong = [k for k, (offset, back_page) in enumerate(pages) if back_page != k]
            stuck = [k for k in range(1, len(pages)) if pages[k][0] <= pages[k - 1][0]]
            check(len(pages) == state["pages"] and not wrong and not stuck,
                  f"all {len(pages)} pages: pageOfOffset(offset of page k) == k (wrong: {wrong[:5]}) and each page "
                  f"starts after the one before (not: {stuck[:5]})")
            widest = max(pages[k][0] - pages[k - 1][0] for k in range(1, len(pages)))
            median = sorted(pages[k][0] - pages[k - 1][0] for k in range(1, len(pages)))[len(pages) // 2]
            check(widest < 3 * median + 200,
                  f"no page holds far more text than the others (most {widest}, median {median} characters): "
                  f"no text is skipped where a sheet goes on in the next")
            boundary = session.execute("const e = document.querySelector('.reader').kestaReader.engine;"
                                       "const s = e.document.querySelectorAll('kesta-sheet')[3];"
                                       "return Math.round(parseFloat(s.style.left) / e.step);")
            for k in (boundary - 1, boundary):
                session.execute("const c = document.querySelector('.reader').kestaReader;"
                                "c.engine.goTo(arguments[0]); c.reportPlace(0, false);", k)
                session.save_screenshot(shots, f"long-chapter-page-{k}.png")

            # A place deep in the chapter opens on its page.
            far = int(state["pages"] * 0.7)
            session.execute("const c = document.querySelector('.reader').kestaReader;"
                            "c.engine.goTo(arguments[0]); c.reportPlace(0, true);", far)
            saved = stored_when(session, book, lambda p: p["offset"] == pages[far][0])["position"]
            check(saved["offset"] == pages[far][0], f"a far page is saved ({saved['offset']} vs {pages[far][0]})")
            press(session, "Escape")
            check(back_to_library(session), "Escape leaves the reader")
            session.reload()
            session.wait_for("return document.querySelectorAll('.card').length === 1", timeout=60)
            reopened = open_reader(session, book)
            check(reopened["page"] == far and reopened["offset"] == saved["offset"],
                  f"the book opens again on that page, {far} of {state['pages']} "
                  f"({reopened['page']}, offset {reopened['offset']})")

            # Larger text keeps the first character of the page in view.
            kept = reopened["offset"]
            session.execute("window.dispatchEvent(new KeyboardEvent('keydown', "
                            "{ key: '=', ctrlKey: true, bubbles: true, cancelable: true }))")
            larger = session.wait_for("const c = document.querySelector('.reader').kestaReader;"
                                      "if (c.busy || c.turning) return null; const e = c.engine;"
                                      "const at = e.offset(); e.goTo(e.page + 1); const next = e.offset();"
                                      "e.goTo(e.page - 1); return { at, next, page: e.page, pages: e.pages };",
                                      timeout=120)
            check(larger["at"] <= kept < larger["next"] and larger["page"] != reopened["page"],
                  f"larger text shows the kept character's page ({larger['at']} <= {kept} < {larger['next']}, "
                  f"page {larger['page']})")
            session.execute("window.dispatchEvent(new KeyboardEvent('keydown', "
                            "{ key: '-', ctrlKey: true, bubbles: true, cancelable: true }))")
            session.wait_for("const c = document.querySelector('.reader').kestaReader; return !c.busy && !c.turning",
                             timeout=120)

            # Past the chapter's end into the next chapter, and back onto its last page.
            whole(session)
            session.execute("const c = document.querySelector('.reader').kestaReader;"
                            "c.engine.goTo(c.engine.pages - 1); c.reportPlace(0, false);")
            last = place(session)
            press(session, "ArrowRight")
            after = wait_moved(session, last)
            check(after["chapter"] == 1 and after["page"] == 0, f"turning on from the last page opens the next chapter ({after})")
            press(session, "ArrowLeft")
            before = wait_moved(session, after)
            check(before["chapter"] == 0 and before["page"] == before["pages"] - 1 and before["offset"] == last["offset"],
                  f"turning back opens the long chapter on its last page ({before['page']} of {before['pages']}, "
                  f"offset {before['offset']} vs {last['offset']})")
            press(session, "Escape")
            check(back_to_library(session), "Escape leaves the reader at the end")
            check(parts > 10, f"the chapter held {parts} parts")
        finally:
            session.close()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
