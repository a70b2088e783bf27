#!/usr/bin/env bash
# Runs ctest in the current folder (a build folder) with a report that fits in
# 80 columns: a dot for each test that passes, ctest's own line for every other
# one, the output of each failure in full, and at the end the reason each
# skipped test gave (also "skip: ..." lines a passing test printed).
# Arguments go to ctest; its exit status is kept.
#   cd build && bash ../tests/ctest_brief.sh -j 2
set -uo pipefail

ctest --output-on-failure "$@" | awk '
  function end_row() { if (dots > 0) { printf "\n"; dots = 0 } }
  /^ *Start +[0-9]+: / { next }
  /^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
    if ($0 ~ / Passed +[0-9.]+ sec$/) {
      printf "."
      if (++dots == 64) { printf " %s\n", $1; dots = 0 }
      fflush()
      next
    }
    end_row()
    sub(/ \.+ */, "  ")  # the dots that pad every name to the longest
    print
    fflush()
    next
  }
  { end_row(); print; fflush() }
  END { end_row() }'
status=${PIPESTATUS[0]}

# The log holds every test output; a skipped gtest says why after "Skipped".
log=Testing/Temporary/LastTest.log
if [ -f "$log" ]; then
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[^:]*: /, "", name); next }
    /: Skipped$/ { reason = ""; reading = 1; next }
    reading && (/^$/ || /^\[  SKIPPED \]/) {
      printf "skipped %s: %s\n", name, reason; reading = 0; next
    }
    reading { reason = reason (reason == "" ? "" : " ") $0; next }
    /^skip: / { printf "%s: %s\n", name, $0 }' "$log" | sort -u
fi
exit "$status"
