#!/usr/bin/env bash
# Speed of "-lines -utf8 -esc" against the copy floor (dd bs=1024000, the same
# reads and writes without translation) and the tools people use instead, on
# the four inputs of bench/text_inputs.py: ASCII log, coloured log, UTF-8 text,
# random bytes. Prints the best of RUNS wall times and the ratio to dd.
#
#   bench/text.sh [SIZE]        SIZE like 1G (default), 256M
#
# Environment: BUILD_DIR (build), TIDY_BENCH_DIR (where the files go; the
# build directory by default), TIDY_BENCH_RUNS (5).
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
size=$(numfmt --from=iec "${1:-1G}")
runs=${TIDY_BENCH_RUNS:-5}
dir=${TIDY_BENCH_DIR:-$build}/text-bench
tidy=$(realpath "$build/tidybytes")
mkdir -p "$dir"
python3 bench/text_inputs.py "$dir" "$size"

# The best wall time of `runs` runs of a shell command, in seconds.
best() {
  local fastest=""
  for _ in $(seq "$runs"); do
    local start end took
    start=$(date +%s.%N)
    bash -c "$1" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc)
    if [[ -z $fastest ]] || (( $(echo "$took < $fastest" | bc) )); then fastest=$took; fi
  done
  echo "$fastest"
}

# What each peer does, run on the same input, output to a file.
declare -A peers=(
  [sed]="sed -E 's/\x1b\[[0-9;:?]*[ -\/]*[@-~]//g'"
  [perl]="perl -pe 's/\e\[[0-9;:?]*[ -\/]*[\@-~]//g; s/\e\][^\a\e]*(\a|\e\\\\)//g'"
  [iconv]="iconv -c -f UTF-8 -t UTF-8"
  [ansi2txt]="ansi2txt"
  [ansifilter]="ansifilter"
)
for peer in "${!peers[@]}"; do
  if ! command -v "$peer" >/dev/null; then
    echo "peer $peer: not installed, skipped"
    unset "peers[$peer]"
  fi
done

printf '%-8s %8s %10s %8s' input dd tidybytes ratio
for peer in "${!peers[@]}"; do printf ' %12s' "$peer"; done
echo
for kind in ascii colour utf8 random; do
  in=$dir/$kind
  floor=$(best "dd if=$in of=$dir/out bs=1024000")
  mine=$(best "$tidy $in $dir/out -lines -utf8 -esc")
  printf '%-8s %8.3f %10.3f %8.2f' "$kind" "$floor" "$mine" "$(echo "$mine / $floor" | bc -l)"
  for peer in "${!peers[@]}"; do
    took=$(TIDY_BENCH_RUNS=1 runs=1 best "${peers[$peer]} <$in >$dir/out")
    printf ' %12s' "$(printf '%.2f' "$(echo "$took / $floor" | bc -l)")"
  done
  echo
done
rm -f "$dir/out"
