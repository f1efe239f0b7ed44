// A step takes 64 pixels, so that one byte of every pixel fills one register: three byte permutes
// split the step's 192 bytes into channels, and each 256-entry input curve, held as two byte tables
// in eight registers, turns a whole channel into the low and the high bytes of its linear values.
// The matrix works on the two bytes apart, as the AVX2 kernel does: with x = 256*h + l,
// (m0*x0 + m1*x1 + m2*x2 + H) >> S is (A + H/256 + (B >> 8)) >> (S - 8) for A = sum(m*h) and
// B = sum(m*l), both within 25 bits, each two multiply-adds of byte pairs; H/256 rides in the
// second multiply-add of A as the product of a constant 1. The output curves (4096 entries each)
// are too large for registers and are read with scalar loads. Masked loads and stores touch only
// the bytes of the call's pixels, so the last, shorter step needs no spare bytes on either side.
#include "translate/matrix_shaper_avx512.h"

#include <immintrin.h>

// GCC 12 takes the deliberately undefined pass-through operand inside its own AVX-512 intrinsics
// for an uninitialised read once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define NOVRA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace novra {
namespace {

constexpr size_t kStep = 64;   // pixels a step: one byte each fills a register
constexpr size_t kLanes = 16;  // pixels a vector of 32-bit lanes holds
constexpr size_t kQuarters = kStep / kLanes;
constexpr uint32_t kInputEntries = 256;
constexpr uint32_t kOutputEntries = 4096;

// The first pixel of a step whose channel-c byte lies in the step's last 64 bytes (3i + c >= 128).
constexpr int FirstHighPixel(int c) { return (128 - c + 2) / 3; }

// Byte-permute controls, one 64-byte row each.
struct Controls {
  // Row c: byte c of pixel i, read from the step's first 128 bytes (`low`) or last 64 (`high`).
  alignas(64) uint8_t split_low[3][64];
  alignas(64) uint8_t split_high[3][64];
  // Row q: byte 16q + i of the first operand into byte 0 of lane i, of the second into byte 2.
  alignas(64) uint8_t pair[kQuarters][64];
  constexpr Controls() : split_low(), split_high(), pair() {
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < int(kStep); ++i) {
        split_low[c][i] = static_cast<uint8_t>((3 * i + c) & 127);
        split_high[c][i] = static_cast<uint8_t>((3 * i + c) & 63);
      }
    }
    for (int q = 0; q < int(kQuarters); ++q) {
      for (int i = 0; i < int(kLanes); ++i) {
        pair[q][4 * i] = static_cast<uint8_t>(16 * q + i);
        pair[q][4 * i + 2] = static_cast<uint8_t>(64 + 16 * q + i);
      }
    }
  }
};

constexpr Controls kControls;

constexpr __mmask64 HighPixels(int c) { return ~0ull << FirstHighPixel(c); }
constexpr __mmask64 kHighPixels[3] = {HighPixels(0), HighPixels(1), HighPixels(2)};
constexpr __mmask64 kByte0 = 0x1111111111111111ull;    // byte 0 of every lane
constexpr __mmask64 kBytes02 = 0x5555555555555555ull;  // bytes 0 and 2 of every lane

NOVRA_AVX512 inline __m512i Row(const uint8_t* row) {
  return _mm512_load_si512(reinterpret_cast<const void*>(row));
}

// The first `bytes` bits, for the masked loads and stores of a short step.
inline __mmask64 FirstBytes(size_t bytes) {
  return bytes >= 64 ? ~0ull : (uint64_t{1} << bytes) - 1u;
}

// One input curve as two byte tables (low and high bytes of the linear values), 256 entries each.
struct SplitCurve {
  alignas(64) uint8_t low[kInputEntries];
  alignas(64) uint8_t high[kInputEntries];
};

NOVRA_AVX512 void SplitCurves(const uint16_t* input, SplitCurve* split) {
  for (uint32_t c = 0; c < 3; ++c) {
    for (uint32_t q = 0; q < kInputEntries; q += 32) {
      const __m512i w = _mm512_loadu_si512(input + c * kInputEntries + q);
      _mm256_store_si256(reinterpret_cast<__m256i*>(split[c].low + q), _mm512_cvtepi16_epi8(w));
      _mm256_store_si256(reinterpret_cast<__m256i*>(split[c].high + q),
                         _mm512_cvtepi16_epi8(_mm512_srli_epi16(w, 8)));
    }
  }
}

// The entries of one byte table for the 64 bytes of `x`: bit 7 of a byte (`upper`) picks the half
// of the 256 entries, the permute itself the entry within 128.
NOVRA_AVX512 inline __m512i LookUp(const uint8_t* table, __mmask64 upper, __m512i x) {
  const __m512i* t = reinterpret_cast<const __m512i*>(table);
  return _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(t[0], x, t[1]),
                                _mm512_permutex2var_epi8(t[2], x, t[3]));
}

// The matrix in multiply-add form for one output row: coefficient pairs (m0, m1), (m2, H/256)
// for the high bytes with the constant 1, and (m2, 0) for the low byte of channel 2.
struct Row3 {
  __m512i m01, m2_round, m2, all_max;
};

// Samples of a step's pixels; each table row k holds the clamped results of output k.
using Results = uint32_t[3][kStep];

// The output curves for the step's first `n` results, with scalar loads, compiled for the baseline
// instruction set so that the compiler cannot turn them into gathers.
template <size_t N>
__attribute__((noinline)) void OutputValues(const uint8_t* out, const Results& y, uint8_t* dst,
                                            size_t n) {
  const size_t count = N != 0 ? N : n;
  for (size_t i = 0; i < count; ++i) {
    dst[3 * i] = out[y[0][i]];
    dst[3 * i + 1] = out[kOutputEntries + y[1][i]];
    dst[3 * i + 2] = out[2 * kOutputEntries + y[2][i]];
  }
}

// `n` pixels (1..64) from src: the results of their matrix, clamped, into y. All of the step's
// samples are read before anything of it is written.
template <int S, bool Full>
NOVRA_AVX512 inline void StepResults(const SplitCurve* curves, const Row3* rows, const uint8_t* src,
                                     size_t n, Results& y) {
  __m512i raw[3];
  for (size_t v = 0; v < 3; ++v) {
    raw[v] = Full ? _mm512_loadu_si512(src + 64 * v)
                  : _mm512_maskz_loadu_epi8(FirstBytes(3 * n > 64 * v ? 3 * n - 64 * v : 0),
                                            src + 64 * v);
  }
  // Low and high bytes of the linear values, byte i for pixel i.
  __m512i low[3], high[3];
  for (int c = 0; c < 3; ++c) {
    __m512i x = _mm512_permutex2var_epi8(raw[0], Row(kControls.split_low[c]), raw[1]);
    x = _mm512_mask_permutexvar_epi8(x, kHighPixels[c], Row(kControls.split_high[c]), raw[2]);
    const __mmask64 upper = _mm512_movepi8_mask(x);
    low[c] = LookUp(curves[c].low, upper, x);
    high[c] = LookUp(curves[c].high, upper, x);
  }
  // Pixels whose three linear values are all 0xFFFF take the all-maximum results.
  const __m512i all_low = _mm512_ternarylogic_epi32(low[0], low[1], low[2], 0x80);
  const __m512i all_high = _mm512_ternarylogic_epi32(high[0], high[1], high[2], 0x80);
  const __mmask64 full =
      _mm512_cmpeq_epi8_mask(_mm512_and_si512(all_low, all_high), _mm512_set1_epi8(-1));
  const __m512i one = _mm512_set1_epi32(0x10000);
  const __m512i zero = _mm512_setzero_si512();
  const __m512i top = _mm512_set1_epi32(int32_t{kOutputEntries - 1});
  const size_t quarters = Full ? kQuarters : (n + kLanes - 1) / kLanes;
  for (size_t q = 0; q < quarters; ++q) {
    const __m512i pair = Row(kControls.pair[q]);
    const __m512i h01 = _mm512_maskz_permutex2var_epi8(kBytes02, high[0], pair, high[1]);
    const __m512i l01 = _mm512_maskz_permutex2var_epi8(kBytes02, low[0], pair, low[1]);
    const __m512i h2 = _mm512_mask_permutexvar_epi8(one, kByte0, pair, high[2]);
    const __m512i l2 = _mm512_maskz_permutexvar_epi8(kByte0, pair, low[2]);
    const __mmask16 full_q = static_cast<__mmask16>(full >> (kLanes * q));
    for (int k = 0; k < 3; ++k) {
      const __m512i a = _mm512_add_epi32(_mm512_madd_epi16(h01, rows[k].m01),
                                         _mm512_madd_epi16(h2, rows[k].m2_round));
      const __m512i b =
          _mm512_add_epi32(_mm512_madd_epi16(l01, rows[k].m01), _mm512_madd_epi16(l2, rows[k].m2));
      __m512i r = _mm512_srai_epi32(_mm512_add_epi32(a, _mm512_srai_epi32(b, 8)), S - 8);
      r = _mm512_min_epi32(_mm512_max_epi32(r, zero), top);
      r = _mm512_mask_mov_epi32(r, full_q, rows[k].all_max);
      _mm512_store_si512(reinterpret_cast<void*>(&y[k][kLanes * q]), r);
    }
  }
}

template <int S>
NOVRA_AVX512 size_t Steps(const MatrixRegions& t, const uint8_t* src, uint8_t* dst, size_t count) {
  SplitCurve curves[3];
  SplitCurves(t.input, curves);
  Row3 rows[3];
  for (int k = 0; k < 3; ++k) {
    const uint32_t m0 = static_cast<uint16_t>(t.matrix[3 * k]);
    const uint32_t m1 = static_cast<uint16_t>(t.matrix[3 * k + 1]);
    const uint32_t m2 = static_cast<uint16_t>(t.matrix[3 * k + 2]);
    rows[k].m01 = _mm512_set1_epi32(static_cast<int>(m0 | (m1 << 16)));
    rows[k].m2_round = _mm512_set1_epi32(static_cast<int>(m2 | (1u << (S - 9 + 16))));
    rows[k].m2 = _mm512_set1_epi32(static_cast<int>(m2));
    rows[k].all_max = _mm512_set1_epi32(t.all_max[k]);
  }
  const uint8_t* const out = static_cast<const uint8_t*>(t.output);
  alignas(64) Results y;
  size_t p = 0;
  for (; count - p >= kStep; p += kStep, src += 3 * kStep, dst += 3 * kStep) {
    StepResults<S, true>(curves, rows, src, kStep, y);
    OutputValues<kStep>(out, y, dst, kStep);
  }
  if (p < count) {
    StepResults<S, false>(curves, rows, src, count - p, y);
    OutputValues<0>(out, y, dst, count - p);
  }
  return count;
}

}  // namespace

size_t Matrix8Avx512(int shift16, const MatrixRegions& t, const uint8_t* src, uint8_t* dst,
                     size_t count) {
  switch (shift16) {
    case 11:
      return Steps<15>(t, src, dst, count);
    case 12:
      return Steps<16>(t, src, dst, count);
    case 13:
      return Steps<17>(t, src, dst, count);
    default:
      return 0;
  }
}

}  // namespace novra
