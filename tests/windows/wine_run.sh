#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest: quiet, in a Wine prefix of
# the build's own, with a server kept alive between runs and a standard
# input of its own (a run that inherits the harness's hung once).
#   wine_run.sh PREFIX_DIR PROGRAM [ARGS...]
set -euo pipefail
export WINEPREFIX="$1"
shift
export WINEDEBUG=-all
wine_dir=/usr/lib/wine
loader=$(command -v wine64 || echo "$wine_dir/wine64")
server=$(command -v wineserver || echo "$wine_dir/wineserver64")
[ -x "$server" ] || server="$wine_dir/wineserver"
export WINESERVER="$server"

# The first run in a new prefix creates it; a lock keeps parallel tests from
# doing that twice.
mkdir -p "$WINEPREFIX"
(
  flock 9
  if [ ! -f "$WINEPREFIX/.tidy-ready" ]; then
    "$loader" wineboot -i </dev/null >/dev/null 2>&1 9>&- || true
    touch "$WINEPREFIX/.tidy-ready"
  fi
  # A persistent server, detached from our streams so that no caller waits
  # for it; starting a second one is harmless (it finds the first).
  "$server" -p </dev/null >/dev/null 2>&1 9>&- || true
) 9>"$WINEPREFIX.lock"

exec "$loader" "$@" </dev/null
