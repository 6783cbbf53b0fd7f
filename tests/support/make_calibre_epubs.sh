#!/usr/bin/env bash
# Builds calibre-made EPUB 2 and EPUB 3 books for the tests that judge our EPUB copies
# with tools nobody here wrote:
#   make_calibre_epubs.sh <new folder>
# Writes epub2.epub and epub3.epub (title "Source Title", one author, language en, a
# red 60x90 PNG cover), their epubcheck reports epub2.check.json and epub3.check.json,
# and the library's new covers new-cover.png (green 80x120) and new-cover.jpg (blue
# 50x70). Tests expect these values; change both together.
set -euo pipefail
out=$1
export QT_QPA_PLATFORM=offscreen TZ=UTC
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf 'Chapter one.\n\nThe first words of the book.\n' > "$work/book.txt"
convert -size 60x90 xc:'#c03030' "$work/red.png"
convert -size 80x120 xc:'#30c030' "$out/new-cover.png"
convert -size 50x70 xc:'#3030c0' -quality 95 "$out/new-cover.jpg"

convert_book() {
  ebook-convert "$work/book.txt" "$out/$1" --title "Source Title" --authors "Old Author" \
    --language en --cover "$work/red.png" "${@:2}" >"$work/$1.log" 2>&1 || { cat "$work/$1.log" >&2; return 1; }
}
convert_book epub2.epub
convert_book epub3.epub --epub-version 3

# epubcheck exits non-zero on errors; the report is what the tests compare against.
java -jar /usr/share/java/epubcheck.jar "$out/epub2.epub" --json "$out/epub2.check.json" >/dev/null 2>&1 &
java -jar /usr/share/java/epubcheck.jar "$out/epub3.epub" --json "$out/epub3.check.json" >/dev/null 2>&1 &
wait
test -s "$out/epub2.check.json" && test -s "$out/epub3.check.json"
touch "$out/done"
