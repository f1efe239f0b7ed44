// The AVX2 form of the 16-bit lattice interpolation: one vector holds a node's 3 or 4 outputs, so
// each simplex vertex costs one load and one multiply-add for all of them.
#include "color/lut_model_avx2.h"

#ifdef NOVRA_LUT_AVX2

#include <immintrin.h>

#include <cstring>

namespace novra {
namespace {

// A node's O outputs (3 or 4) as 32-bit lanes, and back. Loads and stores touch exactly those
// outputs, never the next node's.
template <int O>
NOVRA_LUT_VECTOR_FN inline __m128i LoadOutputs(const uint16_t* p) {
  if constexpr (O == 4) {
    return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  } else {
    uint32_t pair = 0;
    std::memcpy(&pair, p, sizeof(pair));
    return _mm_cvtepu16_epi32(_mm_insert_epi16(_mm_cvtsi32_si128(static_cast<int>(pair)), p[2], 2));
  }
}

template <int O>
NOVRA_LUT_VECTOR_FN inline void StoreOutputs(__m128i packed, uint16_t* p) {
  if constexpr (O == 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
  } else {
    const auto pair = static_cast<uint32_t>(_mm_cvtsi128_si32(packed));
    std::memcpy(p, &pair, sizeof(pair));
    p[2] = static_cast<uint16_t>(_mm_extract_epi16(packed, 2));
  }
}

// Clut16Points for 3 or 4 outputs and a cell width of 2^shift (grids of 2^k + 1 points): a
// node's outputs are the lanes of one vector. The sums run in 32-bit lanes, which wrap, but the
// true sum acc + W / 2 lies in [0, 2^32), so the wrapped sum is that number; the truncating
// division by 2^shift is then the shift. Same results as the scalar loop.
template <int N, int O>
NOVRA_LUT_VECTOR_FN void Clut16PointsVector(const LutModel& m, const uint16_t* in, uint16_t* out,
                                            int32_t count, int shift) {
  const Lut16Record& lut = *m.lut16;
  const uint32_t g = lut.grid_points;
  const int32_t w = m.cell_width;
  const __m128i width = _mm_set1_epi32(w), half = _mm_set1_epi32(w / 2);
  const __m128i top = _mm_set1_epi32(65535), by = _mm_cvtsi32_si128(shift);
  for (int32_t p = 0; p < count; ++p, in += N, out += O) {
    uint32_t vert[N];
    int32_t wt[N];
    const uint16_t* v0 = lut.lattice + LocateSimplex<N>(m, g, w, in, vert, wt);
    const __m128i base = LoadOutputs<O>(v0);
    __m128i acc = _mm_mullo_epi32(width, base);
    for (int i = 0; i < N; ++i) {
      const __m128i step = _mm_sub_epi32(LoadOutputs<O>(v0 + vert[i]), base);
      acc = _mm_add_epi32(acc, _mm_mullo_epi32(step, _mm_set1_epi32(wt[i])));
    }
    const __m128i r = _mm_min_epu32(_mm_srl_epi32(_mm_add_epi32(acc, half), by), top);
    StoreOutputs<O>(_mm_packus_epi32(r, r), out);
  }
}

}  // namespace

void Clut16PointsAvx2(const LutModel& m, const uint16_t* in, uint16_t* out, int32_t count,
                      int shift) {
  const bool three = m.lut16->input_channels == 3;
  if (m.lut16->output_channels == 3) {
    if (three) {
      Clut16PointsVector<3, 3>(m, in, out, count, shift);
    } else {
      Clut16PointsVector<4, 3>(m, in, out, count, shift);
    }
  } else if (three) {
    Clut16PointsVector<3, 4>(m, in, out, count, shift);
  } else {
    Clut16PointsVector<4, 4>(m, in, out, count, shift);
  }
}

}  // namespace novra

#endif  // NOVRA_LUT_AVX2
