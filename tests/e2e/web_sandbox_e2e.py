"""End-to-end check, on the real program, that the web processes showing the library and a
book run in WebKit's sandbox: each in network and PID namespaces of its own, and none of
them sees the library folder or another application's file in the user's cache folder
($XDG_CACHE_HOME). The library page still draws a card with its cover and the reader a
book's chapter. The program's start-up line says what the sandbox lacks (run as root: no
user namespace, root's capabilities kept). With the sandbox turned off
(KESTA_WEB_SANDBOX=0) the same look at the processes finds them unconfined, so the check
tells the two apart. Run by tests/scripts/e2e_web_sandbox.test inside xvfb-run, which sets
the environment.

    python3 web_sandbox_e2e.py <path of kesta> <scratch folder> <screenshot folder>
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from e2e_common import reader_window, script_folders, web_processes_settle  # noqa: E402
from library_e2e import write_epub  # noqa: E402
from reader_e2e import OPEN_READER  # noqa: E402

TITLE = "Sandboxed Pages"

COVER_DRAWN = """
const image = document.querySelector('.card img');
return !!image && image.complete && image.naturalWidth > 0 && !image.hasAttribute('data-waiting');
"""

CHAPTER_TEXT = """
const frame = document.querySelector('.reader iframe');
const body = frame && frame.contentDocument && frame.contentDocument.body;
return body ? body.textContent : '';
"""


# Another application's file in the user's cache folder, which no web process may see.
OTHER_CACHE_FILE = os.path.join("another-application", "planted.txt")


def plant_in_user_cache():
    """Writes another application's file into the user's cache folder; answers its path."""
    path = os.path.join(os.environ["XDG_CACHE_HOME"], OTHER_CACHE_FILE)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write("not the program's\n")
    return path


def start_line(log_path):
    """The program's start-up line about its web processes, from the driver's log."""
    with open(log_path, errors="replace") as f:
        return next((line.strip() for line in f if line.startswith("web processes:")), "")


def confinement(pid, library, planted):
    """How one process is kept apart from the program: whether its network and PID
    namespaces are its own, and whether the library folder and another application's
    cached file are out of its sight."""
    own = {}
    for kind in ("net", "pid"):
        try:
            own[kind] = os.readlink(f"/proc/{pid}/ns/{kind}") != os.readlink(f"/proc/self/ns/{kind}")
        except OSError:
            own[kind] = None
    own["library hidden"] = not os.path.exists(f"/proc/{pid}/root{library}/kesta.db")
    own["other cache hidden"] = not os.path.exists(f"/proc/{pid}/root{planted}")
    return own


def one_run(scratch, program, shots, book, planted, sandboxed):
    library = os.environ["KESTA_LIBRARY"]
    env = wd.environment() if sandboxed else wd.environment(KESTA_WEB_SANDBOX="0")
    name = "sandboxed" if sandboxed else "unsandboxed"
    log_path = os.path.join(scratch, f"webdriver-{name}.log")
    log = open(log_path, "w")
    with wd.start_driver(log=log, env=env) as driver:
        session = driver.start_program(program)
        try:
            if not any(b["metadata"]["title"] == TITLE for b in session.call_command("list_books", {})):
                session.call_command("import_book", {"path": book})
                session.reload()
            drawn = session.eventually(COVER_DRAWN, timeout=60)
            check(drawn, f"{name}: the library draws the card's cover")
            library_window = session.get("/window")
            check(session.execute(OPEN_READER, session.call_command("list_books", {})[0]["id"]) in ("button", "state"),
                  f"{name}: the book opens")
            reader = reader_window(session, library_window)
            check(reader is not None, f"{name}: the reader's window is there")
            processes = web_processes_settle(driver, 2, timeout=60, at_least=True)
            if reader is not None:
                session.post("/window", {"handle": reader})
                text = session.eventually(CHAPTER_TEXT, until=lambda t: TITLE in (t or ""), timeout=60)
                check(TITLE in (text or ""), f"{name}: the reader shows the chapter ({text!r})")
                session.save_screenshot(shots, f"reader-{name}.png")
                session.post("/window", {"handle": library_window})
            check(len(processes) >= 2, f"{name}: the library and the reader have web processes ({processes})")
            looks = {pid: confinement(pid, library, planted) for pid in processes}
            line = start_line(log_path)
            if sandboxed:
                check(all(all(look.values()) for look in looks.values()),
                      f"every web process has its own network and PID namespaces and sees no library and no other "
                      f"application's cache ({looks})")
                if os.geteuid() == 0:
                    check(line.startswith("web processes: sandboxed without a user namespace")
                          and "keep root's capabilities" in line and "every file of the system" in line,
                          f"as root, the start-up line says the sandbox has no user namespace and keeps root's "
                          f"capabilities ({line!r})")
                else:
                    check(line.startswith("web processes: sandboxed (") and "user namespace" in line,
                          f"the start-up line says the web processes are sandboxed ({line!r})")
            else:
                check(not any(look["net"] or look["library hidden"] or look["other cache hidden"]
                              for look in looks.values()),
                      f"unsandboxed, the look at the processes finds them unconfined ({looks})")
                check(line.startswith("web processes: not sandboxed (KESTA_WEB_SANDBOX=0") and "can reach every file"
                      in line, f"unsandboxed, the start-up line says what the web processes can reach ({line!r})")
        finally:
            session.close()


def main():
    program, scratch, shots, files = script_folders()
    book = os.path.join(files, "sandboxed.epub")
    write_epub(book, 1, TITLE, "Ada Walls", True)
    planted = plant_in_user_cache()
    one_run(scratch, program, shots, book, planted, sandboxed=True)
    one_run(scratch, program, shots, book, planted, sandboxed=False)
    return summary()


if __name__ == "__main__":
    sys.exit(main())
