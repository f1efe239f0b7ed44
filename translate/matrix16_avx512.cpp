// Random 16-bit samples fetch most curve entries from the second-level cache, and there a scalar
// load costs about half a 16-lane gather per element; the look-ups are therefore scalar loads, in
// passes over a block of pixels that keep many of them in flight, and the vector unit does only
// the matrix. A block's linear values wait in three rows of words, one per channel, which the
// matrix replaces with its results. Channels whose curves are equal read one table, so sRGB-like
// sources and destinations keep two 128 KiB tables in the cache where six would not fit.
//
// The matrix works on the two bytes of each linear value apart, as the AVX2 kernel does: with
// x = 256*h + l, (m0*x0 + m1*x1 + m2*x2 + H) >> S is (A + H/256 + (B >> 8)) >> (S - 8) for
// A = sum(m*h) and B = sum(m*l), both within 25 bits, each two multiply-adds of word pairs; H/256
// rides in the second multiply-add of A as the product of a constant 1. The word unpacks that pair
// the channels work within 128-bit lanes, and the saturating pack that returns the results to words
// undoes their order exactly and clamps to 0..65535 on the way.
#include "translate/matrix16_avx512.h"

#include <cstdint>

#include "base/alloc.h"
#include "translate/avx512_target.h"

#define NOVRA_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace novra {
namespace {

constexpr size_t kVector = 32;  // pixels a vector of words holds
// Pixels a block. Between passes the loads of one must finish before the next pass starts, and
// long blocks pay that wait rarely: 4096 pixels measured about 15 % faster than 512. Their rows
// (24 KiB) come from the heap; calls too short for one, or left without memory, take blocks of
// kShortBlock pixels in rows on the stack.
constexpr size_t kLongBlock = 4096;
constexpr size_t kShortBlock = 512;
static_assert(kLongBlock % kVector == 0 && kShortBlock % kVector == 0);
// Below this many pixels the constants' set-up costs more than the passes save.
constexpr size_t kShortestCall = 16;

// A block's three rows of words: row c starts `stride` words after row c - 1.
struct Rows {
  uint16_t* row0;
  size_t stride;
};

// The input pass over n pixels: each channel's linear values into its row. Compiled for the
// baseline instruction set so that the compiler cannot turn the loads into gathers. Every sample of
// the block is read here, before the output pass writes any result of it.
template <bool HasIn>
__attribute__((noinline)) void InputPass(const uint16_t* const* input, const uint16_t* src,
                                         Rows rows, size_t n) {
  const uint16_t* const in0 = input[0];
  const uint16_t* const in1 = input[1];
  const uint16_t* const in2 = input[2];
  uint16_t* const x0 = rows.row0;
  uint16_t* const x1 = x0 + rows.stride;
  uint16_t* const x2 = x1 + rows.stride;
  for (size_t i = 0; i < n; ++i, src += 3) {
    x0[i] = HasIn ? in0[src[0]] : src[0];
    x1[i] = HasIn ? in1[src[1]] : src[1];
    x2[i] = HasIn ? in2[src[2]] : src[2];
  }
}

// The output pass over n pixels; bit k of Unchanged: channel k's results are its samples.
template <unsigned Unchanged>
__attribute__((noinline)) void OutputPass(const uint16_t* const* output, Rows rows, uint16_t* dst,
                                          size_t n) {
  const uint16_t* const out0 = output[0];
  const uint16_t* const out1 = output[1];
  const uint16_t* const out2 = output[2];
  const uint16_t* const y0 = rows.row0;
  const uint16_t* const y1 = y0 + rows.stride;
  const uint16_t* const y2 = y1 + rows.stride;
  for (size_t i = 0; i < n; ++i, dst += 3) {
    dst[0] = (Unchanged & 1u) != 0 ? y0[i] : out0[y0[i]];
    dst[1] = (Unchanged & 2u) != 0 ? y1[i] : out1[y1[i]];
    dst[2] = (Unchanged & 4u) != 0 ? y2[i] : out2[y2[i]];
  }
}

using OutputPassFn = void (*)(const uint16_t* const*, Rows, uint16_t*, size_t);

OutputPassFn OutputPassFor(const Matrix16Curves& t) {
  static constexpr OutputPassFn kPasses[8] = {OutputPass<0>, OutputPass<1>, OutputPass<2>,
                                              OutputPass<3>, OutputPass<4>, OutputPass<5>,
                                              OutputPass<6>, OutputPass<7>};
  unsigned unchanged = 0;
  for (unsigned k = 0; k < 3; ++k) unchanged |= t.output[k] == nullptr ? 1u << k : 0u;
  return kPasses[unchanged];
}

// One output row of the matrix in multiply-add form: coefficient pairs (m0, m1); (m2, H/256) for
// the high byte of channel 2 paired with a constant 1; (m2, 0) for its low byte.
struct Row3 {
  __m512i m01, m2_round, m2, all_max;
};

// The matrix over the first n pixels of the rows (n a multiple of kVector): each row's linear
// values replaced by the results of its channel.
template <int S>
NOVRA_AVX512 void MatrixPass(const Row3* m, Rows rows, size_t n) {
  const __m512i low8 = _mm512_set1_epi16(0xFF);
  const __m512i ones = _mm512_set1_epi16(1);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i full_scale = _mm512_set1_epi16(-1);
  uint16_t* const row[3] = {rows.row0, rows.row0 + rows.stride, rows.row0 + 2 * rows.stride};
  for (size_t i = 0; i < n; i += kVector) {
    __m512i x[3];
    for (int c = 0; c < 3; ++c) x[c] = _mm512_loadu_si512(row[c] + i);
    const __mmask32 full =
        _mm512_cmpeq_epi16_mask(_mm512_ternarylogic_epi32(x[0], x[1], x[2], 0x80), full_scale);
    const __m512i h0 = _mm512_srli_epi16(x[0], 8), l0 = _mm512_and_si512(x[0], low8);
    const __m512i h1 = _mm512_srli_epi16(x[1], 8), l1 = _mm512_and_si512(x[1], low8);
    const __m512i h2 = _mm512_srli_epi16(x[2], 8), l2 = _mm512_and_si512(x[2], low8);
    // Pixels 0-3 of each 128-bit lane in `lo`, 4-7 in `hi`: a channel pair per 32-bit lane.
    const __m512i h01_lo = _mm512_unpacklo_epi16(h0, h1), h01_hi = _mm512_unpackhi_epi16(h0, h1);
    const __m512i l01_lo = _mm512_unpacklo_epi16(l0, l1), l01_hi = _mm512_unpackhi_epi16(l0, l1);
    const __m512i h2_lo = _mm512_unpacklo_epi16(h2, ones), h2_hi = _mm512_unpackhi_epi16(h2, ones);
    const __m512i l2_lo = _mm512_unpacklo_epi16(l2, zero), l2_hi = _mm512_unpackhi_epi16(l2, zero);
    for (int k = 0; k < 3; ++k) {
      const __m512i a_lo = _mm512_add_epi32(_mm512_madd_epi16(h01_lo, m[k].m01),
                                            _mm512_madd_epi16(h2_lo, m[k].m2_round));
      const __m512i a_hi = _mm512_add_epi32(_mm512_madd_epi16(h01_hi, m[k].m01),
                                            _mm512_madd_epi16(h2_hi, m[k].m2_round));
      const __m512i b_lo =
          _mm512_add_epi32(_mm512_madd_epi16(l01_lo, m[k].m01), _mm512_madd_epi16(l2_lo, m[k].m2));
      const __m512i b_hi =
          _mm512_add_epi32(_mm512_madd_epi16(l01_hi, m[k].m01), _mm512_madd_epi16(l2_hi, m[k].m2));
      const __m512i r_lo =
          _mm512_srai_epi32(_mm512_add_epi32(a_lo, _mm512_srai_epi32(b_lo, 8)), S - 8);
      const __m512i r_hi =
          _mm512_srai_epi32(_mm512_add_epi32(a_hi, _mm512_srai_epi32(b_hi, 8)), S - 8);
      _mm512_storeu_si512(
          row[k] + i, _mm512_mask_mov_epi16(_mm512_packus_epi32(r_lo, r_hi), full, m[k].all_max));
    }
  }
}

template <int S>
NOVRA_AVX512 void Blocks(const Matrix16Curves& t, Rows rows, const uint16_t* src, uint16_t* dst,
                         size_t count) {
  Row3 m[3];
  for (int k = 0; k < 3; ++k) {
    const uint32_t m0 = static_cast<uint16_t>(t.matrix[3 * k]);
    const uint32_t m1 = static_cast<uint16_t>(t.matrix[3 * k + 1]);
    const uint32_t m2 = static_cast<uint16_t>(t.matrix[3 * k + 2]);
    m[k].m01 = _mm512_set1_epi32(static_cast<int>(m0 | (m1 << 16)));
    m[k].m2_round = _mm512_set1_epi32(static_cast<int>(m2 | (1u << (S - 9 + 16))));
    m[k].m2 = _mm512_set1_epi32(static_cast<int>(m2));
    m[k].all_max = _mm512_set1_epi16(static_cast<int16_t>(static_cast<uint16_t>(t.all_max[k])));
  }
  const bool has_in = t.input[0] != nullptr;
  const OutputPassFn output = OutputPassFor(t);
  for (size_t p = 0; p < count;) {
    const size_t n = count - p < rows.stride ? count - p : rows.stride;
    if (has_in) {
      InputPass<true>(t.input, src, rows, n);
    } else {
      InputPass<false>(t.input, src, rows, n);
    }
    // A last, shorter block: its vector's lanes past the pixels take zeros, whose results go
    // nowhere.
    const size_t whole = (n + kVector - 1) / kVector * kVector;
    for (size_t c = 0; c < 3; ++c) {
      for (size_t i = n; i < whole; ++i) rows.row0[c * rows.stride + i] = 0;
    }
    MatrixPass<S>(m, rows, whole);
    output(t.output, rows, dst, n);
    p += n;
    src += 3 * n;
    dst += 3 * n;
  }
}

template <int S>
size_t Convert(const Matrix16Curves& t, const uint16_t* src, uint16_t* dst, size_t count) {
  if (count >= kLongBlock) {
    // 64 bytes spare to start the rows on a cache line.
    const Owned<uint16_t> heap(static_cast<uint16_t*>(Alloc(3 * kLongBlock * 2 + 64)));
    if (heap) {
      const uintptr_t at = reinterpret_cast<uintptr_t>(heap.get());
      uint16_t* const row0 = heap.get() + ((64 - at % 64) % 64) / 2;
      Blocks<S>(t, {row0, kLongBlock}, src, dst, count);
      return count;
    }
  }
  alignas(64) uint16_t stack[3 * kShortBlock];
  Blocks<S>(t, {stack, kShortBlock}, src, dst, count);
  return count;
}

}  // namespace

size_t Matrix16Avx512(int shift16, const Matrix16Curves& t, const uint16_t* src, uint16_t* dst,
                      size_t count) {
  if (count < kShortestCall) return 0;
  switch (shift16) {
    case 11:
      return Convert<11>(t, src, dst, count);
    case 12:
      return Convert<12>(t, src, dst, count);
    case 13:
      return Convert<13>(t, src, dst, count);
    default:
      return 0;
  }
}

}  // namespace novra
