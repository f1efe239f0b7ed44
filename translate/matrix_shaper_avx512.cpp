// A step takes 64 pixels, so that one byte of every pixel fills one register: three byte permutes
// split the step's 192 bytes into channels, and each 256-entry input curve, held as two byte tables
// in eight registers, turns a whole channel into the low and the high bytes of its linear values.
// The matrix works on the two bytes apart, as the AVX2 kernel does: with x = 256*h + l,
// (m0*x0 + m1*x1 + m2*x2 + H) >> S is (A + H/256 + (B >> 8)) >> (S - 8) for A = sum(m*h) and
// B = sum(m*l), both within 25 bits, each two multiply-adds of byte pairs; H/256 rides in the
// second multiply-add of A as the product of a constant 1. The output curves (4096 entries each)
// are too large for registers: their entries are scalar loads, which here outrun gathers. A step's
// results wait in a small array while the next step's matrix runs, so the loads of the one overlap
// the vector work of the other. The last, shorter step reads its samples with masked loads, and
// every store writes bytes of the call's own pixels, so no spare bytes are needed on either side.
#include "translate/matrix_shaper_avx512.h"

#include <cstring>

#include "translate/avx512_target.h"

#define NOVRA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace novra {
namespace {

constexpr size_t kStep = 64;   // pixels a step: one byte each fills a register
constexpr size_t kLanes = 16;  // pixels a vector of 32-bit lanes holds
constexpr size_t kQuarters = kStep / kLanes;
constexpr uint32_t kInputEntries = 256;
constexpr uint32_t kOutputEntries = 4096;
// Below this many pixels the curves' split into byte tables costs more than the steps save.
constexpr size_t kShortestCall = 16;

// The first pixel of a step whose channel-c byte lies in the step's last 64 bytes (3i + c >= 128).
constexpr int FirstHighPixel(int c) { return (128 - c + 2) / 3; }

// Byte-permute controls, one 64-byte row each.
struct Controls {
  // Row c: byte c of pixel i, read from the step's first 128 bytes (`low`) or last 64 (`high`).
  alignas(64) uint8_t split_low[3][64];
  alignas(64) uint8_t split_high[3][64];
  // Row q: byte 16q + i of the first operand into byte 0 of lane i, of the second into byte 2.
  alignas(64) uint8_t pair[kQuarters][64];
  // Row h: dword 2j from lane 8h + j of the first operand, dword 2j + 1 from that of the second.
  alignas(64) uint32_t interleave[2][16];
  constexpr Controls() : split_low(), split_high(), pair(), interleave() {
    for (uint32_t h = 0; h < 2; ++h) {
      for (uint32_t j = 0; j < 8; ++j) {
        interleave[h][2 * j] = 8 * h + j;
        interleave[h][2 * j + 1] = 16 + 8 * h + j;
      }
    }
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

NOVRA_AVX512 inline __m512i Row(const void* row) { return _mm512_load_si512(row); }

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

// The output curves for `n` results from `y` (n > 0), with scalar loads, compiled for the
// baseline instruction set so that the compiler cannot turn them into gathers. A pixel's three
// bytes go out in one 4-byte store whose last byte the next pixel's store replaces. Unless `More`
// (pixels of the same step follow, and are written after), the last pixel writes its three bytes
// alone, so nothing past the step is touched.
template <size_t N, bool More>
__attribute__((noinline)) void OutputValues(const uint8_t* out, const uint16_t (*y)[4],
                                            uint8_t* dst, size_t n) {
  const size_t count = N != 0 ? N : n;
  const uint8_t* const out1 = out + kOutputEntries;
  const uint8_t* const out2 = out + 2 * kOutputEntries;
  const size_t whole = More ? count : count - 1;
  for (size_t i = 0; i < whole; ++i) {
    const uint32_t v =
        uint32_t{out[y[i][0]]} | uint32_t{out1[y[i][1]]} << 8 | uint32_t{out2[y[i][2]]} << 16;
    std::memcpy(dst + 3 * i, &v, 4);
  }
  if (!More) {
    const size_t i = count - 1;
    dst[3 * i] = out[y[i][0]];
    dst[3 * i + 1] = out1[y[i][1]];
    dst[3 * i + 2] = out2[y[i][2]];
  }
}

// A step's linear values, byte i for pixel i: low and high bytes per channel, and the pixels whose
// three values are all 0xFFFF, which take the all-maximum results.
struct Linear {
  __m512i low[3], high[3];
  __mmask64 full;
};

// The linear values of `n` pixels (1..64) from src. All of the step's samples are read here,
// before anything of it is written.
template <bool Full>
NOVRA_AVX512 inline Linear LinearValues(const SplitCurve* curves, const uint8_t* src, size_t n) {
  __m512i raw[3];
  for (size_t v = 0; v < 3; ++v) {
    raw[v] = Full ? _mm512_loadu_si512(src + 64 * v)
                  : _mm512_maskz_loadu_epi8(FirstBytes(3 * n > 64 * v ? 3 * n - 64 * v : 0),
                                            src + 64 * v);
  }
  Linear x;
  for (int c = 0; c < 3; ++c) {
    __m512i s = _mm512_permutex2var_epi8(raw[0], Row(kControls.split_low[c]), raw[1]);
    s = _mm512_mask_permutexvar_epi8(s, kHighPixels[c], Row(kControls.split_high[c]), raw[2]);
    const __mmask64 upper = _mm512_movepi8_mask(s);
    x.low[c] = LookUp(curves[c].low, upper, s);
    x.high[c] = LookUp(curves[c].high, upper, s);
  }
  const __m512i all_low = _mm512_ternarylogic_epi32(x.low[0], x.low[1], x.low[2], 0x80);
  const __m512i all_high = _mm512_ternarylogic_epi32(x.high[0], x.high[1], x.high[2], 0x80);
  x.full = _mm512_cmpeq_epi8_mask(_mm512_and_si512(all_low, all_high), _mm512_set1_epi8(-1));
  return x;
}

// The clamped results of pixels 16q .. 16q + 15 into rows 16q .. of y.
template <int S>
NOVRA_AVX512 inline void QuarterResults(const Linear& x, const Row3* rows, size_t q,
                                        uint16_t (*y)[4]) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i top = _mm512_set1_epi32(int32_t{kOutputEntries - 1});
  const __m512i pair = Row(kControls.pair[q]);
  const __m512i h01 = _mm512_maskz_permutex2var_epi8(kBytes02, x.high[0], pair, x.high[1]);
  const __m512i l01 = _mm512_maskz_permutex2var_epi8(kBytes02, x.low[0], pair, x.low[1]);
  const __m512i h2 =
      _mm512_mask_permutexvar_epi8(_mm512_set1_epi32(0x10000), kByte0, pair, x.high[2]);
  const __m512i l2 = _mm512_maskz_permutexvar_epi8(kByte0, pair, x.low[2]);
  const __mmask16 full = static_cast<__mmask16>(x.full >> (kLanes * q));
  __m512i r[3];
  for (int k = 0; k < 3; ++k) {
    const __m512i a = _mm512_add_epi32(_mm512_madd_epi16(h01, rows[k].m01),
                                       _mm512_madd_epi16(h2, rows[k].m2_round));
    const __m512i b =
        _mm512_add_epi32(_mm512_madd_epi16(l01, rows[k].m01), _mm512_madd_epi16(l2, rows[k].m2));
    r[k] = _mm512_srai_epi32(_mm512_add_epi32(a, _mm512_srai_epi32(b, 8)), S - 8);
    r[k] = _mm512_min_epi32(_mm512_max_epi32(r[k], zero), top);
    r[k] = _mm512_mask_mov_epi32(r[k], full, rows[k].all_max);
  }
  // Pixel i's results as words 4i, 4i + 1 and 4i + 2.
  const __m512i r01 = _mm512_or_si512(r[0], _mm512_slli_epi32(r[1], 16));
  _mm512_store_si512(reinterpret_cast<void*>(y[kLanes * q]),
                     _mm512_permutex2var_epi32(r01, Row(kControls.interleave[0]), r[2]));
  _mm512_store_si512(reinterpret_cast<void*>(y[kLanes * q + kLanes / 2]),
                     _mm512_permutex2var_epi32(r01, Row(kControls.interleave[1]), r[2]));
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
  // Two steps in flight: a quarter of one step's matrix, then a quarter of the step before it
  // through the output curves, so the vector work and the scalar loads overlap.
  alignas(64) uint16_t y[2][kStep][4];
  uint8_t* pending = nullptr;  // where the results in y[1 - now] go; null: none
  int now = 0;
  size_t p = 0;
  for (; count - p >= kStep; p += kStep, src += 3 * kStep, dst += 3 * kStep) {
    const Linear x = LinearValues<true>(curves, src, kStep);
    for (size_t q = 0; q < kQuarters; ++q) {
      QuarterResults<S>(x, rows, q, y[now]);
      if (pending != nullptr) {
        if (q + 1 < kQuarters) {
          OutputValues<kLanes, true>(out, y[1 - now] + kLanes * q, pending + 3 * kLanes * q, 0);
        } else {
          OutputValues<kLanes, false>(out, y[1 - now] + kLanes * q, pending + 3 * kLanes * q, 0);
        }
      }
    }
    pending = dst;
    now = 1 - now;
  }
  if (pending != nullptr) OutputValues<kStep, false>(out, y[1 - now], pending, 0);
  if (p < count) {
    const size_t n = count - p;
    const Linear x = LinearValues<false>(curves, src, n);
    for (size_t q = 0; q * kLanes < n; ++q) QuarterResults<S>(x, rows, q, y[now]);
    OutputValues<0, false>(out, y[now], dst, n);
  }
  return count;
}

}  // namespace

size_t Matrix8Avx512(int shift16, const MatrixRegions& t, const uint8_t* src, uint8_t* dst,
                     size_t count) {
  if (count < kShortestCall) return 0;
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
