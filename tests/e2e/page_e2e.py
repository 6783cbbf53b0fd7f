"""End-to-end check of the page inside the real program: the library frame drawn from a
small imported library, the stored appearance switching the window between dark and
light (a screenshot of each), a status chosen with the keyboard in a list row's status
menu shown at once in each theme, and, after the language is switched to Polish, a
command's failure shown in the error toast as its Polish sentence. Run by
tests/scripts/e2e_page.test inside xvfb-run, which sets the environment.

    python3 page_e2e.py <path of kesta> <scratch folder> <source folder> <screenshot folder>
"""

import os
import re
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from library_e2e import write_epub  # noqa: E402
from xtest_keyboard import Keyboard  # noqa: E402

# Title, author and whether the book has a cover (without one the page typesets one).
BOOKS = [
    ("Solaris", "Stanislaw Lem", True),
    ("Flights", "Olga Tokarczuk", True),
    ("Emma", "Jane Austen", False),
]

LANGUAGES = ("en", "pl", "de", "es", "pt")
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


# ---- the page's translation table --------------------------------------------------------

_STRING = r"'(?:[^'\\]|\\.)*'|\"(?:[^\"\\]|\\.)*\""


def _unquote(literal):
    return re.sub(r"\\(.)", r"\1", literal[1:-1])


def translation_row(source, english):
    """The five texts (en, pl, de, es, pt) of the table row whose English text is `english`,
    read from the page's own row files, so the test follows a reworded translation."""
    folder = os.path.join(source, "page", "src", "i18n", "rows")
    quoted = "|".join(re.escape(q + english.replace(q, "\\" + q) + q) for q in ("'", '"'))
    pattern = re.compile(r"\[\s*(?:" + quoted + r")\s*,((?:\s*(?:" + _STRING + r")\s*,?){4})\s*\]")
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".ts") or name.endswith(".test.ts"):
            continue
        with open(os.path.join(folder, name), encoding="utf-8") as f:
            match = pattern.search(f.read())
        if match:
            others = [_unquote(s) for s in re.findall(_STRING, match.group(1))]
            return dict(zip(LANGUAGES, [english] + others))
    raise LookupError(f"no translation row for {english!r}")


# ---- the page ---------------------------------------------------------------------------

COVERS_LOADED = """
const images = [...document.querySelectorAll('.card .art img')];
return images.length === arguments[0] && images.every((img) => img.complete && img.naturalWidth > 0);
"""

# Facts of the drawn frame, read in one go.
FRAME_FACTS = """
const one = (css) => document.querySelector(css);
const text = (css) => one(css)?.textContent ?? null;
const toolbar = one('.app .behind .main .toolbar');
return {
  lang: document.documentElement.lang,
  windowsClass: document.documentElement.classList.contains('windows'),
  sidebar: one('.app .behind aside.sidebar') !== null,
  settingsItem: text('.sidebar .settings-item .navitem-label'),
  settingsTitle: one('.sidebar .settings-item')?.title ?? null,
  toolbar: toolbar !== null,
  toolbarDrag: toolbar?.hasAttribute('data-kesta-drag-region') ?? false,
  search: one('.toolbar input[type="search"]')?.placeholder ?? null,
  sort: one('.toolbar select.quiet-select')?.getAttribute('aria-label') ?? null,
  layouts: [...document.querySelectorAll('.toolbar .segmented button')].map((b) => b.getAttribute('aria-label')),
  addBooks: one('.toolbar .add-books')?.title ?? null,
  heading: text('.shelf .hero h1'),
  cards: [...document.querySelectorAll('.shelf .card')].map((c) => c.textContent),
  toasts: one('.toasts') !== null,
  loading: one('.shelf .loading') !== null,
};
"""

LOOK = """
const body = getComputedStyle(document.body);
return {
  dark: matchMedia('(prefers-color-scheme: dark)').matches,
  background: body.backgroundColor,
  text: body.color,
  appBackground: getComputedStyle(document.querySelector('.app')).backgroundColor,
};
"""

class Page:
    """The page of one running program."""

    def __init__(self, session):
        self.s = session

    def wait(self, script, *args, timeout=20):
        return self.s.wait_for(script, *args, timeout=timeout)

    def reload(self):
        """Loads the page again and waits for the new document (the old one carries a
        mark that the new one lacks)."""
        self.s.execute("window.__kestaBeforeReload = true; location.reload()")
        self.wait("return !window.__kestaBeforeReload && document.readyState === 'complete'")

    def wait_frame(self, cards):
        """The shelf shows `cards` books with their covers, loading over."""
        self.wait("return document.querySelectorAll('.shelf .card').length === arguments[0]"
                  " && !document.querySelector('.shelf .loading')", cards)
        covers = sum(1 for _, _, cover in BOOKS if cover)
        self.wait(COVERS_LOADED, covers)

    def choose_language(self, code):
        """Chooses a language in the settings page's menu. The menu is disabled while the
        frame is busy, and a change made then is undone: the frame can turn busy between two
        steps of the driver, so the choice is made again until it holds."""
        return self.wait("const menu = document.querySelector('main select');"
                         " if (!menu || menu.disabled) return null;"
                         " menu.value = arguments[0]; menu.dispatchEvent(new Event('change', { bubbles: true }));"
                         " return menu.value === arguments[0] ? arguments[0] : null;", code)

    def click(self, css):
        self.s.find(css).click()

    def hover(self, css):
        """Moves the pointer over the element, as a user does before using a control
        that shows only under the pointer."""
        element = self.s.find(css)
        self.s.post("/actions", {"actions": [{
            "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
            "actions": [{"type": "pointerMove", "duration": 0, "x": 0, "y": 0,
                         "origin": {ELEMENT_KEY: element.id}}]}]})

    def look(self):
        return self.s.execute(LOOK)

    def screenshot(self, folder, name, attempts=20):
        """Saves the window once two snapshots in a row agree: the web view has drawn
        what the page now holds and nothing on it still moves."""
        self.s.execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)))")
        last = self.s.screenshot_png()
        for _ in range(attempts):
            time.sleep(0.1)
            shot = self.s.screenshot_png()
            if shot == last:
                break
            last = shot
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(last)
        return path


# The first row's status menu once the frame is idle: its value, the value of the next
# status in the menu, and whether it is shown as set.
ROW_STATUS = """
const menu = document.querySelector('.book-list .card .card-status');
if (!menu || menu.disabled) return null;
const next = menu.options[menu.selectedIndex + 1];
return { id: Number(menu.closest('.card').dataset.book), value: menu.value, next: next ? next.value : null,
         shown: menu.options[menu.selectedIndex].textContent, on: menu.classList.contains('on'),
         focused: document.activeElement === menu };
"""


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def mean_brightness(path):
    """The picture's mean brightness from 0 to 1 (ImageMagick), or None without it."""
    try:
        out = subprocess.run(["identify", "-format", "%[fx:mean]", path], capture_output=True, text=True,
                             timeout=30, check=True).stdout
        return float(out)
    except (OSError, subprocess.SubprocessError, ValueError):
        return None


def start(driver, program):
    session = driver.new_session(program, timeout=120)
    session.set_script_timeout(30000)
    session.wait_page_loaded(timeout=60)
    return session


# The E-reader form's frame ("style width") and the key labels of the keyboard table that
# reach into their description.
SETTINGS_LOOK = """
const fieldset = getComputedStyle(document.querySelector('.reader-settings fieldset'));
const rows = [...document.querySelectorAll('.shortcuts kbd')].map((kbd) => {
  const key = kbd.getBoundingClientRect();
  const text = kbd.closest('dt').nextElementSibling.getBoundingClientRect();
  return { key: kbd.textContent, keyRight: key.right, textLeft: text.left };
});
return {
  frame: `${fieldset.borderTopStyle} ${fieldset.borderTopWidth}`,
  keys: rows.length,
  overlaps: rows.filter((row) => row.keyRight > row.textLeft),
};
"""

# The sidebar's fixed views (not the user's own names, which may be cut): labels shown
# whole. A cut label's text is wider or taller than its box.
SIDEBAR_CUT = """
return [...document.querySelectorAll('.sidebar-nav > .navitem.fixed-view .navitem-label')].map((label) => ({
  text: label.textContent, scroll: label.scrollWidth, client: label.clientWidth,
  scrollHeight: label.scrollHeight, clientHeight: label.clientHeight,
  lines: (() => {
    const range = document.createRange();
    range.selectNodeContents(label);
    return new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
  })(),
}));
"""

# The e-reader setting's name on the settings page, where its row has room for the name
# and the select side by side: its lines, and the room the row leaves.
READER_NAME_LINES = """
const row = document.querySelector('#e-reader .reader-settings .setting');
const name = row && row.firstChild;
if (!name || name.nodeType !== Node.TEXT_NODE) return null;
const range = document.createRange();
range.selectNodeContents(name);
const tops = new Set([...range.getClientRects()].map((rect) => Math.round(rect.top)));
const measure = document.createElement('span');
measure.style.cssText = 'position: absolute; white-space: nowrap; visibility: hidden';
measure.textContent = name.textContent;
row.appendChild(measure);
const wanted = measure.getBoundingClientRect().width;
measure.remove();
return { text: name.textContent.trim(), lines: tops.size, wanted: Math.round(wanted),
         row: Math.round(row.getBoundingClientRect().width) };
"""


def main():
    program, scratch, source, shots = sys.argv[1:5]
    files = os.path.join(scratch, "files")
    os.makedirs(files, exist_ok=True)
    os.makedirs(shots, exist_ok=True)
    for old in os.listdir(shots):
        if old.endswith(".png"):
            os.remove(os.path.join(shots, old))

    log = open(os.path.join(scratch, "webdriver.log"), "w")
    with wd.start_driver(log=log) as driver:
        session = start(driver, program)
        page = Page(session)
        try:
            # An empty library first: the frame shows its empty shelf.
            empty = page.wait("return document.querySelector('.shelf .empty h2')?.textContent")
            check(empty == "Add your first books", f"an empty library shows the empty shelf ({empty})")

            for i, (title, author, cover) in enumerate(BOOKS):
                path = os.path.join(files, f"{title}.epub")
                write_epub(path, i + 1, title, author, cover)
                answer = session.call_command("import_book", {"path": path})
                check(answer.get("created") is True, f"imported {title}")

            # The page's own appearance: stored, then applied by the page at start
            # through the window's theme. Dark first, then back to light, so that both
            # switches are seen to change the document.
            looks = {}
            for theme in ("dark", "light"):
                session.execute("localStorage.setItem('kesta.appearance', arguments[0])", theme)
                page.reload()
                page.wait("return matchMedia('(prefers-color-scheme: dark)').matches === arguments[0]", theme == "dark")
                page.wait_frame(len(BOOKS))
                looks[theme] = page.look()
                looks[theme]["shot"] = page.screenshot(shots, f"library-{theme}.png")

                # The settings page in this theme: the E-reader form draws no frame of its
                # own, and no key label of the keyboard table runs into its text.
                page.click(".sidebar .settings-item")
                page.wait("return document.querySelector('.reader-settings fieldset') !== null")
                reader_name = page.wait(READER_NAME_LINES)
                check(reader_name["lines"] == 1 and reader_name["row"] > 2 * reader_name["wanted"],
                      f"{theme}: '{reader_name['text']}' stays on one line in its row ({reader_name})")
                settings = session.execute(SETTINGS_LOOK)
                check(settings["frame"] == "none 0px",
                      f"{theme}: the E-reader settings have no frame of their own ({settings['frame']})")
                check(settings["keys"] == 8 and not settings["overlaps"],
                      f"{theme}: every key label ends before its text ({settings['overlaps']})")
                session.execute("document.querySelector('.shortcuts').scrollIntoView({ block: 'center' })")
                page.screenshot(shots, f"settings-keyboard-{theme}.png")
                session.execute("document.querySelector('#e-reader').scrollIntoView({ block: 'start' })")
                page.screenshot(shots, f"settings-ereader-{theme}.png")
                page.click('main button[aria-label="Close settings"]')
                page.wait_frame(len(BOOKS))

                # A status chosen with the keyboard in a row's status menu: the row shows it
                # at once and the library keeps it.
                page.click('.toolbar .segmented button[aria-label="List"]')
                before = page.wait(ROW_STATUS)
                session.execute("document.querySelector('.book-list .card .card-status').focus()")
                page.wait("return document.activeElement?.classList.contains('card-status')")
                Keyboard().press("Down")
                after = page.wait("const now = (function () {" + ROW_STATUS + "})();"
                                  "return now && now.value !== arguments[0] ? now : null", before["value"])
                page.screenshot(shots, f"library-row-status-{theme}.png")
                # The row shows the choice at once; the library keeps it once its save is done.
                stored = wd.eventually(lambda: {b["id"]: b["status"] for b in session.call_command("list_books")},
                                       until=lambda held: held.get(after["id"]) == before["next"])
                check(after["value"] == before["next"] and after["on"] and after["focused"],
                      f"{theme}: the row shows the status chosen with the keyboard ({before} -> {after})")
                check(stored[after["id"]] == before["next"],
                      f"{theme}: the library keeps the status chosen with the keyboard ({stored[after['id']]})")
                page.click('.toolbar .segmented button[aria-label="Grid"]')
                page.wait_frame(len(BOOKS))

                if theme == "dark":
                    facts = session.execute(FRAME_FACTS)
                    check(facts["lang"] == "en", f"the document is in English ({facts['lang']})")
                    check(facts["windowsClass"], "the root carries the windows class on Linux")
                    check(facts["sidebar"] and facts["settingsItem"] == "Settings", "the sidebar with its Settings item")
                    check(facts["settingsTitle"] == "Settings (Ctrl ,)", f"key labels say Ctrl ({facts['settingsTitle']})")
                    check(facts["toolbar"] and facts["toolbarDrag"], "the toolbar is a drag region of the window")
                    check(facts["search"] == "Search" and facts["sort"] == "Sort by", "the toolbar's search and sort")
                    check(facts["layouts"] == ["Grid", "List"], f"the grid/list switch ({facts['layouts']})")
                    check(facts["addBooks"] == "Add books (Ctrl O)", f"the Add books button ({facts['addBooks']})")
                    check(facts["heading"] == "All books", f"the shelf is headed All books ({facts['heading']})")
                    check(len(facts["cards"]) == len(BOOKS)
                          and all(any(title in card for card in facts["cards"]) for title, _, _ in BOOKS),
                          f"a card for every book ({facts['cards']})")
                    check(facts["toasts"] and not facts["loading"], "the message area is there and loading is over")

            dark, light = looks["dark"], looks["light"]
            check(dark["dark"] and not light["dark"], "the stored appearance sets the window theme")
            check(light["background"] == "rgb(255, 255, 255)" and light["text"] == "rgb(23, 26, 25)",
                  f"light: page colours of the light scheme ({light['background']}, {light['text']})")
            check(dark["background"] == "rgb(22, 25, 24)" and dark["text"] == "rgb(238, 241, 239)",
                  f"dark: page colours of the dark scheme ({dark['background']}, {dark['text']})")
            check(dark["appBackground"] != light["appBackground"], "the window's background changed with the theme")
            sizes = {theme: png_size(looks[theme]["shot"]) for theme in looks}
            check(all(size and size[0] >= 800 and size[1] >= 500 for size in sizes.values()),
                  f"screenshots are PNG pictures of the window ({sizes})")
            brightness = {theme: mean_brightness(looks[theme]["shot"]) for theme in looks}
            if None not in brightness.values():
                check(brightness["light"] - brightness["dark"] > 0.25,
                      f"the light screenshot is much brighter than the dark one ({brightness})")

            # The language: chosen on the settings page; the frame starts again in it.
            polish = {text: translation_row(source, text)["pl"] for text in (
                "Settings", "Close settings", "Search", "Undo", "This book is already back")}
            check(polish["This book is already back"] != "This book is already back", "the error has a Polish row")
            page.click(".sidebar .settings-item")
            chosen = page.choose_language("pl")
            check(chosen == "pl", "Polish is chosen in the language menu")
            page.wait("return document.documentElement.lang === 'pl'")
            heading = page.wait("return document.querySelector('main h1')?.textContent")
            check(heading == polish["Settings"], f"the new frame opens on the settings page in Polish ({heading})")
            check(session.execute("return localStorage.getItem('kesta.language')") == "pl", "the language is stored")
            page.click(f'main button[aria-label="{polish["Close settings"]}"]')
            page.wait_frame(len(BOOKS))
            placeholder = session.execute("return document.querySelector('.toolbar input[type=\"search\"]').placeholder")
            check(placeholder == polish["Search"], f"the toolbar speaks Polish ({placeholder})")

            def sidebar_named_whole(code):
                """The fixed views of the sidebar in this language: each name shown whole,
                and on one line beside this small library's counts of one digit."""
                labels = page.wait(
                    "const labels = (function () {" + SIDEBAR_CUT + "})();"
                    " return labels.some((label) => label.text === arguments[0]) ? labels : null",
                    translation_row(source, "Starred")[code])
                cut = [label for label in labels
                       if label["scroll"] > label["client"] or label["scrollHeight"] > label["clientHeight"]]
                check(not cut, f"{code}: every fixed view of the sidebar is named whole ({cut})")
                wrapped = [label for label in labels if label["lines"] != 1]
                check(not wrapped, f"{code}: every fixed view of the sidebar is named on one line ({wrapped})")
                return labels

            labels = sidebar_named_whole("pl")
            # Beside counts of a library of 100,000 books (written into the drawn counts for
            # the measurement, then put back) the names are still whole, if need be on two lines.
            shown = session.execute("""
                return [...document.querySelectorAll('.sidebar-nav > .navitem.fixed-view .count')].map((count) => {
                  const before = count.textContent;
                  count.textContent = '100000';
                  return before;
                });""")
            wide = session.execute(SIDEBAR_CUT)
            session.execute("""
                document.querySelectorAll('.sidebar-nav > .navitem.fixed-view .count')
                  .forEach((count, i) => { count.textContent = arguments[0][i]; });""", shown)
            cut = [label for label in wide
                   if label["scroll"] > label["client"] or label["scrollHeight"] > label["clientHeight"]]
            check(len(wide) == len(labels) and not cut,
                  f"pl: beside six-digit counts every fixed view is still named whole ({cut})")

            # A command's failure in the message area: a book is removed and, before its
            # Undo is clicked, comes back by another way (as from the settings' removed
            # books). Undo then fails with the program's English sentence, which the
            # error toast shows in Polish.
            books = {b["metadata"]["title"]: b for b in session.call_command("list_books")}
            emma = books["Emma"]
            check_box = f'.card[data-book="{emma["id"]}"] .check'
            page.hover(f'.card[data-book="{emma["id"]}"]')
            page.wait("return getComputedStyle(document.querySelector(arguments[0])).visibility === 'visible'", check_box)
            page.click(check_box)
            page.wait("return document.querySelector('.bulk-bar .remove-book') !== null")
            page.click(".bulk-bar .remove-book")
            page.wait("return document.querySelector('dialog.small-dialog button[type=\"submit\"]') !== null")
            page.click('dialog.small-dialog button[type="submit"]')
            undo = page.wait("""
                const link = document.querySelector('.toast[role="status"] button.link');
                return link ? link.textContent : null""")
            check(undo == polish["Undo"], f"the removal offers Undo in Polish ({undo})")
            page.wait("return document.querySelectorAll('.shelf .card').length === arguments[0]", len(BOOKS) - 1)
            session.call_command("restore_books", {"uuids": [emma["uuid"]]})
            check(any(b["id"] == emma["id"] for b in session.call_command("list_books")),
                  "the book is back before Undo is clicked")
            page.click('.toast[role="status"] button.link')
            toast = page.wait("return document.querySelector('.toast.error[role=\"alert\"] .toast-text')?.textContent")
            check(toast == polish["This book is already back"],
                  f"the failed Undo shows the Polish sentence in the error toast ({toast!r})")
            page.screenshot(shots, "error-toast-pl.png")

            # The removed books on the settings page start where every section's content starts.
            session.call_command("remove_books", {"ids": [emma["id"]]})
            page.click(".sidebar .settings-item")
            indent = page.wait("""
                const item = document.querySelector('ul.removed li');
                if (!item) return null;
                const content = item.closest('.settings-content');
                return [item.getBoundingClientRect().left - content.getBoundingClientRect().left];""")[0]
            check(abs(indent) <= 1, f"the removed books line up with the section's content (indented {indent} px)")
            session.execute("document.querySelector('ul.removed').scrollIntoView({ block: 'center' })")
            page.screenshot(shots, "settings-removed-pl.png")

            # The sidebar beside the settings page in the other languages.
            for code in ("es", "pt", "en"):
                check(page.choose_language(code) == code, f"{code} is chosen in the language menu")
                page.wait("return document.documentElement.lang === arguments[0]", code)
                sidebar_named_whole(code)

            # In German the editor's lookup button, the longest label of its column, is shown whole.
            chosen = page.choose_language("de")
            check(chosen == "de", "German is chosen in the language menu")
            page.wait("return document.documentElement.lang === 'de'")
            sidebar_named_whole("de")
            german = {text: translation_row(source, text)["de"] for text in (
                "Close settings", "Edit details", "Find metadata & cover")}
            page.click(f'main button[aria-label="{german["Close settings"]}"]')
            page.wait_frame(len(BOOKS) - 1)
            solaris = books["Solaris"]
            page.click(f'.card[data-book="{solaris["id"]}"] .card-open')
            # The panel opens with an animation: its buttons take clicks once it is at rest.
            page.wait("""
                const panel = document.querySelector('.open-book');
                const front = panel && panel.querySelector('.front');
                return panel !== null && front !== null && front.hidden
                  && document.getAnimations().every((a) => a.playState !== 'running');""", timeout=30)
            page.click(f'.open-book .inside-actions button[title^="{german["Edit details"]}"]')
            fits = page.wait("""
                const button = [...document.querySelectorAll('dialog.edit-dialog button')]
                  .find((b) => b.textContent === arguments[0]);
                if (!button) return null;
                const text = document.createRange();
                text.selectNodeContents(button);
                const shown = text.getBoundingClientRect(), box = button.getBoundingClientRect();
                return [shown.left >= box.left && shown.right <= box.right, Math.round(shown.width),
                        Math.round(box.width)];""", german["Find metadata & cover"])
            check(fits[0], f"'{german['Find metadata & cover']}' fits its button (text {fits[1]} px, button {fits[2]} px)")
            page.screenshot(shots, "editor-de.png")
        finally:
            session.close()

    return summary()


if __name__ == "__main__":
    sys.exit(main())
