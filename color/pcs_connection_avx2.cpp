// The AVX2 forms of the batch loops of the PCS connection: the cone adaptation into an XYZ side,
// and the black scaling and black-point compensation of Lab values, four triples to a vector.
// pcs_connection.cpp decides when they run; every lane performs the scalar code's arithmetic on the
// same values, so a batch gives the bytes the scalar loop would.
#include "color/pcs_connection_avx2.h"

#ifdef NOVRA_CONNECTION_AVX2

#include <immintrin.h>

#include <limits>

#include "color/pcs_encoding.h"

namespace novra {
namespace {

// Four triples at once, one to a 64-bit lane, for the integer conversions of Cone16: every lane
// forms the scalar code's products and shifts on the same values, so the results are the same
// bit for bit. The 32-bit arithmetic of the scalar code never wraps for 16-bit inputs (the largest
// sum, f(Y) plus the b* term, stays below 3.6 x 10^9), so 64-bit lanes reproduce it, and its
// unsigned tests "is the difference below f" become signed tests "is the sum above 0".

// Divisor32::Divide for numerators below 2^32, by its split magic = hi x 2^32 + lo: the top half
// of n x magic is (n x hi + the top half of n x lo) / 2^32. The divisor must not be 1.
NOVRA_AVX2_FN inline __m256i Divide4(__m256i n, const Divisor32& d) {
  const __m256i hi = _mm256_set1_epi64x(static_cast<int64_t>(d.magic >> 32));
  const __m256i lo = _mm256_set1_epi64x(static_cast<int64_t>(d.magic & 0xFFFFFFFFu));
  const __m256i carry = _mm256_srli_epi64(_mm256_mul_epu32(n, lo), 32);
  return _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(n, hi), carry), 32);
}

NOVRA_AVX2_FN inline __m256i Min16x4(__m256i v) {
  const __m256i top = _mm256_set1_epi64x(65535);
  return _mm256_blendv_epi8(v, top, _mm256_cmpgt_epi64(v, top));
}

// CubeFromF for f below 2^32.
NOVRA_AVX2_FN inline __m256i CubeFromF4(__m256i f) {
  const __m256i square = _mm256_srli_epi64(_mm256_mul_epu32(f, f), 32);
  const __m256i cube = Min16x4(_mm256_srli_epi64(_mm256_mul_epu32(f, square), 46));
  const __m256i c = _mm256_srli_epi64(_mm256_mul_epu32(f, _mm256_set1_epi64x(275778047)), 31);
  const __m256i offset = _mm256_set1_epi64x(38038351);
  const __m256i linear = _mm256_andnot_si256(_mm256_cmpgt_epi64(offset, c),
                                             _mm256_srli_epi64(_mm256_sub_epi64(c, offset), 16));
  return _mm256_blendv_epi8(linear, cube, _mm256_cmpgt_epi64(f, _mm256_set1_epi64x(444314367)));
}

// f > 0 ? CubeFromF(f) : 0, for f the signed sum of f(Y) and an a* or b* term.
NOVRA_AVX2_FN inline __m256i CubeFromPositiveF4(__m256i f) {
  return _mm256_and_si256(_mm256_cmpgt_epi64(f, _mm256_setzero_si256()), CubeFromF4(f));
}

// LabToXyz16.
NOVRA_AVX2_FN inline void LabToXyz16x4(__m256i l, __m256i a, __m256i b, __m256i* xyz) {
  const __m256i f_l = _mm256_add_epi64(_mm256_mul_epu32(l, _mm256_set1_epi64x(28359)),
                                       _mm256_set1_epi64x(296204641));
  const __m256i zero_ab = _mm256_set1_epi64x(0x8000);
  const __m256i da = _mm256_mul_epi32(_mm256_sub_epi64(a, zero_ab), _mm256_set1_epi64x(16777));
  const __m256i db = _mm256_mul_epi32(_mm256_sub_epi64(b, zero_ab), _mm256_set1_epi64x(41943));
  xyz[0] = CubeFromPositiveF4(_mm256_add_epi64(f_l, da));
  const __m256i dark =
      _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(l, _mm256_set1_epi64x(466157)),
                                         _mm256_set1_epi64x(1 << 22)),
                        23);
  xyz[1] = _mm256_blendv_epi8(CubeFromF4(f_l), dark,
                              _mm256_cmpgt_epi64(_mm256_set1_epi64x(kKneeLab16 + 1), l));
  xyz[2] = CubeFromPositiveF4(_mm256_sub_epi64(f_l, db));
}

}  // namespace

NOVRA_AVX2_FN uint32_t Cone16Avx2(const ConnectionRecord& r, const SideDivisors& by_source,
                                  const SideDivisors& by_destination, const int32_t* f,
                                  const uint16_t* in, uint16_t* out, uint32_t count) {
  const ConnectionSide& s = r.source;
  const ConnectionSide& d = r.destination;
  const bool lab = s.pcs == kSpaceLab;
  const __m256i rounding = _mm256_set1_epi64x(0x4000);
  const uint32_t groups = count / 4;
  for (uint32_t g = 0; g < groups; ++g, in += 12, out += 12) {
    __m256i x[3];
    for (int i = 0; i < 3; ++i) x[i] = _mm256_setr_epi64x(in[i], in[3 + i], in[6 + i], in[9 + i]);
    if (lab) {
      LabToXyz16x4(x[0], x[1], x[2], x);
      for (int i = 0; i < 3; ++i) {
        const __m256i scaled = _mm256_add_epi64(
            _mm256_mul_epu32(x[i], _mm256_set1_epi64x(s.reference_white[i])), rounding);
        x[i] = Min16x4(_mm256_srli_epi64(scaled, 15));
      }
    }
    for (int i = 0; i < 3; ++i) {
      const __m256i n =
          _mm256_add_epi64(_mm256_mul_epu32(x[i], _mm256_set1_epi64x(s.media_white[i])), rounding);
      x[i] = Min16x4(Divide4(n, by_source.reference[i]));
    }
    alignas(32) int64_t y[3][4];
    for (int row = 0; row < 3; ++row) {
      __m256i acc = _mm256_mul_epi32(x[0], _mm256_set1_epi64x(f[3 * row]));
      acc = _mm256_add_epi64(acc, _mm256_mul_epi32(x[1], _mm256_set1_epi64x(f[3 * row + 1])));
      acc = _mm256_add_epi64(acc, _mm256_mul_epi32(x[2], _mm256_set1_epi64x(f[3 * row + 2])));
      // Below zero the arithmetic shift stays below zero and clamps to 0; at or above it the
      // logical shift is the same number.
      const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), acc);
      const __m256i a = _mm256_andnot_si256(negative, Min16x4(_mm256_srli_epi64(acc, 16)));
      const __m256i n = _mm256_add_epi64(
          _mm256_mul_epu32(a, _mm256_set1_epi64x(d.reference_white[row])), rounding);
      _mm256_store_si256(reinterpret_cast<__m256i*>(y[row]),
                         Min16x4(Divide4(n, by_destination.media[row])));
    }
    for (int j = 0; j < 4; ++j) {
      for (int i = 0; i < 3; ++i) out[3 * j + i] = static_cast<uint16_t>(y[i][j]);
    }
  }
  return groups * 4;
}

namespace {

// The Lab path of ScaleSourceTriple16 for four triples at once, one triple to a lane. Every lane
// performs the scalar code's operations in its order, each a correctly rounded IEEE multiply, add
// or divide (no fused multiply-add is enabled, none is contracted), and each branch becomes a
// select between both of its sides; so every lane gives the scalar result bit for bit. A side
// that no lane of the four takes is not computed: that skips most of the divisions of the
// linear segments.

// Which lanes a comparison holds in, as a 4-bit mask.
NOVRA_AVX2_FN inline int Lanes(__m256d mask) { return _mm256_movemask_pd(mask); }

// mask ? a : b, lane by lane.
NOVRA_AVX2_FN inline __m256d Select(__m256d mask, __m256d a, __m256d b) {
  return _mm256_blendv_pd(b, a, mask);
}

// CieFInverse: t^3 above f = 0.2069, the linear segment (t - 16/116) / 7.787 below.
NOVRA_AVX2_FN inline __m256d CieFInverse4(__m256d t) {
  const __m256d cube = _mm256_mul_pd(_mm256_mul_pd(t, t), t);
  const __m256d above = _mm256_cmp_pd(t, _mm256_set1_pd(0.2069), _CMP_GT_OQ);
  if (Lanes(above) == 0xF) return cube;
  const __m256d linear =
      _mm256_div_pd(_mm256_sub_pd(t, _mm256_set1_pd(kLinearOffset)), _mm256_set1_pd(kLinearSlope));
  return Select(above, cube, linear);
}

// CubeRootArith's arithmetic for positive normal finite t, the only values the knee lets in.
// The exponent split q = floor((e + 2) / 3), which the scalar code takes by cases of sign, is
// found as floor(n / 3) - 10 with n = e + 32, which the knee keeps positive: 21846 / 2^16 exceeds
// 1/3 by 1/98304, so for n below 2^15 (n x 21846) >> 16 passes n / 3 by less than 1/3 and is that
// floor exactly.
NOVRA_AVX2_FN inline __m256d CubeRoot4(__m256d t) {
  const __m256i bits = _mm256_castpd_si256(t);
  const __m256i biased = _mm256_and_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x7FF));
  const __m256i n = _mm256_sub_epi64(biased, _mm256_set1_epi64x(990));  // e + 32, e = biased - 1022
  const __m256i q =
      _mm256_sub_epi64(_mm256_srli_epi64(_mm256_mul_epu32(n, _mm256_set1_epi64x(21846)), 16),
                       _mm256_set1_epi64x(10));
  const __m256i q3 = _mm256_add_epi64(_mm256_add_epi64(q, q), q);
  const __m256i m_bits =
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x800FFFFFFFFFFFFFll)),
                      _mm256_slli_epi64(_mm256_sub_epi64(biased, q3), 52));
  const __m256d m = _mm256_castsi256_pd(m_bits);
  __m256d y = _mm256_mul_pd(m, _mm256_set1_pd(kCubeRootSeed[3]));
  y = _mm256_mul_pd(m, _mm256_add_pd(_mm256_set1_pd(kCubeRootSeed[2]), y));
  y = _mm256_mul_pd(m, _mm256_add_pd(_mm256_set1_pd(kCubeRootSeed[1]), y));
  y = _mm256_add_pd(_mm256_set1_pd(kCubeRootSeed[0]), y);
  const __m256d two = _mm256_set1_pd(2.0);
  for (int i = 0; i < 2; ++i) {
    const __m256d y3 = _mm256_mul_pd(_mm256_mul_pd(y, y), y);
    const __m256d num = _mm256_mul_pd(y, _mm256_add_pd(y3, _mm256_mul_pd(two, m)));
    y = _mm256_div_pd(num, _mm256_add_pd(_mm256_mul_pd(two, y3), m));
  }
  const __m256i scale = _mm256_slli_epi64(_mm256_add_epi64(q, _mm256_set1_epi64x(1023)), 52);
  return _mm256_mul_pd(y, _mm256_castsi256_pd(scale));
}

// CieFArith: the cube root above the knee (infinity kept as it is), the linear segment below it
// and for NaN.
NOVRA_AVX2_FN inline __m256d CieFArith4(__m256d t) {
  const __m256d knee = _mm256_set1_pd(kKneeY);
  const __m256d above = _mm256_cmp_pd(t, knee, _CMP_GT_OQ);
  // Below infinity; together with `above` that is finite.
  const __m256d finite =
      _mm256_cmp_pd(t, _mm256_set1_pd(std::numeric_limits<double>::infinity()), _CMP_LT_OQ);
  const __m256d linear =
      _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(kLinearSlope), t), _mm256_set1_pd(kLinearOffset));
  if (Lanes(above) == 0) return linear;
  const __m256d root = Select(finite, CubeRoot4(t), t);
  return Select(above, root, linear);
}

// The 16-bit code of four doubles, as LabCode16 rounds and clamps it.
NOVRA_AVX2_FN inline __m128i LabCode4(__m256d code) {
  const __m256d v = _mm256_add_pd(code, _mm256_set1_pd(0.5));
  const __m256d top = _mm256_set1_pd(65535.0);
  __m256d c = Select(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GT_OQ), v, _mm256_setzero_pd());
  c = Select(_mm256_cmp_pd(v, top, _CMP_GE_OQ), top, c);
  return _mm256_cvttpd_epi32(c);
}

// The second half of a group: XyzToLabArithD on white-relative XYZ and the 16-bit Lab codes.
NOVRA_AVX2_FN inline void FinishLab4(const __m256d* x, uint16_t* out) {
  const __m256d sixteen = _mm256_set1_pd(16.0), kappa = _mm256_set1_pd(kKappa);
  const __m256d l_scale = _mm256_set1_pd(652.8), ab_scale = _mm256_set1_pd(256.0);
  const __m256d ab_zero = _mm256_set1_pd(32768.0);
  const __m256d fx = CieFArith4(x[0]), fyy = CieFArith4(x[1]), fz = CieFArith4(x[2]);
  const __m256d l_out = Select(_mm256_cmp_pd(x[1], _mm256_set1_pd(kKneeY), _CMP_GT_OQ),
                               _mm256_sub_pd(_mm256_mul_pd(_mm256_set1_pd(116.0), fyy), sixteen),
                               _mm256_mul_pd(kappa, x[1]));
  const __m256d a_out = _mm256_mul_pd(_mm256_set1_pd(500.0), _mm256_sub_pd(fx, fyy));
  const __m256d b_out = _mm256_mul_pd(_mm256_set1_pd(200.0), _mm256_sub_pd(fyy, fz));
  alignas(16) int32_t code[3][4];
  _mm_store_si128(reinterpret_cast<__m128i*>(code[0]), LabCode4(_mm256_mul_pd(l_out, l_scale)));
  _mm_store_si128(reinterpret_cast<__m128i*>(code[1]),
                  LabCode4(_mm256_add_pd(_mm256_mul_pd(a_out, ab_scale), ab_zero)));
  _mm_store_si128(reinterpret_cast<__m128i*>(code[2]),
                  LabCode4(_mm256_add_pd(_mm256_mul_pd(b_out, ab_scale), ab_zero)));
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 3; ++i) out[3 * j + i] = static_cast<uint16_t>(code[i][j]);
  }
}

// The Lab loop shared by the two source scalings: `scale` takes lane values of one D50-relative
// XYZ component (0, 1, 2) to their scaled values, with the scalar code's operations.
template <class Scale>
NOVRA_AVX2_FN inline uint32_t ScaleLab16Loop(const Scale& scale, const double* white,
                                             const uint16_t* in, uint16_t* out, uint32_t count) {
  const __m256d w[3] = {_mm256_set1_pd(white[0]), _mm256_set1_pd(white[1]),
                        _mm256_set1_pd(white[2])};
  const __m256d eight = _mm256_set1_pd(8.0), sixteen = _mm256_set1_pd(16.0);
  const __m256d kappa = _mm256_set1_pd(kKappa), l_scale = _mm256_set1_pd(652.8);
  const __m256d ab_zero = _mm256_set1_pd(32768.0);
  const uint32_t groups = count / 4;
  __m256d pending[3] = {};
  for (uint32_t g = 0; g < groups; ++g, in += 12, out += 12) {
    const __m256d l16 = _mm256_setr_pd(in[0], in[3], in[6], in[9]);
    const __m256d a16 = _mm256_setr_pd(in[1], in[4], in[7], in[10]);
    const __m256d b16 = _mm256_setr_pd(in[2], in[5], in[8], in[11]);
    // 16-bit Lab to L*, a*, b*; the divisions by 256 are exact, so the multiplies equal them.
    const __m256d l = _mm256_div_pd(l16, l_scale);
    const __m256d a = _mm256_mul_pd(_mm256_sub_pd(a16, ab_zero), _mm256_set1_pd(1.0 / 256.0));
    const __m256d b = _mm256_mul_pd(_mm256_sub_pd(b16, ab_zero), _mm256_set1_pd(1.0 / 256.0));

    // LabToXyzD.
    const __m256d lit = _mm256_cmp_pd(l, eight, _CMP_GT_OQ);
    const __m256d f_lit = _mm256_div_pd(_mm256_add_pd(l, sixteen), _mm256_set1_pd(116.0));
    __m256d fy = f_lit, y_lin = _mm256_setzero_pd();
    if (Lanes(lit) != 0xF) {
      y_lin = _mm256_div_pd(l, kappa);
      const __m256d f_dark = _mm256_add_pd(_mm256_mul_pd(y_lin, _mm256_set1_pd(kLinearSlope)),
                                           _mm256_set1_pd(kLinearOffset));
      fy = Select(lit, f_lit, f_dark);
    }
    __m256d x[3];
    x[0] = CieFInverse4(_mm256_add_pd(fy, _mm256_mul_pd(_mm256_set1_pd(0.002), a)));
    x[1] = Select(lit, _mm256_mul_pd(_mm256_mul_pd(f_lit, f_lit), f_lit), y_lin);
    x[2] = CieFInverse4(_mm256_sub_pd(fy, _mm256_div_pd(b, _mm256_set1_pd(200.0))));

    // To D50-relative XYZ, the scaling, and back to white-relative.
    for (int i = 0; i < 3; ++i) {
      x[i] = _mm256_mul_pd(x[i], w[i]);
      x[i] = scale(i, x[i]);
      x[i] = _mm256_div_pd(x[i], w[i]);
    }

    // The group's second half waits for the next group's first half: the two are independent,
    // so the processor overlaps one group's divisions with the other's cube roots.
    if (g > 0) FinishLab4(pending, out - 12);
    for (int i = 0; i < 3; ++i) pending[i] = x[i];
  }
  if (groups > 0) FinishLab4(pending, out - 12);
  return groups * 4;
}

// ScalePerceptualBlack: x keep + black (lifting) or (x - black) / keep, with its constants formed
// by its own expressions.
struct PerceptualBlackLanes {
  __m256d black[3], keep[3];
  bool lift;
  NOVRA_AVX2_FN explicit PerceptualBlackLanes(int32_t direction) : lift(direction > 0) {
    for (int i = 0; i < 3; ++i) {
      black[i] = _mm256_set1_pd(kPerceptualReferenceBlack[i]);
      keep[i] = _mm256_set1_pd(1.0 - kPerceptualReferenceBlack[i] / kD50Xyz[i]);
    }
  }
  NOVRA_AVX2_FN __m256d operator()(int i, __m256d x) const {
    return lift ? _mm256_add_pd(_mm256_mul_pd(x, keep[i]), black[i])
                : _mm256_div_pd(_mm256_sub_pd(x, black[i]), keep[i]);
  }
};

// Black-point compensation: scale x + offset.
struct CompensationLanes {
  __m256d scale[3], offset[3];
  NOVRA_AVX2_FN explicit CompensationLanes(const BlackPointScaling& b) {
    for (int i = 0; i < 3; ++i) {
      scale[i] = _mm256_set1_pd(b.scale[i]);
      offset[i] = _mm256_set1_pd(b.offset[i]);
    }
  }
  NOVRA_AVX2_FN __m256d operator()(int i, __m256d x) const {
    return _mm256_add_pd(_mm256_mul_pd(scale[i], x), offset[i]);
  }
};

}  // namespace

NOVRA_AVX2_FN uint32_t ScaleLabBlack16Avx2(int32_t direction, const double* white,
                                           const uint16_t* in, uint16_t* out, uint32_t count) {
  return ScaleLab16Loop(PerceptualBlackLanes(direction), white, in, out, count);
}

NOVRA_AVX2_FN uint32_t CompensateLabBlack16Avx2(const BlackPointScaling& scaling,
                                                const double* white, const uint16_t* in,
                                                uint16_t* out, uint32_t count) {
  return ScaleLab16Loop(CompensationLanes(scaling), white, in, out, count);
}

}  // namespace novra

#endif  // NOVRA_CONNECTION_AVX2
