# Installs the build into a fresh prefix, then builds and runs a C99 consumer twice: through
# pkg-config and through find_package(novra). Run by CTest with cmake -P and these variables:
# BUILD_DIR, WORK_DIR, SOURCE_DIR (the consumer), C_COMPILER, EXTRA_FLAGS and EXTRA_LIBS (the
# sanitizer flags and runtimes of the build, which a sanitized library needs in the program that
# loads it), and EMULATOR (a cross build's emulator, which runs the programs; empty natively).
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
separate_arguments(extra UNIX_COMMAND "${EXTRA_FLAGS}")
separate_arguments(extra_libs UNIX_COMMAND "${EXTRA_LIBS}")

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "${what}: ${out}")
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(f include/novra/px2.h include/novra/cmp.h lib/pkgconfig/novra.pc
          lib/cmake/novra/novraConfig.cmake lib/cmake/novra/novraConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
if(NOT EXISTS ${prefix}/share/doc/novra/LICENSE)
  message(FATAL_ERROR "not installed: share/doc/novra/LICENSE")
endif()

# The tool, when built: its manual page, and a version line for the package before the library's
# own record.
if(EXISTS ${prefix}/bin/novra)
  if(NOT EXISTS ${prefix}/share/man/man1/novra.1)
    message(FATAL_ERROR "not installed: share/man/man1/novra.1")
  endif()
  include(${prefix}/lib/cmake/novra/novraConfigVersion.cmake)
  file(READ ${prefix}/share/man/man1/novra.1 manual)
  if(NOT manual MATCHES "\"novra ${PACKAGE_VERSION}\"")
    message(FATAL_ERROR "the manual page does not name version ${PACKAGE_VERSION}")
  endif()
  execute_process(COMMAND ${EMULATOR} ${prefix}/bin/novra --version RESULT_VARIABLE rc OUTPUT_VARIABLE said)
  if(NOT rc EQUAL 0 OR NOT said MATCHES "^novra ${PACKAGE_VERSION}\nlibrary version record [0-9.]+ \\([0-9]+\\)\n$")
    message(FATAL_ERROR "novra --version said (${rc}):\n${said}")
  endif()
endif()
file(GLOB sonames ${prefix}/lib/libnovra.so.2)
if(NOT sonames)
  message(FATAL_ERROR "no libnovra.so.2 SONAME link in ${prefix}/lib")
endif()

# pkg-config: the flags it gives, nothing else.
set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
execute_process(COMMAND pkg-config --cflags --libs novra RESULT_VARIABLE rc
                OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know novra")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
run("pkg-config build" ${C_COMPILER} -std=c99 -pedantic -Wall -Wextra -Werror ${extra}
    ${SOURCE_DIR}/consumer.c ${flags} ${extra_libs} -o ${WORK_DIR}/consumer_pc)
set(ENV{LD_LIBRARY_PATH} ${prefix}/lib)
run("pkg-config consumer" ${EMULATOR} ${WORK_DIR}/consumer_pc)

# find_package: the imported target carries the include directory and the library.
run("find_package configure" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/cmake
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER}
    "-DCMAKE_C_FLAGS=${EXTRA_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${EXTRA_FLAGS} ${EXTRA_LIBS}")
run("find_package build" ${CMAKE_COMMAND} --build ${WORK_DIR}/cmake)
run("find_package consumer" ${EMULATOR} ${WORK_DIR}/cmake/consumer)

# A request for another major version is refused by the version file.
file(WRITE ${WORK_DIR}/major/CMakeLists.txt
     "cmake_minimum_required(VERSION 3.16)\nproject(m LANGUAGES NONE)\nfind_package(novra 3 REQUIRED)\n")
execute_process(COMMAND ${CMAKE_COMMAND} -S ${WORK_DIR}/major -B ${WORK_DIR}/major/build
                -DCMAKE_PREFIX_PATH=${prefix} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "find_package(novra 3) accepted a version 2 package")
endif()
