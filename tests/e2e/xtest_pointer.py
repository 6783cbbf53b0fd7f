"""The X pointer moved and pressed through the XTEST extension (libXtst, through ctypes),
for end-to-end tests that need a real mouse: dragging files in, dragging the window, a
wheel's notches (X buttons 4 and 5).

    python3 xtest_pointer.py drag X1 Y1 X2 Y2   # press at (X1, Y1), glide, release at (X2, Y2)
"""

import ctypes
import sys
import time


class Pointer:
    """The pointer of the X display named by $DISPLAY, on a connection of its own."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display")

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, int(x), int(y), 0)
        self.x11.XFlush(self.display)
        time.sleep(0.03)

    def glide(self, start, end, steps=25):
        for i in range(1, steps + 1):
            self.move(start[0] + (end[0] - start[0]) * i / steps, start[1] + (end[1] - start[1]) * i / steps)

    def button(self, pressed):
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1 if pressed else 0, 0)
        self.x11.XFlush(self.display)
        time.sleep(0.05)

    def notch(self, down=True):
        """One notch of the wheel where the pointer is: X button 5 (down) or 4 (up), pressed
        and released as a wheel sends them."""
        button = 5 if down else 4
        self.xtst.XTestFakeButtonEvent(self.display, button, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.display, button, 0, 0)
        self.x11.XFlush(self.display)

    def click(self, x, y):
        self.move(x, y)
        self.button(True)
        self.button(False)

    def drag(self, start, end):
        self.move(*start)
        self.button(True)
        self.glide(start, end)
        time.sleep(0.2)
        self.button(False)


if __name__ == "__main__":
    if len(sys.argv) != 6 or sys.argv[1] != "drag":
        sys.exit(__doc__)
    x1, y1, x2, y2 = (int(v) for v in sys.argv[2:])
    Pointer().drag((x1, y1), (x2, y2))
