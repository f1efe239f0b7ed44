# Cross-compiles novra for 64-bit ARM Linux with Debian's cross compilers (package
# g++-aarch64-linux-gnu). The target's libraries are Debian's arm64 packages installed beside the
# host's through multiarch (`dpkg --add-architecture arm64`): they live in /usr/lib/aarch64-linux-gnu
# and share /usr/include. Programs run under qemu-aarch64, which finds the target's loader and
# libraries where multiarch put them.
# AArch64 always has fused multiply-add and GCC contracts a*b+c into it by default; the project's
# -ffp-contract=off applies here as on x86-64, and a test checks the built library for fused
# instructions.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(NOVRA_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${NOVRA_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${NOVRA_CROSS_TRIPLE}-g++)
# Only the target's files: the cross compiler's own root and the multiarch folders under /.
set(CMAKE_FIND_ROOT_PATH /usr/${NOVRA_CROSS_TRIPLE} /)
set(CMAKE_LIBRARY_ARCHITECTURE ${NOVRA_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config reads the target's .pc files alone, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${NOVRA_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(NOVRA_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
  if(NOVRA_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${NOVRA_QEMU})
  endif()
endif()
