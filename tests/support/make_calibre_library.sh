#!/usr/bin/env bash
# Builds a small real calibre library with Debian's calibre, for the import tests:
#   make_calibre_library.sh <new folder>
# Book ids and every value set here are what the tests expect; change both together.
#   1 "Ostatnie życzenie": EPUB with its own cover and another title inside the EPUB,
#     two authors, series with a fractional index, tags, language, identifiers, rating
#     4 stars, publisher, HTML comments, publication date.
#   2 "Two Formats": an EPUB without a cover and a PDF; calibre's cover.jpg; rating 5.
#   3 "Gone Book": its file was deleted afterwards; only cover.jpg is left.
#   4 "Plain Text": a TXT file only; rating of one and a half stars.
set -euo pipefail
out=$1
export QT_QPA_PLATFORM=offscreen TZ=UTC
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lib="$work/library"

printf 'Chapter one.\n\nThe witcher walked on.\n' > "$work/one.txt"
printf 'Two formats of one book.\n' > "$work/two.txt"
printf 'This file will be deleted.\n' > "$work/gone.txt"
printf 'Nothing but plain text.\n' > "$work/plain.txt"
convert -size 60x90 xc:'#c03030' "$work/red.png"
convert -size 40x60 xc:'#3030c0' "$work/blue.png"
# A small but well-formed PDF written by hand: calibre only stores it.
cat > "$work/two.pdf" <<'PDF'
%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >> endobj
trailer << /Root 1 0 R >>
%%EOF
PDF

ebook-convert "$work/one.txt" "$work/one.epub" --title "Title Inside The Epub" \
  --authors "Andrzej Sapkowski & Jan Kowal" --cover "$work/red.png" >/dev/null
ebook-convert "$work/two.txt" "$work/two.epub" --title "Two Formats" \
  --authors "Maria Nowak" --no-default-epub-cover >/dev/null

# calibre's chatter (and its failed attempt to render a cover for the EPUB without one)
# goes to standard error; only a failing exit status matters here.
db() { calibredb "$@" --library-path "$lib" >/dev/null 2>"$work/calibredb.log" || { cat "$work/calibredb.log" >&2; return 1; }; }

db add "$work/one.epub"
db set_metadata 1 -f "title:Ostatnie życzenie" -f "authors:Andrzej Sapkowski & Jan Kowal" \
  -f "series:Wiedźmin" -f series_index:2.5 -f "tags:fantasy,adventure" -f languages:pol \
  -f identifiers:isbn:9788375780635,amazon:B00KX4UPJQ -f rating:4 -f "publisher:superNOWA" \
  -f "comments:<p>The <b>first</b> story.</p><p>Geralt &amp; Jaskier.</p>" \
  -f pubdate:1993-05-01T12:00:00+00:00

db add "$work/two.epub"
db add_format 2 "$work/two.pdf"
db set_metadata 2 -f rating:5 -f "tags:classic" -f "publisher:Znak"
db set_metadata 2 -f "cover:$work/blue.png"

db add "$work/gone.txt" -t "Gone Book" -a "Lost Author" -c "$work/blue.png"
gone=$(sqlite3 "$lib/metadata.db" "SELECT path FROM books WHERE id = 3")
find "$lib/$gone" -type f ! -name cover.jpg -delete

db add "$work/plain.txt" -t "Plain Text" -a "Piotr Zieliński"
db set_metadata 4 -f rating:1.5

mkdir -p "$(dirname "$out")"
mv "$lib" "$out"
