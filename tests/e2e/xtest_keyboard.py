"""The X keyboard pressed through the XTEST extension (libXtst, through ctypes), for
end-to-end tests that type into windows the page cannot reach, such as the native file
dialogs. Keys go to whatever window has the keyboard focus.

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
        # A window can close between listing it and reading its name; Xlib's own handler
        # would end the whole test on that BadWindow, so X errors are ignored here and the
        # failed call simply answers no name.
        self._ignore_errors = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)
        self.x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
        self.x11.XSetErrorHandler(ctypes.cast(self._ignore_errors, ctypes.c_void_p))
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")

    def window_titles(self):
        """The titles of the windows just below the root (the programs' own windows)."""
        root = self.x11.XDefaultRootWindow(self.display)
        root_return, parent, children = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not self.x11.XQueryTree(self.display, root, ctypes.byref(root_return), ctypes.byref(parent),
                                   ctypes.byref(children), ctypes.byref(count)):
            return []
        titles = []
        for i in range(count.value):
            name = ctypes.c_char_p()
            if self.x11.XFetchName(self.display, children[i], ctypes.byref(name)) and name.value is not None:
                titles.append(name.value.decode(errors="replace"))
                self.x11.XFree(name)
        if children:
            self.x11.XFree(children)
        return titles

    def wait_window(self, title, shown=True, timeout=30):
        """Waits until a window with this title is shown (or, with shown=False, gone);
        answers whether it happened in time (the bound is times PATIENCE)."""
        deadline = time.monotonic() + timeout * PATIENCE
        while time.monotonic() < deadline:
            if (title in self.window_titles()) == shown:
                return True
            time.sleep(0.1)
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
