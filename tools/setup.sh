#!/usr/bin/env bash
# Installs what building, testing and benchmarking need on a fresh Debian machine.
# Usage: tools/setup.sh [windows]   (windows: also the MinGW-w64 cross compilers, both thread
# models, Wine to run their programs, and GoogleTest's sources to build it for that target)
set -euo pipefail
packages=(cmake make g++ clang pkg-config libclang-rt-14-dev libgtest-dev libbenchmark-dev liblcms2-dev
          icc-profiles-free colord-data libgs-common
          libcli11-dev libtiff-dev libpng-dev libjpeg-dev liblcms2-utils
          clang-format clang-tidy)
if [ "${1:-}" = windows ]; then
  packages+=(mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
             g++-mingw-w64-x86-64-win32 g++-mingw-w64-i686-win32 wine wine64 googletest)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
