#!/bin/sh
# Runs the bridge inside calibre's own Python. calibre-debug is the program Kesta found
# (KESTA_CALIBRE_DEBUG); calibre keeps its downloaded caches in the bridge's data folder.
# The request arrives on standard input and is read by bridge.py, never by this shell.
set -eu
here=$(dirname "$0")
if [ -n "${KESTA_PLUGIN_DATA:-}" ]; then
  CALIBRE_CACHE_DIRECTORY="$KESTA_PLUGIN_DATA/cache"
  export CALIBRE_CACHE_DIRECTORY
fi
QT_QPA_PLATFORM=offscreen
export QT_QPA_PLATFORM
exec "$KESTA_CALIBRE_DEBUG" -e "$here/bridge.py"
