#!/usr/bin/env bash
# Sets up and builds the library, then converts a generated sRGB test image to CMYK through a
# printer profile (Debian's default_cmyk.icc unless one is given) and prints a summary.
# Usage: tools/run_convert.sh [printer-profile.icc] [output.pam]
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target novra_convert >/dev/null
build/release/tools/novra_convert "$@"
