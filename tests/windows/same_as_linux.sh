#!/usr/bin/env bash
# The Windows program under Wine and the Linux program copy the same random
# 3,000,000 bytes to the same output under every replacement setting, inputs
# of sizes about the chunk of 1,024,000 bytes alike, and end a write that
# fails alike.
#   same_as_linux.sh LINUX_PROGRAM WINDOWS_PROGRAM WINE_RUN WINE_PREFIX
set -euo pipefail
linux=$1 windows=$2 wine_run=$3 prefix=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 3000000 /dev/urandom >in
status=0
for options in "" "-char=." "-char=ab" "-ichar=&H2E" "-crlf" "-crlf -char=xyz"; do
  rm -f linux.out windows.out
  # shellcheck disable=SC2086 # the options are separate words
  "$linux" in linux.out $options
  # shellcheck disable=SC2086
  "$wine_run" "$prefix" "$windows" in windows.out $options >/dev/null
  if cmp -s linux.out windows.out; then
    echo "same: '$options'"
  else
    echo "DIFFERENT: '$options'"
    status=1
  fi
done

# Both programs' output files, standard output and exit code, for one run of
# each with the same arguments; "$limit" (in 1024-byte blocks) is the
# largest file a run may write, unlimited when empty.
compare() {
  local what=$1
  shift
  rm -f linux.out windows.out
  local linux_code=0 windows_code=0
  (if [ -n "$limit" ]; then ulimit -f "$limit"; fi; "$linux" "$@" linux.out) >linux.lines \
    || linux_code=$?
  (if [ -n "$limit" ]; then ulimit -f "$limit"; fi
   "$wine_run" "$prefix" "$windows" "$@" windows.out) >windows.lines || windows_code=$?
  local outputs_same=false
  if [ ! -e linux.out ] && [ ! -e windows.out ]; then
    outputs_same=true
  elif cmp -s linux.out windows.out; then
    outputs_same=true
  fi
  if [ "$linux_code" = "$windows_code" ] && cmp -s linux.lines windows.lines && $outputs_same; then
    if [ -e windows.out ]; then
      echo "same: $what (exit $linux_code, $(wc -c <windows.out) bytes)"
    else
      echo "same: $what (exit $linux_code, no output file)"
    fi
  else
    echo "DIFFERENT: $what (exit $linux_code / $windows_code)"
    od -c linux.lines | head -5
    od -c windows.lines | head -5
    status=1
  fi
}

limit=
for size in 0 1023999 1024000 1024001 2500000; do
  head -c "$size" in >sized
  compare "$size bytes" sized
done

# A write that fails: the largest file a process may write is set to one
# chunk (bash's ulimit -f counts 1024-byte blocks), and the signal that the
# system sends for a bigger one is ignored, so the second chunk's write fails
# (EFBIG; under Wine the WriteFile fails). Both end with 15 and leave no file
# where there was none, and no copy of their own either.
trap '' XFSZ
limit=1000
compare "a write beyond the largest file allowed" in
[ ! -e windows.out ] || { echo "a failed run left an output"; status=1; }
leftover=$(ls -A | grep -v -x -e in -e sized -e linux.lines -e windows.lines || true)
[ -z "$leftover" ] || { echo "left behind: $leftover"; status=1; }
printf 'ErrorLevel: 15\r\n' | cmp -s - windows.lines || { echo "not the line of 15"; status=1; }
exit $status
