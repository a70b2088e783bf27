#!/usr/bin/env bash
# End-to-end speed of tidybytes against the copy floor (dd bs=1024000, the same
# reads and writes without translation) and the usual tool (tr with the same
# mapping), for each option setting, on random and on mostly printable input.
#
#   bench/run.sh [SIZE]        SIZE like 1G (default), 256M, 16M
#
# Environment: BUILD_DIR (build), TIDY_BENCH_SIZE (instead of the argument),
# TIDY_BENCH_RUNS (7 timed runs of each command), TIDY_BENCH_SMALL_RUNS (500
# calls of each for the 1 KiB file), TIDY_BENCH_DIR (where the files go; the build
# directory by default, so on the project's disk rather than a tmpfs),
# TIDY_BENCH_CPU (the CPU every timed command runs on, 0 by default; "none"
# lets the scheduler choose). On virtual machines one virtual CPU can be
# 15-20% slower than another for minutes at a time, so commands compared with
# each other run on the same one.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
size_text=${1:-${TIDY_BENCH_SIZE:-1G}}
runs=${TIDY_BENCH_RUNS:-7}
cpu_choice=${TIDY_BENCH_CPU:-0}
pin=()
if [[ $cpu_choice != none ]] && command -v taskset >/dev/null; then
  pin=(taskset -c "$cpu_choice")
fi
small_runs=${TIDY_BENCH_SMALL_RUNS:-500}
size=$(numfmt --from=iec "$size_text")
tidy=$(realpath "$build/tidybytes")

cmake --build "$build" --target peak_rss >/dev/null
have_kernel_bench=0
if cmake --build "$build" --target kernel_bench >/dev/null 2>&1; then have_kernel_bench=1; fi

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
echo "files in $work; $runs runs per command, medians; ${pin[*]:-not pinned to a CPU}"

# The settings: name, tidybytes options, tr's two sets.
low='\000-\037\177-\377'
repeat161() {
  local text=$1
  while (( ${#text} < 161 )); do text+=$1; done
  printf %s "${text:0:161}"
}
long=$(repeat161 abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789)
names=(none -char=. -ichar=0 -crlf -char=ab -char=161bytes "-crlf -char=xyz")
options=("" "-char=." "-ichar=0" "-crlf" "-char=ab" "-char=$long" "-crlf -char=xyz")
from=("$low" "$low" "$low" '\000' "$low" "$low" '\000')
to=(' ' '.' '\000' ' ' "$(repeat161 ab)" "$long" 'x')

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
run_tidy() { "${pin[@]}" "$tidy" "$1" "$2" ${options[$3]}; }
run_dd() { "${pin[@]}" dd if="$1" of="$2" bs=1024000 status=none; }
run_tr() { "${pin[@]}" tr "${from[$3]}" "${to[$3]}" <"$1" >"$2"; }

echo "making inputs of $size bytes"
head -c "$size" /dev/urandom >"$work/random.bin"
head -c "$size" < <(base64 -w 76 /dev/urandom) >"$work/text.bin"  # printable, LF every 77 bytes
# Written back before timing starts, and in the page cache.
sync "$work/random.bin" "$work/text.bin"
cat "$work/random.bin" "$work/text.bin" >/dev/null

echo
echo "medians of wall time; 'paired': median of tidybytes/dd within each run;"
echo "'best': tidybytes' fastest run over dd's, least disturbed by other load"
printf '%-7s %-16s %10s %10s %10s %8s %8s %8s %8s  %s\n' input setting tidybytes dd tr \
  "tidy/dd" "paired" "best" "tr/tidy" "output"
for input in random text; do
  in="$work/$input.bin"
  for i in "${!names[@]}"; do
    : >"$work/times.tidy"; : >"$work/times.dd"; : >"$work/times.tr"
    # tidybytes and dd alternate, taking turns at going first, so neither
    # gains from its place; tr, several times slower, runs on its own
    # afterwards instead of between them. An untimed run of dd comes first,
    # so that what the previous setting left behind (its check, seconds of
    # tr) is charged to no timed command.
    run_dd "$in" "$work/out" "$i"
    rm -f "$work/out"
    timed() {
      elapsed "run_$1" "$in" "$work/out" "$i" >>"$work/times.$1"
      # Removed at once: its dirty pages are dropped and never written back
      # while another command is timed.
      rm -f "$work/out"
    }
    for (( r = 0; r < runs; ++r )); do
      if (( r % 2 == 0 )); then timed tidy; timed dd; else timed dd; timed tidy; fi
    done
    for (( r = 0; r < runs; ++r )); do timed tr; done
    # An untimed run of each for the check that both give the same bytes.
    run_tidy "$in" "$work/out.tidy" "$i"
    run_tr "$in" "$work/out.tr" "$i"
    same=$(cmp -s "$work/out.tidy" "$work/out.tr" && echo "= tr" || echo "DIFFERS FROM tr")
    rm -f "$work/out.tidy" "$work/out.tr"
    t_tidy=$(median <"$work/times.tidy")
    t_dd=$(median <"$work/times.dd")
    t_tr=$(median <"$work/times.tr")
    best=$(ratio "$(minimum <"$work/times.tidy")" "$(minimum <"$work/times.dd")")
    # The ratio within each run (the two commands ran seconds apart), then the
    # median: less moved by the machine changing speed between runs.
    paired=$(paste "$work/times.tidy" "$work/times.dd" | awk '{ printf "%.6f\n", $1 / $2 }' |
             median | awk '{ printf "%.2f", $1 }')
    printf '%-7s %-16s %9ss %9ss %9ss %7sx %7sx %7sx %7sx  %s\n' "$input" "${names[$i]}" \
      "$(seconds "$t_tidy")" "$(seconds "$t_dd")" "$(seconds "$t_tr")" \
      "$(ratio "$t_tidy" "$t_dd")" "$paired" "$best" "$(ratio "$t_tr" "$t_tidy")" "$same"
  done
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
               gsub(/"|_median/, "", $1); split($1, p, "/")
               if (!(p[1] in rate)) order[++n] = p[1]
               rate[p[1]] = rate[p[1]] sprintf("  %s %.1f", p[2], $6 / 1e9) }
             END { for (i = 1; i <= n; ++i) printf "  %-16s%s\n", order[i], rate[order[i]] }'
else
  echo "(no kernel benchmark: it needs Google Benchmark, package libbenchmark-dev)"
fi
