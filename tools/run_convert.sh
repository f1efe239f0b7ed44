#!/usr/bin/env bash
# Sets up and builds novra, then converts an RGB image to CMYK through a printer profile with
# `novra convert` and describes the result.
#
#   [JOBS=n] tools/run_convert.sh [IMAGE [PRINTER.icc [OUTPUT]]]
#
# Without an image, a 2048 x 1536 sRGB test chart is written first (build/chart.tif, with
# Ghostscript's sRGB profile embedded); the printer profile defaults to Ghostscript's
# default_cmyk.icc and the output to novra_convert.tif in the current directory. Relative paths
# are taken from where the script is run.
set -euo pipefail
here=$(pwd)
repo=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(nproc)}
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$here/$1" ;; esac; }

bash "$repo/tools/setup.sh"
cmake -S "$repo" -B "$repo/build/release" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$repo/build/release" -j "$jobs" --target novra_tool novra_chart >/dev/null
novra=$repo/build/release/tools/novra

find_profile() {
  for dir in /usr/share/color/icc/ghostscript /usr/share/ghostscript/iccprofiles; do
    [ -f "$dir/$1" ] && { echo "$dir/$1"; return; }
  done
  echo "no $1 found; install libgs-common or name a profile" >&2
  exit 1
}

# An image without a profile of its own is taken as sRGB.
source=(-i builtin:srgb)
if [ $# -ge 1 ]; then
  image=$(absolute "$1")
else
  image=$repo/build/chart.tif
  "$repo/build/release/tools/novra_chart" "$image" 2048 1536 "$(find_profile srgb.icc)"
  source=()
fi
printer=$( [ $# -ge 2 ] && absolute "$2" || find_profile default_cmyk.icc )
output=$( [ $# -ge 3 ] && absolute "$3" || echo "$here/novra_convert.tif" )

"$novra" info "$printer" | sed -n '1,6p'
"$novra" convert "$image" "$output" "${source[@]}" -o "$printer" --embed -v
printf 'white, black, mid grey, red, green, blue through the same profiles (CMYK 0-255):\n'
printf '255 255 255\n0 0 0\n128 128 128\n255 0 0\n0 255 0\n0 0 255\n' |
  "$novra" values -i builtin:srgb -o "$printer"
