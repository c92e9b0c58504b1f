#!/bin/sh
# What help2man reads as a program's --help and --version, for its man page:
#   help_for_man.sh PROGRAM --help|--version   the program's own text
#   help_for_man.sh --text FILE --help         a help text kept in FILE, for a
#                                              program that takes no options
# help2man takes a synopsis from a first line "Usage: ...", so the programs'
# "usage: ..." becomes that, with the indented lines that continue it (as
# argparse writes them) joined to it; of --version only the first line,
# "NAME (PACKAGE) VERSION", is kept: the page describes the program, not the
# commit or the compiler of one build. The exit status is the program's.
set -u
if [ "$#" -ne 2 ] && { [ "$#" -ne 3 ] || [ "$1" != --text ]; }; then
    echo "usage: help_for_man.sh PROGRAM --help|--version, or help_for_man.sh --text FILE --help" >&2
    exit 2
fi
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
if [ "$1" = --text ]; then
    cat -- "$2" > "$out" || exit 1
    option=$3
else
    "$1" "$2" > "$out"
    status=$?
    [ "$status" -eq 0 ] || { echo "help_for_man.sh: $1 $2 exited with status $status" >&2; exit "$status"; }
    option=$2
fi
if [ "$option" = --version ]; then
    head -n 1 "$out"
else
    awk 'NR == 1 { sub(/^usage:/, "Usage:"); line = $0; joining = /^Usage:/; next }
         joining && /^  +[^ ]/ { sub(/^ +/, " "); line = line $0; next }
         joining { print line; joining = 0 }
         { print }
         END { if (joining) print line }' "$out"
fi
