#!/usr/bin/env bash
# The programs as cmake --install puts them in a temporary prefix, used from
# there alone:
#   1. bin holds exactly the programs built here; each answers --version
#      (its name and the project's version) and --help (a usage on standard
#      output, status 0), follicle-bench aside: it takes no options and any
#      argument runs the whole benchmark, so it runs once with none, in a
#      directory of its own, until its first line of Time.txt;
#   2. follicle-plot, a copy of tools/plot_times.py, names no path of the
#      source tree and plots a small Time.txt to a PNG;
#   3. where the man pages are made, share/man/man1 holds one per program,
#      man finds it below the prefix and renders it without a warning, and
#      the page lists every option of the program's --help (follicle-bench's:
#      no options, Time.txt, and follicle-sweep beside it).
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION PROGRAM,PROGRAM,... MAN_PAGES(0|1)
# Skipped (77) under FOLLICLE_EMULATOR: the install is the same on every
# processor, and the emulated runs leave follicle-sweep-mpi out.
set -euo pipefail
build=$1 source=$2 version=$3 man_pages=$5
IFS=, read -r -a programs <<< "$4"
if [ -n "${FOLLICLE_EMULATOR:-}" ]; then
    echo "install test: skipped under FOLLICLE_EMULATOR"
    exit 77
fi
work=$(mktemp -d /tmp/follicle-install-XXXXXX)
bench=""
cleanup() {
    if [ -n "$bench" ]; then
        kill "$bench" 2>/dev/null || true
        wait "$bench" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix
unset MANPATH

fail() {
    echo "install test: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }

# 1. The programs.
installed=$(cd "$prefix/bin" && ls | sort | tr '\n' ' ')
expected=$(printf '%s\n' "${programs[@]}" | sort | tr '\n' ' ')
[ "$installed" = "$expected" ] || fail "bin holds: $installed; expected: $expected"
mkdir "$work/run"
for program in "${programs[@]}"; do
    path=$prefix/bin/$program
    [ -f "$path" ] && [ -x "$path" ] || fail "$program is not an executable file"
    [ "$program" = follicle-bench ] && continue
    for option in --version --help; do
        (cd "$work/run" && "$path" "$option" > "$work/$program$option" 2> "$work/$program$option.err") ||
            fail "$program $option: exit status $? ($(cat "$work/$program$option.err"))"
        [ ! -s "$work/$program$option.err" ] || fail "$program $option wrote to standard error: $(cat "$work/$program$option.err")"
    done
    first=$(head -n 1 "$work/$program--version")
    [[ "$first" == "$program "* && "$first" == *" $version" ]] ||
        fail "$program --version: '$first', not its name and version $version"
    grep -q "^usage: .*$program" "$work/$program--help" || fail "$program --help: no usage line naming it"
done
[ -z "$(ls -A "$work/run")" ] || fail "--help or --version wrote files: $(ls -A "$work/run")"

# follicle-bench, without arguments, until the first size's line of Time.txt
mkdir "$work/bench"
(cd "$work/bench" && exec "$prefix/bin/follicle-bench" > stdout 2> stderr) &
bench=$!
for _ in $(seq 600); do
    [ -s "$work/bench/Time.txt" ] && [ "$(tail -c 1 "$work/bench/Time.txt" | od -An -c | tr -d ' ')" = '\n' ] && break
    kill -0 "$bench" 2>/dev/null || break
    sleep 0.1
done
[ -s "$work/bench/Time.txt" ] || fail "follicle-bench wrote no line of Time.txt ($(cat "$work/bench/stderr"))"
grep -Eqx '[0-9]+' <(head -n 1 "$work/bench/Time.txt") || fail "follicle-bench: a first line '$(head -n 1 "$work/bench/Time.txt")'"
grep -q '^Start values took [0-9]* milliseconds' "$work/bench/stdout" || fail "follicle-bench: no console line"
kill "$bench" 2>/dev/null || true
wait "$bench" 2>/dev/null || true
bench=""

# 2. follicle-plot.
if grep -qF "$source" "$prefix/bin/follicle-plot"; then
    fail "follicle-plot names the source tree: $(grep -nF "$source" "$prefix/bin/follicle-plot" | head -n 3)"
fi
mkdir "$work/plot"
printf '30\n90\n150\n' > "$work/plot/Time.txt"
(cd "$work/plot" && "$prefix/bin/follicle-plot" -o plot.png Time.txt > stdout 2> stderr) ||
    fail "follicle-plot failed: $(cat "$work/plot/stderr")"
[ "$(head -c 4 "$work/plot/plot.png" | od -An -tx1 | tr -d ' ')" = 89504e47 ] || fail "follicle-plot wrote no PNG"

# 3. The man pages.
pages=$prefix/share/man/man1
if [ "$man_pages" != 1 ]; then
    [ ! -d "$pages" ] || fail "man pages installed where none are made: $(ls "$pages")"
    echo "install test: no man pages in this build (FOLLICLE_MAN, help2man or a cross build)"
    exit 0
fi
installed=$(cd "$pages" && ls | sort | tr '\n' ' ')
expected=$(printf '%s.1\n' "${programs[@]}" | sort | tr '\n' ' ')
[ "$installed" = "$expected" ] || fail "share/man/man1 holds: $installed; expected: $expected"
# render PAGE: the page as a reader sees it, plain ASCII, no hyphenation or
# justification; warnings of the formatter on standard error
if command -v man > /dev/null; then
    render() { LC_ALL=C MANWIDTH=100 man --warnings --nh --nj -l "$1"; }
elif command -v groff > /dev/null; then
    render() { LC_ALL=C groff -man -Tascii -ww -rLL=100n -P-cbou "$1"; }
else
    render() { sed -n '/^\.TH/,$p' "$1"; }
    echo "install test: neither man nor groff here: the pages are checked as roff only"
fi
for program in "${programs[@]}"; do
    page=$pages/$program.1
    upper=$(tr '[:lower:]' '[:upper:]' <<< "$program")
    grep -q "^\.TH $upper \"1\" " "$page" || fail "$program.1: no .TH $upper \"1\" line"
    grep -qx "\.SH NAME" "$page" && grep -qF -- "$program \\- " "$page" || fail "$program.1: no NAME line"
    ! grep -q '^\.HP' "$page" || fail "$program.1: an option run into its text (.HP): $(grep -A1 '^\.HP' "$page" | head -n 2)"
    if command -v man > /dev/null; then
        found=$(man -M "$prefix/share/man" -w "$program") || fail "man does not find $program below the prefix"
        [ "$found" = "$page" ] || fail "man finds $program at $found, not $page"
    fi
    render "$page" > "$work/$program.txt" 2> "$work/$program.warnings" || fail "$program.1 does not render"
    [ ! -s "$work/$program.warnings" ] || fail "$program.1: $(cat "$work/$program.warnings")"
    grep -q "^SYNOPSIS" "$work/$program.txt" || fail "$program.1: no SYNOPSIS"
    if [ "$program" = follicle-bench ]; then
        words=$(tr -s ' \n' '  ' < "$work/$program.txt")
        for text in "takes no options" "replaces Time.txt in the current directory" "SEE ALSO follicle-sweep(1)"; do
            grep -qF "$text" <<< "$words" || fail "$program.1 does not say '$text'"
        done
        continue
    fi
    options=$(grep -oE '^  +(-[a-zA-Z], )?--[a-z][a-z-]*' "$work/$program--help" | grep -oE -- '--[a-z][a-z-]*')
    [ -n "$options" ] || fail "$program --help lists no options"
    for option in $options; do
        grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" "$work/$program.txt" || fail "$program.1 does not list $option"
    done
done
echo "install test: ${#programs[@]} programs and their man pages from $prefix"
