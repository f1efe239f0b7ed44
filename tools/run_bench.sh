#!/usr/bin/env bash
# Sets up, builds and runs the benchmarks (Release build). Extra arguments go to each benchmark
# program, e.g. --benchmark_filter=Translate16.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNOVRA_BENCH=ON
cmake --build build/release -j "${JOBS:-$(nproc)}"
for bin in build/release/bench/*_bench; do
  [ -x "$bin" ] || continue
  echo "== $(basename "$bin")"
  "$bin" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@"
done
