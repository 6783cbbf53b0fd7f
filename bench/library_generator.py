"""Fills a Kesta library with generated books for the library window's benchmark and its
end-to-end test: real rows in the kesta.db the program itself created (its own schema),
with titles, authors, series, tags, ratings, statuses, reading positions, one stored file
row per book and a real JPEG cover per book (a few dozen distinct pictures made with
ImageMagick, hard-linked under each book's cover name). Fast: 50,000 books in seconds.
The covers are 300x450 by default; `cover_size=(1200, 1800)` makes them as large as
covers imported from real books (with grain, about 400 KB each, like a photograph).
Descriptions are one short line on every other book; with KESTA_BENCH_LONG_DESCRIPTIONS=1
every book has its own of about 1,200 characters in typographic quotes, as books imported
from calibre carry.

    fill_library(library_folder, count, cover_size=(width, height))
"""

import os
import random
import sqlite3
import subprocess
import tempfile

ADJECTIVES = ["Silent", "Golden", "Broken", "Hidden", "Last", "Northern", "Burning", "Quiet", "Glass", "Winter",
              "Forgotten", "Crimson", "Distant", "Iron", "Paper", "Salt", "Hollow", "Wild", "Sleeping", "Bright"]
NOUNS = ["River", "Garden", "Empire", "Lighthouse", "Orchard", "Harbour", "Library", "Mountain", "City", "Forest",
         "Kingdom", "Station", "Island", "Tower", "Bridge", "Machine", "Letter", "Shadow", "Sea", "Door"]
TAILS = ["", "", " of Ash", " at Dawn", " and the Stars", " in Winter", " of the North", " Returns", " Below",
         " for Beginners"]
FIRST = ["Anna", "Jonas", "Maria", "Olga", "Tomasz", "Emily", "Kenji", "Lucia", "Pierre", "Ingrid", "Samuel",
         "Aiko", "Rosa", "Daniel", "Fatima", "Nils", "Chiara", "Omar", "Helena", "Viktor", "Zoë", "Łukasz"]
LAST = ["Herbert", "Austen", "Tokarczuk", "Lem", "Clarke", "Butler", "Mandel", "Eliot", "Ishiguro", "Le Guin",
        "Morrison", "Calvino", "Borges", "Kafka", "Murakami", "Atwood", "Pratchett", "Jemisin", "Süskind",
        "Żeromski", "Okorafor", "Sapkowski", "Mieville", "Lindgren", "Hesse"]
TAGS = ["fiction", "fantasy", "science fiction", "history", "mystery", "classics", "poetry", "travel", "biography",
        "essays", "philosophy", "romance", "horror", "humour", "children", "crime", "adventure", "war", "nature",
        "art", "cooking", "music", "science", "politics", "short stories", "drama", "memoir", "religion",
        "economics", "mathematics"]
STATUSES = ["none", "none", "none", "want_to_read", "reading", "finished"]
COVER_VARIANTS = 48


def book_uuid(i):
    return f"7d0c1a2e-5b6f-4c3d-8e9f-{i:012d}"


def make_covers(folder, variants=COVER_VARIANTS, size=(300, 450)):
    """Distinct JPEG covers (a gradient with a light band, grain on large ones); answers their paths."""
    width, height = size
    scale = width / 300
    grain = ["-attenuate", "0.6", "+noise", "Gaussian"] if width > 300 else []
    paths = []
    for v in range(variants):
        path = os.path.join(folder, f"variant-{v}.jpg")
        top = f"hsl({(v * 37) % 360},60%,45%)"
        bottom = f"hsl({(v * 37 + 120) % 360},55%,25%)"
        band = round((60 + (v * 23) % 300) * scale)
        subprocess.run(["convert", "-size", f"{width}x{height}", f"gradient:{top}-{bottom}", *grain,
                        "-fill", "#f7f4ec", "-draw",
                        f"rectangle {round(24 * scale)},{band} {round(276 * scale)},{band + round(14 * scale)}",
                        "-quality", "82", path], check=True)
        paths.append(path)
    return paths


def long_description(rng):
    """A paragraph of about 1,200 characters, in curly quotes (past Latin-1, as real texts often are)."""
    words = " ".join(rng.choice(ADJECTIVES + NOUNS).lower() for _ in range(150))
    return f"<p>\u201c{words.capitalize()}.\u201d</p>"


def generated_book(i, rng, long_descriptions=False):
    title = f"The {rng.choice(ADJECTIVES)} {rng.choice(NOUNS)}{rng.choice(TAILS)}"
    if i % 7 == 0:
        title += f" {i}"
    authors = [f"{rng.choice(FIRST)} {rng.choice(LAST)}"]
    if i % 9 == 0:
        authors.append(f"{rng.choice(FIRST)} {rng.choice(LAST)}")
    series = None
    series_index = None
    if i % 3 == 0:
        series = f"The {rng.choice(NOUNS)} Cycle {i % 400}"
        series_index = float(1 + (i // 3) % 12)
    tags = sorted(set(rng.sample(TAGS, 1 + i % 3)))
    metadata = {
        "title": title, "authors": authors, "language": "en", "publisher": f"Publisher {i % 61}",
        "description": (long_description(rng) if long_descriptions
                        else "A generated book for the library window benchmark." if i % 2 else None),
        "identifiers": [f"isbn:978{1000000000 + i}"], "series": series, "series_index": series_index,
        "tags": tags, "published": f"{1900 + i % 120}-0{1 + i % 9}-1{i % 10}",
    }
    return metadata


def fill_library(folder, count, seed=14, cover_size=(300, 450)):
    """Adds `count` generated books to the library at `folder` (its kesta.db must exist)."""
    import json
    rng = random.Random(seed)
    long_descriptions = os.environ.get("KESTA_BENCH_LONG_DESCRIPTIONS") == "1"
    covers = os.path.join(folder, "covers")
    os.makedirs(covers, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        variants = make_covers(scratch, size=cover_size)
        db = sqlite3.connect(os.path.join(folder, "kesta.db"))
        try:
            db.execute("BEGIN")
            for i in range(count):
                uuid = book_uuid(i)
                cover = f"covers/{uuid}.jpg"
                os.link(variants[i % len(variants)], os.path.join(folder, cover))
                position = None
                if i % 4 == 1:
                    position = json.dumps({"chapter": f"OEBPS/ch{i % 30}.xhtml", "offset": 100 + i,
                                           "progress": (i % 100) / 100})
                added = f"20{10 + i % 15:02d}-{1 + i % 12:02d}-{1 + i % 28:02d} {i % 24:02d}:{i % 60:02d}:{(i * 7) % 60:02d}"
                cursor = db.execute(
                    "INSERT INTO books (uuid, metadata, added_at, starred, status, rating, cover_path, position)"
                    " VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    (uuid, json.dumps(generated_book(i, rng, long_descriptions), ensure_ascii=False,
                                      separators=(",", ":")), added,
                     1 if i % 11 == 0 else 0, STATUSES[i % len(STATUSES)], None if i % 4 == 0 else 1 + i % 5,
                     cover, position))
                sha = f"{i:064x}"
                db.execute("INSERT INTO files (book_id, format, protection, path, size, sha256)"
                           " VALUES (?, 'epub', 'none', ?, ?, ?)",
                           (cursor.lastrowid, f"books/{sha[:2]}/{sha}.epub", 300000 + i, sha))
            db.execute("COMMIT")
        finally:
            db.close()
