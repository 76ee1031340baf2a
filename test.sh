#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (and the fuzzer for a minute when clang is there).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
JOBS=$(nproc 2>/dev/null || echo 2)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLM_TESTS=ON -DQLM_BENCH=ON >/dev/null
cmake --build build -j"$JOBS"
(cd build && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j"$JOBS")

if command -v clang++-14 >/dev/null 2>&1 && [ -e /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a ]; then
    CXX=clang++-14 CC=clang-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQLM_TESTS=OFF -DQLM_FUZZ=ON -DQLM_WERROR=OFF >/dev/null
    cmake --build build-fuzz -j"$JOBS" --target fuzz_frames
    mkdir -p build-fuzz/corpus
    ./build-fuzz/bin/fuzz_frames -max_total_time="${QLM_FUZZ_SECONDS:-60}" -print_final_stats=1 \
        build-fuzz/corpus fuzz/seeds 2>&1 | tail -n 12
    echo "fuzz: no crash, no changed state on a rejected frame"
fi
