#!/usr/bin/env bash
# Packs one Windows build for download: the stripped program, its own text
# for cmd users (packaging/windows/tidybytes.txt) and LICENSE, the texts plain
# ASCII with CR LF line ends (what Notepad and the type command expect).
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
crlf <"$source_dir/packaging/windows/tidybytes.txt" >"$stage/$name/tidybytes.txt"
crlf <"$source_dir/LICENSE" >"$stage/$name/LICENSE.txt"
# A byte outside printable ASCII would show as something else in cmd.
if LC_ALL=C grep -n $'[^ -~\r]' "$stage/$name/tidybytes.txt" "$stage/$name/LICENSE.txt"; then
  echo "windows-zip.sh: the texts above are not plain ASCII" >&2
  exit 1
fi
rm -f "$zip_file"
(cd "$stage" && zip -q -X -r "$zip_file" "$name")
echo "$zip_file"
