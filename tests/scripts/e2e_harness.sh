# Shared by the end-to-end scripts that drive the real program under Xvfb: picks the
# program, checks the tools, makes a private scratch folder and the environment of a
# clean user, and runs one Python driver in its own process group with a private session
# bus.
#   source e2e_harness.sh <build dir>; [e2e_require <tool>...;] e2e_run <driver.py> [driver args...]
# e2e_run_with_keyring does the same inside a private D-Bus session whose gnome-keyring
# is unlocked with a test password (for the account's session).
# The driver is called as: python3 <driver.py> <program> <scratch> [driver args...]; a
# script sets e2e_python=/usr/bin/python3 first where the driver needs Debian's own
# modules (aiosmtpd for the mail server).

e2e_build=$1
program=$e2e_build/app/kesta
# The release program when the test run built one; else this build's, whose sanitizer
# must not treat GTK's start-up allocations as leaks.
if [[ -n ${KESTA_RELEASE_DIR:-} && -x $KESTA_RELEASE_DIR/app/kesta ]]; then
  program=$KESTA_RELEASE_DIR/app/kesta
fi
# Stops the test when a tool it needs is missing.
e2e_require() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "missing $tool (scripts/install-deps installs it)" >&2
      exit 1
    fi
  done
}
e2e_require xvfb-run dbus-run-session WebKitWebDriver python3

# The page is embedded in the program when the program is built. A program whose page
# is older than the page's sources, or than the built page beside it, would be tested on
# code that is no longer there (an earlier page's handling of the host's events, say):
# the test stops here and says what to build again.
e2e_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
e2e_page_current() {
  local page=$e2e_source/page newer
  if [[ ! -x $program ]]; then
    echo "no program at $program: build it first" >&2
    exit 1
  fi
  if [[ ! -f $page/dist/index.html ]]; then
    echo "page/dist has no built page and the program a stand-in: cd page && npm run build, then build the program" >&2
    exit 1
  fi
  newer=$(find "$page/src" "$page/index.html" -type f ! -name '*.test.ts' ! -name '*.test.tsx' \
    -newer "$page/dist/index.html" -print -quit)
  if [[ -n $newer ]]; then
    echo "the built page is older than ${newer#"$e2e_source"/}: cd page && npm run build, then build the program" >&2
    exit 1
  fi
  newer=$(find "$page/dist" -type f -newer "$program" -print -quit)
  if [[ -n $newer ]]; then
    echo "$program is older than the built page (${newer#"$e2e_source"/}): build the program again" >&2
    exit 1
  fi
}
e2e_page_current

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kesta-e2e.XXXXXX")
mkdir -m 700 "$scratch/runtime"
export KESTA_LIBRARY=$scratch/library
export XDG_RUNTIME_DIR=$scratch/runtime
export XDG_DATA_HOME=$scratch/share
export XDG_CACHE_HOME=$scratch/cache
export XDG_CONFIG_HOME=$scratch/config
export XDG_STATE_HOME=$scratch/state
export HOME=$scratch/home
export KESTA_CALIBRE_DEBUG=$scratch/no-calibre-here
export KESTA_AUTOMATION=1
# The program looks for a newer release at start: the scripts' programs ask a port on this
# machine where nothing listens, never a name outside it (a script that tests updates sets
# its own release server).
export KESTA_UPDATE_ENDPOINT=https://127.0.0.1:9/latest.json
export NO_AT_BRIDGE=1
export PYTHONDONTWRITEBYTECODE=1
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
mkdir -p "$HOME"

e2e_python=python3
e2e_group=
e2e_cleanup() {
  # xvfb-run leaves Xvfb behind when only it is killed: end the whole group.
  if [[ -n $e2e_group ]]; then kill -TERM -- "-$e2e_group" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap e2e_cleanup EXIT

# A desktop session has a bus of its own (the program starts none): each script gets a
# private one, where the keyring service starts when first asked for, as on a desktop.
# It offers that service alone: no accessibility bus, whose registry would follow every
# change of the pages the scripts time.
mkdir -p "$scratch/bus/services"
if [[ -f /usr/share/dbus-1/services/org.freedesktop.secrets.service ]]; then
  cp /usr/share/dbus-1/services/org.freedesktop.secrets.service "$scratch/bus/services/"
fi
cat >"$scratch/bus/session.conf" <<BUS
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=$scratch/bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$scratch/bus/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
BUS

e2e_run() {
  local driver=$1
  shift
  setsid dbus-run-session --config-file="$scratch/bus/session.conf" -- \
    xvfb-run -a -s "-screen 0 1280x860x24" "$e2e_python" "$driver" "$program" "$scratch" "$@" &
  e2e_wait
}

e2e_run_with_keyring() {
  local driver=$1
  shift
  setsid dbus-run-session -- sh -c '
    echo -n kesta-test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    python=$1
    shift
    exec xvfb-run -a -s "-screen 0 1280x860x24" "$python" "$@"
  ' sh "$e2e_python" "$driver" "$program" "$scratch" "$@" &
  e2e_wait
}

e2e_wait() {
  e2e_group=$!
  local status=0
  wait "$e2e_group" || status=$?
  if ((status != 0)); then
    # Every driver's log the script kept (a script may start several, the program's own
    # words among them) and the log of each program it started without a driver.
    local each
    for each in "$scratch"/webdriver*.log "$scratch"/program*.log; do
      [[ -f $each ]] || continue
      echo "--- ${each##*/}" >&2
      tail -n 50 "$each" >&2 || true
    done
  fi
  return "$status"
}
