#!/usr/bin/env bash
# Runs every example of the Windows text (packaging/windows/tidybytes.txt)
# under Wine's cmd, in C:\work of the prefix, and compares what cmd shows
# with what the text shows. In the text an example is an indented block of
# lines "C:\work> COMMAND", each followed by the lines it shows; an indented
# block that begins "@rem NAME.bat" is a batch file that later examples call.
# The text must be plain ASCII.
#   text_examples.sh TEXT WINDOWS_PROGRAM WINE_RUN WINE_PREFIX
set -euo pipefail
text=$1 program=$2 wine_run=$3 prefix=$4
status=0

if LC_ALL=C grep -n '[^ -~]' "$text"; then
  echo "not plain ASCII (the lines above)"
  status=1
fi

# The prefix exists after one run; C:\work is made afresh.
"$wine_run" "$prefix" "$program" --version >/dev/null
work=$prefix/drive_c/work
rm -rf "$work"
mkdir -p "$work/My Files" "$work/clean"
cp "$program" "$work/tidybytes.exe"
printf 'started \033[1mOK\033[0m\r\ndone\r\n' >"$work/app.log"
printf 'report\000\001\r\n' >"$work/report.log"

blocks=$(mktemp -d)
trap 'rm -rf "$blocks" "$work"' EXIT
# One file per indented block, the indentation taken off.
awk -v dir="$blocks" '
  { sub(/\r$/, "") }
  /^    / { if (!open) { n++; open = 1 } print substr($0, 5) > (dir "/" sprintf("%03d", n)); next }
  { open = 0 }
' "$text"

examples=0
for block in "$blocks"/*; do
  first=$(head -n 1 "$block")
  if [[ $first =~ ^@rem\ ([A-Za-z0-9_]+\.bat)$ ]]; then
    sed 's/$/\r/' "$block" >"$work/${BASH_REMATCH[1]}"
    continue
  fi
  grep -q '^C:\\work> ' "$block" || continue
  examples=$((examples + 1))
  {
    printf '@echo off\r\ncd /d C:\\work\r\n'
    grep '^C:\\work> ' "$block" | sed 's/^C:\\work> //' | while IFS= read -r command; do
      case $command in
        *.bat\ *|*.bat) command="call $command" ;;     # a batch file returns to this one
        for\ *) command=${command//%/%%} ;;            # as a batch file writes it
      esac
      printf '%s\r\n' "$command"
    done
  } >"$work/example.bat"
  want=$(grep -v '^C:\\work> ' "$block" || true)
  got=$("$wine_run" "$prefix" cmd /c 'C:\work\example.bat' 2>&1 | tr -d '\r' || true)
  if [ "$got" == "$want" ]; then
    echo "same: $(head -n 1 "$block")"
  else
    echo "DIFFERENT: $(head -n 1 "$block")"
    diff <(echo "$want") <(echo "$got") || true
    status=1
  fi
done
echo "$examples examples run"
[ "$examples" -gt 0 ] || status=1
exit $status
