// 16-bit matrix-shaper kernel for AVX-512: blocks of pixels go through in three passes, the input
// curves with scalar loads, the matrix on 32 pixels a vector, the output curves with scalar loads.
// Gives exactly the samples of the scalar kernel. Used only where the processor has AVX-512 F and
// BW.
#ifndef NOVRA_TRANSLATE_MATRIX16_AVX512_H_
#define NOVRA_TRANSLATE_MATRIX16_AVX512_H_

#include <cstddef>
#include <cstdint>

namespace novra {

// The tables one call reads, a pointer per channel, so that channels with equal curves read one
// copy of them.
struct Matrix16Curves {
  const uint16_t* input[3];   // 65536 entries each; all null: samples are linear values
  const int16_t* matrix;      // 9 coefficients, row k makes output k
  const uint16_t* output[3];  // 65536 entries each; a null one passes its results unchanged
  const int32_t* all_max;     // 3 results for a pixel of full-scale linear values
};

// Converts all `count` pixels with the shift for 16-bit results (11, 12 or 13); returns the
// pixels converted (0 for another shift, and for calls too short to gain, which it leaves whole).
// Reads and writes only the samples of the call's pixels; dst may be src itself. Only where the
// processor has AVX-512 F and BW.
size_t Matrix16Avx512(int shift16, const Matrix16Curves& t, const uint16_t* src, uint16_t* dst,
                      size_t count);

}  // namespace novra

#endif  // NOVRA_TRANSLATE_MATRIX16_AVX512_H_
