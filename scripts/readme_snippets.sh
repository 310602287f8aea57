#!/usr/bin/env bash
# Writes the README's fenced blocks that follow a marker line
#   <!-- ci: NAME -->
# to OUTDIR as 01.LANG, 02.LANG, ... in the README's order (LANG is the
# block's tag: sh, python, r), so that a test runs the README as written.
#
#   scripts/readme_snippets.sh README NAME OUTDIR
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 README NAME OUTDIR" >&2; exit 2; }
mkdir -p "$3"
awk -v name="$2" -v out="$3" '
  $0 ~ "^<!-- *ci: *" name " *-->$" { armed = 1; next }
  armed && /^```/ { lang = substr($0, 4); sub(/[ \t].*/, "", lang); if (lang == "") lang = "sh"
                    n++; file = sprintf("%s/%02d.%s", out, n, lang); armed = 0; inside = 1
                    printf "" > file; next }
  inside && /^```/ { inside = 0; close(file); next }
  inside { print > file }
  END { if (n == 0) { print "no block marked <!-- ci: " name " --> in " FILENAME > "/dev/stderr"; exit 1 } }
' "$1"
