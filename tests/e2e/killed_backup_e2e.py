"""End-to-end check that a backup killed while it writes leaves nothing behind once the
program starts again: the real program backs up a library of two large books (the command
sent through the page's bridge), is killed with SIGKILL as soon as its temporary archive
appears beside the destination, and is started again on the same library. The killed
backup's ".kesta-backup-{uuid}.part" goes without another backup into that folder, and
files of the same kind of name that the program did not make (one of them days old)
stay, as does the old backup at the destination; they stay, with their contents, through
the next backup into that folder too. Run by tests/scripts/e2e_killed_backup.test inside
xvfb-run, which sets the environment (a private home and state folder).

    python3 killed_backup_e2e.py <path of kesta> <scratch folder>
"""

import os
import re
import signal
import sys
import time
import uuid
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_common as common  # noqa: E402
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from library_e2e import Library, write_books  # noqa: E402

BOOKS = [("Large One", "A. Writer", False), ("Large Two", "B. Writer", False)]
# Each book carries this many bytes that do not compress, so that the backup copies for
# long enough to be caught in the middle on any machine.
FILLER_BYTES = 120 * 1024 * 1024

PART = re.compile(r"^\.kesta-backup-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.part$")


def parts(folder):
    return sorted(name for name in os.listdir(folder) if PART.match(name))


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    out = os.path.join(scratch, "out")
    os.makedirs(out, exist_ok=True)
    paths = write_books(scratch, BOOKS)
    for path in paths:
        with zipfile.ZipFile(path, "a") as z:
            z.writestr(zipfile.ZipInfo("OEBPS/filler.bin"), os.urandom(FILLER_BYTES), compress_type=zipfile.ZIP_STORED)
    archive = os.path.join(out, "Kesta.zip")
    with open(archive, "w") as f:
        f.write("the old backup")

    with wd.start_driver(log=open(os.path.join(scratch, "webdriver.log"), "w")) as driver:
        session = driver.start_program(program)
        Library(session).import_books(paths)
        # Sent without waiting for its answer: the program is killed before it comes.
        session.execute("""window.webkit.messageHandlers.kesta.postMessage(
            { cmd: 'back_up_library', args: { dest: arguments[0] } }).catch(() => {}); return true;""", archive)
        left = wd.eventually(lambda: parts(out), interval=0.005, timeout=60)
        killed = common.own_processes(driver, "kesta")
        check(len(left) == 1 and len(killed) == 1, f"the backup is caught writing {left} by program {killed}")
        for pid in killed:
            os.kill(pid, signal.SIGKILL)
        gone = wd.eventually(lambda: wd.running(killed), until=lambda alive: not alive, timeout=30)
        check(not gone, "the program was killed")
    check(parts(out) == left and left, f"the killed backup left its temporary archive ({parts(out)})")

    # Files of the same kind of name that no backup of this program made, one of them a
    # user's that has lain there for days.
    foreign = {f".kesta-backup-{uuid.uuid4()}.part": "someone else's",
               f".kesta-backup-{uuid.uuid4()}.part": "the user's own, days old"}
    for name, text in foreign.items():
        with open(os.path.join(out, name), "w") as f:
            f.write(text)
    days_ago = time.time() - 12 * 24 * 3600
    os.utime(os.path.join(out, list(foreign)[1]), (days_ago, days_ago))

    def foreign_as_written():
        def text(name):
            with open(os.path.join(out, name)) as f:
                return f.read()
        return parts(out) == sorted(foreign) and all(text(name) == foreign[name] for name in foreign)

    with wd.start_driver(log=open(os.path.join(scratch, "webdriver-again.log"), "w")) as driver:
        session = driver.start_program(program)
        try:
            after = wd.eventually(lambda: parts(out), until=lambda names: names == sorted(foreign), timeout=30)
            check(after == sorted(foreign),
                  f"the next start removed the killed backup's archive and nothing else ({after})")
            with open(archive) as f:
                check(f.read() == "the old backup", "the old backup at the destination is as it was")
            # The next backup into the folder tidies it by the records too: the others'
            # files of the same kind of name stay.
            session.execute("""window.__backedUp = null;
                window.webkit.messageHandlers.kesta.postMessage(
                  { cmd: 'back_up_library', args: { dest: arguments[0] } }).then(
                  (ok) => { window.__backedUp = { ok }; }, (err) => { window.__backedUp = { err: String(err) }; });
                return true;""", archive)
            report = session.wait_for("return window.__backedUp", timeout=300)
            check((report.get("ok") or {}).get("books") == len(BOOKS),
                  f"the next backup into the folder is written ({report})")
        finally:
            session.close()
    check(foreign_as_written(), f"the others' files of the same kind of name are as they were ({parts(out)})")
    with zipfile.ZipFile(archive) as z:
        check(z.testzip() is None, "the new backup at the destination reads back")
    check(sorted(os.listdir(out)) == sorted(["Kesta.zip", *foreign]),
          f"nothing else is in the folder ({os.listdir(out)})")
    records = os.path.join(os.environ["XDG_STATE_HOME"], "Kesta", "writing")
    check(not os.path.isdir(records) or os.listdir(records) == [], "no record is left of the killed backup")
    return summary()


if __name__ == "__main__":
    sys.exit(main())
