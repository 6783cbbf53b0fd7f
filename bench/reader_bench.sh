#!/usr/bin/env bash
# The reader benchmark (bench/reader_bench.py) on the release program, under Xvfb in a
# private scratch folder, set up as the end-to-end tests are (tests/scripts/e2e_harness.sh).
# Argument: the release build folder (default build/release).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build/release}
[[ -x $build/app/kesta ]] || { echo "no program at $build/app/kesta: build build/release first" >&2; exit 1; }
KESTA_RELEASE_DIR=$build
# The program's own default: a ready pane waits for the next book (driven programs make
# none unless asked). KESTA_READER_READY=0 times the reader without it.
export KESTA_READER_READY=${KESTA_READER_READY:-1}
source "$here/../tests/scripts/e2e_harness.sh" "$build"
e2e_run "$here/reader_bench.py"
