#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; in CI (or with --sanitize) the whole
# suite runs once more under AddressSanitizer and UndefinedBehaviorSanitizer; the frame fuzzer
# runs for a minute when clang is there.
set -euo pipefail
cd "$(dirname "$0")"
sanitize=0
for a in "$@"; do
    case "$a" in
        --sanitize) sanitize=1 ;;
        *) echo "usage: ./test.sh [--sanitize]" >&2; exit 1 ;;
    esac
done
[ -n "${CI:-}" ] && sanitize=1
./scripts/install-deps.sh
JOBS=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLM_TESTS=ON -DQLM_BENCH=ON -DQLM_WERROR=ON >/dev/null
cmake --build build -j"$JOBS"
# A test that fails is run once more before it counts: a few end-to-end tests race real ptys and
# threads on a shared two-core machine. A fault that shows twice still fails the run.
CTEST_ARGS=(--output-on-failure -j"$JOBS" --repeat until-pass:2)
(cd build && QT_QPA_PLATFORM=offscreen ctest "${CTEST_ARGS[@]}")

if [ "$sanitize" = 1 ]; then
    echo "== the suite again under AddressSanitizer and UndefinedBehaviorSanitizer"
    cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLM_TESTS=ON -DQLM_BENCH=OFF \
        -DQLM_WERROR=ON -DQLM_SANITIZE=address,undefined >/dev/null
    cmake --build build-asan -j"$JOBS"
    # Leak checking is off: Qt's plugins and font caches keep allocations until exit.
    (cd build-asan && QT_QPA_PLATFORM=offscreen \
        ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        ctest "${CTEST_ARGS[@]}")
fi

if command -v clang++-14 >/dev/null 2>&1 && [ -e /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a ]; then
    CXX=clang++-14 CC=clang-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQLM_TESTS=OFF -DQLM_FUZZ=ON -DQLM_WERROR=OFF >/dev/null
    cmake --build build-fuzz -j"$JOBS" --target fuzz_frames
    mkdir -p build-fuzz/corpus
    # A small quarantine keeps the fuzzer's memory flat over millions of runs.
    ASAN_OPTIONS=quarantine_size_mb=16:detect_leaks=0 ./build-fuzz/bin/fuzz_frames -max_total_time="${QLM_FUZZ_SECONDS:-60}" -print_final_stats=1 \
        build-fuzz/corpus fuzz/seeds 2>&1 | grep -E "^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|ERROR|SUMMARY|deadly"
    echo "fuzz: no crash, no changed state on a rejected frame"
fi
