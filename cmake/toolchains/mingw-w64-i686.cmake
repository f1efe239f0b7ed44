# Cross-compiles novra for 32-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-i686).
# Running its tests needs a 32-bit Wine (wine32, from the i386 architecture), which the 64-bit
# flavour does not.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(NOVRA_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
