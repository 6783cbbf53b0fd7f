# Sourced by the window benchmarks: a private scratch folder, $scratch, holding the
# program's XDG folders and home, removed on exit together with the process group whose
# leader the script records in $group. Argument: a name for the scratch folder.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
mkdir -m 700 "$scratch/runtime"
export XDG_RUNTIME_DIR=$scratch/runtime XDG_DATA_HOME=$scratch/share XDG_CACHE_HOME=$scratch/cache
export XDG_CONFIG_HOME=$scratch/config HOME=$scratch/home
export KESTA_CALIBRE_DEBUG=$scratch/no-calibre-here KESTA_AUTOMATION=1 NO_AT_BRIDGE=1
mkdir -p "$HOME"
group=
cleanup() {
  if [[ -n $group ]]; then kill -TERM -- "-$group" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
