#!/usr/bin/env bash
# Writes the fenced blocks that follow a marker line
#   <!-- ci: NAME -->
# in the given Markdown files to OUTDIR as 01.LANG, 02.LANG, ... in the
# files' order and each file's own order (LANG is the block's tag: sh,
# python, r), so that a test runs the documentation as written. Fails when
# no file holds a block marked NAME.
#
#   scripts/readme_snippets.sh NAME OUTDIR FILE...
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: $0 NAME OUTDIR FILE..." >&2; exit 2; }
name=$1 out=$2; shift 2
mkdir -p "$out"
awk -v name="$name" -v out="$out" '
  FNR == 1 { armed = 0; inside = 0 }
  $0 ~ "^<!-- *ci: *" name " *-->$" { armed = 1; next }
  armed && /^```/ { lang = substr($0, 4); sub(/[ \t].*/, "", lang); if (lang == "") lang = "sh"
                    n++; file = sprintf("%s/%02d.%s", out, n, lang); armed = 0; inside = 1
                    printf "" > file; next }
  inside && /^```/ { inside = 0; close(file); next }
  inside { print > file }
  END { if (n == 0) { print "no block marked <!-- ci: " name " --> in " files > "/dev/stderr"; exit 1 } }
' files="$*" "$@"
