#!/usr/bin/env bash
# Formatting and static checks: every tracked C and C++ file must be as clang-format writes it, and the library folders must pass the checks in
# .clang-tidy.
# Usage: tools/run_lint.sh   (JOBS limits parallel clang-tidy runs)
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=${JOBS:-$(nproc)}

formatted=(base profile color transform translate storage engine slots include tests bench fuzz
           tools)
mapfile -t sources < <(git ls-files -- "${formatted[@]}" | grep -E '\.(c|cpp|h)$')
unformatted=()
for f in "${sources[@]}"; do
  clang-format --dry-run "$f" 2>&1 | grep -q . && unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "not formatted as .clang-format asks (run clang-format -i on them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi

cmake -S . -B build/lint -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DNOVRA_TESTS=OFF -DNOVRA_BENCH=OFF -DNOVRA_TOOL=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
git ls-files 'base/*.cpp' 'profile/*.cpp' 'color/*.cpp' 'transform/*.cpp' 'translate/*.cpp' \
    'storage/*.cpp' 'engine/*.cpp' 'slots/*.cpp' |
  xargs -P "$jobs" -n 4 clang-tidy -p build/lint --quiet 2>/dev/null
echo "lint: formatting and static checks passed"
