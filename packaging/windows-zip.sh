#!/usr/bin/env bash
# Packs one Windows build for download: the stripped program, README.md, the
# Windows document, LICENSE and the manual page as plain text, the texts with
# CR LF line ends (what Notepad and the type command expect).
#   windows-zip.sh BUILD_DIR STRIP ZIP_FILE
set -euo pipefail
build=$1 strip=$2 zip_file=$3
source_dir=$(cd "$(dirname "$0")/.." && pwd)
name=$(basename "$zip_file" .zip)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
"$strip" -o "$stage/$name/tidybytes.exe" "$build/tidybytes.exe"
crlf() { sed 's/\r$//; s/$/\r/'; }
crlf <"$source_dir/README.md" >"$stage/$name/README.md"
crlf <"$source_dir/docs/windows.md" >"$stage/$name/WINDOWS.md"
crlf <"$source_dir/LICENSE" >"$stage/$name/LICENSE.txt"
# Plain text: no escape sequences, no overstrikes.
GROFF_NO_SGR=1 groff -man -Tascii "$source_dir/man/tidybytes.1" | col -bx | crlf \
  >"$stage/$name/tidybytes.txt"
rm -f "$zip_file"
(cd "$stage" && zip -q -X -r "$zip_file" "$name")
echo "$zip_file"
