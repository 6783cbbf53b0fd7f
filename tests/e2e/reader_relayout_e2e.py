"""End-to-end check of a long chapter laid out again on the real program: a book whose
first chapter holds 2 MB of paragraphs in ten sections (each under a heading the contents
name, with subheadings between) before one of some 100 KB. With the keys and buttons a reader
uses, it checks:

  - larger text, smaller text, another typeface and a window of one column, each once
    the chapter is whole: the
    chapter is laid out whole again (its last characters on its last page, every sampled
    page's first character mapping back to that page, no page far fuller than the others),
    the first character shown before the change stays in view, and turns, sampled at the
    start and at the end, move one page each with the folio, the progress and the saved
    place right; the last page turns into the next chapter, never to "The end";
  - a change made while the chapter is still being laid out, and turns meanwhile: nothing
    is saved until the chapter is whole, and the chapter then has the pages it has when
    laid out after the same change once whole, and when opened anew;
  - Contents -> "Section 9": the running head names "Section 9", as it does for a turn
    back into section 8 and on again;
  - no heading stands alone at the foot of a column while what follows it starts in the
    next one.

Run by tests/scripts/e2e_reader_relayout.test inside xvfb-run.

    python3 reader_relayout_e2e.py <path of kesta> <scratch folder> <screenshot folder>
"""

import os
import random
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from e2e_common import back_to_library, import_books, press, start  # noqa: E402
from reader_e2e import PLACE, open_reader, stored_position, write_epub  # noqa: E402

WORDS = ("amber basin cedar delta ember fjord grove harbor island juniper kestrel lantern meadow "
         "nectar orchard pebble quarry river saffron timber umber valley willow yonder zephyr").split()

# The characters of the long chapter: some thousand spreads, many sheets.
LONG = 2_000_000
SECTIONS = 10

READER = "const c = document.querySelector('.reader').kestaReader; const e = c.engine;"


def make_book(path):
    """An EPUB whose first chapter is LONG characters of paragraphs in SECTIONS sections, each
    under a heading with an id that the contents name, with subheadings now and then; its
    second chapter has some pages."""
    rng = random.Random(57)
    heads = 0
    bits = []
    size = 0
    section = 0
    while size < LONG:
        if size >= section * LONG // SECTIONS:
            section += 1
            bits.append(f"<h2 id='section{section}'>Section {section}</h2>")
        elif rng.random() < 0.06:
            heads += 1
            bits.append(f"<h3>{' '.join(rng.choice(WORDS) for _ in range(rng.randint(1, 4))).capitalize()}</h3>")
        else:
            words = [rng.choice(WORDS) for _ in range(rng.randint(15, 160))]
            bits.append(f"<p>{' '.join(words).capitalize()}.</p>\n")
        size += len(bits[-1])
    head = ("<?xml version='1.0' encoding='UTF-8'?><html xmlns='http://www.w3.org/1999/xhtml'><head>"
            "<title>{0}</title><style>p {{ text-indent: 1.5em; margin: 0; text-align: justify }} "
            "h2 {{ margin: 1em 0; font-size: 1.6em }} h3 {{ margin: .8em 0 .4em }}</style></head>"
            "<body>{1}</body></html>")
    # The chapter after: many pages, but laid out whole at once (under 256 KiB), with a
    # subheading every few paragraphs.
    after = [f"<h3>{rng.choice(WORDS).capitalize()}</h3>" if k % 6 == 5 else
             f"<p>{' '.join(rng.choice(WORDS) for _ in range(rng.randint(15, 160)))}.</p>\n" for k in range(180)]
    nav = ('<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml" '
           'xmlns:epub="http://www.idpf.org/2007/ops"><head><title>Contents</title></head><body>'
           '<nav epub:type="toc"><ol><li><a href="long.xhtml">The long chapter</a><ol>'
           + "".join(f'<li><a href="long.xhtml#section{k}">Section {k}</a></li>' for k in range(1, SECTIONS + 1))
           + '</ol></li><li><a href="after.xhtml">After</a></li></ol></nav></body></html>')
    write_epub(path, "Ten Sections", "0000000057aa",
               [("long.xhtml", head.format("Long", "".join(bits))),
                ("after.xhtml", head.format("After", "<h2>After</h2>" + "".join(after)))],
               nav)
    return heads + section


def whole(session, timeout=300):
    """Waits until the chapter shown is laid out whole and the reader is still."""
    session.wait_for(READER + "return !e.partial && !c.busy && !c.turning", timeout=timeout)


# The layout of the chapter shown, whole: its pages, where its last characters stand, and
# for a sample of pages (the first, the last, some between, each with the page after it)
# the first character and the page that character maps back to.
LAYOUT = READER + """
const shown = e.page;
const ks = new Set([0, e.pages - 1]);
const every = Math.max(1, Math.floor(e.pages / 30));
for (let k = 0; k < e.pages - 1; k += every) { ks.add(k); ks.add(k + 1); }
const sample = [];
for (const k of [...ks].sort((a, b) => a - b)) {
  e.goTo(k);
  const offset = e.offset();
  sample.push([k, offset, e.pageOfOffset(offset)]);
}
e.goTo(shown);
return { pages: e.pages, length: e.length, end: e.pageOfOffset(e.length - 1), sample,
         place: c.place, kept: c.keptOffset, page: e.page,
         columns: document.querySelector('.spread.single') ? 1 : 2 };
"""

# What the reader shows: the place, the folio, the progress, the running head, the panel.
SHOWN = READER + """
const p = c.place;
const running = [...document.querySelectorAll('.running span')].map((s) => s.textContent);
return { chapter: p.chapter, page: p.page, pages: p.pages, offset: e.offset(), panel: c.panel,
         partial: !!e.partial, folio: document.querySelector('.folio span').textContent,
         percent: Number(document.querySelector('.reader-progress').getAttribute('aria-valuenow')),
         head: running.length > 1 ? running[1] : null, columns: running.length,
         sizes: c.book.pack.chapters.map((ch) => ch.size), path: c.book.pack.chapters[p.chapter].path };
"""

# Headings of the chapter shown that stand alone at the foot of a column: the first line
# of what follows starts higher than the heading's last line ends, so in a later column.
# A heading on a sheet's hidden last page is left to its copy on the next sheet.
ALONE = READER + """
const doc = e.document;
const range = doc.createRange();
const lines = (node) => {
  range.selectNodeContents(node);
  return [...range.getClientRects()].filter((r) => r.width > 0);
};
const out = { checked: 0, alone: [] };
for (const h of doc.querySelectorAll('h2, h3')) {
  const next = h.nextElementSibling;
  const sheet = h.closest('kesta-sheet');
  const own = lines(h);
  if (!next || own.length === 0) continue;
  const last = own[own.length - 1];
  if (sheet) {
    const clip = /polygon\\(-50% -50%, ([-\\d.]+)px/.exec(sheet.style.clipPath || '');
    if (clip && last.left - sheet.getBoundingClientRect().left >= parseFloat(clip[1])) continue;
  }
  const after = lines(next)[0];
  if (!after) continue;
  out.checked++;
  if (after.top < last.bottom - 1) out.alone.push([h.textContent, Math.round(last.bottom), Math.round(after.top)]);
}
return out;
"""


def progress_of(shown, page, pages):
    """chapterProgress: the long chapter is the first, so its share up to the page shown."""
    return shown["sizes"][0] * (page + 1) / pages / sum(shown["sizes"])


def layout_right(session, what, kept=None):
    """Checks the whole layout of the long chapter; answers its facts."""
    whole(session)
    layout = session.execute(LAYOUT, timeout=300)
    pages, sample = layout["pages"], layout["sample"]
    wrong = [k for k, _, back in sample if back != k]
    offsets = [offset for _, offset, _ in sample]
    check(layout["end"] == pages - 1 and not wrong and offsets == sorted(set(offsets)),
          f"{what}: the chapter is laid out whole in {pages} pages: its last characters on its last page "
          f"(page {layout['end']}), sampled pages' first characters map back to them (wrong: {wrong[:5]}) "
          f"and rise page by page")
    sizes = sorted(sample[i + 1][1] - sample[i][1] for i in range(len(sample) - 1)
                   if sample[i + 1][0] == sample[i][0] + 1)
    check(sizes and sizes[-1] < 3 * sizes[len(sizes) // 2] + 200,
          f"{what}: no sampled page holds far more text than the others ({sizes[-1:]} vs median "
          f"{sizes[len(sizes) // 2] if sizes else None})")
    check(layout["place"]["pages"] == pages and layout["place"]["page"] == layout["page"],
          f"{what}: the place counts the chapter's pages ({layout['place']}, {pages})")
    if kept is not None:
        at, after = session.execute(READER + "const k = e.page; const at = e.offset(); e.goTo(k + 1);"
                                    "const after = k + 1 < e.pages ? e.offset() : e.length; e.goTo(k);"
                                    "return [at, after];")
        check(at <= kept < after,
              f"{what}: the first character shown before ({kept}) is on the page shown ({at} .. {after})")
    return layout


def shown_right(session, book, shown, what, save=True):
    """The folio, the progress shown and (save) the place saved match the place shown."""
    pages, page = shown["pages"], shown["page"]
    left = (pages - page - 1) * shown["columns"]
    folio_ok = ("Last page" in shown["folio"]) if left == 0 else (str(left) in shown["folio"].replace(",", ""))
    expected = progress_of(shown, page, pages)
    check(folio_ok and shown["percent"] == int(expected * 100) and shown["panel"] is None,
          f"{what}: folio {shown['folio']!r} ({left} left), progress {shown['percent']}% ({expected:.4f}), "
          f"no panel ({shown['panel']})")
    if save:
        record = wd.eventually(lambda: stored_position(session, book),
                               lambda r: r["position"] and r["position"]["offset"] == shown["offset"]
                               and abs(r["position"]["progress"] - expected) < 1e-9)
        position = record["position"]
        check(position and position["chapter"] == shown["path"] and position["offset"] == shown["offset"]
              and abs(position["progress"] - expected) < 1e-9,
              f"{what}: the place is saved ({position} vs offset {shown['offset']}, progress {expected:.6f})")


def turn(session, before):
    """One forward turn by the key; the reader's state once the place moved."""
    press(session, "ArrowRight")
    end = time.monotonic() + 60 * wd.PATIENCE
    while time.monotonic() < end:
        now = session.execute("if (!(function () {" + PLACE + "})()) return null;" + SHOWN)
        if now and ((now["chapter"], now["page"]) != (before["chapter"], before["page"]) or now["panel"] is not None):
            return now
        time.sleep(0.05)
    raise TimeoutError(f"a turn from {before['page']} did not move")


def turns_right(session, book, what, count=4):
    """Turns at the chapter's start and at its end, each checked; the last turns into the
    next chapter. Comes back to the long chapter's first page."""
    session.execute(READER + "e.goTo(0); c.reportPlace(0, true);")
    now = session.execute(SHOWN)
    for _ in range(count):
        after = turn(session, now)
        check(after["chapter"] == 0 and after["page"] == now["page"] + 1,
              f"{what}: a turn moves one page ({now['page']} -> {after['page']})")
        shown_right(session, book, after, f"{what}, page {after['page']}")
        now = after
    # Near the end (the way a place far in is opened), then turn by turn past it.
    session.execute(READER + "e.goTo(e.pages - arguments[0]); c.reportPlace(0, true);", count)
    now = session.execute(SHOWN)
    while now["chapter"] == 0:
        after = turn(session, now)
        if after["chapter"] == 0:
            check(after["page"] == now["page"] + 1, f"{what}: a turn near the end moves one page "
                                                    f"({now['page']} -> {after['page']} of {after['pages']})")
            shown_right(session, book, after, f"{what}, page {after['page']} of {after['pages']}")
        now = after
    check(now["chapter"] == 1 and now["page"] == 0 and now["panel"] is None,
          f"{what}: turning on from the last page opens the next chapter, not the end ({now})")


def go_to_section(session, section):
    """Opens the long chapter at the start of a section and turns once, by the key: the place
    shown then starts inside the section's text."""
    whole(session)
    session.execute(READER + "c.goToChapter(0, { fragment: arguments[0] })", f"section{section}")
    whole(session)
    session.wait_for(READER + "return c.place && c.place.page === e.pageOfFragment(arguments[0])", f"section{section}")
    turn(session, session.execute(SHOWN))


# Every place handed over for saving, with whether the chapter was laid out whole then.
WATCH_SAVES = READER + """
window.__kestaSaves = [];
const given = c.deps.onPosition;
c.deps.onPosition = (position) => {
  window.__kestaSaves.push({ offset: position.offset, partial: !!c.engine.partial });
  given(position);
};
"""


def resize(session, width, columns):
    """Gives the reader's window another width, and waits for its columns."""
    rect = session.get("/window/rect")
    session.post("/window/rect", {"width": width, "height": rect["height"]})
    session.wait_for("return document.querySelectorAll('.running span').length === arguments[0]", columns)


def change_look(session, selector):
    """Presses a button of the Text and paper panel, and closes the panel."""
    session.find(".reader-bar .letters").click()
    session.wait_for(f"return !!document.querySelector({selector!r})")
    session.find(selector).click()
    session.find(".reader-bar .letters").click()


def main():
    program, scratch, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(shots, exist_ok=True)
    path = os.path.join(scratch, "sections.epub")
    heads = make_book(path)
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        session = start(driver, program, script_timeout_ms=300000)
        book = import_books(session, {"sections": path})["sections"]
        try:
            open_reader(session, book)
            first = layout_right(session, "opened")

            # Contents -> Section 9: the running head follows, and the heading leads its page.
            session.find(".reader-bar button[aria-label='Contents']").click()
            session.wait_for("return [...document.querySelectorAll('.reader-panel.contents button')]"
                             ".some((b) => b.textContent === 'Section 9')")
            session.execute("[...document.querySelectorAll('.reader-panel.contents button')]"
                            ".find((b) => b.textContent === 'Section 9').click()")
            session.wait_for(READER + "return !c.busy && c.panel === null && c.place && "
                             "c.place.page === e.pageOfFragment('section9')")
            shown = session.execute(SHOWN)
            session.save_screenshot(shots, "section-9.png")
            check(shown["head"] == "Section 9",
                  f"after Contents -> Section 9 the running head says Section 9 ({shown['head']!r})")
            shown_right(session, book, shown, "Contents -> Section 9", save=False)
            press(session, "ArrowLeft")
            back = session.wait_for("const p = (function () {" + PLACE + "})();"
                                    "return p && p.page === arguments[0] - 1 ? true : null", shown["page"])
            head = session.execute(SHOWN)["head"]
            section9 = session.execute(READER + "return e.pageOfFragment('section9')")
            check(back and section9 == shown["page"] and head == "Section 8",
                  f"a turn back before Section 9 names the section shown ({head!r})")
            press(session, "ArrowRight")
            session.wait_for("const p = (function () {" + PLACE + "})();"
                             "return p && p.page === arguments[0] ? true : null", shown["page"])
            check(session.execute(SHOWN)["head"] == "Section 9", "and on again, Section 9")
            alone = session.execute(ALONE, timeout=300)
            check(alone["checked"] > heads * 0.9 and not alone["alone"],
                  f"of {alone['checked']} headings none stands alone at a column's foot ({alone['alone'][:4]})")

            # Larger text, smaller text, another typeface, a narrower window: each once the
            # chapter is whole, from a place in a section (from Section 9 first, where the jump
            # left it); turns while the chapter is laid out again are made where the place
            # is on the first pages (in section 1), and nothing is saved until it is whole.
            looks = [("larger text", "[aria-label='Larger text']", None),
                     ("smaller text, the size opened at", "[aria-label='Smaller text']", 5),
                     ("smaller text still", "[aria-label='Smaller text']", 3),
                     ("the sans typeface", ".look .fonts button:nth-child(2)", 1),
                     ("a window of one column", None, 7)]
            facts = {}
            wide = session.get("/window/rect")["width"]
            session.execute(WATCH_SAVES)
            for what, selector, section in looks:
                if section is not None:
                    go_to_section(session, section)
                kept = session.execute(READER + "return e.offset()")
                session.execute("window.__kestaSaves = []")
                if selector is None:
                    resize(session, 760, 1)
                else:
                    change_look(session, selector)
                moved = []
                if section == 1:
                    now = session.execute(SHOWN)
                    for _ in range(3):
                        now = turn(session, now)
                        moved.append(now["partial"])
                    check(any(moved), f"{what}: turns made while the chapter is laid out again ({moved})")
                    kept = now["offset"]
                facts[what] = layout_right(session, what, kept)
                saves = session.execute("return window.__kestaSaves")
                check(not any(save["partial"] for save in saves),
                      f"{what}: nothing is saved while the chapter is laid out again ({saves})")
                if section == 1:
                    shown_right(session, book, session.execute(SHOWN), f"{what}, once whole")
                turns_right(session, book, what)
                if selector is None:
                    # The chapter after, laid out whole at once, in one column too.
                    after = layout_right(session, f"{what}, the chapter after")
                    alone = session.execute(ALONE)
                    check(after["pages"] > 10 and after["columns"] == 1 and alone["checked"] >= 25
                          and not alone["alone"],
                          f"{what}: the chapter after has its pages ({after['pages']}), and of its "
                          f"{alone['checked']} headings none stands alone ({alone['alone'][:4]})")
            larger = facts["larger text"]["pages"]
            again = facts["smaller text, the size opened at"]["pages"]
            smaller = facts["smaller text still"]["pages"]
            check(larger > first["pages"] == again > smaller,
                  f"larger text takes more pages, smaller fewer, and the size opened at as many as when opened "
                  f"({larger} > {first['pages']} == {again} > {smaller})")
            go_to_section(session, 2)
            alone = session.execute(ALONE, timeout=300)
            check(facts["a window of one column"]["columns"] == 1 and not alone["alone"],
                  f"in the sans typeface in one column no heading stands alone ({alone['alone'][:4]})")

            # Changes while the chapter is laid out: opened anew (in section 1, in the window's
            # first width), the text made larger twice (back to the first larger size) and the
            # serif typeface again before it is whole, and turns meanwhile.
            resize(session, wide, 2)
            go_to_section(session, 1)
            press(session, "Escape")
            check(back_to_library(session), "Escape leaves the reader")
            open_reader(session, book)
            partial = session.execute(READER + "return !!e.partial")
            for selector in ("[aria-label='Larger text']", "[aria-label='Larger text']",
                             ".look .fonts button:nth-child(1)"):
                change_look(session, selector)
            during = session.execute(READER + "return !!e.partial")
            now = session.execute(SHOWN)
            for _ in range(3):
                now = turn(session, now)
            layout = layout_right(session, "changed while laid out")
            check(partial and layout["pages"] == larger,
                  f"changed while laid out (partly laid out when changed: {partial}, {during}), the chapter has "
                  f"the pages it has changed once whole ({layout['pages']} vs {larger})")
            now = session.execute(SHOWN)
            shown_right(session, book, now, "once whole after the change")
            press(session, "Escape")
            check(back_to_library(session), "Escape leaves the reader")
            open_reader(session, book)
            reopened = layout_right(session, "opened anew")
            check(reopened["pages"] == larger,
                  f"opened anew it has the same pages ({reopened['pages']} vs {larger})")
            press(session, "Escape")
            check(back_to_library(session), "Escape leaves the reader")
        finally:
            session.close()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
