#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; in CI (or with --sanitize) the whole
# suite runs once more under AddressSanitizer and UndefinedBehaviorSanitizer; the frame fuzzer
# runs for a minute when clang is there. --quick builds and runs the unit tests only.
set -euo pipefail
cd "$(dirname "$0")"
sanitize=0
quick=0
for a in "$@"; do
    case "$a" in
        --sanitize) sanitize=1 ;;
        --quick) quick=1 ;;
        *) echo "usage: ./test.sh [--quick | --sanitize]" >&2; exit 1 ;;
    esac
done
[ -n "${CI:-}" ] && sanitize=1
if [ "$quick" = 1 ] && [ "$sanitize" = 1 ]; then
    echo "test.sh: --quick runs no sanitizers; leave out --sanitize (and CI) for it" >&2
    exit 1
fi
# Each stage's time since the start, so that the log shows where a slow run spent it.
stage() { echo "== test.sh: $1 at $((SECONDS / 60)) min $((SECONDS % 60)) s"; }
./scripts/install-deps.sh
stage "dependencies in place"
# The sources keep .clang-format's layout: a file that differs fails the run (scripts/format.sh
# rewrites them).
./scripts/format.sh --check
JOBS=$(nproc 2>/dev/null || echo 2)

# One compiler cache for every tree: a second run, or another clone, compiles only what changed.
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
    LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
    export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi

# A build started in the background; its log is shown and the run fails if it fails.
bg_pid=""
bg_log=""
start_bg() {
    bg_log="$1"
    shift
    set -m # a process group of its own, so that an early exit stops the whole build
    (
        renice -n 10 -p "$BASHPID" >/dev/null
        "$@"
    ) >"$bg_log" 2>&1 &
    bg_pid=$!
    set +m
}
wait_bg() {
    local pid=$bg_pid
    bg_pid=""
    if ! wait "$pid"; then
        tail -n 60 "$bg_log" >&2
        echo "test.sh: the build in the background failed (log: $bg_log)" >&2
        exit 1
    fi
}
stop_bg() { [ -z "$bg_pid" ] || kill -- "-$bg_pid" 2>/dev/null || true; }
trap stop_bg EXIT

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLM_TESTS=ON -DQLM_BENCH=ON -DQLM_WERROR=ON \
    "${LAUNCHER[@]}" >/dev/null
# A test that fails is run once more before it counts: a few end-to-end tests race real ptys and
# threads on a shared two-core machine. A fault that shows twice still fails the run, and every
# entry that needed the second run is named, so that a new race shows instead of hiding.
CTEST_ARGS=(--output-on-failure -j"$JOBS")
# run_suite DIR [ctest options...], with the environment the caller exported.
run_suite() {
    local dir=$1
    shift
    local failed="$dir/Testing/Temporary/LastTestsFailed.log"
    rm -f "$failed"
    if (cd "$dir" && ctest "${CTEST_ARGS[@]}" "$@"); then return 0; fi
    if [ ! -s "$failed" ]; then return 1; fi
    local retried
    retried=$(sed 's/^[0-9]*:/    /' "$failed")
    echo "== test.sh: failed once, run again:"
    echo "$retried"
    (cd "$dir" && ctest --output-on-failure --rerun-failed) || return 1
    echo "== test.sh: passed only on the second run (a race to find):"
    echo "$retried"
}

if [ "$quick" = 1 ]; then
    cmake --build build -j"$JOBS" --target unit_tests
    QT_QPA_PLATFORM=offscreen run_suite build -L unit
    exit 0
fi

cmake --build build -j"$JOBS"
stage "build done"
fuzz=0
if command -v clang++-14 >/dev/null 2>&1 && [ -e /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a ]; then
    fuzz=1
fi
# -O1 and line tables only: the sanitizers' checks and their reports' file:line stay, and the
# tree compiles in about 60 % of the time that -O2 -g takes.
build_sanitized() {
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLM_TESTS=ON -DQLM_BENCH=OFF \
        -DQLM_WERROR=ON -DQLM_SANITIZE=address,undefined "${LAUNCHER[@]}" \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
        >/dev/null
    cmake --build build-asan -j"$JOBS"
}
build_fuzzer() {
    CXX=clang++-14 CC=clang-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQLM_TESTS=OFF -DQLM_FUZZ=ON -DQLM_WERROR=OFF "${LAUNCHER[@]}" >/dev/null
    cmake --build build-fuzz -j"$JOBS" --target fuzz_frames
}
# The next tree builds while a suite runs: most of a suite's time is spent waiting on ptys and
# timers, not on the processors.
if [ "$sanitize" = 1 ]; then
    start_bg build/build-asan.log build_sanitized
elif [ "$fuzz" = 1 ]; then
    start_bg build/build-fuzz.log build_fuzzer
fi
QT_QPA_PLATFORM=offscreen run_suite build
stage "suite passed"

if [ "$sanitize" = 1 ]; then
    wait_bg
    stage "sanitizer build done"
    echo "== the suite again under AddressSanitizer and UndefinedBehaviorSanitizer"
    [ "$fuzz" = 1 ] && start_bg build/build-fuzz.log build_fuzzer
    # Leak checking is off: Qt's plugins and font caches keep allocations until exit.
    QT_QPA_PLATFORM=offscreen \
        ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_suite build-asan
    stage "sanitizer suite passed"
fi

if [ "$fuzz" = 1 ]; then
    wait_bg
    stage "fuzzer build done"
    mkdir -p build-fuzz/corpus
    # A small quarantine keeps the fuzzer's memory flat over millions of runs.
    ASAN_OPTIONS=quarantine_size_mb=16:detect_leaks=0 ./build-fuzz/bin/fuzz_frames -max_total_time="${QLM_FUZZ_SECONDS:-60}" -print_final_stats=1 \
        build-fuzz/corpus fuzz/seeds 2>&1 | grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|ERROR|SUMMARY|deadly"
    echo "fuzz: no crash, no changed state on a rejected frame"
    stage "fuzzer done"
fi
