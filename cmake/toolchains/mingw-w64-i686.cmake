# Cross-compiles novra for 32-bit Windows with Debian's MinGW-w64 (package g++-mingw-w64-i686).
# Doubles are held in SSE2 registers, not the x87 stack, whose 80-bit intermediates would round
# differently from the 64-bit build and change bytes of transforms. A 32-bit host may call with a
# stack aligned to only 4 bytes, so functions realign it where they keep vector data on it.
# Running the tests needs a 32-bit Wine (wine32, from the i386 architecture).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(NOVRA_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
