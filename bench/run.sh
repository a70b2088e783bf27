#!/usr/bin/env bash
# End-to-end speed of tidybytes against the copy floor (dd bs=1024000, the same
# reads and writes without translation) and the usual tool (tr with the same
# mapping), for each option setting, on random and on mostly printable input,
# and for each instruction-set level of the kernels this processor has: the
# build as shipped (which picks the best level at run time) and one build
# capped at each lower level (TIDY_KERNEL_CAP), so that one machine shows
# what processors of every class get. ARM64 kernels, which this machine cannot
# run, are estimated by llvm-mca on their loops (bench/arm64_mca.py) when an
# ARM64 cross compiler and llvm-mca are installed.
#
#   bench/run.sh [SIZE]        SIZE like 1G (default), 256M, 16M
#
# Environment: BUILD_DIR (build; the capped builds go to BUILD_DIR/cap-LEVEL),
# TIDY_BENCH_SIZE (instead of the argument), TIDY_BENCH_RUNS (7 timed runs of
# tidybytes and dd for each setting and level), TIDY_BENCH_TR_RUNS (3 of tr,
# several times slower, for each setting), TIDY_BENCH_LEVELS (the levels to
# run, e.g. "avx2 sse2"; all this processor has by default),
# TIDY_BENCH_SMALL_RUNS (500 calls of each for the 1 KiB file), TIDY_BENCH_DIR
# (where the files go; the build directory by default, so on the project's
# disk rather than a tmpfs), TIDY_BENCH_CPU (the CPU every timed command runs
# on, 0 by default; "none" lets the scheduler choose). On virtual machines one
# virtual CPU can be 15-20% slower than another for minutes at a time, so
# commands compared with each other run on the same one.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
size_text=${1:-${TIDY_BENCH_SIZE:-1G}}
runs=${TIDY_BENCH_RUNS:-7}
tr_runs=${TIDY_BENCH_TR_RUNS:-3}
cpu_choice=${TIDY_BENCH_CPU:-0}
pin=()
if [[ $cpu_choice != none ]] && command -v taskset >/dev/null; then
  pin=(taskset -c "$cpu_choice")
fi
small_runs=${TIDY_BENCH_SMALL_RUNS:-500}
size=$(numfmt --from=iec "$size_text")
tidy=$(realpath "$build/tidybytes")

cmake --build "$build" --target peak_rss kernel_levels >/dev/null
have_kernel_bench=0
if cmake --build "$build" --target kernel_bench >/dev/null 2>&1; then have_kernel_bench=1; fi

# The levels this processor runs, lowest first, as the build's list of levels
# names them (TIDY_KERNEL_LEVELS); the best one is the shipped build's, the
# others are capped builds of the same sources.
mapfile -t available < <("$build/bench/kernel_levels")
best=${available[${#available[@]} - 1]}
levels=()
for level in "${available[@]}"; do
  if [[ -z ${TIDY_BENCH_LEVELS:-} || " $TIDY_BENCH_LEVELS " == *" $level "* ]]; then levels+=("$level"); fi
done
declare -A binary=([$best]=$tidy)
for level in "${levels[@]}"; do
  if [[ $level != "$best" ]]; then
    dir="$build/cap-$level"
    echo "building tidybytes with kernels capped at $level in $dir"
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTIDY_TESTS=OFF -DTIDY_KERNEL_CAP="$level" >/dev/null
    cmake --build "$dir" --target tidybytes -j "${JOBS:-2}" >/dev/null
    binary[$level]=$(realpath "$dir/tidybytes")
  fi
done

work=$(mktemp -d "$(realpath "${TIDY_BENCH_DIR:-$build}")/bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
need=$(( (4 * size + 32 * 1048576) / 1024 ))  # two inputs, two outputs
free=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if (( free < need )); then
  echo "bench: $work needs $(( need / 1024 )) MiB free, has $(( free / 1024 )) MiB" >&2
  exit 1
fi

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
echo "machine: $(nproc) cores, $cpu, $(uname -sr), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "files in $work; $runs runs of tidybytes and dd, $tr_runs of tr, medians; ${pin[*]:-not pinned to a CPU}"
echo "kernel levels: ${levels[*]} (the best, $best, is the shipped build, choosing at run time)"

# The settings: name, tidybytes options, tr's two sets. "-char=161/62": a text
# of 161 bytes that repeats every 62 bytes; "/124": every 124 bytes.
low='\000-\037\177-\377'
repeat161() {
  local text=$1
  while (( ${#text} < 161 )); do text+=$1; done
  printf %s "${text:0:161}"
}
alnum=abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789
long=$(repeat161 $alnum)
unrepeated=$(repeat161 "${alnum}9876543210ZYXWVUTSRQPONMLKJIHGFEDCBAzyxwvutsrqponmlkjihgfedcba")
names=(none -char=. -ichar=0 -crlf -char=ab -char=16bytes -char=161/62 -char=161/124
       "-crlf -char=xyz")
options=("" "-char=." "-ichar=0" "-crlf" "-char=ab" "-char=${alnum:0:16}" "-char=$long"
         "-char=$unrepeated" "-crlf -char=xyz")
from=("$low" "$low" "$low" '\000' "$low" "$low" "$low" "$low" '\000')
to=(' ' '.' '\000' ' ' "$(repeat161 ab)" "$(repeat161 "${alnum:0:16}")" "$long" "$unrepeated" 'x')
# -lines (TAB, LF and CR kept) when this build has it.
head -c 100 /dev/urandom >"$work/probe"
if "$tidy" "$work/probe" "$work/probe.out" -lines >/dev/null 2>&1; then
  names=("${names[@]:0:4}" -lines "${names[@]:4}")
  options=("${options[@]:0:4}" -lines "${options[@]:4}")
  from=("${from[@]:0:4}" '\000-\010\013\014\016-\037\177-\377' "${from[@]:4}")
  to=("${to[@]:0:4}" ' ' "${to[@]:4}")
fi
rm -f "$work/probe" "$work/probe.out"

# Microseconds of wall time of one command; a failing command stops the bench.
elapsed() {
  local start=${EPOCHREALTIME/./}
  if ! "$@" >&2; then echo "bench: failed: $*" >&2; exit 1; fi
  echo $(( ${EPOCHREALTIME/./} - start ))
}
median() {
  sort -n | awk '{ v[NR] = $1 }
                 END { h = int((NR + 1) / 2); print NR % 2 ? v[h] : (v[h] + v[h + 1]) / 2 }'
}
minimum() { awk 'NR == 1 || $1 < m { m = $1 } END { print m }'; }
seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# One command on input $1, output $2, setting $3. The options are split at
# spaces, as on a command line.
run_tidy() { "${pin[@]}" "${binary[$level]}" "$1" "$2" ${options[$3]}; }
run_dd() { "${pin[@]}" dd if="$1" of="$2" bs=1024000 status=none; }
run_tr() { "${pin[@]}" tr "${from[$3]}" "${to[$3]}" <"$1" >"$2"; }

echo "making inputs of $size bytes"
head -c "$size" /dev/urandom >"$work/random.bin"
head -c "$size" < <(base64 -w 76 /dev/urandom) >"$work/text.bin"  # printable, LF every 77 bytes
# Written back before timing starts, and in the page cache.
sync "$work/random.bin" "$work/text.bin"
cat "$work/random.bin" "$work/text.bin" >/dev/null

table_header() {
  printf '%-7s %-16s %10s %10s %10s %8s %8s %8s %8s  %s\n' input setting tidybytes dd tr \
    "tidy/dd" "paired" "best" "tr/tidy" "output"
}
for level in "${levels[@]}"; do : >"$work/table.$level"; done
for input in random text; do
  in="$work/$input.bin"
  for i in "${!names[@]}"; do
    # tr, several times slower, runs on its own first; its output is the
    # reference for every level.
    : >"$work/times.tr"
    timed() {
      elapsed "run_$1" "$in" "$work/out" "$i" >>"$work/times.$1"
      # Removed at once: its dirty pages are dropped and never written back
      # while another command is timed.
      rm -f "$work/out"
    }
    for (( r = 0; r < tr_runs; ++r )); do timed tr; done
    t_tr=$(median <"$work/times.tr")
    run_tr "$in" "$work/out.tr" "$i"
    for level in "${levels[@]}"; do
      echo "  $input ${names[$i]} $level" >&2
      : >"$work/times.tidy"; : >"$work/times.dd"
      # tidybytes and dd alternate, taking turns at going first, so neither
      # gains from its place. An untimed run of dd comes first, so that what
      # came before (a check, seconds of tr) is charged to no timed command.
      run_dd "$in" "$work/out" "$i"
      rm -f "$work/out"
      for (( r = 0; r < runs; ++r )); do
        if (( r % 2 == 0 )); then timed tidy; timed dd; else timed dd; timed tidy; fi
      done
      # An untimed run for the check that it gives tr's bytes.
      run_tidy "$in" "$work/out.tidy" "$i"
      same=$(cmp -s "$work/out.tidy" "$work/out.tr" && echo "= tr" || echo "DIFFERS FROM tr")
      rm -f "$work/out.tidy"
      t_tidy=$(median <"$work/times.tidy")
      t_dd=$(median <"$work/times.dd")
      best_ratio=$(ratio "$(minimum <"$work/times.tidy")" "$(minimum <"$work/times.dd")")
      # The ratio within each run (the two commands ran seconds apart), then
      # the median: less moved by the machine changing speed between runs.
      paired=$(paste "$work/times.tidy" "$work/times.dd" | awk '{ printf "%.6f\n", $1 / $2 }' |
               median | awk '{ printf "%.2f", $1 }')
      echo "$input ${names[$i]}" "$paired" >>"$work/paired.$level"
      printf '%-7s %-16s %9ss %9ss %9ss %7sx %7sx %7sx %7sx  %s\n' "$input" "${names[$i]}" \
        "$(seconds "$t_tidy")" "$(seconds "$t_dd")" "$(seconds "$t_tr")" \
        "$(ratio "$t_tidy" "$t_dd")" "$paired" "$best_ratio" "$(ratio "$t_tr" "$t_tidy")" "$same" \
        >>"$work/table.$level"
    done
    rm -f "$work/out.tr"
  done
done

echo
echo "medians of wall time; 'paired': median of tidybytes/dd within each run;"
echo "'best': tidybytes' fastest run over dd's, least disturbed by other load"
for level in "${levels[@]}"; do
  echo
  if [[ $level == "$best" ]]; then
    echo "kernels: $level (the shipped build, no cap)"
  else
    echo "kernels capped at $level"
  fi
  table_header
  cat "$work/table.$level"
done
echo
echo "paired tidybytes/dd by level:"
printf '%-7s %-16s' input setting
for level in "${levels[@]}"; do printf ' %8s' "$level"; done
echo
for (( row = 1; row <= 2 * ${#names[@]}; ++row )); do
  line=$(sed -n "${row}p" "$work/paired.${levels[0]}")
  printf '%-7s %-16s' "$(cut -d' ' -f1 <<<"$line")" "$(cut -d' ' -f2- <<<"$line" | sed 's/ [^ ]*$//')"
  for level in "${levels[@]}"; do
    printf ' %7sx' "$(sed -n "${row}p" "$work/paired.$level" | awk '{ print $NF }')"
  done
  echo
done

# Peak resident memory: the same whatever the size of the input.
head -c 16777216 "$work/random.bin" >"$work/16m.bin"
rss() { "$build/bench/peak_rss" "$@" 2>&1 >/dev/null | tail -n 1; }
echo
for file in 16m.bin random.bin; do
  rm -f "$work/out.rss"
  bytes=$(stat -c %s "$work/$file")
  printf 'peak RSS on %11s bytes: tidybytes %6s KiB, dd %6s KiB, tr %6s KiB\n' "$bytes" \
    "$(rss "$tidy" "$work/$file" "$work/out.rss")" \
    "$(rss dd if="$work/$file" of="$work/out.rss" bs=1024000 status=none)" \
    "$(rss sh -c 'exec tr "$1" " " <"$2" >"$3"' tr "$low" "$work/$file" "$work/out.rss")"
done
rm -f "$work/out.rss" "$work/16m.bin"

# Start-up: a 1 KiB file, called once per file as a script would. The calls
# alternate between the two, each writes a new file; medians of the calls.
# The shipped build.
level=$best
head -c 1024 /dev/urandom >"$work/1k.bin"
mkdir "$work/small"
: >"$work/times.tidy"; : >"$work/times.tr"
for (( n = 0; n < small_runs; ++n )); do
  for cmd in tidy tr; do
    elapsed "run_$cmd" "$work/1k.bin" "$work/small/$cmd.$n" 0 >>"$work/times.$cmd"
  done
done
rm -rf "$work/small"
t_tidy=$(median <"$work/times.tidy")
t_tr=$(median <"$work/times.tr")
printf '1 KiB file, median of %d calls: tidybytes %.0f us, tr %.0f us (tr/tidy %sx)\n' \
  "$small_runs" "$t_tidy" "$t_tr" "$(ratio "$t_tr" "$t_tidy")"

# The kernel alone, one chunk in place (in cache), GB/s = 10^9 bytes per second,
# median of 5 repetitions.
if (( have_kernel_bench )); then
  echo
  echo "translation kernel alone, GB/s:"
  "$build/bench/kernel_bench" --benchmark_format=csv --benchmark_min_time=0.1 \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null |
    awk -F, '$1 ~ /_median"$/ {
               gsub(/"|_median/, "", $1); n_parts = split($1, p, "/")
               name = p[1]; for (k = 2; k < n_parts - 1; ++k) name = name "/" p[k]
               key = sprintf("%-16s %-6s", name, p[n_parts])
               if (!(key in rate)) order[++n] = key
               rate[key] = rate[key] sprintf("  %s %.1f", p[n_parts - 1], $6 / 1e9) }
             END { for (i = 1; i <= n; ++i) printf "  %s%s\n", order[i], rate[order[i]] }'
else
  echo "(no kernel benchmark: it needs Google Benchmark, package libbenchmark-dev)"
fi

# The ARM64 kernels, estimated (no ARM64 machine needed): llvm-mca on their
# loops, when an ARM64 cross compiler and llvm-mca are installed.
echo
python3 bench/arm64_mca.py
