#!/usr/bin/python3
"""Drags files onto a point of the X screen the way a user does from a file manager: a
small window of this script's own offers the files (text/uri-list) and the pointer is
moved and pressed through the XTEST extension (xtest_pointer.py). Needs Debian's python3-gi with GTK 3 and
libXtst, so it runs under /usr/bin/python3.

    drag_files.py drop  X Y FILE...   # press on the source, move to (X, Y), release there
    drag_files.py leave X Y FILE...   # move over (X, Y), then away, and release outside
    drag_files.py hold-drop X Y FILE...  # as drop, but releases only once a line is read on
                                         # standard input: the caller first sees the target
                                         # take the pointer's last place (a busy source or
                                         # target may still be a few positions behind)

The source window sits at the top right of the screen, outside the program's window.
"""

import os
import sys
import threading
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xtest_pointer import Pointer  # noqa: E402

SOURCE_SIZE = 30


def main():
    mode, x, y, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
    uris = [GLib.filename_to_uri(path, None) for path in files]

    screen = Gdk.Display.get_default().get_monitor(0).get_geometry()
    window = Gtk.Window(type=Gtk.WindowType.POPUP)
    window.set_default_size(SOURCE_SIZE, SOURCE_SIZE)
    source_x = screen.x + screen.width - SOURCE_SIZE - 5
    source_y = 5
    window.move(source_x, source_y)
    area = Gtk.EventBox()
    area.set_size_request(SOURCE_SIZE, SOURCE_SIZE)
    window.add(area)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                         Gdk.DragAction.COPY)
    area.connect("drag-data-get", lambda w, context, selection, info, t: selection.set_uris(uris))
    ended = {"done": False}
    area.connect("drag-end", lambda *a: ended.update(done=True))
    window.show_all()

    def perform():
        time.sleep(0.5)
        pointer = Pointer()
        start = (source_x + SOURCE_SIZE // 2, source_y + SOURCE_SIZE // 2)
        pointer.move(*start)
        pointer.button(True)
        pointer.glide(start, (x, y))
        time.sleep(0.3)
        if mode == "hold-drop":
            sys.stdout.write("at-target\n")
            sys.stdout.flush()
            sys.stdin.readline()
        if mode == "leave":
            pointer.glide((x, y), start)
            time.sleep(0.3)
        pointer.button(False)
        # The drag ends when the target has answered the drop; on a busy machine that
        # may take a while, so wait for it rather than for a fixed time.
        deadline = time.monotonic() + 60
        while not ended["done"] and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.2)
        GLib.idle_add(Gtk.main_quit)

    threading.Thread(target=perform, daemon=True).start()
    GLib.timeout_add_seconds(120, Gtk.main_quit)
    Gtk.main()
    return 0 if ended["done"] else 1


if __name__ == "__main__":
    sys.exit(main())
