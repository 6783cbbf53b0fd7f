"""What the end-to-end scripts share beyond the WebDriver client (webdriver.py): waits
bounded by KESTA_TEST_PATIENCE, the program started and its books imported, its windows
and the way back from the reader's, key presses, the processes it started and their
peak memory, sampling on a thread of its own, how long its window takes to answer, files
dragged onto it, and the arguments a script is run with.

    session = start(driver, program, cards=3)   # the page loaded, three cards shown
    press(session, "Escape")                    # may close the window it was sent to
    back_to_library(session)
"""

import os
import subprocess
import sys
import threading
import time

import webdriver as wd

HERE = os.path.dirname(os.path.abspath(__file__))

# The library's layer behind the reader is usable again (no reader holds it inert).
LIBRARY_USABLE = "return document.querySelector('.behind') && !document.querySelector('.behind[inert]')"

# WebDriver's codes of the keys the scripts press by name; any other value is sent as it is.
KEYS = {"ArrowRight": "\ue014", "ArrowLeft": "\ue012", "Escape": "\ue00c", "Enter": "\ue007"}


def wait_until(test, timeout, interval=0.2):
    """Calls test() until it holds or `timeout` seconds (times the patience) pass; answers
    the seconds it took, or None."""
    began = time.monotonic()
    end = began + timeout * wd.PATIENCE
    while True:
        if test():
            return time.monotonic() - began
        if time.monotonic() > end:
            return None
        time.sleep(interval)


def start(driver, program, cards=None, script_timeout_ms=60000):
    """A session on the program with its page loaded and, given `cards`, that many cards
    on the shelf."""
    session = driver.new_session(program, timeout=180)
    session.set_script_timeout(script_timeout_ms)
    session.wait_page_loaded(timeout=120)
    if cards is not None:
        wait_cards(session, cards)
    return session


def wait_cards(session, count, timeout=60):
    session.wait_for("return document.querySelectorAll('.card').length === arguments[0]", count, timeout=timeout)


def import_books(session, paths, cards=None):
    """Imports the books {name: path} through the program's own command, then loads the
    page again and waits for `cards` cards (one a book imported, unless given); answers
    {name: book id}."""
    ids = {name: session.call_command("import_book", {"path": path})["book"]["id"] for name, path in paths.items()}
    session.reload()
    wait_cards(session, len(ids) if cards is None else cards)
    return ids


def press(session, *keys, closes=None):
    """Key presses as a user makes them (WebDriver actions), to what has the focus in the
    driven window. A key may close the window it was sent to (Escape in the reader), and
    the window may be gone before WebDriver sends the key's release: the press has done
    its work then, and the "no such window" the release meets is no failure. What the key
    brought about is for the caller to wait for; back_to_library clears the keyboard's
    state where a release meets a window. (`closes`, which older callers pass, changes
    nothing: every key may close its window.)"""
    actions = []
    for key in keys:
        value = KEYS.get(key, key)
        actions += [{"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]
    try:
        session.post("/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        session.driver.request("DELETE", session._path("/actions"))
    except wd.WebDriverError as failure:
        if failure.error != "no such window":
            raise


def handles(session):
    """The handles of the program's windows. WebKitWebDriver answers now and then with an
    empty "unknown error": it is asked again."""
    for _ in range(5):
        try:
            return session.get("/window/handles")
        except wd.WebDriverError as error:
            if error.status == 404:
                raise
            time.sleep(0.2)
    return session.get("/window/handles")


def reader_windows(session, library, count=1, timeout=60):
    """The handles of the windows other than the library's once there are `count` of
    them (or the last seen)."""
    end = time.monotonic() + timeout * wd.PATIENCE
    others = [h for h in handles(session) if h != library]
    while len(others) != count and time.monotonic() < end:
        time.sleep(0.1)
        others = [h for h in handles(session) if h != library]
    return others


def reader_window(session, library, timeout=60):
    """The handle of the reader's own window once the host has made it, or None."""
    others = reader_windows(session, library, 1, timeout)
    return others[0] if others else None


def back_to_library(session, library=None, timeout=30):
    """Waits for the reader's window to go, then drives the library's (`library`, or the
    one kept on the session) and waits until its layer behind the reader is usable again;
    answers whether the reader's window went."""
    library = session.library if library is None else library
    went = wait_until(lambda: handles(session) == [library], timeout, interval=0.1) is not None
    session.post("/window", {"handle": library})
    # A key that closed the reader may have left its release unsent: the keyboard's state
    # is cleared here, where a release meets a window (the library has no key-up handler).
    session.driver.request("DELETE", session._path("/actions"))
    if went:
        session.wait_for(LIBRARY_USABLE, timeout=timeout)
    return went


def slowest_answer(session, seconds, limit, script="return document.querySelectorAll('.card').length"):
    """Asks the driven window a trivial question twice a second for `seconds`: the
    longest wait for an answer in seconds, or None when one took longer than `limit`."""
    slowest = 0.0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        asked = time.monotonic()
        try:
            session.execute(script, timeout=limit)
        except wd.WebDriverError:
            pass  # WebKitWebDriver's occasional empty "unknown error": the window did answer
        except OSError:
            return None
        slowest = max(slowest, time.monotonic() - asked)
        time.sleep(0.5)
    return slowest


def web_processes_settle(driver, count, timeout=30, at_least=False):
    """The program's web processes once there are `count` of them (`at_least`: that many
    or more), or the last seen."""
    return wd.eventually(lambda: wd.web_processes(driver.process.pid),
                         lambda found: len(found) >= count if at_least else len(found) == count,
                         timeout=timeout, interval=0.2)


def named(pid):
    """A process's name ("" once it is gone)."""
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return ""


def own_processes(driver, *names):
    """The processes of those names that the program this WebKitWebDriver started started
    (another test run's programs on the machine are not counted)."""
    return [pid for pid in wd.descendants(driver.process.pid) if named(pid) in names]


def peak_mb(pid):
    """A process's peak resident memory in MB; 0 once it is gone."""
    return wd.resident_mb(pid, "VmHWM")


class Repeating:
    """Calls `step()` on a thread of its own, `interval` seconds apart, until stop(). A
    subclass sets what its step uses before calling this __init__, which starts the thread."""

    interval = 0.05

    def __init__(self):
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run)
        self.thread.start()

    def _run(self):
        while not self.stopped.is_set():
            self.step()
            if self.interval:
                time.sleep(self.interval)

    def step(self):
        raise NotImplementedError

    def stop(self):
        self.stopped.set()
        self.thread.join()


class ProgramSampler(Repeating):
    """Samples, until stopped, what a subclass's step() looks at while the program this
    WebKitWebDriver started runs; peak() is the program's peak resident memory in MB."""

    def __init__(self, driver):
        self.driver = driver
        self.program = own_processes(driver, "kesta")
        super().__init__()

    def peak(self):
        return max((peak_mb(pid) for pid in self.program), default=0)


def script_arguments():
    """What an end-to-end script is run with: the program, the scratch folder, the library
    (KESTA_LIBRARY) and the WebDriver log, opened in the scratch folder."""
    program, scratch = sys.argv[1], sys.argv[2]
    return program, scratch, os.environ["KESTA_LIBRARY"], open(os.path.join(scratch, "webdriver.log"), "w")


def script_folders():
    """What a script given a screenshot folder is run with: the program, the scratch folder,
    the screenshot folder and a folder for the books it writes (both made)."""
    program, scratch, shots = sys.argv[1], sys.argv[2], sys.argv[3]
    files = os.path.join(scratch, "files")
    os.makedirs(shots, exist_ok=True)
    os.makedirs(files, exist_ok=True)
    return program, scratch, shots, files


def hold_drop(x, y, paths):
    """Starts dragging the files from a window of the drag helper's own onto the screen
    point (x, y), once the helper says the pointer is there; the helper holds the drop
    until release_drop."""
    process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "drag_files.py"), "hold-drop", str(x), str(y),
                                *paths], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    process.stdout.readline()  # "at-target", or nothing when the helper failed
    return process


def release_drop(process):
    """Drops what hold_drop holds; answers whether the helper dropped it and its complaints."""
    try:
        process.stdin.write("release\n")
        process.stdin.flush()
        _, errors = process.communicate(timeout=180)
        return process.returncode == 0, errors[-400:]
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
