// What every AVX-512 kernel file of the library opens with: the intrinsics, and a quieted warning.
// Included only by *_avx512.cpp files, which the build compiles for x86 alone.
//
// GCC 12 takes the deliberately undefined pass-through operand inside its own AVX-512 intrinsics
// for an uninitialised read once they are inlined into a kernel, and warns where nothing is read.
#ifndef NOVRA_TRANSLATE_AVX512_TARGET_H_
#define NOVRA_TRANSLATE_AVX512_TARGET_H_

#include <immintrin.h>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#endif  // NOVRA_TRANSLATE_AVX512_TARGET_H_
