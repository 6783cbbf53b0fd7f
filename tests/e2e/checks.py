"""What an end-to-end script finds: each check printed as it is made ("ok" or "FAIL"),
the failed ones kept for the closing summary and the script's exit status. Also the
small PNG pictures the scripts put in their fixtures."""

import struct
import zlib

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def summary():
    """Prints how the run went and answers the script's exit status."""
    print(f"{len(failures)} failure(s)" if failures else "all passed", flush=True)
    return 1 if failures else 0


def png_bytes(width, height, rgb):
    """A real PNG of one colour."""
    row = b"\x00" + bytes(rgb) * width

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))
