# What the two MinGW-w64 toolchains share: compilers of the posix thread model, the target's own
# root for find_* calls, and Wine to run what the build makes. The posix model's libstdc++ is the
# one with std::thread, which the test suites use. Its threading rests on winpthread, which the
# library's own code never reaches (locks, per-thread values, once-only values and the clock come
# from base/, on the Windows API), so novra.dll, linked statically, holds no thread library and
# imports exactly tools/novra.imports.
set(CMAKE_C_COMPILER ${NOVRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NOVRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${NOVRA_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${NOVRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(NOVRA_WINE NAMES wine wine64)
  if(NOVRA_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${NOVRA_WINE})
  endif()
endif()
