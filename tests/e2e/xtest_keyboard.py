"""The X keyboard pressed through the XTEST extension (libXtst, through ctypes), for
end-to-end tests that type into windows the page cannot reach, such as the native file
dialogs. Keys go to whatever window has the keyboard focus, so a test types into a dialog
only once the dialog is on screen with the focus (wait_focused), and fill_field reads the
field back through the PRIMARY selection before the test relies on what it holds.

    python3 xtest_keyboard.py type TEXT        # types TEXT (ASCII)
    python3 xtest_keyboard.py key NAME...      # presses keys by keysym name: Return, ctrl+l
"""

import ctypes
import os
import sys
import time

# How many times longer than on a quiet machine a wait may take (as in webdriver.py).
PATIENCE = float(os.environ.get("KESTA_TEST_PATIENCE", "3"))

# Keysym names of the ASCII characters that are not their own name.
NAMES = {" ": "space", "/": "slash", "-": "minus", ".": "period", "_": "underscore", "~": "asciitilde",
         ":": "colon", ",": "comma", "'": "apostrophe", "(": "parenleft", ")": "parenright", "+": "plus",
         "=": "equal", "@": "at", "#": "numbersign", "&": "ampersand", "!": "exclam", "\\": "backslash"}


class WindowAttributes(ctypes.Structure):
    """Xlib's XWindowAttributes, for map_state."""
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class SelectionEvent(ctypes.Structure):
    """Xlib's XSelectionEvent, padded to the size of an XEvent."""
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong),
                ("pad", ctypes.c_long * 24)]


IS_VIEWABLE = 2
SELECTION_NOTIFY = 31


class Keyboard:
    """The keyboard of the X display named by $DISPLAY, on a connection of its own."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XKeycodeToKeysym.restype = ctypes.c_ulong
        self.x11.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.c_ulong),
                                        ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)), ctypes.POINTER(ctypes.c_uint)]
        self.x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(WindowAttributes)]
        self.x11.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong),
                                            ctypes.POINTER(ctypes.c_int)]
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XCreateSimpleWindow.restype = ctypes.c_ulong
        self.x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                                 ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong,
                                                 ctypes.c_ulong]
        self.x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        self.x11.XGetSelectionOwner.restype = ctypes.c_ulong
        self.x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XConvertSelection.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                               ctypes.c_ulong, ctypes.c_ulong]
        self.x11.XCheckTypedWindowEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                                    ctypes.POINTER(SelectionEvent)]
        self.x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                                ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                                ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                                ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                                ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
        self.x11.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XQueryPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.POINTER(ctypes.c_ulong)] * 2 \
            + [ctypes.POINTER(ctypes.c_int)] * 4 + [ctypes.POINTER(ctypes.c_uint)]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        # A window can close between listing it and reading its name; Xlib's own handler
        # would end the whole test on that BadWindow, so X errors are ignored here and the
        # failed call simply answers no name.
        self._ignore_errors = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        self.x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        self.x11.XSetErrorHandler(ctypes.cast(self._ignore_errors, ctypes.c_void_p))
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")
        self.root = self.x11.XDefaultRootWindow(self.display)
        # An unmapped window of our own that takes the PRIMARY selection from the field
        # before a read-back and receives the field's answer.
        self.window = self.x11.XCreateSimpleWindow(self.display, self.root, 0, 0, 1, 1, 0, 0, 0)
        self.primary = self.x11.XInternAtom(self.display, b"PRIMARY", 0)
        self.utf8 = self.x11.XInternAtom(self.display, b"UTF8_STRING", 0)
        self.answer = self.x11.XInternAtom(self.display, b"KESTA_TEST_SELECTION", 0)

    def _children(self, window):
        """The windows just below this one, and its parent."""
        root_return, parent, children = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not self.x11.XQueryTree(self.display, window, ctypes.byref(root_return), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return [], 0
        found = [children[i] for i in range(count.value)]
        if children:
            self.x11.XFree(children)
        return found, parent.value

    def _title(self, window):
        name = ctypes.c_char_p()
        if not self.x11.XFetchName(self.display, window, ctypes.byref(name)) or name.value is None:
            return None
        title = name.value.decode(errors="replace")
        self.x11.XFree(name)
        return title

    def _viewable(self, window):
        attributes = WindowAttributes()
        return bool(self.x11.XGetWindowAttributes(self.display, window, ctypes.byref(attributes))) \
            and attributes.map_state == IS_VIEWABLE

    def window_titles(self):
        """The titles of the windows just below the root (the programs' own windows)."""
        return [title for title in map(self._title, self._children(self.root)[0]) if title is not None]

    def shown_windows(self, title):
        """The windows with this title that are on screen. GTK names a window before it
        maps it, and an unmapped one takes no keys: a title alone says nothing yet."""
        return [w for w in self._children(self.root)[0] if self._title(w) == title and self._viewable(w)]

    def _under_pointer(self):
        """The window just below the root that the pointer is over, or 0."""
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        x, y, wx, wy, mask = ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_int(), ctypes.c_uint()
        if not self.x11.XQueryPointer(self.display, self.root, ctypes.byref(root), ctypes.byref(child),
                                      ctypes.byref(x), ctypes.byref(y), ctypes.byref(wx), ctypes.byref(wy),
                                      ctypes.byref(mask)):
            return 0
        return child.value

    def focused_window(self):
        """The window just below the root that the keys go to, or 0."""
        focus, revert = ctypes.c_ulong(), ctypes.c_int()
        self.x11.XGetInputFocus(self.display, ctypes.byref(focus), ctypes.byref(revert))
        window = focus.value
        # With no window manager GTK leaves the focus at PointerRoot (1): the keys go to
        # the window under the pointer. None (0): they go nowhere.
        if window == 1:
            return self._under_pointer()
        while window > 1 and window != self.root:
            parent = self._children(window)[1]
            if parent in (0, self.root):
                return window
            window = parent
        return 0

    def is_focused(self, title):
        """Whether a window with this title is on screen and the keys go to it."""
        return self.focused_window() in self.shown_windows(title)

    def point_at(self, title):
        """Moves the pointer to the middle of the shown window with this title, if the
        keys follow the pointer (as a user would point at a dialog before typing into it
        where no window manager gives it the focus)."""
        focus, revert = ctypes.c_ulong(), ctypes.c_int()
        self.x11.XGetInputFocus(self.display, ctypes.byref(focus), ctypes.byref(revert))
        for window in self.shown_windows(title)[:1] if focus.value == 1 else []:
            attributes = WindowAttributes()
            if self.x11.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
                self.xtst.XTestFakeMotionEvent(self.display, -1, attributes.x + attributes.width // 2,
                                               attributes.y + attributes.height // 2, 0)
                self.x11.XFlush(self.display)

    def wait_window(self, title, shown=True, timeout=30):
        """Waits until a window with this title is on screen (or, with shown=False, none
        is); answers whether it happened in time (the bound is times PATIENCE)."""
        deadline = time.monotonic() + timeout * PATIENCE
        while time.monotonic() < deadline:
            if bool(self.shown_windows(title)) == shown:
                return True
            time.sleep(0.1)
        return False

    def wait_focused(self, title, timeout=30):
        """Waits until a window with this title is on screen with the keyboard focus;
        answers whether it happened in time (the bound is times PATIENCE)."""
        deadline = time.monotonic() + timeout * PATIENCE
        while time.monotonic() < deadline:
            if self.is_focused(title):
                return True
            time.sleep(0.1)
        return False

    def primary_text(self, timeout=5):
        """The text of the PRIMARY selection, or None while we hold it ourselves or its
        owner does not answer within the bound (times PATIENCE)."""
        deadline = time.monotonic() + timeout * PATIENCE
        owner = self.x11.XGetSelectionOwner(self.display, self.primary)
        if owner in (0, self.window):
            return None
        self.x11.XDeleteProperty(self.display, self.window, self.answer)
        self.x11.XConvertSelection(self.display, self.primary, self.utf8, self.answer, self.window, 0)
        self.x11.XFlush(self.display)
        event = SelectionEvent()
        while not self.x11.XCheckTypedWindowEvent(self.display, self.window, SELECTION_NOTIFY, ctypes.byref(event)):
            if time.monotonic() > deadline:
                return None
            time.sleep(0.05)
        if event.property == 0:
            return None
        kind, size, count, left = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        if self.x11.XGetWindowProperty(self.display, self.window, self.answer, 0, 1 << 16, 1, 0, ctypes.byref(kind),
                                       ctypes.byref(size), ctypes.byref(count), ctypes.byref(left),
                                       ctypes.byref(data)) != 0 or not data:
            return None
        text = bytes(data[:count.value]).decode(errors="replace") if size.value == 8 else None
        self.x11.XFree(data)
        return text

    def field_text(self, timeout=5):
        """What the text field with the keyboard focus holds, read back as a user would
        see it selected: our own window takes PRIMARY, Ctrl+A selects the whole field,
        which makes the field claim PRIMARY with its text. None when no field claims it
        within the bound (times PATIENCE), as when the focus is elsewhere."""
        self.x11.XSetSelectionOwner(self.display, self.primary, self.window, 0)
        self.x11.XSync(self.display, 0)
        self.press("ctrl+a")
        deadline = time.monotonic() + timeout * PATIENCE
        while time.monotonic() < deadline:
            text = self.primary_text(timeout=1)
            if text is not None:
                return text
            time.sleep(0.1)
        return None

    def type_path(self, path):
        """Types a path into a GTK file dialog's field. The field completes a name typed
        at its end from the folder's files, and on a busy machine a completion can land
        after later keys; it completes nothing typed in the middle, so the path is typed
        from its last character back, each key before the last."""
        for c in reversed(path):
            self.type(c)
            self.press("Left")

    def answer_file_dialog(self, title, path, before=(), returns=1, timeout=60):
        """Answers a GTK file dialog with this title: once it is on screen with the focus,
        presses the keys `before` (such as "ctrl+l" for the location field), clears the
        focused field, types the path and reads the field back; Return only once it holds
        the path. Keys sent too early are lost, or go to a field that is not focused yet,
        so a field found holding anything else is filled again, and a dialog still there
        after Return is answered again. `returns` Returns at most are pressed in a row
        while the dialog stays (a folder dialog's first only enters the folder). Answers
        whether the dialog closed within the bound (times PATIENCE); says in the output
        what it saw when not."""
        deadline = time.monotonic() + timeout * PATIENCE
        last = f"no window {title!r} on screen with the focus"
        seen = False
        while time.monotonic() < deadline:
            if not self.is_focused(title):
                if seen and not self.shown_windows(title):
                    # Gone without the Return that follows a read-back of the path: not
                    # answered with it.
                    print(f"     (the dialog closed before Return; {last})", flush=True)
                    return False
                self.point_at(title)
                time.sleep(0.1)
                continue
            seen = True
            for key in before:
                self.press(key)
                time.sleep(0.5)
            self.press("ctrl+a")
            self.press("BackSpace")
            self.type_path(path)
            held = self.field_text()
            if held != path:
                last = f"the field held {held!r}, not {path!r}"
                print(f"     ({last}; typing again)", flush=True)
                continue
            for _ in range(returns):
                if not self.is_focused(title):
                    break
                self.press("Return")
                if self.wait_window(title, shown=False, timeout=15 / returns):
                    return True
            last = f"the dialog stayed after Return: {self.window_titles()}"
            print(f"     ({last})", flush=True)
        print(f"     ({last}; windows: {self.window_titles()}, focus on {self._title(self.focused_window())!r})",
              flush=True)
        return False

    def _code(self, name):
        keysym = self.x11.XStringToKeysym(name.encode())
        if keysym == 0:
            raise ValueError(f"no keysym {name}")
        code = self.x11.XKeysymToKeycode(self.display, keysym)
        if code == 0:
            raise ValueError(f"no key for {name}")
        # A keysym in the second column of its key needs Shift.
        shifted = self.x11.XKeycodeToKeysym(self.display, code, 0) != keysym
        return code, shifted

    def _event(self, code, pressed):
        self.xtst.XTestFakeKeyEvent(self.display, code, 1 if pressed else 0, 0)
        self.x11.XFlush(self.display)
        time.sleep(0.02)

    def press(self, combination):
        """A key by keysym name, with modifiers before it: "Return", "ctrl+l", "shift+Tab"."""
        *modifiers, name = combination.split("+")
        held = [self._code({"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}[m])[0] for m in modifiers]
        code, shifted = self._code(name)
        if shifted:
            held.append(self._code("Shift_L")[0])
        for m in held:
            self._event(m, True)
        self._event(code, True)
        self._event(code, False)
        for m in reversed(held):
            self._event(m, False)
        time.sleep(0.03)

    def type(self, text):
        for c in text:
            self.press(NAMES.get(c, c))


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] not in ("type", "key"):
        sys.exit(__doc__)
    keyboard = Keyboard()
    if sys.argv[1] == "type":
        keyboard.type(sys.argv[2])
    else:
        for key in sys.argv[2:]:
            keyboard.press(key)
