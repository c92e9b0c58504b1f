#!/usr/bin/env bash
# Checks that a vector path's object files make no code visible to the
# linker but code in that path's own namespace, so that no other translation
# unit can be linked to an inline function or template instance compiled for
# that path's instruction set. Data (the path's entry, what a sanitizer
# adds) holds no instructions and is not checked.
# With --no-constructors it also checks that the objects hold no code that
# runs at start-up (.init_array, .ctors), which would run on every processor
# (a sanitizer adds such code, so sanitized builds leave this out).
#   path_symbols.sh [--no-constructors] NM PATH 'OBJECT;OBJECT...'
set -euo pipefail
no_constructors=false
if [ "$1" = "--no-constructors" ]; then
    no_constructors=true
    shift
fi
nm_tool=$1 path=$2
IFS=';' read -ra objects <<< "$3"
# Mangled names: code in namespace follicle::<path> starts with
# _ZN8follicle<length><path> (_ZNK for a const member, _ZZN for a local
# static).
inside="8follicle${#path}${path}"
status=0 checked=0
for object in "${objects[@]}"; do
    while read -r symbol; do
        checked=$((checked + 1))
        case "$symbol" in
            "_ZN$inside"* | "_ZNK$inside"* | "_ZZN$inside"*) ;;
            *) echo "$object: '$(echo "$symbol" | c++filt)' is visible outside the $path path" >&2; status=1 ;;
        esac
    done < <("$nm_tool" --defined-only --extern-only "$object" | awk '$2 ~ /^[TWi]$/ {print $3}')
    if $no_constructors && "$nm_tool" "$object" | grep -qE ' _GLOBAL__sub_I_| [tT] _GLOBAL__'; then
        echo "$object: has code that runs at start-up, on every processor" >&2
        status=1
    fi
done
if [ "$checked" -eq 0 ]; then
    echo "no functions found in ${objects[*]}" >&2
    exit 1
fi
if [ "$status" -eq 0 ]; then
    echo "$path: $checked visible functions, all in follicle::$path"
fi
exit $status
