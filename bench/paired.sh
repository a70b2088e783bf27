# Timing pieces shared by the benchmarks that pair tidybytes with a floor
# (dd, cat): sourced, not run. They need `pin` (a command prefix, may be
# empty) and, for rss, `peak` (the peak_rss program).

# Microseconds of wall time of one shell command.
elapsed() {
  local start=${EPOCHREALTIME/./}
  "${pin[@]}" bash -c "$1" >/dev/null 2>&1 || true
  echo $(( ${EPOCHREALTIME/./} - start ))
}
median() {
  sort -n | awk '{ v[NR] = $1 }
                 END { h = int((NR + 1) / 2); print NR % 2 ? v[h] : (v[h] + v[h + 1]) / 2 }'
}
minimum() { awk 'NR == 1 || $1 < m { m = $1 } END { print m }'; }
# Peak KiB of a command line, run without a shell in between.
rss() { { eval "\"$peak\" $1" 2>&1 >/dev/null || true; } | tail -n 1; }

# Runs MINE and FLOOR RUNS times each, taking turns at going first so that
# neither gains from its place, after one run of FLOOR to warm the cache;
# OUT is removed after each run. The times go one a line into MINE_TIMES
# and FLOOR_TIMES.
take_turns() {
  local mine=$1 floor=$2 out=$3 runs=$4 mine_times=$5 floor_times=$6 r
  : >"$mine_times"; : >"$floor_times"
  elapsed "$floor" >/dev/null
  for (( r = 0; r < runs; ++r )); do
    if (( r % 2 == 0 )); then
      elapsed "$mine" >>"$mine_times"; rm -f "$out"; elapsed "$floor" >>"$floor_times"
    else
      elapsed "$floor" >>"$floor_times"; rm -f "$out"; elapsed "$mine" >>"$mine_times"
    fi
    rm -f "$out"
  done
}
