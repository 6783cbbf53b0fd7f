#!/usr/bin/env bash
# Another device retitles ten books of a generated library while the window shows it
# (bench/sync_changes_bench.py): how soon after the sync pass the changed cards show, and
# the web process's peak memory over idle, beside a pass that changes nothing. Goal at
# 50,000 books: the cards within 100 ms of the pass's end, the peak within 50 MB of idle.
# Arguments: [<size>] [<name>=<path of kesta> ...]; 50,000 books and the release program
# by default. Give two programs (say, before and after a change) to compare them over the
# same library and account.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
size=${1:-50000}
shift || true
programs=("$@")
((${#programs[@]})) || programs=("release=$here/../build/release/app/kesta")
for tool in dbus-run-session gnome-keyring-daemon xvfb-run WebKitWebDriver; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps installs it)" >&2; exit 1; }
done

source "$here/bench_scratch.sh" kesta-sync-bench
setsid dbus-run-session -- sh -c '
  echo -n kesta-bench-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec xvfb-run -a -s "-screen 0 1280x860x24" python3 "$@"
' sh "$here/sync_changes_bench.py" "$scratch" "$size" "${programs[@]}" &
group=$!
wait "$group"
