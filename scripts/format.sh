#!/usr/bin/env bash
# Lays out every tracked C++ source as .clang-format says; --check only lists the files that
# differ and fails when there are any.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
case "${1:-}" in
    --check) check=1 ;;
    "") ;;
    *) echo "usage: scripts/format.sh [--check]" >&2; exit 1 ;;
esac
if ! command -v clang-format >/dev/null 2>&1; then
    echo "format.sh: clang-format is not installed (package clang-format)" >&2
    exit 1
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "$check" = 0 ]; then
    clang-format -i --style=file "${files[@]}"
    exit 0
fi
differ=()
for f in "${files[@]}"; do
    clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [ ${#differ[@]} -gt 0 ]; then
    printf 'format.sh: not laid out as .clang-format says (run scripts/format.sh):\n' >&2
    printf '  %s\n' "${differ[@]}" >&2
    exit 1
fi
