"""End-to-end check of the window host and the shell: the real program, started by
WebKitWebDriver, with a temporary library. Run by tests/scripts/e2e_shell.test inside
xvfb-run; the environment (KESTA_LIBRARY, XDG folders, KESTA_AUTOMATION=1) is set there.

    python3 shell_e2e.py <path of kesta> <scratch folder>
"""

import os
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, png_bytes, summary  # noqa: E402
from e2e_common import hold_drop, release_drop  # noqa: E402
from library_e2e import write_epub  # noqa: E402
from xtest_pointer import Pointer  # noqa: E402


def write_png(path, width, height):
    """A real PNG of one colour, so the page can tell it loaded by its size."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png_bytes(width, height, (0x20, 0x80, 0xc0)))


LOAD_IMAGE = """
const [src, cross, done] = arguments.length === 3 ? arguments : [arguments[0], null, arguments[1]];
const image = new Image();
if (cross) image.crossOrigin = cross;
image.onload = () => done({ loaded: true, width: image.naturalWidth });
image.onerror = () => done({ loaded: false });
image.src = src;
"""

FRAME_CALL = """
const [done] = arguments;
const frame = document.createElement('iframe');
frame.srcdoc = '<p>chapter</p>';
frame.onload = () => {
  const handler = frame.contentWindow.webkit.messageHandlers.kesta;
  const attempts = [
    () => handler.postMessage({ cmd: 'sync_status', args: {} }),
    () => Object.getPrototypeOf(handler).postMessage.call(handler, { cmd: 'sync_status', args: {} }),
  ];
  Promise.all(attempts.map((attempt) => attempt().then(() => 'answered', (e) => 'refused: ' + e)))
    .then(done, (e) => done(['threw: ' + e]));
};
document.body.appendChild(frame);
"""


RECORD_EVENTS = """
window.__seenEvents = [];
window.__kestaEvent = function (name, payload) { window.__seenEvents.push([name, payload]); };
"""


def drag(mode, x, y, paths):
    """Drags files from a window of the helper's own onto the screen point (x, y)."""
    helper = os.path.join(os.path.dirname(os.path.abspath(__file__)), "drag_files.py")
    done = subprocess.run(["/usr/bin/python3", helper, mode, str(x), str(y), *paths],
                          capture_output=True, text=True, timeout=180)
    return done.returncode == 0, done.stderr[-400:]


def drop_at(session, x, y, page_position, paths):
    """Drops the files at the screen point (x, y) once the page has seen the drag over
    page_position, so that the drop lands where the pointer stopped however busy the
    machine is; answers whether the helper dropped them and its complaints."""
    process = hold_drop(x, y, paths)
    try:
        session.wait_for("""return window.__seenEvents.some(([name, payload]) => name === 'drag-over'
                            && payload.position.x === arguments[0] && payload.position.y === arguments[1])""",
                         page_position["x"], page_position["y"], timeout=60)
    except TimeoutError:
        pass  # released anyway: the checks on the drop's place then say what was seen
    return release_drop(process)


def taken_events(session, until):
    """The events recorded since RECORD_EVENTS once the one named `until` has come (or a
    generous while has passed), without the drag-over ones, and how many of those came."""
    try:
        session.wait_for("return window.__seenEvents.some(([name]) => name === arguments[0])", until, timeout=60)
    except TimeoutError:
        pass
    events = session.execute("const seen = window.__seenEvents; window.__seenEvents = []; return seen;")
    return [e for e in events if e[0] != "drag-over"], sum(1 for e in events if e[0] == "drag-over")


def wait_for_rect(session, wanted, timeout=30):
    """The window's place and size once `wanted` holds of them, or after a generous while:
    a busy window manager moves the window some time after the pointer has stopped."""
    end = time.monotonic() + timeout * wd.PATIENCE
    rect = session.get("/window/rect")
    while not wanted(rect) and time.monotonic() < end:
        time.sleep(0.1)
        rect = session.get("/window/rect")
    return rect


def asset_url(path):
    return "asset://localhost/" + urllib.parse.quote(path, safe="")


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    library = os.environ["KESTA_LIBRARY"]
    inside = os.path.join(library, "covers", "a cover.png")
    outside = os.path.join(scratch, "outside.png")
    stray = os.path.join(library, "stray.png")
    # Large enough to be a picture: a cover of a few pixels a side shows nothing.
    write_png(inside, 30, 20)
    write_png(outside, 5, 4)
    write_png(stray, 7, 6)

    with wd.start_driver(log=open(os.path.join(scratch, "webdriver.log"), "w")) as driver:
        session = driver.new_session(program, timeout=180)
        try:
            session.set_script_timeout(60000)
            href = session.wait_page_loaded(timeout=120)
            check(href == "kesta://localhost/index.html", f"the page loads from the program's scheme ({href})")
            check(session.title() == "Kesta", "the page's title is Kesta")
            check(os.path.isfile(os.path.join(library, "kesta.db")), "the library was opened in KESTA_LIBRARY")
            check(os.path.isdir(os.path.join(library, "books")), "setup made the books folder")

            # Commands round-trip through the bridge.
            check(session.call_command("sync_status") == {"state": "unavailable"}, "sync_status answers unavailable")
            check(session.call_command("sync_now") is None, "sync_now answers null")
            status = session.call_command("metadata_sources_status")
            check(status == {"available": False,
                             "message": "Install Calibre (calibre-ebook.com) to look up metadata and covers."},
                  f"metadata_sources_status names the missing calibre ({status})")
            for name in ("Sync_Status", "no_such_command"):
                try:
                    session.call_command(name)
                    check(False, f"{name} is refused")
                except wd.CommandRejected as rejected:
                    check(rejected.sentence == f"Command {name} not found",
                          f"{name} answers 'Command {name} not found' ({rejected.sentence})")
            try:
                session.call_command("host:updater.check")
                check(False, "the updater is refused to the page")
            except wd.CommandRejected as rejected:
                check(rejected.sentence == "host:updater.check not allowed",
                      f"the updater is refused to the page ({rejected.sentence})")
            check(session.call_command("host:window.set_theme", {"theme": "dark"}) is None, "the page sets the theme")
            check(session.eventually("return matchMedia('(prefers-color-scheme: dark)').matches") is True,
                  "a dark window theme reaches prefers-color-scheme")
            session.call_command("host:window.set_theme", {"theme": None})

            # Inline frames cannot reach the commands.
            answers = session.execute_async(FRAME_CALL)
            check(all(a.startswith("refused: ") for a in answers), f"an inline frame is refused ({answers})")

            # The asset facility serves the library's covers and nothing else.
            got = session.execute_async(LOAD_IMAGE, asset_url(inside))
            check(got == {"loaded": True, "width": 30}, f"a cover in the library loads as an asset ({got})")
            got = session.execute_async(LOAD_IMAGE, asset_url(outside))
            check(got == {"loaded": False}, f"a file outside the library is refused ({got})")
            sneaky = os.path.join(library, "covers", "..", "..", os.path.basename(scratch), "outside.png")
            got = session.execute_async(LOAD_IMAGE, asset_url(sneaky))
            check(got == {"loaded": False}, f"a path climbing out with '..' is refused ({got})")
            # Only the covers folder: the rest of the library is not served, and no other
            # origin may read a cover (a cross-origin image load needs the server's grant).
            got = session.execute_async(LOAD_IMAGE, asset_url(stray))
            check(got == {"loaded": False}, f"an image in the library but outside covers is refused ({got})")
            got = session.execute_async(LOAD_IMAGE, asset_url(inside), "anonymous")
            check(got == {"loaded": False}, f"a cover grants no cross-origin reading ({got})")

            # Files dragged from another program reach the page as events. The window sits
            # at the screen's top left: screen and page positions agree.
            dropped = [os.path.join(scratch, "first book.epub"), os.path.join(scratch, "second.pdf")]
            for path in dropped:
                with open(path, "w") as f:
                    f.write("x")
            session.execute(RECORD_EVENTS)
            ok, errors = drop_at(session, 600, 400, {"x": 600, "y": 400}, dropped)
            check(ok, f"the drag helper dropped the files {errors}")
            events, overs = taken_events(session, "drag-drop")
            names = [name for name, _ in events]
            check(names == ["drag-enter", "drag-drop"], f"a drop sends drag-enter then drag-drop ({events})")
            if names == ["drag-enter", "drag-drop"]:
                enter, drop = events[0][1], events[1][1]
                check(enter["paths"] == dropped and 0 <= enter["position"]["x"] < 1240,
                      f"drag-enter carries the paths and where the pointer came in ({enter})")
                check(drop == {"paths": dropped, "position": {"x": 600, "y": 400}},
                      f"drag-drop carries the paths and the drop's place ({drop})")
            check(overs > 0, f"moving over the window sends drag-over ({overs})")
            ok, errors = drag("leave", 600, 400, dropped[:1])
            events, _ = taken_events(session, "drag-leave")
            check(ok and [name for name, _ in events] == ["drag-enter", "drag-leave"] and events[1][1] == {},
                  f"a drag that leaves sends drag-enter then drag-leave, no drop ({events}) {errors}")

            # An element marked as a drag region moves the window; other places do not.
            session.execute("""
                const bar = document.createElement('div');
                bar.setAttribute('data-kesta-drag-region', '');
                bar.style.cssText = 'position:fixed;left:300px;top:0;width:300px;height:40px;z-index:99999';
                document.body.appendChild(bar);""")
            before = session.get("/window/rect")
            Pointer().drag((450, 20), (550, 120))
            after = wait_for_rect(session, lambda rect: (rect["x"] - before["x"], rect["y"] - before["y"]) == (100, 100))
            moved = (after["x"] - before["x"], after["y"] - before["y"])
            check(moved == (100, 100), f"dragging a drag region moves the window by the pointer's way ({moved})")
            Pointer().drag((after["x"] + 800, after["y"] + 600), (after["x"] + 900, after["y"] + 700))
            time.sleep(0.5)
            still = session.get("/window/rect")
            check((still["x"], still["y"]) == (after["x"], after["y"]), "dragging elsewhere leaves the window")
            check((still["width"], still["height"]) == (1240, 800), f"the window opens at 1240 by 800 ({still})")

            # A second copy hands over to this one and ends with 0; this one goes on.
            env = dict(os.environ)
            second = subprocess.run([program, "--open", "x.epub"], env=env, timeout=60,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            check(second.returncode == 0, f"a second copy ends with 0 ({second.returncode})")
            check(session.call_command("sync_status") == {"state": "unavailable"},
                  "the first copy still answers after the hand-over")

            # Books dropped on the page are imported by the page's own loop, which sends the
            # next file while one is imported: each is recorded, in the order dropped.
            session.execute("window.__kestaBeforeReload = true; location.reload()")
            session.wait_for("return !window.__kestaBeforeReload && document.readyState === 'complete'"
                             " && document.querySelector('.toolbar .add-books') !== null")
            books = []
            for n, title in enumerate(["Dropped Ash", "Dropped Birch", "Dropped Cedar", "Dropped Damson"]):
                books.append(os.path.join(scratch, f"{title}.epub"))
                write_epub(books[-1], n + 1, title, "Dropper", cover=n % 2 == 0)
            ok, errors = drag("drop", still["x"] + 600, still["y"] + 400, books)
            check(ok, f"the drag helper dropped the books {errors}")
            try:
                shown = session.wait_for("return document.body.innerText.includes(arguments[0])",
                                         "Added 4 of 4 files.", timeout=60)
            except TimeoutError:
                shown = False
            check(shown, "the page reports the dropped books added")
            listed = session.call_command("list_books")
            dropped_titles = [b["metadata"]["title"] for b in sorted(listed, key=lambda b: b["id"])
                              if b["metadata"]["title"].startswith("Dropped ")]
            check(dropped_titles == ["Dropped Ash", "Dropped Birch", "Dropped Cedar", "Dropped Damson"],
                  f"the dropped books are recorded in the order dropped ({dropped_titles})")
        finally:
            session.close()

    return summary()


if __name__ == "__main__":
    sys.exit(main())
