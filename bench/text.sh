#!/usr/bin/env bash
# Speed of "-lines -utf8 -esc" against the copy floor (dd bs=1024000, the same
# reads and writes without translation) and the tools people use instead, on
# the four inputs of bench/text_inputs.py: ASCII log, coloured log, UTF-8 text,
# random bytes. tidybytes and dd alternate RUNS times; the ratio is the median
# of tidybytes/dd within each pair. Each peer runs PEER_RUNS times beside them
# (a peer that is not installed is skipped, with a line saying so), as a ratio
# to dd's median; then the peak resident memory of each.
#
#   bench/text.sh [SIZE]        SIZE like 1G (default), 256M
#
# Environment: BUILD_DIR (build), TIDY_BENCH_DIR (where the files go; the
# build directory by default), TIDY_BENCH_RUNS (7), TIDY_BENCH_PEER_RUNS (1;
# 0 leaves the peers out), TIDY_BENCH_CPU (the CPU every timed command runs
# on, 0 by default; "none" lets the scheduler choose). Last, the text machine
# alone on each input's first chunk in the cache (bench/clean_speed).
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
size=$(numfmt --from=iec "${1:-1G}")
runs=${TIDY_BENCH_RUNS:-7}
peer_runs=${TIDY_BENCH_PEER_RUNS:-1}
cpu_choice=${TIDY_BENCH_CPU:-0}
pin=()
if [[ $cpu_choice != none ]] && command -v taskset >/dev/null; then
  pin=(taskset -c "$cpu_choice")
fi
dir=${TIDY_BENCH_DIR:-$build}/text-bench
tidy=$(realpath "$build/tidybytes")
cmake --build "$build" --target peak_rss clean_speed >/dev/null
mkdir -p "$dir"
echo "making the inputs, $size bytes each, in $dir"
python3 bench/text_inputs.py "$dir" "$size"
cat "$dir"/ascii "$dir"/colour "$dir"/utf8 "$dir"/random >/dev/null

# The peers, in the order of the table, and what each is asked to do.
peer_names=(sed perl ansi2txt ansifilter iconv)
declare -A peers=(
  # SGR and other control sequences by a regular expression.
  [sed]="sed -E 's/\x1b\[[0-9;:?]*[ -\/]*[@-~]//g'"
  # The same, and OSC strings ended by BEL or ST.
  [perl]="perl -pe 's/\e\[[0-9;:?]*[ -\/]*[\@-~]//g; s/\e\][^\a\e]*(\a|\e\\\\)//g'"
  # colorized-logs: escape sequences out, text kept.
  [ansi2txt]="ansi2txt"
  # escape sequences out, text output.
  [ansifilter]="ansifilter"
  # invalid UTF-8 out; escapes untouched.
  [iconv]="iconv -c -f UTF-8 -t UTF-8"
)
present=()
if (( peer_runs > 0 )); then
  for peer in "${peer_names[@]}"; do
    if command -v "${peers[$peer]%% *}" >/dev/null; then
      present+=("$peer")
    else
      echo "peer $peer: not installed, skipped"
    fi
  done
fi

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
peak=$(realpath "$build/bench/peak_rss")
rss() { eval "\"$peak\" $1" 2>&1 >/dev/null | tail -n 1; }

declare -A goal=([ascii]=1.10 [colour]=1.40 [utf8]=1.25 [random]=3.00)
out=$dir/out
table=$dir/table
memory=$dir/memory
printf '%-7s %8s %8s %8s %6s %6s' input dd tidy paired best goal >"$table"
for peer in "${present[@]}"; do printf ' %11s' "$peer" >>"$table"; done
echo >>"$table"
printf '%-7s %10s' input tidybytes >"$memory"
for peer in "${present[@]}"; do printf ' %11s' "$peer" >>"$memory"; done
echo >>"$memory"
for kind in ascii colour utf8 random; do
  in=$dir/$kind
  mine="$tidy $in $out -lines -utf8 -esc"
  floor="dd if=$in of=$out bs=1024000 status=none"
  echo "  $kind" >&2
  : >"$dir/times.tidy"; : >"$dir/times.dd"
  elapsed "$floor" >/dev/null
  # Taking turns at going first, so that neither gains from its place.
  for (( r = 0; r < runs; ++r )); do
    if (( r % 2 == 0 )); then
      elapsed "$mine" >>"$dir/times.tidy"; rm -f "$out"; elapsed "$floor" >>"$dir/times.dd"
    else
      elapsed "$floor" >>"$dir/times.dd"; rm -f "$out"; elapsed "$mine" >>"$dir/times.tidy"
    fi
    rm -f "$out"
  done
  t_dd=$(median <"$dir/times.dd")
  t_tidy=$(median <"$dir/times.tidy")
  paired=$(paste "$dir/times.tidy" "$dir/times.dd" | awk '{ printf "%.6f\n", $1 / $2 }' | median)
  best=$(bc -l <<<"$(minimum <"$dir/times.tidy") / $(minimum <"$dir/times.dd")")
  printf '%-7s %7.3fs %7.3fs %7.2fx %5.2fx %5.2fx' "$kind" "$(bc -l <<<"$t_dd / 1000000")" \
    "$(bc -l <<<"$t_tidy / 1000000")" "$paired" "$best" "${goal[$kind]}" >>"$table"
  printf '%-7s %7d KiB' "$kind" "$(rss "$mine")" >>"$memory"
  rm -f "$out"
  for peer in "${present[@]}"; do
    : >"$dir/times.peer"
    for (( r = 0; r < peer_runs; ++r )); do
      elapsed "${peers[$peer]} <$in >$out" >>"$dir/times.peer"
      rm -f "$out"
    done
    printf ' %10.1fx' "$(bc -l <<<"$(median <"$dir/times.peer") / $t_dd")" >>"$table"
    printf ' %7d KiB' "$(rss "${peers[$peer]} <'$in' >'$out'")" >>"$memory"
    rm -f "$out"
  done
  echo >>"$table"
  echo >>"$memory"
done
rm -f "$dir/times".*
echo
echo "tidybytes -lines -utf8 -esc against dd bs=1024000: 'paired' is the median of"
echo "tidybytes/dd over $runs runs taken in turns; 'best' tidybytes' fastest run over dd's,"
echo "least disturbed by the machine; 'goal' the most it may be; each peer's median time over"
echo "dd's ($peer_runs run each)"
cat "$table"
echo
echo "peak resident memory"
cat "$memory"
echo
echo "the text machine alone, on each input's first chunk in the cache (bench/clean_speed)"
for kind in ascii colour utf8 random; do
  printf '%-7s ' "$kind"
  "${pin[@]}" "$build/bench/clean_speed" "$dir/$kind" 200 | tail -n 1
done
