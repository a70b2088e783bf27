#!/usr/bin/env bash
# Builds the Debian package from a configured and built tree, unpacks it into a
# scratch root with dpkg -x and checks what a user would get: the files in
# their places, the installed program cleaning the sample and failing as
# documented, a manual page that renders without warnings, and (when lintian
# is installed) no complaint from lintian.
#   tests/package/check_package.sh [build-dir]     (default: build)
source "$(dirname "$0")/checks.sh"

# The package goes to the scratch folder, so the build tree keeps no trace.
if ! (cd "$build_dir" && cpack -G DEB -B "$scratch/out") >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack could not build the package"
  exit 1
fi
shopt -s nullglob
debs=("$scratch"/out/tidybytes_*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "FAIL: expected one tidybytes_*.deb, found ${#debs[@]}"
  exit 1
fi
deb=${debs[0]}
echo "built $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
check "package name" test "$(field Package)" = tidybytes
check "section utils" test "$(field Section)" = utils
check "maintainer written Name <address>" \
  grep -qE '^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$' <<<"$(field Maintainer)"
check "has a description" test -n "$(field Description)"

# Debian's own checks: no error and no warning (overrides, with their reasons,
# ship in the package). Lintian warns on stderr when run as root; only its
# verdict and tags on stdout count.
if command -v lintian >/dev/null; then
  lint_status=0
  lintian --fail-on error,warning "$deb" >"$scratch/lintian.out" 2>"$scratch/lintian.err" ||
    lint_status=$?
  check "lintian finds no error and no warning" test "$lint_status" -eq 0
  if [ "$lint_status" -ne 0 ]; then cat "$scratch/lintian.out" "$scratch/lintian.err"; fi
else
  echo "skip: lintian is not installed, so the package is not linted"
fi

root=$scratch/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin/tidybytes
page=$root/usr/share/man/man1/tidybytes.1.gz
doc=$root/usr/share/doc/tidybytes
check "binary in usr/bin" test -x "$bin"

# Whatever the binary links dynamically (nothing, when it is linked statically)
# must be named in Depends.
depends_covers_libraries() {
  local names lib pkg
  names=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/[ (:].*//')
  for lib in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    case $lib in
      libc.so.6 | libm.so.6) pkg=libc6 ;;
      libstdc++.so.6) pkg=libstdc++6 ;;
      libgcc_s.so.1) pkg=libgcc-s1 ;;
      *) echo "  no package known for $lib"; return 1 ;;
    esac
    grep -qxF "$pkg" <<<"$names" || { echo "  Depends lacks $pkg (for $lib)"; return 1; }
  done
}
check "Depends covers the shared libraries the binary needs" depends_covers_libraries

# The package's architecture is the one the binary was built for, whatever
# machine built it.
architecture_fits_binary() {
  local machine expected
  machine=$(readelf -h "$bin" | sed -n 's/^ *Machine: *//p')
  case $machine in
    *X86-64*) expected=amd64 ;;
    *80386*) expected=i386 ;;
    AArch64) expected=arm64 ;;
    *S/390*) expected=s390x ;;
    *) echo "  no Debian architecture known for machine $machine"; return 1 ;;
  esac
  test "$(field Architecture)" = "$expected" ||
    { echo "  Architecture $(field Architecture), binary for $machine"; return 1; }
}
check "Architecture fits the binary" architecture_fits_binary
check "manual page in usr/share/man/man1" test -f "$page"
check "README, LICENSE and copyright in usr/share/doc/tidybytes" \
  test -f "$doc/README.md" -a -f "$doc/LICENSE" -a -f "$doc/copyright"
# Every document the README links to is there, at the place the link names.
for linked in $(grep -o '](docs/[a-z]*\.md' "$doc/README.md" | sed 's/^](//' | sort -u); do
  check "the README's link $linked leads to a file" test -f "$doc/$linked"
done
# The newest entry of the changelog names the version being packaged.
check "changelog.gz starts with this version's entry" \
  grep -qxF "tidybytes ($(field Version)) unstable; urgency=medium" \
  <<<"$(gzip -dc "$doc/changelog.gz" | head -n 1)"

# runs the installed program; leaves its exit code in $status and stdout in $scratch/stdout
run() {
  status=0
  "${emulator[@]}" "$bin" "$@" </dev/null >"$scratch/stdout" 2>"$scratch/stderr" || status=$?
}
quiet_success() { test "$status" -eq 0 -a ! -s "$scratch/stdout" -a ! -s "$scratch/stderr"; }

sample=$source_dir/examples/sample.txt
# tr gives the expected bytes independently: every byte outside 32..126 becomes a space.
LC_ALL=C tr '\000-\037\177-\377' ' ' <"$sample" >"$scratch/expected_plain"
run "$sample" "$scratch/plain.txt"
check "sample cleaned, silently, exit 0" quiet_success
check "sample cleaned byte for byte" cmp -s "$scratch/expected_plain" "$scratch/plain.txt"

# With -crlf only NUL is replaced; CR LF, tab and high bytes stay.
LC_ALL=C tr '\000' ' ' <"$sample" >"$scratch/expected_crlf"
run "$sample" "$scratch/crlf.txt" -crlf
check "-crlf run silent, exit 0" quiet_success
check "-crlf keeps everything but NUL" cmp -s "$scratch/expected_crlf" "$scratch/crlf.txt"

run "$scratch/missing" "$scratch/never.txt"
printf 'No input file: %s: No such file or directory\nErrorLevel: 1\n' "$scratch/missing" \
  >"$scratch/expected_stderr"
check "missing input gives exit 1" test "$status" -eq 1
check "missing input gives its two lines on standard error" \
  cmp -s "$scratch/expected_stderr" "$scratch/stderr"
check "missing input writes nothing on standard output" test ! -s "$scratch/stdout"
check "missing input creates no output" test ! -e "$scratch/never.txt"

# The manual page as man shows it, with every groff warning switched on (w).
MANWIDTH=80 man --warnings=w -l "$page" >"$scratch/page.txt" 2>"$scratch/page.err" || true
check "man -l renders the page without warnings" test ! -s "$scratch/page.err"
check "rendered page has its name line" grep -q 'tidybytes .* copy a file' "$scratch/page.txt"
check "rendered page lists the exit codes" grep -q 'EXIT STATUS' "$scratch/page.txt"
if [ -s "$scratch/page.err" ]; then cat "$scratch/page.err"; fi

verdict package
