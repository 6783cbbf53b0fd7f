#!/usr/bin/env python3
"""Covers whose bytes are small and whose decoding is not: the shapes the drawing child is
bounded against. Each is made at test time from a small picture, with Debian's cjpeg and
ImageMagick's convert.

    hostile_covers.py progressive_jpeg WIDTH HEIGHT OUT
    hostile_covers.py repeated_scans REPEATS [SIDE] OUT
    hostile_covers.py text_png CHUNKS INFLATED_BYTES OUT
    hostile_covers.py animated_webp FRAMES SIDE OUT
"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def progressive_jpeg(width, height):
    """A progressive colour JPEG of one grey: a decoder keeps every coefficient of it."""
    header = b"P6\n%d %d\n255\n" % (width, height)
    row = b"\x80\x70\x60" * width
    cjpeg = subprocess.Popen(["cjpeg", "-progressive", "-quality", "50", "-sample", "1x1"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def feed():
        cjpeg.stdin.write(header)
        for _ in range(height):
            cjpeg.stdin.write(row)
        cjpeg.stdin.close()

    import threading
    writer = threading.Thread(target=feed)
    writer.start()
    out = cjpeg.stdout.read()
    writer.join()
    cjpeg.wait()
    return out


def segments(jpeg):
    """The JPEG's segments up to its end: (marker, bytes with the entropy data after a scan)."""
    at = 2
    found = []
    while at + 4 <= len(jpeg):
        marker = jpeg[at + 1]
        if marker == 0xD9:
            break
        length = struct.unpack(">H", jpeg[at + 2:at + 4])[0]
        end = at + 2 + length
        if marker == 0xDA:
            while end + 1 < len(jpeg) and not (jpeg[end] == 0xFF and jpeg[end + 1] not in (0x00,) and
                                               not 0xD0 <= jpeg[end + 1] <= 0xD7):
                end += 1
        found.append((marker, jpeg[at:end]))
        at = end
    return found


def repeated_scans(repeats, side=1024):
    """A progressive JPEG whose smallest scan is repeated: each repeat is one more pass."""
    jpeg = progressive_jpeg(side, side)
    parts = segments(jpeg)
    scans = [part for marker, part in parts if marker == 0xDA]
    smallest = min(scans, key=len)
    return jpeg[:2] + b"".join(part for _, part in parts) + smallest * repeats + b"\xFF\xD9"


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def text_png(chunks, inflated):
    """A small PNG carrying many zTXt chunks, each inflating to `inflated` bytes."""
    with tempfile.TemporaryDirectory() as folder:
        small = os.path.join(folder, "small.png")
        subprocess.run(["convert", "-size", "60x90", "xc:#206090", small], check=True)
        data = open(small, "rb").read()
    text = png_chunk(b"zTXt", b"Comment\x00\x00" + zlib.compress(b"x" * inflated, 9))
    end = data.index(b"IDAT") - 4
    return data[:end] + text * chunks + data[end:]


def animated_webp(frames, side):
    """An animated WebP of many frames on a large canvas, each frame a lossless solid."""
    with tempfile.TemporaryDirectory() as folder:
        still = os.path.join(folder, "frame.webp")
        subprocess.run(["convert", "-size", "%dx%d" % (side, side), "xc:red", "-define", "webp:lossless=true", still],
                       check=True)
        data = open(still, "rb").read()
    at = 12
    picture = None
    while at + 8 <= len(data):
        kind = data[at:at + 4]
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        if kind in (b"VP8L", b"VP8 "):
            picture = data[at:at + 8 + size + (size & 1)]
        at += 8 + size + (size & 1)

    def chunk(kind, payload):
        return kind + struct.pack("<I", len(payload)) + payload + (b"\x00" if len(payload) % 2 else b"")

    def three(value):
        return struct.pack("<I", value)[:3]

    body = chunk(b"VP8X", bytes([0x12, 0, 0, 0]) + three(side - 1) + three(side - 1))
    body += chunk(b"ANIM", b"\x00\x00\x00\x00\x00\x00")
    frame = three(0) + three(0) + three(side - 1) + three(side - 1) + three(100) + b"\x00" + picture
    body += chunk(b"ANMF", frame) * frames
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WEBP" + body


def main(argv):
    kind, args, out = argv[1], argv[2:-1], argv[-1]
    numbers = [int(each) for each in args]
    made = {"progressive_jpeg": progressive_jpeg, "repeated_scans": repeated_scans, "text_png": text_png,
            "animated_webp": animated_webp}[kind](*numbers)
    with open(out, "wb") as file:
        file.write(made)


if __name__ == "__main__":
    main(sys.argv)
