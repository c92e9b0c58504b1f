#!/usr/bin/env bash
# Checks that a vector path's object files make no code visible to the
# linker but code in that path's own namespace, so that no other translation
# unit can be linked to an inline function or template instance compiled for
# that path's instruction set. Data (the path's entry, what a sanitizer
# adds) holds no instructions and is not checked.
#   path_symbols.sh NM PATH 'OBJECT;OBJECT...'
set -euo pipefail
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
done
if [ "$checked" -eq 0 ]; then
    echo "no functions found in ${objects[*]}" >&2
    exit 1
fi
if [ "$status" -eq 0 ]; then
    echo "$path: $checked visible functions, all in follicle::$path"
fi
exit $status
