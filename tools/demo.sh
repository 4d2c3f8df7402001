#!/usr/bin/env bash
# Builds the master, the simulated board and the demo, and runs the demo.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/ci/install-deps.sh" build
cmake -S "$top" -B "$top/build-demo" -DCMAKE_BUILD_TYPE=Release -DTARNVIK_TESTS=OFF >/dev/null
cmake --build "$top/build-demo" -j "$(nproc)" --target tarnvik_demo >/dev/null
exec "$top/build-demo/bin/tarnvik_demo"
