// 8-bit matrix-shaper kernel sixty-four pixels a step with AVX-512: the three 256-entry input
// curves sit in registers and are looked up with byte permutes, the matrix runs on 16 pixels per
// vector, and the output curves are read with scalar loads. Gives exactly the bytes of the scalar
// kernel. Used only where the processor has every feature it needs.
#ifndef NOVRA_TRANSLATE_MATRIX_SHAPER_AVX512_H_
#define NOVRA_TRANSLATE_MATRIX_SHAPER_AVX512_H_

#include <cstddef>
#include <cstdint>

#include "translate/matrix_shaper_avx2.h"

namespace novra {

// Converts all `count` pixels with the shift for 16-bit results (11, 12 or 13); returns the
// pixels converted (0 for another shift, and for calls too short to gain, which it leaves whole).
// Both curve regions must be present (stand-ins for missing ones). Reads and writes only the bytes
// of the call's pixels. Only where the processor has AVX-512 F, BW and VBMI.
size_t Matrix8Avx512(int shift16, const MatrixRegions& t, const uint8_t* src, uint8_t* dst,
                     size_t count);

}  // namespace novra

#endif  // NOVRA_TRANSLATE_MATRIX_SHAPER_AVX512_H_
