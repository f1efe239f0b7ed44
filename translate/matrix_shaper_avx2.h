// Vector matrix-shaper kernels: eight pixels at a time with AVX2, giving exactly the samples of
// the scalar kernels, with curve entries gathered or fetched through staging arrays. The caller
// converts the pixels these leave over.
#ifndef NOVRA_TRANSLATE_MATRIX_SHAPER_AVX2_H_
#define NOVRA_TRANSLATE_MATRIX_SHAPER_AVX2_H_

#include <cstddef>
#include <cstdint>

namespace novra {

struct MatrixRegions {
  const uint16_t* input;  // null: samples are linear values (16-bit records only)
  const int16_t* matrix;
  const void* output;      // null: results pass unchanged (16-bit records only)
  const int32_t* all_max;  // 3 results for a pixel of full-scale linear values
};

// Convert a prefix of `count` pixels with the shift for 16-bit results (11, 12 or 13) and return
// its length. The regions must leave 2 bytes of the record before the output curves. `staged`:
// fetch curve entries only with scalar loads through staging arrays, never with gathers.
size_t Matrix16Avx2(int shift16, bool staged, const MatrixRegions& t, const uint16_t* src,
                    uint16_t* dst, size_t count);
// The same for bytes; the output curves must have 3 bytes of the record before them.
size_t Matrix8Avx2(int shift16, bool staged, const MatrixRegions& t, const uint8_t* src,
                   uint8_t* dst, size_t count);

}  // namespace novra

#endif  // NOVRA_TRANSLATE_MATRIX_SHAPER_AVX2_H_
