#!/usr/bin/env bash
# Installs what building, testing and benchmarking need on a fresh Debian machine.
# Usage: tools/setup.sh [windows|arm64]   (windows: also the MinGW-w64 cross compilers, both thread
# models, Wine to run their programs, and GoogleTest's sources to build it for that target; arm64:
# the AArch64 cross compilers, qemu-user to run their programs, GoogleTest's sources, and Debian's
# arm64 builds of the C and C++ runtimes and of the libraries the tests, the tool and the
# benchmarks link, installed beside the host's through multiarch)
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
packages=(cmake make g++ clang pkg-config libclang-rt-14-dev libgtest-dev libbenchmark-dev liblcms2-dev
          icc-profiles-free colord-data libgs-common
          libcli11-dev libtiff-dev libpng-dev libjpeg-dev liblcms2-utils
          clang-format clang-tidy)
if [ "${1:-}" = windows ]; then
  packages+=(mingw-w64 g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
             g++-mingw-w64-x86-64-win32 g++-mingw-w64-i686-win32 wine wine64 googletest)
fi
if [ "${1:-}" = arm64 ]; then
  packages+=(g++-aarch64-linux-gnu qemu-user googletest libc6:arm64 libstdc++6:arm64
             liblcms2-dev:arm64 libtiff-dev:arm64 libpng-dev:arm64 libjpeg-dev:arm64
             libbenchmark-dev:arm64)
  # Multiarch: apt takes arm64 packages from the same mirrors once the architecture is known. A
  # host package of the same name is brought to the arm64 one's version.
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg --add-architecture arm64
  fi
fi
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
