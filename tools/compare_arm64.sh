#!/usr/bin/env bash
# Runs the same `novra` commands with the x86-64 tool (build/release) and the ARM64 one
# (build/arm64, under qemu-aarch64) and compares what they write byte for byte: colour values
# through several profile pairs, intents, depths and both sample paths, images converted to every
# output format, saved transforms, device links and hardware tables. Prints one line per command
# and a closing count; exits non-zero on any difference.
#
#   [JOBS=n] tools/compare_arm64.sh
#
# Builds both tools first when they are missing or stale (tools/run_tests.sh arm64 runs it after
# the ARM64 suites).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
[ -f build/release/CMakeCache.txt ] ||
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs" --target novra_tool novra_chart >/dev/null
[ -f build/arm64/CMakeCache.txt ] ||
  cmake -S . -B build/arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/arm64 -j "$jobs" --target novra_tool >/dev/null
x86=$PWD/build/release/tools/novra
arm=$PWD/build/arm64/tools/novra
qemu=$(command -v qemu-aarch64 || command -v qemu-aarch64-static)
work=$PWD/build/arm64/compare
rm -rf "$work"
mkdir -p "$work/x86" "$work/arm"

icc=/usr/share/color/icc
gs=$icc/ghostscript
cmyk=$gs/default_cmyk.icc
for p in "$cmyk" "$gs/a98.icc" "$gs/ps_cmyk.icc" "$gs/default_gray.icc" "$icc/sRGB.icc"; do
  [ -f "$p" ] || { echo "missing $p (tools/setup.sh installs it)" >&2; exit 1; }
done

# Inputs shared by both: every 17th RGB code, CMYK codes, Lab values across the gamut, 16-bit and
# percentage RGB, and a chart.
seq 0 17 255 | while read -r r; do seq 0 17 255 | while read -r g; do seq 0 17 255 |
  while read -r b; do echo "$r $g $b"; done; done; done >"$work/rgb.txt"
seq 0 51 255 | while read -r c; do seq 0 51 255 | while read -r m; do seq 0 51 255 |
  while read -r y; do for k in 0 128 255; do echo "$c $m $y $k"; done; done; done; done \
  >"$work/cmyk.txt"
awk 'BEGIN { for (l = 0; l <= 100; l += 10) for (a = -120; a <= 120; a += 24)
             for (b = -120; b <= 120; b += 24) print l, a, b }' >"$work/lab.txt"
awk 'BEGIN { for (v = 0; v <= 65535; v += 771) print v, 65535 - v, (v * 7) % 65536 }' \
  >"$work/rgb16.txt"
awk 'BEGIN { for (r = 0; r <= 100; r += 12.5) for (g = 0; g <= 100; g += 12.5)
             for (b = 0; b <= 100; b += 12.5) print r, g, b }' >"$work/percent.txt"
build/release/tools/novra_chart "$work/chart.tif" 640 480 "$gs/srgb.icc" --noise

passed=0
failed=0
# compare NAME OUTPUT-FILE-OR-- ARGS...: runs `novra ARGS` on both, with @OUT@ standing for the
# output file in each tool's folder (or, when the second argument is -, standard output) and
# standard input from $stdin.
stdin=/dev/null
compare() {
  local name=$1 out=$2
  shift 2
  local args_x86=() args_arm=() a
  for a in "$@"; do
    args_x86+=("${a//@OUT@/$work/x86/$out}")
    args_arm+=("${a//@OUT@/$work/arm/$out}")
  done
  local target_x86=$work/x86/$out target_arm=$work/arm/$out
  if [ "$out" = - ]; then
    target_x86=$work/x86/$name.out target_arm=$work/arm/$name.out
    "$x86" "${args_x86[@]}" <"$stdin" >"$target_x86"
    "$qemu" "$arm" "${args_arm[@]}" <"$stdin" >"$target_arm"
  else
    "$x86" "${args_x86[@]}" <"$stdin" >/dev/null
    "$qemu" "$arm" "${args_arm[@]}" <"$stdin" >/dev/null
  fi
  # A device link's header holds the date it was made (bytes 24 to 35).
  local skip=()
  case "$out" in *.icc) skip=(--ignore-initial=36) ;; esac
  if [ -s "$target_x86" ] && cmp -s "${skip[@]}" "$target_x86" "$target_arm" &&
     { [ ${#skip[@]} -eq 0 ] || cmp -s -n 24 "$target_x86" "$target_arm"; }; then
    echo "same: $name ($(wc -c <"$target_x86") bytes)"
    passed=$((passed + 1))
  else
    echo "DIFFERENT: $name"
    failed=$((failed + 1))
  fi
}

stdin=$work/rgb.txt
for intent in perceptual relative saturation absolute; do
  compare "values-srgb-cmyk-$intent" - values -i builtin:srgb -o "$cmyk" -t "$intent"
done
compare values-srgb-cmyk-8bit-path - values -i builtin:srgb -o "$cmyk" --bits 8
compare values-srgb-lab - values -i builtin:srgb -o builtin:lab
compare values-v4-srgb-a98 - values -i "$icc/sRGB.icc" -o "$gs/a98.icc" -t relative
for connection in none media cone bradford vonkries; do
  compare "values-a98-pscmyk-$connection" - values -i "$gs/a98.icc" -o "$gs/ps_cmyk.icc" \
    -t absolute --connection "$connection"
done
stdin=$work/rgb16.txt
compare values-16bit-srgb-xyz - values -i builtin:srgb -o builtin:xyz --depth 16
stdin=$work/percent.txt
compare values-percent-srgb-cmyk - values -i builtin:srgb -o "$cmyk" --percent
stdin=$work/cmyk.txt
compare values-cmyk-srgb - values -i "$cmyk" -o builtin:srgb -t relative
compare values-cmyk-pscmyk - values -i "$cmyk" -o "$gs/ps_cmyk.icc" --bits 8
stdin=$work/lab.txt
compare values-lab-cmyk - values -i builtin:lab -o "$cmyk" -t relative
stdin=/dev/null

chart=$work/chart.tif
compare convert-cmyk-tif cmyk.tif convert "$chart" @OUT@ -o "$cmyk" -j 2
compare convert-cmyk-16bit-precise cmyk16.tif convert "$chart" @OUT@ -o "$cmyk" --depth 16 --precise
compare convert-a98-png a98.png convert "$chart" @OUT@ -o "$gs/a98.icc" -t relative
compare convert-cmyk-jpg cmyk.jpg convert "$chart" @OUT@ -o "$gs/ps_cmyk.icc" -t saturation
compare convert-lab-tif lab.tif convert "$chart" @OUT@ -o builtin:lab --no-embed
compare convert-srgb-pam srgb.pam convert "$chart" @OUT@ -o "$gs/a98.icc" --depth 16
compare convert-gray-pgm gray.pgm convert "$chart" @OUT@ -o "$gs/default_gray.icc"
compare save-transform saved.px2 convert "$chart" "$work/ignored.tif" -o "$cmyk" \
  --save-transform @OUT@
compare link-mft2 link2.icc link @OUT@ -i builtin:srgb -o "$cmyk"
compare link-mft1 link1.icc link @OUT@ -i "$gs/a98.icc" -o "$gs/ps_cmyk.icc" --lut mft1 -t relative
compare hwtable hw.bin hwtable @OUT@ -i builtin:srgb -o "$cmyk"
compare hwtable-widened hw3.bin hwtable @OUT@ -i builtin:srgb -o "$gs/a98.icc" --widen

echo "x86-64 and ARM64 tools: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
