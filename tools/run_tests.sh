#!/usr/bin/env bash
# Sets up, builds and runs the test suites. Usage: [JOBS=n] tools/run_tests.sh [release|sanitize|tsan]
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
  tsan)
    # Every suite under ThreadSanitizer: the host calls from its own threads, and the concurrency
    # suite (HostThreadsTest) drives the registries, error values and allocator from eight at once.
    cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOVRA_TSAN=ON \
      -DNOVRA_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
    dir=build/tsan ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
cmake --build "$dir" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
