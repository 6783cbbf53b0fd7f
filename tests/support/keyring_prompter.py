"""A prompter for gnome-keyring in tests, in place of the desktop's dialog.

gnome-keyring shows its unlock prompt through a "system prompter" on the session bus,
and asks the one named by GNOME_KEYRING_TEST_PROMPTER when that is set. gcr's mock
prompter (in libgcr-base-3, which gnome-keyring itself uses) is such a prompter: it
answers each prompt with the next answer it was told. This script starts it, prints its
bus name on one line, and then reads answers from the FIFO named as its argument, one a
line, as often as a writer opens it:
    password <text>   the next password prompt is answered with <text>
    refuse            the next password prompt is dismissed
Each answer, once the prompter holds it, adds a line to "<fifo>.queued": a writer waits
for that line before it brings on the prompt, since a prompt that comes before its answer
is held is dismissed, and the answer is then left for the next one.

    /usr/bin/python3 keyring_prompter.py <fifo>
"""

import ctypes
import sys

gcr = ctypes.CDLL("libgcr-base-3.so.1")
gcr.gcr_mock_prompter_start.restype = ctypes.c_char_p
gcr.gcr_mock_prompter_expect_password_ok.argtypes = [ctypes.c_char_p, ctypes.c_char_p]

name = gcr.gcr_mock_prompter_start()
if not name:
    sys.exit("the mock prompter did not start")
print(name.decode(), flush=True)

while True:
    with open(sys.argv[1], encoding="utf-8") as answers:
        for line in answers:
            word, _, rest = line.rstrip("\n").partition(" ")
            if word == "password":
                # The property list ends with a null name.
                gcr.gcr_mock_prompter_expect_password_ok(rest.encode(), None)
            elif word == "refuse":
                gcr.gcr_mock_prompter_expect_password_cancel()
            else:
                print(f"keyring_prompter: unknown answer {line!r}", file=sys.stderr, flush=True)
                continue
            with open(sys.argv[1] + ".queued", "a", encoding="utf-8") as queued:
                queued.write(word + "\n")
