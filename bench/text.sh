#!/usr/bin/env bash
# Speed of "-lines -utf8 -esc" and "-utf8 -esc" against the copy floor (dd
# bs=1024000, the same reads and writes without translation) and the tools
# people use instead, on the four inputs of bench/text_inputs.py: ASCII log,
# coloured log, UTF-8 text, random bytes; for each level of the text machine
# this processor runs: the shipped build for the best, builds capped with
# TIDY_KERNEL_CAP for the others (in BUILD_DIR/cap-LEVEL, as bench/run.sh
# makes them), each level from the build with the most kernels that has it as
# its best. tidybytes and dd alternate RUNS times; the ratio is the median of
# tidybytes/dd within each pair. Each peer runs PEER_RUNS times beside them
# (a peer that is not installed is skipped, with a line saying so), as a ratio
# to dd's median; then the peak resident memory of each.
#
#   bench/text.sh [SIZE]        SIZE like 1G (default), 256M
#
# Environment: BUILD_DIR (build), TIDY_BENCH_DIR (where the files go; the
# build directory by default; /dev/shm for a tmpfs), TIDY_BENCH_RUNS (7),
# TIDY_BENCH_PEER_RUNS (1; 0 leaves the peers out), TIDY_BENCH_CPU (the CPU
# every timed command runs on, 0 by default; "none" lets the scheduler
# choose), TIDY_BENCH_TEXT_LEVELS (the levels to run, e.g. "avx2"; all by
# default), TIDY_BENCH_PROGRAM (measure this program alone instead, as
# "given"). Last, the text machine alone on each input's first chunk in the
# cache (bench/clean_speed).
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
cmake --build "$build" --target peak_rss clean_speed kernel_levels text_levels >/dev/null

# The program of each text level: the shipped build for the best, else the
# capped build with the most kernels whose best text level it is.
text_levels=()
declare -A program=()
if [[ -n ${TIDY_BENCH_PROGRAM:-} ]]; then
  text_levels=(given)
  program[given]=$(realpath "$TIDY_BENCH_PROGRAM")
else
  mapfile -t kernel_levels < <("$build/bench/kernel_levels")
  best_kernels=${kernel_levels[${#kernel_levels[@]} - 1]}
  for (( i = ${#kernel_levels[@]} - 1; i >= 0; --i )); do
    cap=${kernel_levels[$i]}
    where=$build
    if [[ $cap != "$best_kernels" ]]; then
      where=$build/cap-$cap
      cmake -S . -B "$where" -DCMAKE_BUILD_TYPE=Release -DTIDY_TESTS=OFF -DTIDY_KERNEL_CAP="$cap" >/dev/null
    fi
    cmake --build "$where" --target tidybytes text_levels -j "${JOBS:-2}" >/dev/null
    level=$("$where/bench/text_levels")
    [[ -n ${program[$level]:-} ]] && continue
    if [[ -n ${TIDY_BENCH_TEXT_LEVELS:-} && " $TIDY_BENCH_TEXT_LEVELS " != *" $level "* ]]; then continue; fi
    echo "text level $level: $where/tidybytes (kernels up to $cap)"
    program[$level]=$(realpath "$where/tidybytes")
    text_levels=("$level" "${text_levels[@]}")
  done
fi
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

peak=$(realpath "$build/bench/peak_rss")
source bench/paired.sh

# The most each may be, by level; none for the plain machine.
declare -A goal=(
  [avx512 ascii]=1.05 [avx512 colour]=1.20 [avx512 utf8]=1.15 [avx512 random]=2.00
  [avx2 ascii]=1.05 [avx2 colour]=1.20 [avx2 utf8]=1.15 [avx2 random]=2.00
  [v2 ascii]=1.10 [v2 colour]=1.35 [v2 utf8]=1.30 [v2 random]=2.50)
option_sets=("-lines -utf8 -esc" "-utf8 -esc")
out=$dir/out
# Peers once for each input, shown beside every level's rows.
declare -A peer_ratio=() peer_memory=() floor_time=()
for kind in ascii colour utf8 random; do
  in=$dir/$kind
  : >"$dir/times.dd"
  for (( r = 0; r < 3; ++r )); do elapsed "dd if=$in of=$out bs=1024000 status=none" >>"$dir/times.dd"; done
  floor_time[$kind]=$(median <"$dir/times.dd")
  for peer in "${present[@]}"; do
    echo "  $peer on $kind" >&2
    : >"$dir/times.peer"
    for (( r = 0; r < peer_runs; ++r )); do
      elapsed "${peers[$peer]} <$in >$out" >>"$dir/times.peer"
      rm -f "$out"
    done
    peer_ratio[$peer $kind]=$(bc -l <<<"$(median <"$dir/times.peer") / ${floor_time[$kind]}")
    peer_memory[$peer $kind]=$(rss "${peers[$peer]} <'$in' >'$out'")
    rm -f "$out"
  done
done

report=$dir/report
: >"$report"
for level in "${text_levels[@]}"; do
  tidy=${program[$level]}
  {
    echo
    echo "text level $level ($tidy)"
    printf '%-7s %-17s %8s %8s %7s %6s %6s %8s' input options dd tidy paired best goal memory
    for peer in "${present[@]}"; do printf ' %10s' "$peer"; done
    echo
  } >>"$report"
  for kind in ascii colour utf8 random; do
    in=$dir/$kind
    for options in "${option_sets[@]}"; do
      mine="$tidy $in $out $options"
      floor="dd if=$in of=$out bs=1024000 status=none"
      echo "  $level: $kind, $options" >&2
      take_turns "$mine" "$floor" "$out" "$runs" "$dir/times.tidy" "$dir/times.dd"
      t_dd=$(median <"$dir/times.dd")
      t_tidy=$(median <"$dir/times.tidy")
      paired=$(paste "$dir/times.tidy" "$dir/times.dd" | awk '{ printf "%.6f\n", $1 / $2 }' | median)
      best=$(bc -l <<<"$(minimum <"$dir/times.tidy") / $(minimum <"$dir/times.dd")")
      printf '%-7s %-17s %7.3fs %7.3fs %6.2fx %5.2fx %6s %4d KiB' "$kind" "$options" \
        "$(bc -l <<<"$t_dd / 1000000")" "$(bc -l <<<"$t_tidy / 1000000")" "$paired" "$best" \
        "${goal[$level $kind]:--}" "$(rss "$mine")" >>"$report"
      rm -f "$out"
      for peer in "${present[@]}"; do printf ' %9.1fx' "${peer_ratio[$peer $kind]}" >>"$report"; done
      echo >>"$report"
    done
  done
done
rm -f "$dir/times".*
echo
echo "tidybytes against dd bs=1024000: 'paired' is the median of tidybytes/dd over $runs runs"
echo "taken in turns; 'best' tidybytes' fastest run over dd's, least disturbed by the machine;"
echo "'goal' the most it may be; 'memory' tidybytes' peak resident memory; each peer's median"
echo "time over dd's ($peer_runs run each, the same beside every level)"
cat "$report"
if (( ${#present[@]} > 0 )); then
  echo
  echo "peak resident memory of the peers"
  for kind in ascii colour utf8 random; do
    printf '%-7s' "$kind"
    for peer in "${present[@]}"; do printf ' %s %d KiB' "$peer" "${peer_memory[$peer $kind]}"; done
    echo
  done
fi
echo
echo "the text machine alone, on each input's first chunk in the cache (bench/clean_speed)"
for kind in ascii colour utf8 random; do
  printf '%-7s ' "$kind"
  "${pin[@]}" "$build/bench/clean_speed" "$dir/$kind" 200 | tail -n 1
done
