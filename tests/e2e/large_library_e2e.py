"""End-to-end check of the library window over 5,000 generated books (real kesta.db rows
and JPEG covers, bench/library_generator.py): only the cards near the visible part of the
shelf are drawn while the shelf keeps the height of all of them; a Shift-click range
reaching cards that were never drawn, Ctrl+A over every shown book, arrow keys moving
the focus far past the drawn cards, and "Pick one for me" bringing its card into view.
Run by tests/scripts/e2e_large_library.test inside xvfb-run, which sets the environment.

    python3 large_library_e2e.py <path of kesta> <scratch folder>
"""

import os
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "..", "bench"))
import library_generator  # noqa: E402
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402

COUNT = 5000

DRAWN = "return [...document.querySelectorAll('.card[data-book]')].map((c) => Number(c.dataset.book))"

# The columns of the grid, counted on the drawn cards: those level with the first.
COLUMNS = """
const tops = [...document.querySelectorAll('.card[data-book]')].map((c) => Math.round(c.getBoundingClientRect().top));
return tops.filter((t) => t === tops[0]).length;
"""

SCROLL_TO = """
const shelf = document.querySelector('.shelf');
shelf.scrollTop = arguments[0] * (shelf.scrollHeight - shelf.clientHeight);
return shelf.scrollTop;
"""

# True once drawn cards lie in the shelf's view (after a scroll, when its rows are drawn).
VIEW_FILLED = """
const shelf = document.querySelector('.shelf');
const box = shelf.getBoundingClientRect();
return [...document.querySelectorAll('.card[data-book]')].some((card) => {
  const r = card.getBoundingClientRect();
  return r.top < box.bottom && r.bottom > box.top;
});
"""

# Clicks an element as a user does with Shift held (the driver has no held modifiers).
SHIFT_CLICK = """
const element = document.querySelector(arguments[0]);
element.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, shiftKey: true, view: window }));
"""

# Answers the book id of the focused card and whether that card lies inside the shelf's view.
FOCUSED = """
const card = document.activeElement && document.activeElement.closest('.card[data-book]');
if (!card) return null;
const shelf = document.querySelector('.shelf').getBoundingClientRect();
const box = card.getBoundingClientRect();
return [Number(card.dataset.book), box.top >= shelf.top - 1 && box.bottom <= shelf.bottom + 1];
"""

IN_VIEW = """
const card = document.querySelector(arguments[0]);
if (!card) return 'not drawn';
const shelf = document.querySelector('.shelf').getBoundingClientRect();
const box = card.getBoundingClientRect();
const middle = (box.top + box.bottom) / 2;
return middle > shelf.top && middle < shelf.bottom ? 'in view' : 'drawn, out of view';
"""


def scroll_to(session, fraction):
    """Scrolls the shelf as a user would and waits for the rows there to be drawn."""
    session.execute(SCROLL_TO, fraction)
    session.wait_for(VIEW_FILLED, timeout=30)


def start(driver, program):
    session = driver.new_session(program, timeout=180)
    session.set_script_timeout(120000)
    session.wait_page_loaded(timeout=120)
    return session


def recent_order(books):
    """The shown order of the view "All books" sorted by "Recently added": later first,
    the greater id first among equal times."""
    return [b["id"] for b in sorted(books, key=lambda b: (b["added_at"], b["id"]), reverse=True)]


def settle_count(session, text, timeout=20):
    """Waits for the bulk bar to count `text`; answers what it counts in the end."""
    try:
        session.wait_for("const c = document.querySelector('.bulk-count strong'); return c && c.textContent === arguments[0]",
                         text, timeout=timeout)
    except TimeoutError:
        pass
    return bulk_count(session)


def settle_focus(session, book_id):
    """The focused card and whether it is in view, once that card has the focus and has
    been scrolled into view (a key's move is laid out and scrolled after the key), or what
    it is after the bound."""
    return session.eventually(FOCUSED, until=lambda focused: focused is not None and focused[0] == book_id
                              and focused[1])


def bulk_count(session):
    return session.execute("const c = document.querySelector('.bulk-count strong'); return c && c.textContent")


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    library = os.environ["KESTA_LIBRARY"]
    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        # The program makes the library with its own schema; the books go in while it is closed.
        session = start(driver, program)
        session.close()
        made = time.monotonic()
        library_generator.fill_library(library, COUNT)
        print(f"     ({COUNT} books generated in {time.monotonic() - made:.1f} s)", flush=True)

        session = start(driver, program)
        try:
            session.wait_for("return document.querySelector('.card[data-book]') !== null", timeout=120)
            # The newest books are drawn first; the whole library follows.
            first = session.execute(DRAWN)
            session.wait_for("return document.querySelector('.loading') === null", timeout=120)
            books = session.call_command("list_books")
            check(len(books) == COUNT, f"the program lists the {COUNT} generated books ({len(books)})")
            order = recent_order(books)
            drawn = session.execute(DRAWN)
            check(0 < len(drawn) < 400, f"only the cards near the view are drawn ({len(drawn)})")
            check(drawn == order[: len(drawn)], "the drawn cards are the first books in the shown order")
            check(first == order[: len(first)], f"the first cards drawn were the newest books ({len(first)})")
            columns = session.execute(COLUMNS)
            rows = -(-COUNT // columns)
            height = session.execute("return document.querySelector('.shelf').scrollHeight")
            check(height > rows * 200, f"the shelf keeps the height of all {rows} rows ({height} px)")

            # Far down the shelf the cards there are drawn, in their places of the order.
            scroll_to(session, 0.6)
            time.sleep(0.3)
            middle = session.execute(DRAWN)
            first = order.index(middle[0]) if middle and middle[0] in order else -1
            check(first > 0 and first % columns == 0 and middle == order[first:first + len(middle)],
                  f"scrolled down, the drawn cards follow the order from a row's start (index {first})")

            # A range from the first card to one that was never drawn before, in the list
            # layout, where every row shows its select circle.
            session.find('.segmented button[aria-label="List"]').click()
            session.wait_for("return document.querySelector('.book-list') !== null")
            scroll_to(session, 0)
            list_drawn = session.execute(DRAWN)
            check(0 < len(list_drawn) < 200 and list_drawn == order[: len(list_drawn)],
                  f"the list draws only its first rows too ({len(list_drawn)} rows, indices "
                  f"{[order.index(i) for i in list_drawn[:3]]}...)")
            session.find(f'.card[data-book="{order[0]}"] .check').click()
            session.wait_for("return document.querySelector('.bulk-bar') !== null")
            scroll_to(session, 0.75)
            target = session.execute(DRAWN)[5]
            session.execute(SHIFT_CLICK, f'.card[data-book="{target}"] .check')
            expected = order.index(target) + 1
            counted = settle_count(session, f"{expected:,} selected")
            check(counted == f"{expected:,} selected",
                  f"Shift-click selects the range across off-screen cards ({counted}, expected {expected})")
            scroll_to(session, 0)
            check(session.execute(f"return document.querySelector('.card[data-book=\"{order[1]}\"]').classList.contains('checked')"),
                  "a card between the ends, drawn again, shows itself checked")

            # Ctrl+A takes every shown book, drawn or not.
            session.find(f'.card[data-book="{order[0]}"] .card-open').send_keys("\ue009a\ue000")
            counted = settle_count(session, f"{COUNT:,} selected")
            check(counted == f"{COUNT:,} selected", f"Ctrl+A selects all {COUNT} shown books ({counted})")
            session.find('.bulk-bar button[aria-label="Clear selection"]').click()
            session.wait_for("return document.querySelector('.bulk-bar') === null")

            # Arrow keys walk the focus far past the drawn cards, in the grid.
            session.find('.segmented button[aria-label="Grid"]').click()
            session.wait_for("return document.querySelector('.book-grid') !== null")
            scroll_to(session, 0)
            button = session.find(f'.card[data-book="{order[1]}"] .card-open')
            downs = 60
            button.send_keys("\ue015" * downs)
            want = order[1 + downs * columns]
            focused = settle_focus(session, want)
            check(focused is not None and focused[0] == want and focused[1],
                  f"{downs} times Down moves by {columns} cards a row to the card in view ({focused}, expected {want})")
            active = session.find(f'.card[data-book="{want}"] .card-open')
            active.send_keys("\ue012\ue013\ue013")
            back = order[1 + downs * columns - 1 - 2 * columns]
            focused = settle_focus(session, back)
            check(focused is not None and focused[0] == back and focused[1],
                  f"Left and twice Up move from there ({focused}, expected {back})")

            # The focused card scrolled far away is undrawn; the arrows go on from it.
            scroll_to(session, 0.95)
            keeper = session.eventually("return document.activeElement && document.activeElement.className",
                                        until=lambda name: name == "book-grid")
            check(keeper == "book-grid", f"with its card undrawn the grid keeps the focus ({keeper})")
            session.find(".book-grid").send_keys("\ue015")
            want = order[order.index(back) + columns]
            focused = settle_focus(session, want)
            check(focused is not None and focused[0] == want and focused[1],
                  f"Down after scrolling away moves on from the focused card ({focused}, expected {want})")

            # The panel's previous and next go along the shown order, drawn cards or not,
            # and the open book's card follows in view behind the panel.
            scroll_to(session, 0.5)
            opened = session.execute(DRAWN)[3]
            at = order.index(opened)
            session.find(f'.card[data-book="{opened}"] .card-open').click()
            session.wait_for("return document.querySelector('.open-book .next') !== null", timeout=20)
            counter = session.wait_for("const c = document.querySelector('.open-book .counter'); return c && c.textContent")
            digits = [int("".join(ch for ch in part if ch.isdigit())) for part in counter.split(" ") if any(ch.isdigit() for ch in part)]
            check(digits == [at + 1, COUNT], f"the panel counts the book in the whole row ({counter}, expected {at + 1} of {COUNT})")
            for turn in range(40):
                session.find(".open-book .next").click()
                session.wait_for(f"const c = document.querySelector('.card.selected'); return c && c.dataset.book === '{order[at + turn + 1]}'",
                                 timeout=20)
            session.find(".open-book .previous").click()
            want = order[at + 39]
            shown = session.wait_for(f"const c = document.querySelector('.card.selected'); return c && c.dataset.book === '{want}' && c.dataset.book",
                                     timeout=20)
            check(shown == str(want), f"40 times Next, once Previous opens the 40th book after the first ({shown}, expected {want})")
            where = session.eventually(IN_VIEW, f'.card[data-book="{want}"]', until=lambda w: w == "in view")
            check(where == "in view", f"the open book's card is in view behind the panel ({where})")
            session.find(".open-book .close").click()
            session.wait_for("return document.querySelector('.open-book') === null", timeout=20)

            # "Pick one for me" brings its card into view.
            scroll_to(session, 0)
            session.find(".hero-actions .cloth-btn:last-child").click()
            picked = session.wait_for("const c = document.querySelector('.card.selected'); return c && Number(c.dataset.book)",
                                      timeout=10)
            where = session.eventually(IN_VIEW, f'.card[data-book="{picked}"]', until=lambda w: w == "in view")
            check(where == "in view", f"the picked book's card is in view ({where}, index {order.index(picked)})")
        finally:
            session.close()
    return summary()


if __name__ == "__main__":
    sys.exit(main())
