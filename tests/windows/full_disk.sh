#!/usr/bin/env bash
# A disk that fills up during the copy, under Wine: a 3 MiB tmpfs holding
# 1,024,000 bytes takes part of a 3,000,000-byte copy. Under Wine the write
# that runs out of room succeeds with a short count and only the next one
# fails. The run must end with 15, leave an existing output as it was and
# leave no file where there was none, and no temporary file either.
# Needs root (to mount); skipped (77) otherwise.
#   full_disk.sh WINDOWS_PROGRAM WINE_RUN WINE_PREFIX
set -euo pipefail
windows=$1 wine_run=$(realpath "$2") prefix=$3
if [ "$(id -u)" != 0 ]; then echo "skip: mounting a small tmpfs needs root"; exit 77; fi
work=$(mktemp -d)
disk=$work/disk
mkdir "$disk"
if ! mount -t tmpfs -o size=3m tmpfs "$disk" 2>/dev/null; then
  rmdir "$disk" "$work"
  echo "skip: no tmpfs could be mounted here"
  exit 77
fi
trap 'umount "$disk"; rm -rf "$work"' EXIT
(set +o pipefail; head -c 30000000 /dev/urandom | tr -dc 'A-Za-z0-9' | head -c 3000000 >"$work/in")
head -c 1024000 /dev/zero >"$disk/filler"
status=0
check() {  # what, expected exit, file that must hold what it held (or "-")
  local what=$1 expected=$2 kept=$3 code=0 lines
  lines=$(cd "$disk" && "$wine_run" "$prefix" "$windows" 'Z:'"${work//\//\\}"'\in' "$what" \
          | tr -d '\r') || code=$?
  local left
  left=$(cd "$disk" && ls -A | tr '\n' ' ')
  if [ "$code" != "$expected" ]; then
    echo "FAIL $what: exit $code, not $expected ($lines)"; status=1
  fi
  if [ "$kept" = - ] && [ "$left" != "filler " ]; then
    echo "FAIL $what: left behind: $left"; status=1
  fi
  if [ "$kept" != - ] && { [ "$left" != "filler $what " ] || ! cmp -s "$kept" "$disk/$what"; }; then
    echo "FAIL $what: not kept as it was (files: $left)"; status=1
  fi
  [ $status = 0 ] && echo "ok $what: exit $code, lines: ${lines//$'\n'/|}"
  return 0
}
check out.bin 15 -
printf 'keep this\r\n' >"$work/keep.txt"
cp "$work/keep.txt" "$disk/keep.txt"
check keep.txt 15 "$work/keep.txt"
# A copy that fits is whole, in place of the old output.
rm -f "$disk/keep.txt"
head -c 500000 "$work/in" >"$work/small"
cp "$work/keep.txt" "$disk/keep.txt"
(cd "$disk" && "$wine_run" "$prefix" "$windows" 'Z:'"${work//\//\\}"'\small' keep.txt)
if ! cmp -s "$work/small" "$disk/keep.txt"; then echo "FAIL: the copy that fits"; status=1; fi
exit $status
