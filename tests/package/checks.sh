# Sourced by the package and install checks, with their arguments: the source
# and build folders (the first argument, default build), a scratch folder that
# goes at the end, and check, which counts what fails.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=$(cd "${1:-$source_dir/build}" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The emulator (its words) that runs the program of a cross build; empty for
# a native one.
read -r -a emulator <<<"${TIDY_EMULATOR:-}"

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok:   $what"
  else
    echo "FAIL: $what"
    failures=$((failures + 1))
  fi
}

# Ends the run: exit 1 when any check failed.
verdict() {  # verdict NAME
  if [ "$failures" -ne 0 ]; then
    echo "$failures $1 check(s) failed"
    exit 1
  fi
  echo "$1 checks passed"
}
