"""Starts the program (the arguments, run with the inherited environment) on the X display
of $DISPLAY and answers the message box it shows when it cannot start: waits for the
window "Kesta could not start", checks that it is a dialog, presses Return in it, and
ends with the program's exit code. The program's standard error passes through.

Ends with 90 when no box came within a minute (the program is killed), 91 when the
program ended without showing one, 92 when the box did not close on Return.

    python3 start_failure_dialog.py PROGRAM [ARG...]
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xtest_keyboard import PATIENCE, Keyboard  # noqa: E402

TITLE = "Kesta could not start"


def window_type(title):
    """The _NET_WM_WINDOW_TYPE GTK gave the window with this title, as xprop reads it."""
    done = subprocess.run(["xprop", "-name", title, "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True)
    return done.stdout.strip()


def main():
    program = subprocess.Popen(sys.argv[1:])
    keyboard = Keyboard()
    deadline = time.monotonic() + 60 * PATIENCE
    while TITLE not in keyboard.window_titles():
        if program.poll() is not None:
            print(f"the program ended ({program.returncode}) without a message box", file=sys.stderr)
            return 91
        if time.monotonic() > deadline:
            program.kill()
            program.wait()
            print(f"no message box within {60 * PATIENCE:g} s", file=sys.stderr)
            return 90
        time.sleep(0.1)
    # Still there while nobody answers it: the box waits for the user.
    time.sleep(1)
    if program.poll() is not None:
        print("the program ended before the box was answered", file=sys.stderr)
        return 91
    kind = window_type(TITLE)
    if "_NET_WM_WINDOW_TYPE_DIALOG" not in kind:
        print(f"the window is not a dialog: {kind}", file=sys.stderr)
    for _ in range(5):
        keyboard.press("Return")
        try:
            return program.wait(timeout=5) if "DIALOG" in kind else 93
        except subprocess.TimeoutExpired:
            continue
    program.kill()
    program.wait()
    print("the message box did not close on Return", file=sys.stderr)
    return 92


if __name__ == "__main__":
    sys.exit(main())
