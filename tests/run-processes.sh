#!/usr/bin/env bash
# Runs one test program once per GoogleTest filter, all at once: for suites that spend their time
# waiting on ptys, timers and child programs rather than on the processors. Each process's output
# follows the one before, so a failing case is named as usual; the run fails if any process fails.
#   run-processes.sh program filter...
set -u
program=$1
shift
out=$(mktemp -d "${TMPDIR:-/tmp}/qlm-processes.XXXXXX") || exit 1
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$out"
}
trap cleanup EXIT
# Stopped from outside (a ctest time-out): what the processes said so far is shown.
trap 'cat "$out"/* 2>/dev/null; exit 143' TERM INT
i=0
for filter in "$@"; do
    "$program" "--gtest_filter=$filter" >"$out/$i" 2>&1 &
    pids+=($!)
    i=$((i + 1))
done
rc=0
for ((i = 0; i < ${#pids[@]}; i++)); do
    wait "${pids[i]}"
    code=$?
    [ "$code" = 0 ] || rc=$code
    cat "$out/$i"
done
pids=()
exit "$rc"
