#!/usr/bin/env bash
# The library window with 5,000 and 50,000 generated books in the real program under
# Xvfb (bench/library_window_bench.py). Goals at 50,000 books: first cards within 2 s of
# the window appearing, a search keystroke painted within 100 ms, a sort change within
# 250 ms, scrolling at 50 frames per second or more, the web process under 600 MB.
# Arguments: [<path of kesta>] [sizes...]; the release program by default.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build/release/app/kesta}
shift || true
sizes=("$@")
((${#sizes[@]})) || sizes=(5000 50000)

source "$here/bench_scratch.sh" kesta-window-bench
setsid xvfb-run -a -s "-screen 0 1280x860x24" \
  python3 "$here/library_window_bench.py" "$program" "$scratch" "${sizes[@]}" &
group=$!
wait "$group"
