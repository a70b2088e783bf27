#!/usr/bin/env bash
# Installs a built tree into a scratch DESTDIR the way make install does, then
# takes it away the way make uninstall does, and checks both: a stripped
# binary that runs, an uninstall that refuses another PREFIX or DESTDIR
# without touching anything, and one that removes exactly the installed files.
#   tests/package/check_install.sh [build-dir]     (default: build)
source "$(dirname "$0")/checks.sh"

stage=$scratch/stage
prefix=/opt/tidybytes
# The list make install keeps goes to a folder of its own, so the build tree's
# stays as the last real make install left it.
record_dir=$scratch/record
mkdir -p "$record_dir"
script=$source_dir/cmake/uninstall.cmake

DESTDIR=$stage cmake --install "$build_dir" --prefix "$prefix" --strip >"$scratch/install.log"
cp "$build_dir/install_manifest.txt" "$record_dir/"
DESTDIR=$stage cmake -D ACTION=record -D "BUILD_DIR=$record_dir" -P "$script"

bin=$stage$prefix/bin/tidybytes
version=$(sed -n 's/^project.tidybytes VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
no_symbol_table() {
  readelf -S "$1" >"$scratch/sections" && ! grep -q '\.symtab' "$scratch/sections"
}
check "binary installed" test -x "$bin"
check "installed binary has no symbol table" no_symbol_table "$bin"
check "installed binary is smaller than the built one" \
  test "$(stat -c %s "$bin")" -lt "$(stat -c %s "$build_dir/tidybytes")"
check "installed binary runs" test "$("${emulator[@]}" "$bin" --version)" = "tidybytes $version"

# A file of another program beside ours, which no uninstall may take.
touch "$stage$prefix/bin/other"

uninstall() {  # uninstall DESTDIR PREFIX; its output in $scratch/uninstall.log
  DESTDIR=$1 cmake -D ACTION=remove -D "BUILD_DIR=$record_dir" -D "PREFIX=$2" -P "$script" \
    >"$scratch/uninstall.log" 2>&1
}
fails() { ! "$@"; }
check "another PREFIX is refused" fails uninstall "$stage" /opt/other
check "another DESTDIR is refused" fails uninstall "$scratch/elsewhere" "$prefix"
check "a refused uninstall removes nothing" test -x "$bin" -a -f "$stage$prefix/share/doc/tidybytes/LICENSE"

check "uninstall with the install's PREFIX (written with a final slash)" uninstall "$stage" "$prefix/"
check "the other program's file stays" test -f "$stage$prefix/bin/other"
rm "$stage$prefix/bin/other"
(cd "$stage" && find . -type f) >"$scratch/left_files"
check "no installed file is left" test ! -s "$scratch/left_files"
check "the package's doc folder is gone" test ! -e "$stage$prefix/share/doc/tidybytes"
check "bin and the manual's folder stay" test -d "$stage$prefix/bin" -a -d "$stage$prefix/share/man/man1"
check "a second uninstall finds nothing to remove" fails uninstall "$stage" "$prefix"

if [ "$failures" -ne 0 ]; then cat "$scratch/uninstall.log"; fi
verdict install
