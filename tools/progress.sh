# shellcheck shell=bash
# Progress of the tools' long steps on standard error, sourced by
# run-benchmark.sh and run-stepper-bench.sh: `progress WHAT` is a line with
# the time so far, `[ 12 s] building`; `quietly WHAT COMMAND...` runs a
# command with its output kept aside, shown on standard error, with its
# exit status, only if it fails. Nothing goes to standard output.
progress_start=$SECONDS
progress_tool="$(basename "$0")"

progress() {
    printf '[%3d s] %s\n' "$((SECONDS - progress_start))" "$*" >&2 || true
}

quietly() {
    local what="$1" log status=0
    shift
    progress "$what"
    log="$(mktemp "${TMPDIR:-/tmp}/${progress_tool%.sh}-XXXXXX.log")"
    "$@" > "$log" 2>&1 || status=$?
    if [ "$status" != 0 ]; then
        {
            echo "$progress_tool: $what failed (exit status $status); its output:"
            cat "$log"
        } >&2 || true
    fi
    rm -f "$log"
    return "$status"
}
