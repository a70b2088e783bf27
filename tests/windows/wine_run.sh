#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest: quiet, in a Wine prefix of
# the build's own, with a server kept alive between runs and a standard
# input of its own (a run that inherits the harness's hung once).
#   wine_run.sh PREFIX_DIR PROGRAM [ARGS...]
#   wine_run.sh --tty PREFIX_DIR PROGRAM [ARGS...]
#                                      keeps the caller's standard streams
#                                      (a terminal: Wine gives the program a
#                                      console on it)
#   wine_run.sh --stop PREFIX_DIR      ends the prefix's server
set -euo pipefail
mode=files
case "$1" in
  --stop|--tty) mode=${1#--}; shift ;;
esac
export WINEPREFIX="$1"
shift
export WINEDEBUG=-all
wine_dir=/usr/lib/wine
loader=$(command -v wine64 || echo "$wine_dir/wine64")
server=$(command -v wineserver64 || echo "$wine_dir/wineserver64")
[ -x "$server" ] || server=$(command -v wineserver)
export WINESERVER="$server"
if [ $mode = stop ]; then
  [ -d "$WINEPREFIX" ] && "$server" -k </dev/null >/dev/null 2>&1 || true
  exit 0
fi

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

if [ $mode = tty ]; then
  exec "$loader" "$@"
fi

# The program's output goes through files, not straight to the caller's
# pipes: a Windows program's CoInitialize makes Wine start its desktop
# process when none runs, and that process inherits the standard handles
# and keeps them open for a while after the program has ended, so a caller
# reading to end of file (ctest) would wait for it.
out=$(mktemp "$WINEPREFIX.out.XXXXXX")
err=$(mktemp "$WINEPREFIX.err.XXXXXX")
trap 'rm -f "$out" "$err"' EXIT
status=0
"$loader" "$@" </dev/null >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
exit $status
