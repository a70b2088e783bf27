#!/usr/bin/env bash
# The jobs of -check, -safe, -esc=sgr and -drop against their floors and the
# tools people use for them instead:
#   -check -safe on SIZE/16 of UTF-8 text with a finding every 4 KiB
#     (bench/check_input.py): GB/s, peak memory, findings reported against
#     findings put in; beside isutf8, anti-trojan-source and a grep -P recipe;
#   -check -lines -utf8 -esc on the clean log, against cat FILE >/dev/null;
#   -lines -utf8 -esc=sgr, -drop -lines -utf8 -esc on the coloured log and
#     -safe on the UTF-8 text, against dd bs=1024000; the deleting peers
#     (ansi2txt, ansifilter, Node's util.stripVTControlCharacters, npm
#     strip-ansi, Bun's stripANSI) on the coloured log beside them.
# tidybytes and its floor take turns RUNS times; the ratio is the median of
# tidybytes/floor within each pair. A job whose options this build refuses is
# named as not built; a peer that is not installed is named as missing.
#
#   bench/goals.sh [SIZE]        SIZE like 1G (default), 256M
#
# Environment: BUILD_DIR (build), TIDY_BENCH_DIR (where the files go;
# /dev/shm by default, a tmpfs, so that the floor is the copy and not the
# disk), TIDY_BENCH_RUNS (7), TIDY_BENCH_PEER_RUNS (1; 0 leaves the peers
# out), TIDY_BENCH_CPU (0; "none" lets the scheduler choose),
# TIDY_BENCH_NODE_DIR (a folder where `npm install strip-ansi bun
# anti-trojan-source` was run; the npm peers are looked for in its
# node_modules).
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
size=$(numfmt --from=iec "${1:-1G}")
check_size=$(( size / 16 ))
runs=${TIDY_BENCH_RUNS:-7}
peer_runs=${TIDY_BENCH_PEER_RUNS:-1}
cpu_choice=${TIDY_BENCH_CPU:-0}
node_dir=${TIDY_BENCH_NODE_DIR:-}
pin=()
if [[ $cpu_choice != none ]] && command -v taskset >/dev/null; then
  pin=(taskset -c "$cpu_choice")
fi
dir=${TIDY_BENCH_DIR:-/dev/shm}/tidybytes-goals.$$
tidy=$(realpath "$build/tidybytes")
cmake --build "$build" --target tidybytes peak_rss >/dev/null
mkdir -p "$dir"
trap 'rm -rf "$dir"' EXIT
echo "making the inputs in $dir: $size bytes of each log and text, $check_size with findings"
python3 bench/text_inputs.py "$dir" "$size" ascii colour utf8
put_in=$(python3 bench/check_input.py "$dir/findings" "$check_size")
check_bytes=$(stat -c %s "$dir/findings")

peak=$(realpath "$build/bench/peak_rss")
source bench/paired.sh
out=$dir/out

# Whether this build takes the options (a refused option ends with 7 at once).
# "-esc=sgr" was "-esc" before it was built, so it must also keep a colour.
built() {
  local code=0
  # shellcheck disable=SC2086
  printf 'a\n' | "$tidy" $1 >/dev/null 2>&1 || code=$?
  (( code != 7 )) || return 1
  if [[ " $1 " == *" -esc=sgr "* ]]; then
    # shellcheck disable=SC2086
    [[ $(printf '\033[1ma' | "$tidy" $1 2>/dev/null | od -An -c | tr -d ' ') == '033[1ma' ]]
  fi
}

# One job: tidybytes and its floor in turns; prints seconds of each, the
# paired ratio, the goal and tidybytes' peak memory.
job() {
  local title=$1 options=$2 mine=$3 floor=$4 goal=$5
  if ! built "$options"; then
    printf '%-46s not built here (the options end with 7)\n' "$title"
    return
  fi
  take_turns "$mine" "$floor" "$out" "$runs" "$dir/t.mine" "$dir/t.floor"
  local paired
  paired=$(paste "$dir/t.mine" "$dir/t.floor" | awk '{ printf "%.6f\n", $1 / $2 }' | median)
  printf '%-46s %7.3fs %7.3fs %6.2fx %6s %6d KiB\n' "$title" \
    "$(bc -l <<<"$(median <"$dir/t.floor") / 1000000")" \
    "$(bc -l <<<"$(median <"$dir/t.mine") / 1000000")" "$paired" "$goal" "$(rss "$mine")"
  rm -f "$out"
}

echo
printf '%-46s %8s %8s %7s %6s %10s\n' job floor tidy paired goal memory
job "-check -lines -utf8 -esc, clean log (cat)" "-check -lines -utf8 -esc" \
  "$tidy -check -lines -utf8 -esc $dir/ascii" "cat $dir/ascii >/dev/null" "1.25"
job "-lines -utf8 -esc=sgr, coloured log (dd)" "-lines -utf8 -esc=sgr" \
  "$tidy $dir/colour $out -lines -utf8 -esc=sgr" "dd if=$dir/colour of=$out bs=1024000 status=none" "1.25"
job "-drop -lines -utf8 -esc, coloured log (dd)" "-drop -lines -utf8 -esc" \
  "$tidy $dir/colour $out -drop -lines -utf8 -esc" "dd if=$dir/colour of=$out bs=1024000 status=none" "1.30"
job "-safe, UTF-8 text (dd)" "-safe" \
  "$tidy $dir/utf8 $out -safe" "dd if=$dir/utf8 of=$out bs=1024000 status=none" "1.20"

# -check -safe: speed, memory and whether every finding came out.
echo
echo "-check -safe on $check_bytes bytes of UTF-8 text with $put_in findings put in (goal: >= 2 GB/s, <= 4 MiB)"
if built "-check -safe"; then
  : >"$dir/t.mine"
  for (( r = 0; r < runs; ++r )); do elapsed "$tidy -check -safe $dir/findings" >>"$dir/t.mine"; done
  t=$(median <"$dir/t.mine")
  reported=$({ "$tidy" -check -safe "$dir/findings" 2>/dev/null || true; } | wc -l)
  printf '  tidybytes -check -safe    %6.2f GB/s %8d KiB  %d findings reported\n' \
    "$(bc -l <<<"$check_bytes / $t / 1000")" "$(rss "$tidy -check -safe $dir/findings")" "$reported"
else
  echo "  tidybytes -check -safe: not built here (the options end with 7)"
fi

# The peers: a command of the input file, or missing.
npm_bin() { [[ -n $node_dir && -x $node_dir/node_modules/.bin/$1 ]] && echo "$node_dir/node_modules/.bin/$1"; }
node_stream='process.stdin.setEncoding("utf8"); process.stdin.on("data", c => process.stdout.write(STRIP(c)));'
declare -A peers=()
peer_names=()
add_peer() {  # name, command with IN for the input (empty: missing)
  peer_names+=("$1")
  peers[$1]=$2
}
if (( peer_runs > 0 )); then
  add_peer isutf8 "$(command -v isutf8 >/dev/null && echo 'isutf8 IN')"
  add_peer anti-trojan-source "$(t=$(npm_bin anti-trojan-source) && echo "$t IN")"
  add_peer "grep -P (bidi)" "LC_ALL=C.UTF-8 grep -cP '[\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]' IN"
  echo
  for peer in "${peer_names[@]}"; do
    if [[ -z ${peers[$peer]} ]]; then
      printf '  %-24s missing\n' "$peer"
      continue
    fi
    command=${peers[$peer]//IN/$dir/findings}
    : >"$dir/t.peer"
    for (( r = 0; r < peer_runs; ++r )); do elapsed "$command" >>"$dir/t.peer"; done
    printf '  %-24s %6.3f GB/s %8d KiB\n' "$peer" \
      "$(bc -l <<<"$check_bytes / $(median <"$dir/t.peer") / 1000")" "$(rss "$command")"
  done

  peer_names=()
  add_peer ansi2txt "$(command -v ansi2txt >/dev/null && echo 'ansi2txt <IN')"
  add_peer ansifilter "$(command -v ansifilter >/dev/null && echo 'ansifilter <IN')"
  add_peer "iconv -c" "iconv -c -f UTF-8 -t UTF-8 <IN"
  add_peer "node stripVTControlCharacters" "$(command -v node >/dev/null &&
    echo "node -e 'const u = require(\"util\"); const STRIP = u.stripVTControlCharacters; $node_stream' <IN")"
  add_peer strip-ansi "$(command -v node >/dev/null && [[ -n $node_dir && -d $node_dir/node_modules/strip-ansi ]] &&
    echo "node --input-type=module -e 'import STRIP from \"$node_dir/node_modules/strip-ansi/index.js\"; $node_stream' <IN")"
  add_peer "bun stripANSI" "$(t=$(npm_bin bun) && echo "$t -e 'const STRIP = Bun.stripANSI; $node_stream' <IN")"
  echo
  echo "the deleting peers on the $size-byte coloured log, against dd ($peer_runs run each)"
  t_dd=$(for (( r = 0; r < 3; ++r )); do elapsed "dd if=$dir/colour of=$out bs=1024000 status=none"; done | median)
  for peer in "${peer_names[@]}"; do
    if [[ -z ${peers[$peer]} ]]; then
      printf '  %-30s missing\n' "$peer"
      continue
    fi
    command="${peers[$peer]//IN/$dir/colour} >$out"
    : >"$dir/t.peer"
    for (( r = 0; r < peer_runs; ++r )); do elapsed "$command" >>"$dir/t.peer"; rm -f "$out"; done
    t=$(median <"$dir/t.peer")
    printf '  %-30s %6.2fx dd %6.3f GB/s %8d KiB\n' "$peer" "$(bc -l <<<"$t / $t_dd")" \
      "$(bc -l <<<"$size / $t / 1000")" "$(rss "$command")"
    rm -f "$out"
  done
fi
echo
echo "'paired' is the median of tidybytes/floor over $runs runs taken in turns; 'goal' the most"
echo "it may be; memory is the peak resident memory (bench/peak_rss)"
