"""End-to-end check of sending books to a cable e-reader on the real program, with a fake
tree of attached drives (KESTA_DRIVE_ROOT) and a scripted udisksctl (KESTA_UDISKSCTL):
Send with no e-reader chosen opens the setup dialog, Kobo is chosen and saved, two
selected books are sent, the connection dialog waits until the Kobo's drive appears,
two EPUBs land in Books/ on it (calibre's ebook-meta reads their titles), and the eject
offer ejects it through udisksctl. Run by tests/scripts/e2e_ereaders.test inside
xvfb-run, which sets the environment.

    python3 ereaders_e2e.py <path of kesta> <scratch folder>
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webdriver as wd  # noqa: E402
from checks import check, summary  # noqa: E402
from library_e2e import Library, write_epub  # noqa: E402

BOOKS = [("The Hobbit", "J. R. R. Tolkien"), ("Dune", "Frank Herbert"), ("Emma", "Jane Austen")]
CHOSEN = ["The Hobbit", "Emma"]

TOAST = "return [...document.querySelectorAll('.toast')].map((t) => t.textContent).join(' | ')"


def write_atomically(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".new", "w") as out:
        out.write(text)
    os.replace(path + ".new", path)


class FakeDrives:
    """Attached drives as Linux describes them, under one folder."""

    def __init__(self, root):
        self.root = root
        self.lines = "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
        write_atomically(os.path.join(root, "proc/self/mountinfo"), self.lines)

    def plug_in(self, label):
        mount = os.path.join(self.root, "media", label)
        os.makedirs(mount, exist_ok=True)
        disk = os.path.join(self.root, "sys/devices/usb/sdb")
        os.makedirs(os.path.join(disk, "sdb1"), exist_ok=True)
        write_atomically(os.path.join(disk, "removable"), "1\n")
        write_atomically(os.path.join(disk, "sdb1/partition"), "1\n")
        os.makedirs(os.path.join(self.root, "sys/dev/block"), exist_ok=True)
        link = os.path.join(self.root, "sys/dev/block/8:17")
        if not os.path.islink(link):
            os.symlink("../../devices/usb/sdb/sdb1", link)
        write_atomically(os.path.join(self.root, "run/udev/data/b8:17"), f"E:ID_FS_LABEL_ENC={label}\n")
        mount_text = mount.replace("\\", "\\134").replace(" ", "\\040")
        self.lines += f"300 1 8:17 / {mount_text} rw,nosuid,nodev shared:9 - vfat /dev/sdb1 rw,fmask=0022\n"
        write_atomically(os.path.join(self.root, "proc/self/mountinfo"), self.lines)
        return mount


def titles_read_by_calibre(folder):
    titles = []
    for name in sorted(os.listdir(folder)):
        output = subprocess.run(["ebook-meta", os.path.join(folder, name)], capture_output=True, text=True,
                                env=dict(os.environ, QT_QPA_PLATFORM="offscreen"), timeout=120).stdout
        for line in output.splitlines():
            label, sep, value = line.partition(" : ")
            if sep and label.strip() == "Title":
                titles.append(value.strip())
    return sorted(titles)


def main():
    program, scratch = sys.argv[1], sys.argv[2]
    drives = FakeDrives(os.environ["KESTA_DRIVE_ROOT"])
    files = os.path.join(scratch, "files")
    os.makedirs(files, exist_ok=True)
    paths = []
    for i, (title, author) in enumerate(BOOKS):
        path = os.path.join(files, f"book {i + 1}.epub")
        write_epub(path, i + 1, title, author, False)
        paths.append(path)

    log = open(os.path.join(scratch, "webdriver.log"), "w")
    mount = None
    with wd.start_driver(log=log) as driver:
        session = driver.start_program(program)
        page = Library(session)
        try:
            page.import_books(paths)
            ids = page.ids_by_title()
            page.select_in_list([ids[title] for title in CHOSEN])

            # No e-reader chosen yet: sending asks for one.
            page.click('.bulk-bar button[aria-label="Send to e-reader"]')
            session.wait_for("return document.querySelector('dialog[open] h2')?.textContent === 'Set up your e-reader'")
            check(page.choose("dialog[open] select", "kobo") == "kobo", "Kobo is chosen in the setup dialog")
            session.wait_for("return document.querySelector('dialog[open] .steps') !== null")
            page.click('dialog[open] button[type="submit"]')
            session.wait_for("return document.querySelector('dialog[open]') === null")
            saved = wd.eventually(lambda: session.call_command("kindle_settings"),
                                  until=lambda held: held.get("reader") == "kobo")
            check(saved.get("reader") == "kobo", f"the library's settings name the Kobo ({saved})")

            # Send again: no Kobo is attached, so the connection dialog waits for it.
            session.wait_for("return document.querySelector('.bulk-bar button[aria-label=\"Send to Kobo\"]') !== null")
            page.click('.bulk-bar button[aria-label="Send to Kobo"]')
            heading = session.wait_for(
                "const h = document.querySelector('dialog[open] h2'); return h && h.textContent.startsWith('Connect') ? h.textContent : null")
            check(heading == "Connect your Kobo", f"the connection dialog waits for the Kobo ({heading})")
            time.sleep(2.0)
            mount = drives.plug_in("KOBOeReader")
            plugged = time.monotonic()
            status = session.wait_for(f"const t = ({TOAST.replace('return ', '')}); return t.includes('Copied 2 books') ? t : null",
                                      timeout=60)
            check(True, f"the books are copied without a click ({status}, {time.monotonic() - plugged:.1f} s after plugging in)")
            check(session.eventually("return document.querySelector('dialog[open]') === null"), "the dialog is gone")

            session.wait_for("return [...document.querySelectorAll('.toast button')].some((b) => b.textContent === 'Eject')")
            session.execute("[...document.querySelectorAll('.toast button')].find((b) => b.textContent === 'Eject').click()")
            ejected = session.wait_for(f"const t = ({TOAST.replace('return ', '')}); return t.includes('You can pull the cable now') ? t : null",
                                       timeout=60)
            check(True, f"the reader is ejected ({ejected})")
        finally:
            session.close()

    books = os.path.join(mount, "Books") if mount else ""
    names = sorted(os.listdir(books)) if books and os.path.isdir(books) else []
    expected = sorted(f"{title} - {author}.epub" for title, author in BOOKS if title in CHOSEN)
    check(names == expected, f"Books/ on the reader holds the two copies ({names})")
    if names == expected:
        check(titles_read_by_calibre(books) == sorted(CHOSEN), "calibre reads both copies' titles")
    calls = open(os.path.join(scratch, "udisksctl.log")).read() if os.path.exists(os.path.join(scratch, "udisksctl.log")) else ""
    check(calls == "unmount -b /dev/sdb1 --no-user-interaction\npower-off -b /dev/sdb --no-user-interaction\n",
          f"udisksctl unmounted the partition and powered the disk off ({calls!r})")
    return summary()


if __name__ == "__main__":
    sys.exit(main())
