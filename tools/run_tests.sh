#!/usr/bin/env bash
# Sets up, builds and runs the test suites.
# Usage: [JOBS=n] tools/run_tests.sh [release|sanitize|tsan|windows|windows-i686|arm64]
# JOBS bounds the parallel compile and test jobs (default: every core).
#   windows       every suite cross-built with MinGW-w64 for 64-bit Windows into build/windows and
#                 run under Wine through CTest, one Wine process per suite
#   windows-i686  the 32-bit novra.dll alone, built and checked for its exports and imports (its
#                 tests would need a 32-bit Wine)
#   arm64         every suite cross-built for 64-bit ARM Linux into build/arm64 and run under
#                 qemu-aarch64 through CTest, one emulator process per suite (benchmarks built,
#                 not run: qemu times nothing real); then the ARM64 tool's output compared byte for
#                 byte with the x86-64 tool's (tools/compare_arm64.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
case "$flavour" in
  windows|windows-i686) bash tools/setup.sh windows ;;
  arm64) bash tools/setup.sh arm64 ;;
  *) bash tools/setup.sh ;;
esac
jobs=${JOBS:-$(nproc)}
# Wine keeps its own state in the build folder, away from the user's ~/.wine, and stays quiet; the
# .NET and HTML runtimes it would offer to install are not needed.
wine_env() {
  export WINEPREFIX=$PWD/$1/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # The first start makes the prefix; done once here, not by several suites at the same moment.
  [ -f "$WINEPREFIX/system.reg" ] || wine cmd /c exit >/dev/null 2>&1 || true
}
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
  windows)
    cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=Release -DNOVRA_TOOL=OFF -DNOVRA_BENCH=OFF
    dir=build/windows
    wine_env "$dir" ;;
  windows-i686)
    cmake -S . -B build/windows-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-i686.cmake \
      -DCMAKE_BUILD_TYPE=Release -DNOVRA_TOOL=OFF -DNOVRA_BENCH=OFF -DNOVRA_TESTS=OFF
    cmake --build build/windows-i686 -j "$jobs"
    cmake -DDLL=build/windows-i686/bin/novra.dll -DOBJDUMP=i686-w64-mingw32-objdump \
      -DDEF=tools/novra.def -DIMPORTS=tools/novra.imports -P tests/tools/check_dll.cmake
    exit 0 ;;
  arm64)
    cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
      -DCMAKE_BUILD_TYPE=Release -DNOVRA_BENCH=ON
    dir=build/arm64 ;;
  *) echo "unknown flavour $flavour" >&2; exit 2 ;;
esac
cmake --build "$dir" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
if [ "$flavour" = arm64 ]; then
  bash tools/compare_arm64.sh
fi
