#!/usr/bin/env bash
# The Windows program under Wine and the Linux program copy the same random
# 3,000,000 bytes to the same output under every replacement setting.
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
exit $status
