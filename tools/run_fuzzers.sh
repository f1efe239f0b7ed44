#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a while over its seeds. Usage:
# tools/run_fuzzers.sh [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
seconds=${1:-60}
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOVRA_FUZZ=ON -DNOVRA_SANITIZE=ON \
  -DNOVRA_TESTS=OFF -DNOVRA_BENCH=OFF -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
cmake --build build/fuzz -j "${JOBS:-$(nproc)}"
for bin in build/fuzz/fuzz/*_fuzzer; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  seeds=fuzz/seeds/${name%_fuzzer}
  work=build/fuzz/corpus/${name%_fuzzer}
  mkdir -p "$work"
  args=("$work")
  [ -d "$seeds" ] && args+=("$seeds")
  # The targets that open profiles take inputs up to 2 MiB, so that a small profile costing much
  # more than its size is reachable, and run under an RSS limit that flags such amplification.
  limits=(-max_len=65536)
  case "$name" in
    create_fuzzer|profile_fuzzer) limits=(-max_len=2097155 -rss_limit_mb=1536) ;;
  esac
  echo "== $name for ${seconds}s"
  "$bin" -max_total_time="$seconds" -print_final_stats=1 "${limits[@]}" "${args[@]}"
done
