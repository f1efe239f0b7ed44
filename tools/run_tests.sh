#!/usr/bin/env bash
# Sets up, builds and runs the test suites. Usage: [JOBS=n] tools/run_tests.sh [release|sanitize]
# JOBS bounds the parallel compile and test jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
flavour=${1:-release}
jobs=${JOBS:-$(nproc)}
case "$flavour" in
  release)
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNOVRA_BENCH=ON
    dir=build/release ;;
  sanitize)
    cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOVRA_SANITIZE=ON \
      -DNOVRA_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    dir=build/sanitize ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
cmake --build "$dir" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
