#!/usr/bin/env bash
# Backing up 100,000 generated books and restoring the backup into an empty library in
# the real program under Xvfb (bench/backup_window_bench.py). Goals at 100,000 books:
# the window never silent for more than 1 s, the program and the web process each under
# 600 MB. Arguments: [<path of kesta>] [books]; the release program by default.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=${1:-$here/../build/release/app/kesta}
shift || true

source "$here/bench_scratch.sh" kesta-backup-bench
setsid xvfb-run -a -s "-screen 0 1280x860x24" \
  python3 "$here/backup_window_bench.py" "$program" "$scratch" "$@" &
group=$!
wait "$group"
