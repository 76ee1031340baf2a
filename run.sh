#!/usr/bin/env bash
# Installs what is missing, builds, and starts Tester QLM on its built-in simulated device.
# Arguments are passed on: ./run.sh --port /dev/ttyUSB0 talks to a real device instead.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc 2>/dev/null || echo 2)" --target qlmtester qlm-cli qlm-sim
args=("$@")
simulate=1
for a in "$@"; do
    case "$a" in --port|--port=*|--simulate*|--help|-h) simulate=0 ;; esac
done
[ "$simulate" = 1 ] && args=(--simulate "${args[@]}")
exec ./build/bin/qlmtester "${args[@]}"
