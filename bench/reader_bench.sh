#!/usr/bin/env bash
# The reader benchmark (bench/reader_bench.py) on the release program, under Xvfb in a
# private scratch folder. Argument: the release build folder (default build/release).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
program=$build/app/kesta
[[ -x $program ]] || { echo "no program at $program: build build/release first" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kesta-bench.XXXXXX")
mkdir -m 700 "$scratch/runtime"
export KESTA_LIBRARY=$scratch/library XDG_RUNTIME_DIR=$scratch/runtime XDG_DATA_HOME=$scratch/share
export XDG_CACHE_HOME=$scratch/cache XDG_CONFIG_HOME=$scratch/config HOME=$scratch/home
export KESTA_CALIBRE_DEBUG=$scratch/no-calibre-here KESTA_AUTOMATION=1 NO_AT_BRIDGE=1
mkdir -p "$HOME"
group=
cleanup() {
  # xvfb-run leaves Xvfb behind when only it is killed: end the whole group.
  if [[ -n $group ]]; then kill -TERM -- "-$group" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
setsid xvfb-run -a -s "-screen 0 1280x860x24" python3 "$here/reader_bench.py" "$program" "$scratch" &
group=$!
wait "$group"
