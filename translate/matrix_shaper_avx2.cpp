// The exact sum m0*x0 + m1*x1 + m2*x2 needs up to 34 bits. Each 16-bit x splits into a high and a
// low byte, x = 256*h + l, so the sum is 256*A + B with A = sum(m*h) and B = sum(m*l), both within
// 25 bits and each two pairs of 16-bit products (one multiply-add instruction per pair). Because
// 256*A is a multiple of 256, (256*A + B + H) >> S equals (A + ((B + H) >> 8)) >> (S - 8) for the
// arithmetic shifts, so the 32-bit lanes give the exact result.
#include "translate/matrix_shaper_avx2.h"

#include <algorithm>
#include <cstring>

#include "base/alloc.h"
#include "translate/avx2_blocks.h"

namespace novra {
namespace {

using avx2::Gather;
using avx2::kLanes;
using avx2::Offset;

// Coefficients and constants of one call, in vector form.
struct MatrixConstants {
  __m256i m01[3], m2[3], all_max[3];
};

NOVRA_AVX2 inline MatrixConstants LoadConstants(const MatrixRegions& t) {
  MatrixConstants c;
  for (int k = 0; k < 3; ++k) {
    const uint32_t a = static_cast<uint16_t>(t.matrix[3 * k]);
    const uint32_t b = static_cast<uint16_t>(t.matrix[3 * k + 1]);
    c.m01[k] = _mm256_set1_epi32(static_cast<int>(a | (b << 16)));
    c.m2[k] = _mm256_set1_epi32(static_cast<uint16_t>(t.matrix[3 * k + 2]));
    c.all_max[k] = _mm256_set1_epi32(t.all_max[k]);
  }
  return c;
}

// The clamped matrix results of eight pixels from their linear values (0..65535 per lane).
template <int S, int Top>
NOVRA_AVX2 inline void MatrixProducts(const MatrixConstants& m, const __m256i* x, __m256i* y) {
  const __m256i top = _mm256_set1_epi32(Top);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i low8 = _mm256_set1_epi32(0xFF);
  const __m256i half = _mm256_set1_epi32(1 << (S - 1));
  const __m256i full =
      _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_and_si256(x[0], x[1]), x[2]), low16);
  // High and low bytes, channels 0 and 1 paired in one lane's two halves, channel 2 alone.
  const __m256i h01 = _mm256_or_si256(_mm256_srli_epi32(x[0], 8),
                                      _mm256_slli_epi32(_mm256_srli_epi32(x[1], 8), 16));
  const __m256i l01 = _mm256_or_si256(_mm256_and_si256(x[0], low8),
                                      _mm256_slli_epi32(_mm256_and_si256(x[1], low8), 16));
  const __m256i h2 = _mm256_srli_epi32(x[2], 8);
  const __m256i l2 = _mm256_and_si256(x[2], low8);
  for (int k = 0; k < 3; ++k) {
    const __m256i a =
        _mm256_add_epi32(_mm256_madd_epi16(h01, m.m01[k]), _mm256_madd_epi16(h2, m.m2[k]));
    const __m256i b =
        _mm256_add_epi32(_mm256_madd_epi16(l01, m.m01[k]), _mm256_madd_epi16(l2, m.m2[k]));
    __m256i v = _mm256_srai_epi32(
        _mm256_add_epi32(a, _mm256_srai_epi32(_mm256_add_epi32(b, half), 8)), S - 8);
    v = _mm256_min_epi32(_mm256_max_epi32(v, zero), top);
    y[k] = _mm256_blendv_epi8(v, m.all_max[k], full);
  }
}

// Pixels go through in runs of kRun, a stage at a time: the curve look-ups of a whole run are
// plain loads, independent of each other, so many are in flight at once, where a gather waits
// for its elements one after another. 16-bit calls always start so (their curve tables are
// large); 8-bit calls do where gathers are slow.
constexpr size_t kRun = 32;

// The scalar stages, compiled for the baseline instruction set so that the compiler cannot turn
// their loads back into gathers.
template <class Sample, bool HasIn>
__attribute__((noinline)) void LinearValues(const uint16_t* input, const Sample* src,
                                            uint32_t (*x)[kRun]) {
  constexpr size_t kEntries = sizeof(Sample) == 1 ? 256 : 65536;
  for (size_t i = 0; i < kRun; ++i) {
    for (size_t c = 0; c < 3; ++c) {
      const uint32_t s = src[3 * i + c];
      x[c][i] = HasIn ? input[c * kEntries + s] : s;
    }
  }
}

template <class Sample, bool HasOut>
__attribute__((noinline)) void OutputValues(const void* output, const uint32_t (*y)[kRun],
                                            Sample* dst) {
  constexpr bool kEight = sizeof(Sample) == 1;
  constexpr size_t kEntries = kEight ? 4096 : 65536;
  const Sample* const out = static_cast<const Sample*>(output);
  for (size_t i = 0; i < kRun; ++i) {
    for (size_t k = 0; k < 3; ++k) {
      const uint32_t v = y[k][i];
      dst[3 * i + k] = HasOut ? out[k * kEntries + v] : static_cast<Sample>(v);
    }
  }
}

template <class Sample, int S, bool HasIn, bool HasOut>
NOVRA_AVX2 size_t MatrixRuns(const MatrixRegions& t, const MatrixConstants& m, const Sample* src,
                             Sample* dst, size_t count) {
  constexpr int kTop = sizeof(Sample) == 1 ? 4095 : 65535;
  alignas(32) uint32_t x[3][kRun];
  alignas(32) uint32_t y[3][kRun];
  size_t p = 0;
  for (; count - p >= kRun; p += kRun, src += 3 * kRun, dst += 3 * kRun) {
    LinearValues<Sample, HasIn>(t.input, src, x);
    for (size_t i = 0; i < kRun; i += kLanes) {
      __m256i xv[3], yv[3];
      for (int c = 0; c < 3; ++c) {
        xv[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(&x[c][i]));
      }
      MatrixProducts<S, kTop>(m, xv, yv);
      for (int k = 0; k < 3; ++k) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(&y[k][i]), yv[k]);
      }
    }
    OutputValues<Sample, HasOut>(t.output, y, dst);
  }
  return p;
}

// Long 16-bit calls with curves on both sides go through in blocks of many pixels, a curve at a
// time: one pass looks channel 0 of the whole block up in its input table, the next channel 1,
// then channel 2; the matrix takes the block; then a pass per output curve writes its channel of
// the results. A pass reads one 128 KiB table, which stays in the second-level cache next to the
// block's samples, linear values and results, where the six tables together (768 KiB) do not
// fit, and random samples would fetch most entries from further out (about 15 % faster on
// random pixels). The entries and products are those of the runs, in another order; every sample
// of a block is read before any result of it is written, so a call in place is safe. A block of
// kPassBlock pixels meets each table line about 8 times a pass; a last, shorter block still gains
// down to kPassMinimum pixels, below which a call keeps the runs and allocates nothing.
constexpr size_t kPassBlock = 16384;   // pixels; its values take 96 KiB
constexpr size_t kPassMinimum = 2048;  // pixels, a multiple of kLanes
static_assert(kPassBlock % kLanes == 0 && kPassMinimum % kLanes == 0);

// The look-up passes over n pixels (a multiple of kLanes), for the baseline instruction set so
// that no gathers come back. Eight look-ups an iteration at fixed offsets: with one, the loop's
// own steps rather than the loads limited a pass.
__attribute__((noinline)) void InputPass(const uint16_t* table, const uint16_t* src, uint16_t* x,
                                         size_t n) {
  for (size_t i = 0; i < n; i += kLanes, src += 3 * kLanes, x += kLanes) {
#pragma GCC unroll 8
    for (size_t j = 0; j < kLanes; ++j) x[j] = table[src[3 * j]];
  }
}

__attribute__((noinline)) void OutputPass(const uint16_t* table, const uint16_t* y, uint16_t* dst,
                                          size_t n) {
  for (size_t i = 0; i < n; i += kLanes, y += kLanes, dst += 3 * kLanes) {
#pragma GCC unroll 8
    for (size_t j = 0; j < kLanes; ++j) dst[3 * j] = table[y[j]];
  }
}

// The matrix over a block's linear values (n a multiple of kLanes): each channel's row is
// replaced by the results of the same index.
template <int S>
NOVRA_AVX2 void MatrixPass(const MatrixConstants& m, uint16_t* const* row, size_t n) {
  for (size_t i = 0; i < n; i += kLanes) {
    __m256i x[3], y[3];
    for (int c = 0; c < 3; ++c) {
      x[c] = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row[c] + i)));
    }
    MatrixProducts<S, 65535>(m, x, y);
    for (int k = 0; k < 3; ++k) {
      // Results lie in 0..65535, so the saturating pack keeps each one.
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(row[k] + i),
          _mm_packus_epi32(_mm256_castsi256_si128(y[k]), _mm256_extracti128_si256(y[k], 1)));
    }
  }
}

template <int S>
NOVRA_AVX2 size_t MatrixPasses(const MatrixRegions& t, const MatrixConstants& m,
                               const uint16_t* src, uint16_t* dst, size_t count) {
  if (count < kPassMinimum) return 0;
  // Rows for the longest block this call takes.
  const size_t most = std::min(kPassBlock, count / kLanes * kLanes);
  Owned<uint16_t> values(static_cast<uint16_t*>(Alloc(3 * most * sizeof(uint16_t))));
  if (!values) return 0;  // the runs take the call instead
  uint16_t* const row[3] = {values.get(), values.get() + most, values.get() + 2 * most};
  const uint16_t* const out = static_cast<const uint16_t*>(t.output);
  size_t p = 0;
  while (count - p >= kPassMinimum) {
    const size_t n = std::min(kPassBlock, (count - p) / kLanes * kLanes);
    for (size_t c = 0; c < 3; ++c) InputPass(t.input + c * 65536, src + c, row[c], n);
    MatrixPass<S>(m, row, n);
    for (size_t k = 0; k < 3; ++k) OutputPass(out + k * 65536, row[k], dst + k, n);
    p += n;
    src += 3 * n;
    dst += 3 * n;
  }
  return p;
}

// Long 8-bit calls first turn each 256-entry input table into one of byte halves already placed
// for the multiply-adds: channel 0 as high | low << 16, channel 1 as low | high << 16, channel 2 as
// channel 0. Two word blends then give the pairs (h0, h1) and (l1, l0) that the products take, so
// no lane is shifted or masked per pixel. The products and sums are the same integers as above.
constexpr size_t kSplitTableMinimum = 1024;  // pixels; below it the build would cost more

template <int S>
NOVRA_AVX2 size_t Matrix8Split(const MatrixRegions& t, const MatrixConstants& m, const uint8_t* src,
                               uint8_t* dst, size_t count) {
  if (count < kSplitTableMinimum) return 0;
  alignas(32) uint32_t split[3][256];
  for (uint32_t c = 0; c < 3; ++c) {
    for (uint32_t v = 0; v < 256; ++v) {
      const uint32_t x = t.input[c * 256 + v], h = x >> 8, l = x & 0xFF;
      split[c][v] = c == 1 ? (l | (h << 16)) : (h | (l << 16));
    }
  }
  const __m256i top = _mm256_set1_epi32(4095);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i both_full = _mm256_set1_epi32(0x00FF00FF);
  const __m256i half = _mm256_set1_epi32(1 << (S - 1));
  __m256i m10[3], m2_high[3];
  for (int k = 0; k < 3; ++k) {
    const uint32_t a = static_cast<uint16_t>(t.matrix[3 * k]);
    const uint32_t b = static_cast<uint16_t>(t.matrix[3 * k + 1]);
    const uint32_t c = static_cast<uint16_t>(t.matrix[3 * k + 2]);
    m10[k] = _mm256_set1_epi32(static_cast<int>(b | (a << 16)));
    m2_high[k] = _mm256_set1_epi32(static_cast<int>(c << 16));
  }
  size_t p = 0;
  for (; count - p >= kLanes + 3; p += kLanes, src += 3 * kLanes, dst += 3 * kLanes) {
    __m256i x[3];
    avx2::Load3x8(src, x);
    for (int c = 0; c < 3; ++c) x[c] = Gather<4>(split[c], x[c]);
    const __m256i full =
        _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_and_si256(x[0], x[1]), x[2]), both_full);
    const __m256i h01 = _mm256_blend_epi16(x[0], x[1], 0xAA);
    const __m256i l10 = _mm256_blend_epi16(x[1], x[0], 0xAA);
    __m256i y[3];
    for (int k = 0; k < 3; ++k) {
      const __m256i a =
          _mm256_add_epi32(_mm256_madd_epi16(h01, m.m01[k]), _mm256_madd_epi16(x[2], m.m2[k]));
      const __m256i b =
          _mm256_add_epi32(_mm256_madd_epi16(l10, m10[k]), _mm256_madd_epi16(x[2], m2_high[k]));
      __m256i v = _mm256_srai_epi32(
          _mm256_add_epi32(a, _mm256_srai_epi32(_mm256_add_epi32(b, half), 8)), S - 8);
      v = _mm256_min_epi32(_mm256_max_epi32(v, zero), top);
      v = _mm256_blendv_epi8(v, m.all_max[k], full);
      y[k] = _mm256_srli_epi32(
          Gather<1>(Offset(static_cast<const uint8_t*>(t.output) + k * 4096, -3), v), 24);
    }
    avx2::Store8x8<3>(dst, y);
  }
  return p;
}

// Staged 8-bit calls keep a pixel's three linear values as the words of one 64-bit entry,
// (x0, x1, x2, 0x100): the input stage fills an entry with three table loads and one store in
// place of three. The matrix splits the entries of eight pixels into its word pairs with two
// shuffles and gives its results back a pixel to an entry, (y0, y1, y2, 0), so that the output
// stage writes a pixel with one 4-byte store. The fourth word's high byte, 1, pairs with the
// rounding constant H/256 in the sum of the high bytes: (B + H) >> 8 is (B >> 8) + H/256, H being
// a multiple of 256. The output look-ups of a run go between the matrix steps of the next run, so
// that their loads overlap the vector work. Together about 15-20 % more pixels a second than the
// runs above; the input look-ups interleaved as well, or longer runs, gained nothing. The products
// and sums are the same integers as above.
constexpr size_t kPixelRun = 64;  // pixels a run
constexpr size_t kPart = 16;      // pixels of a matrix step, and of the look-ups between steps

__attribute__((noinline)) void PixelLinear(const uint16_t* input, const uint8_t* src, uint64_t* x) {
  constexpr uint64_t kFourth = uint64_t{0x100} << 48;
  for (size_t i = 0; i < kPixelRun; ++i) {
    x[i] = uint64_t{input[src[3 * i]]} | uint64_t{input[256 + src[3 * i + 1]]} << 16 |
           uint64_t{input[512 + src[3 * i + 2]]} << 32 | kFourth;
  }
}

// The output curves for n results of y; a pixel's three bytes go out in one 4-byte store whose
// last byte the next pixel's store replaces. Unless `More` (pixels of the same run follow, and
// are written after), the last pixel writes its three bytes alone.
template <bool More>
__attribute__((noinline)) void PixelOutput(const uint8_t* out, const uint16_t (*y)[4], uint8_t* dst,
                                           size_t n) {
  const uint8_t* const out1 = out + 4096;
  const uint8_t* const out2 = out + 2 * 4096;
  const size_t whole = More ? n : n - 1;
  for (size_t i = 0; i < whole; ++i) {
    const uint32_t v =
        uint32_t{out[y[i][0]]} | uint32_t{out1[y[i][1]]} << 8 | uint32_t{out2[y[i][2]]} << 16;
    std::memcpy(dst + 3 * i, &v, 4);
  }
  if (!More) {
    const size_t i = n - 1;
    dst[3 * i] = out[y[i][0]];
    dst[3 * i + 1] = out1[y[i][1]];
    dst[3 * i + 2] = out2[y[i][2]];
  }
}

// The clamped results of the eight pixels at x into y, in the same order.
template <int S>
NOVRA_AVX2 inline void PixelProducts(const __m256i* m01, const __m256i* m2_round,
                                     const __m256i* all_max, const uint64_t* x, uint16_t (*y)[4]) {
  const __m256i top = _mm256_set1_epi32(4095);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i low8 = _mm256_set1_epi16(0xFF);
  const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(x));
  const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(x + 4));
  // Lanes in the order of pixels 0, 1, 4, 5 | 2, 3, 6, 7: words (x0, x1) and (x2, 0x100).
  const __m256i x01 =
      _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0x88));
  const __m256i x2 =
      _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), 0xDD));
  const __m256i full = _mm256_and_si256(_mm256_cmpeq_epi32(x01, _mm256_set1_epi32(-1)),
                                        _mm256_cmpeq_epi32(x2, _mm256_set1_epi32(0x0100FFFF)));
  const __m256i h01 = _mm256_srli_epi16(x01, 8), l01 = _mm256_and_si256(x01, low8);
  const __m256i h2 = _mm256_srli_epi16(x2, 8), l2 = _mm256_and_si256(x2, low8);
  __m256i r[3];
  for (int k = 0; k < 3; ++k) {
    const __m256i hi =
        _mm256_add_epi32(_mm256_madd_epi16(h01, m01[k]), _mm256_madd_epi16(h2, m2_round[k]));
    const __m256i lo =
        _mm256_add_epi32(_mm256_madd_epi16(l01, m01[k]), _mm256_madd_epi16(l2, m2_round[k]));
    __m256i v = _mm256_srai_epi32(_mm256_add_epi32(hi, _mm256_srai_epi32(lo, 8)), S - 8);
    v = _mm256_min_epi32(_mm256_max_epi32(v, zero), top);
    r[k] = _mm256_blendv_epi8(v, all_max[k], full);
  }
  // Back to pixel order: the unpacks undo the shuffles.
  const __m256i r01 = _mm256_or_si256(r[0], _mm256_slli_epi32(r[1], 16));
  _mm256_store_si256(reinterpret_cast<__m256i*>(y), _mm256_unpacklo_epi32(r01, r[2]));
  _mm256_store_si256(reinterpret_cast<__m256i*>(y + 4), _mm256_unpackhi_epi32(r01, r[2]));
}

template <int S>
NOVRA_AVX2 size_t Matrix8Pixels(const MatrixRegions& t, const uint8_t* src, uint8_t* dst,
                                size_t count) {
  __m256i m01[3], m2_round[3], all_max[3];
  for (int k = 0; k < 3; ++k) {
    const uint32_t a = static_cast<uint16_t>(t.matrix[3 * k]);
    const uint32_t b = static_cast<uint16_t>(t.matrix[3 * k + 1]);
    const uint32_t c = static_cast<uint16_t>(t.matrix[3 * k + 2]);
    m01[k] = _mm256_set1_epi32(static_cast<int>(a | (b << 16)));
    m2_round[k] = _mm256_set1_epi32(static_cast<int>(c | (1u << (S - 9 + 16))));
    all_max[k] = _mm256_set1_epi32(t.all_max[k]);
  }
  const uint8_t* const out = static_cast<const uint8_t*>(t.output);
  alignas(32) uint64_t x[kPixelRun];
  alignas(32) uint16_t y[2][kPixelRun][4];
  uint8_t* pending = nullptr;  // where the results in y[1 - now] go; null: none
  int now = 0;
  size_t p = 0;
  for (; count - p >= kPixelRun; p += kPixelRun, src += 3 * kPixelRun, dst += 3 * kPixelRun) {
    PixelLinear(t.input, src, x);
    for (size_t q = 0; q < kPixelRun; q += kPart) {
      for (size_t i = q; i < q + kPart; i += kLanes) {
        PixelProducts<S>(m01, m2_round, all_max, x + i, y[now] + i);
      }
      if (pending != nullptr) {
        if (q + kPart < kPixelRun) {
          PixelOutput<true>(out, y[1 - now] + q, pending + 3 * q, kPart);
        } else {
          PixelOutput<false>(out, y[1 - now] + q, pending + 3 * q, kPart);
        }
      }
    }
    pending = dst;
    now = 1 - now;
  }
  if (pending != nullptr) PixelOutput<false>(out, y[1 - now], pending, kPixelRun);
  return p;
}

template <class Sample, int S, bool HasIn, bool HasOut>
NOVRA_AVX2 size_t MatrixBlocks(const MatrixRegions& t, bool staged, const Sample* src, Sample* dst,
                               size_t count) {
  constexpr bool kEight = sizeof(Sample) == 1;
  constexpr int kInputEntries = kEight ? 256 : 65536;
  constexpr int kOutputEntries = kEight ? 4096 : 65536;
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const MatrixConstants m = LoadConstants(t);
  size_t p = 0;
  if constexpr (!kEight && HasIn && HasOut) {
    p = MatrixPasses<S>(t, m, src, dst, count);
    src += 3 * p;
    dst += 3 * p;
  }
  if constexpr (kEight) {
    if (staged) {
      p = Matrix8Pixels<S>(t, src, dst, count);
      src += 3 * p;
      dst += 3 * p;
    }
  }
  if (staged) return p + MatrixRuns<Sample, S, HasIn, HasOut>(t, m, src, dst, count - p);
  size_t q = 0;
  if constexpr (!kEight) {
    q = MatrixRuns<Sample, S, HasIn, HasOut>(t, m, src, dst, count - p);
  } else {
    q = Matrix8Split<S>(t, m, src, dst, count);
  }
  p += q;
  src += 3 * q;
  dst += 3 * q;
  constexpr size_t kSpare = kEight ? 3 : 1;  // loads read past a block's last sample
  for (; count - p >= kLanes + kSpare; p += kLanes, src += 3 * kLanes, dst += 3 * kLanes) {
    __m256i x[3];
    if constexpr (kEight) {
      avx2::Load3x8(reinterpret_cast<const uint8_t*>(src), x);
    } else {
      avx2::Load16x8<3>(reinterpret_cast<const uint16_t*>(src), x);
    }
    if (HasIn) {
      for (int c = 0; c < 3; ++c) {
        x[c] = _mm256_and_si256(Gather<2>(t.input + c * kInputEntries, x[c]), low16);
      }
    }
    __m256i v[3], y[3];
    MatrixProducts<S, kEight ? 4095 : 65535>(m, x, v);
    for (int k = 0; k < 3; ++k) {
      if (kEight) {
        // Read the entry and the three before it, so the last entry of the last table is the end.
        y[k] = _mm256_srli_epi32(
            Gather<1>(Offset(static_cast<const uint8_t*>(t.output) + k * kOutputEntries, -3), v[k]),
            24);
      } else if (HasOut) {
        y[k] = _mm256_srli_epi32(
            Gather<2>(Offset(static_cast<const uint16_t*>(t.output) + k * kOutputEntries, -2),
                      v[k]),
            16);
      } else {
        y[k] = v[k];
      }
    }
    if constexpr (kEight) {
      avx2::Store8x8<3>(reinterpret_cast<uint8_t*>(dst), y);
    } else {
      avx2::Store16x8<3>(reinterpret_cast<uint16_t*>(dst), y);
    }
  }
  return p;
}

template <int S>
size_t PickCurves16(const MatrixRegions& t, bool staged, const uint16_t* src, uint16_t* dst,
                    size_t count) {
  if (t.input != nullptr) {
    return t.output != nullptr ? MatrixBlocks<uint16_t, S, true, true>(t, staged, src, dst, count)
                               : MatrixBlocks<uint16_t, S, true, false>(t, staged, src, dst, count);
  }
  return t.output != nullptr ? MatrixBlocks<uint16_t, S, false, true>(t, staged, src, dst, count)
                             : MatrixBlocks<uint16_t, S, false, false>(t, staged, src, dst, count);
}

}  // namespace

size_t Matrix16Avx2(int shift16, bool staged, const MatrixRegions& t, const uint16_t* src,
                    uint16_t* dst, size_t count) {
  switch (shift16) {
    case 11:
      return PickCurves16<11>(t, staged, src, dst, count);
    case 12:
      return PickCurves16<12>(t, staged, src, dst, count);
    case 13:
      return PickCurves16<13>(t, staged, src, dst, count);
    default:
      return 0;
  }
}

size_t Matrix8Avx2(int shift16, bool staged, const MatrixRegions& t, const uint8_t* src,
                   uint8_t* dst, size_t count) {
  switch (shift16) {
    case 11:
      return MatrixBlocks<uint8_t, 15, true, true>(t, staged, src, dst, count);
    case 12:
      return MatrixBlocks<uint8_t, 16, true, true>(t, staged, src, dst, count);
    case 13:
      return MatrixBlocks<uint8_t, 17, true, true>(t, staged, src, dst, count);
    default:
      return 0;
  }
}

}  // namespace novra
