#!/usr/bin/env bash
# End-to-end throughput and peak memory of `novra convert` against Little CMS's tificc: a
# generated 8-bit RGB TIFF to a CMYK TIFF through Ghostscript's printer profile, at 1, 2, 4 and 8
# translating threads (best wall time of a few runs, and the peak resident size), then the peak
# memory on a larger image. Images are generated in a scratch directory and removed afterwards.
#
#   bench/convert_pipeline.sh [MEGAPIXELS (50)] [BIG_MEGAPIXELS (100)] [RUNS (3)]
#
# Needs build/release (tools/run_tests.sh release) and tificc (liblcms2-utils). Figures from a
# shared machine are worth quoting as ratios; the script prints the CPU flags and the load.
set -euo pipefail
cd "$(dirname "$0")/.."
mp=${1:-50}
big_mp=${2:-100}
runs=${3:-3}
novra=build/release/tools/novra
chart=build/release/tools/novra_chart
srgb=/usr/share/color/icc/ghostscript/srgb.icc
cmyk=/usr/share/color/icc/ghostscript/default_cmyk.icc
for f in "$novra" "$chart" "$srgb" "$cmyk"; do
  [ -e "$f" ] || { echo "missing $f" >&2; exit 1; }
done
command -v tificc >/dev/null || { echo "missing tificc (liblcms2-utils)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Width and height of about `mp` megapixels at 3:2.
size() { awk -v mp="$1" 'BEGIN { h = int(sqrt(mp * 1e6 / 1.5)); printf "%d %d\n", int(h * 1.5), h }'; }

mb() { awk -v k="$1" 'BEGIN { print k / 1024 }'; }

# Best wall seconds and the largest peak (KiB) over `runs` runs of a command writing $out.
measure() {
  local out=$1; shift
  local best=999999 peak=0 line
  for ((r = 0; r < runs; ++r)); do
    rm -f "$out"
    /usr/bin/time -o "$scratch/time" -f "%e %M" "$@" >/dev/null 2>&1
    line=$(tail -1 "$scratch/time")
    best=$(awk -v a="$best" -v b="${line% *}" 'BEGIN { print (b < a) ? b : a }')
    peak=$(awk -v a="$peak" -v b="${line#* }" 'BEGIN { print (b > a) ? b : a }')
  done
  echo "$best $peak"
}

echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) vCPUs;" \
  "flags:$(grep -m1 -o -w -E 'avx2|fma|avx512f' /proc/cpuinfo | sort -u | tr '\n' ' ')"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"

read -r w h < <(size "$mp")
"$chart" "$scratch/in.tif" "$w" "$h" "$srgb" --noise
echo "image: $w x $h 8-bit RGB noise, sRGB embedded -> CMYK TIFF ($cmyk), best of $runs"
read -r lcms_s lcms_kb < <(measure "$scratch/lcms.tif" tificc -o "$cmyk" "$scratch/in.tif" "$scratch/lcms.tif")
printf '  %-10s %7.3f s  %8.1f MB peak\n' tificc "$lcms_s" "$(mb "$lcms_kb")"
for j in 1 2 4 8; do
  read -r s kb < <(measure "$scratch/out.tif" "$novra" convert "$scratch/in.tif" "$scratch/out.tif" -o "$cmyk" -j "$j")
  printf '  novra -j %-2d %6.3f s  %8.1f MB peak  %5.2fx tificc\n' "$j" "$s" \
    "$(mb "$kb")" "$(awk -v a="$lcms_s" -v b="$s" 'BEGIN { print a / b }')"
done
rm -f "$scratch/in.tif" "$scratch/out.tif" "$scratch/lcms.tif"

read -r w h < <(size "$big_mp")
"$chart" "$scratch/big.tif" "$w" "$h" "$srgb"
echo "image: $w x $h 8-bit RGB chart -> CMYK TIFF, peak memory"
for j in 4 8; do
  read -r s kb < <(runs=1 measure "$scratch/big_out.tif" "$novra" convert "$scratch/big.tif" "$scratch/big_out.tif" -o "$cmyk" -j "$j")
  printf '  novra -j %-2d %6.3f s  %8.1f MB peak\n' "$j" "$s" "$(mb "$kb")"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
