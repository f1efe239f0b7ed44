// Sixteen pixels per step, one pixel per 32-bit lane. Byte permutes do all the reshuffling: they
// split the packed pixels into channels, look coordinates up in the input curves, pair node values
// for the multiply-adds, and pack the results back into pixels. Masked loads and stores touch only
// the bytes of the block, so a block needs no spare pixels after it.
//
// Gathers cost about the same per element whatever surrounds them, and they bound the kernel: a
// gathered output entry costs what a node does. Output tables that rise or fall by at most one
// from each entry to the next (nearly all) are therefore read with permutes instead, in a form of
// two 512-entry tables made once per call, for 64 pixels at a time; only the nodes, and entries of
// other tables, are gathered. Taking all 4096 entries through a tree of permutes and blends, or
// reading them with scalar loads, cost as much as the gathers; so did reading the two nodes that
// the step along the last axis joins with one 64-bit gather.
#include "translate/lattice8_avx512.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "translate/avx512_target.h"
#include "translate/simplex.h"

#define NOVRA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt")))

namespace novra {
namespace {

constexpr size_t kLanes = 16;
constexpr uint32_t kInputEntries = 256;
constexpr uint32_t kOutputEntries = 4096;

// Byte-permute controls, one 64-byte row each.
struct Controls {
  // Row c of `split3` / `split4`: byte c of pixel i of a packed block into every byte of lane i.
  alignas(64) uint8_t split3[3][64];
  alignas(64) uint8_t split4[4][64];
  // Row k (+1 for three outputs, whose nodes are read a byte early): value k of the node gathered
  // into lane i of the first operand to byte 0 of lane i, that of the second operand to byte 2.
  alignas(64) uint8_t pair[4][64];
  // Results of a group of four blocks, block b in the 16-bit half b % 2 of the lanes of operand
  // b / 2: row 0 takes the low byte of pixel j's result into byte j, row 1 the high byte.
  alignas(64) uint8_t pick[2][64];
  // Four outputs: row h of `zip_bytes` pairs byte 32h + i of the first and the second operand
  // into bytes 2i and 2i + 1; row q of `zip_words`, 16-bit pair 16q + i of the first and the
  // second into lane i. Three outputs: byte j of the 192 bytes of 64 pixels, in row j / 64 of
  // `pack3`: byte j / 3 of the first operand (channel 0), of the second (channel 1, + 64) or,
  // for the permute of the third alone, of the third.
  alignas(64) uint8_t zip_bytes[2][64];
  alignas(64) uint8_t zip_words[2][64];
  alignas(64) uint8_t pack3[3][64];
  // Pairs of blocks whose entries are gathered, a block at a time: byte 0 of lane i of output k to
  // byte k of pixel i.
  alignas(64) uint8_t block3[64];
  alignas(64) uint8_t block01[64];
  alignas(64) uint8_t block23[64];
  // Output look-ups in stair form (StairCurve): entry i the bits 0 .. i % 8 - 1, and the number of
  // bits set in each of 0..127.
  alignas(64) uint8_t below[64];
  alignas(64) uint8_t ones[128];
  // Making stair forms: byte j - 1 into byte j, byte 0 into bytes 0 and 1.
  alignas(64) uint8_t earlier[64];
  // Repeats: three-byte pixel i into bytes 0..2 of lane i and back; byte j of 16 three-byte
  // pixels from byte 0 of lane j / 3, and the byte of its pixel, j % 3.
  alignas(64) uint8_t widen3[64];
  alignas(64) uint8_t narrow3[64];
  alignas(64) uint8_t spread3[64];
  alignas(64) uint8_t within3[64];
  constexpr Controls()
      : split3(),
        split4(),
        pair(),
        pick(),
        zip_bytes(),
        zip_words(),
        pack3(),
        block3(),
        block01(),
        block23(),
        below(),
        ones(),
        earlier(),
        widen3(),
        narrow3(),
        spread3(),
        within3() {
    for (int i = 0; i < int(kLanes); ++i) {
      for (int b = 0; b < 4; ++b) {
        for (int c = 0; c < 3; ++c) split3[c][4 * i + b] = static_cast<uint8_t>(3 * i + c);
        for (int c = 0; c < 4; ++c) split4[c][4 * i + b] = static_cast<uint8_t>(4 * i + c);
      }
      for (int k = 0; k < 4; ++k) {
        pair[k][4 * i + 0] = static_cast<uint8_t>(4 * i + k);
        pair[k][4 * i + 2] = static_cast<uint8_t>(64 + 4 * i + k);
      }
      block01[4 * i + 0] = block23[4 * i + 2] = static_cast<uint8_t>(4 * i);
      block01[4 * i + 1] = block23[4 * i + 3] = static_cast<uint8_t>(64 + 4 * i);
      for (int q = 0; q < 2; ++q) {
        for (int half = 0; half < 2; ++half) {
          zip_words[q][4 * i + 2 * half] = static_cast<uint8_t>(64 * half + 2 * (16 * q + i));
          zip_words[q][4 * i + 2 * half + 1] =
              static_cast<uint8_t>(64 * half + 2 * (16 * q + i) + 1);
        }
      }
    }
    for (int j = 0; j < 64; ++j) {
      const int b = j / int(kLanes), i = j % int(kLanes);
      pick[0][j] = static_cast<uint8_t>((b / 2) * 64 + 4 * i + 2 * (b % 2));
      pick[1][j] = static_cast<uint8_t>(pick[0][j] + 1);
    }
    for (int h = 0; h < 2; ++h) {
      for (int i = 0; i < 32; ++i) {
        zip_bytes[h][2 * i] = static_cast<uint8_t>(32 * h + i);
        zip_bytes[h][2 * i + 1] = static_cast<uint8_t>(64 + 32 * h + i);
      }
    }
    for (int i = 0; i < 64; ++i) {
      below[i] = static_cast<uint8_t>((1u << (i % 8)) - 1u);
      earlier[i] = static_cast<uint8_t>(i > 0 ? i - 1 : 0);
    }
    for (int n = 0; n < 128; ++n) {
      for (int b = 0; b < 7; ++b) ones[n] = static_cast<uint8_t>(ones[n] + ((n >> b) & 1));
    }
    for (int j = 0; j < 192; ++j) {
      pack3[j / 64][j % 64] = static_cast<uint8_t>((j % 3 == 1 ? 64 : 0) + j / 3);
    }
    for (int j = 0; j < 48; ++j) {
      const int i = j / 3, k = j % 3;
      block3[j] = static_cast<uint8_t>((k == 1 ? 64 : 0) + 4 * i);
      widen3[4 * i + k] = static_cast<uint8_t>(j);
      narrow3[j] = static_cast<uint8_t>(4 * i + k);
      spread3[j] = static_cast<uint8_t>(4 * i);
      within3[j] = static_cast<uint8_t>(k);
    }
  }
};

constexpr Controls kControls;

// Masks of the bytes of a 64-byte vector: bytes 0 and 2 of every lane, the odd bytes, bytes 2 and
// 3 of every lane, the 48 bytes of 16 three-byte pixels, bytes 0..2 of every lane.
constexpr __mmask64 kBytes02 = 0x5555555555555555ull;
constexpr __mmask64 kOddBytes = 0xAAAAAAAAAAAAAAAAull;
constexpr __mmask64 kBytes23 = 0xCCCCCCCCCCCCCCCCull;
constexpr __mmask64 kThreeBytePixels = 0x0000FFFFFFFFFFFFull;
constexpr __mmask64 kBytes012 = 0x7777777777777777ull;
constexpr __mmask64 kChannel2 = 0x0000924924924924ull;  // of 16 three-byte pixels

// The bytes of channel 2 in vector m of the 192 bytes of 64 three-byte pixels.
constexpr __mmask64 Channel2Of(int m) {
  __mmask64 mask = 0;
  for (int j = 0; j < 64; ++j) {
    if ((64 * m + j) % 3 == 2) mask |= __mmask64{1} << j;
  }
  return mask;
}
constexpr __mmask64 kChannel2Of[3] = {Channel2Of(0), Channel2Of(1), Channel2Of(2)};

NOVRA_AVX512 inline __m512i Row(const uint8_t* row) {
  return _mm512_load_si512(reinterpret_cast<const void*>(row));
}

// One input curve as two byte tables (low and high bytes of the coordinates), 256 entries each.
struct SplitCurve {
  alignas(64) uint8_t low[kInputEntries];
  alignas(64) uint8_t high[kInputEntries];
};

NOVRA_AVX512 void SplitCurves(const uint16_t* input, int n_in, SplitCurve* split) {
  for (int c = 0; c < n_in; ++c) {
    for (uint32_t q = 0; q < kInputEntries; q += 32) {
      const __m512i w = _mm512_loadu_si512(input + uint32_t(c) * kInputEntries + q);
      _mm256_store_si256(reinterpret_cast<__m256i*>(split[c].low + q), _mm512_cvtepi16_epi8(w));
      _mm256_store_si256(reinterpret_cast<__m256i*>(split[c].high + q),
                         _mm512_cvtepi16_epi8(_mm512_srli_epi16(w, 8)));
    }
  }
}

// Curve entries for the byte in every byte of `x`: even bytes get the low byte of the entry for
// their byte, odd bytes the high byte of the entry for theirs. Bit 7 of the byte picks the half
// of the 256 entries, the permute itself the entry within 128. A lane whose bytes 0 and 1 (or 2
// and 3) carry the same byte thus holds its coordinate in that 16-bit half.
NOVRA_AVX512 inline __m512i LookUp(const SplitCurve& curve, __m512i x) {
  const __mmask64 upper = _mm512_movepi8_mask(x);
  const __m512i* low = reinterpret_cast<const __m512i*>(curve.low);
  const __m512i* high = reinterpret_cast<const __m512i*>(curve.high);
  const __m512i lo = _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(low[0], x, low[1]),
                                            _mm512_permutex2var_epi8(low[2], x, low[3]));
  const __m512i hi = _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(high[0], x, high[1]),
                                            _mm512_permutex2var_epi8(high[2], x, high[3]));
  return _mm512_mask_blend_epi8(kOddBytes, lo, hi);
}

// Channel c of the B blocks at `src`, as coordinates, one vector per block. Two blocks share one
// look-up: the first in the low 16 bits of each lane, the second in the high.
template <int NIn, int B>
NOVRA_AVX512 inline void Coordinates(const SplitCurve* curves, const uint8_t* src,
                                     __m512i (*u)[NIn]) {
  __m512i raw[B];
  for (int b = 0; b < B; ++b) {
    const uint8_t* s = src + b * kLanes * NIn;
    raw[b] = NIn == 3 ? _mm512_maskz_loadu_epi8(kThreeBytePixels, s) : _mm512_loadu_si512(s);
  }
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  for (int c = 0; c < NIn; ++c) {
    const __m512i split = Row(NIn == 3 ? kControls.split3[c] : kControls.split4[c]);
    if constexpr (B == 2) {
      const __m512i x = _mm512_mask_blend_epi8(kBytes23, _mm512_permutexvar_epi8(split, raw[0]),
                                               _mm512_permutexvar_epi8(split, raw[1]));
      const __m512i v = LookUp(curves[c], x);
      u[0][c] = _mm512_and_si512(v, low16);
      u[1][c] = _mm512_srli_epi32(v, 16);
    } else {
      for (int b = 0; b < B; ++b) {
        u[b][c] =
            _mm512_and_si512(LookUp(curves[c], _mm512_permutexvar_epi8(split, raw[b])), low16);
      }
    }
  }
}

NOVRA_AVX512 inline void SortDescending(__m512i& a, __m512i& b) {
  const __m512i hi = _mm512_max_epu32(a, b);
  b = _mm512_min_epu32(a, b);
  a = hi;
}

template <int N, size_t... I>
NOVRA_AVX512 inline void SortKeysDescending(__m512i* key, std::index_sequence<I...>) {
  (SortDescending(key[SortNetwork<N>::kSteps[I].high], key[SortNetwork<N>::kSteps[I].low]), ...);
}

// Runs of repeated pixels: a chunk whose first block repeats enough pixels is converted as its
// distinct runs. Each run's first pixel goes to a packed list, the kernel converts the list, and
// every pixel takes the result of its run. The chunk's pixels are all read before any of its
// results is written, so a call in place (source and destination one buffer) reads no result.
constexpr size_t kChunk = 16 * kLanes;
// Repeats among the 15 pairs of the chunk's first block from which the runs are taken. Random
// pixels almost never reach it, so they pay only this one compare per chunk; images with 61 %
// repeats reach it in nearly every chunk and run 1.6-1.7x faster. Not tuned between those.
constexpr int kRepeatsWorthIt = 4;

// 16 pixels, one a lane (three-byte pixels with a zero fourth byte).
template <int NIn>
NOVRA_AVX512 inline __m512i PixelWords(const uint8_t* s) {
  if constexpr (NIn == 4) {
    return _mm512_loadu_si512(s);
  } else {
    return _mm512_maskz_permutexvar_epi8(kBytes012, Row(kControls.widen3),
                                         _mm512_maskz_loadu_epi8(kThreeBytePixels, s));
  }
}

// Lanes of pixels equal to the one before them; `before` holds the previous block in its lane 15.
NOVRA_AVX512 inline __mmask16 Repeats(__m512i words, __m512i before) {
  return _mm512_cmpeq_epi32_mask(words, _mm512_alignr_epi32(words, before, 15));
}

template <int NIn>
NOVRA_AVX512 inline bool ChunkRepeats(const uint8_t* src) {
  const __m512i w = PixelWords<NIn>(src);
  const unsigned same = _cvtmask16_u32(Repeats(w, w)) & 0xFFFEu;
  return __builtin_popcount(same) >= kRepeatsWorthIt;
}

// An output table whose entries rise by at most one from each to the next (or fall by at most
// one: `falls`), as two 512-entry byte tables small enough for permutes: `start[g]` is entry 8g,
// and bit j - 1 of `steps[g]` is set where entry 8g + j differs from entry 8g + j - 1 (j = 1..7).
// Entry 8g + j is then start[g] plus (minus) the number of steps among bits 0 .. j - 1 of
// steps[g]. Most output curves take this form: they rise (or fall) gently over 4096 entries that
// hold 256 values.
struct StairCurve {
  alignas(64) uint8_t start[512];
  alignas(64) uint8_t steps[512];
  bool falls;
};

// Whether the 4096 entries at `table` take the form, and if so the form in `stair`.
NOVRA_AVX512 bool MakeStairs(const uint8_t* table, StairCurve* stair) {
  // Each entry less the one before (the first entry less itself), as a signed byte: the form
  // needs all of them in -1..1 and not both -1 and 1.
  const __m512i one = _mm512_set1_epi8(1);
  __m512i spread = _mm512_setzero_si512(), highest = spread, lowest = spread;
  for (uint32_t v = 0; v < kOutputEntries; v += 64) {
    const __m512i e = _mm512_loadu_si512(table + v);
    const __m512i previous = v == 0 ? _mm512_permutexvar_epi8(Row(kControls.earlier), e)
                                    : _mm512_loadu_si512(table + v - 1);
    const __m512i up = _mm512_sub_epi8(e, previous);
    spread = _mm512_max_epu8(spread, _mm512_add_epi8(up, one));  // 0..2 for -1..1
    highest = _mm512_max_epi8(highest, up);
    lowest = _mm512_min_epi8(lowest, up);
    // Entries 8g of the 64: the low byte of each 64-bit lane.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(stair->start + v / 8), _mm512_cvtepi64_epi8(e));
    const uint64_t step = _cvtmask64_u64(_mm512_test_epi8_mask(up, up));
    const uint64_t within = (step >> 1) & 0x7F7F7F7F7F7F7F7Full;
    std::memcpy(stair->steps + v / 8, &within, 8);
  }
  const bool rises = _mm512_cmpgt_epi8_mask(highest, _mm512_setzero_si512()) != 0;
  const bool drops = _mm512_cmplt_epi8_mask(lowest, _mm512_setzero_si512()) != 0;
  stair->falls = drops;
  return _mm512_cmpgt_epu8_mask(spread, _mm512_set1_epi8(2)) == 0 && !(rises && drops);
}

// Entry v of a stair-form table for each of 64 bytes: `x` holds bits 0..7 of v, `g` bits 3..10,
// `bit11` bit 11.
NOVRA_AVX512 inline __m512i StairLookUp(const StairCurve& stair, __m512i x, __m512i g,
                                        __mmask64 bit11) {
  const __mmask64 bit10 = _mm512_movepi8_mask(g);
  // Entry v >> 3 of a 512-entry table: four stretches of 128, told apart by bits 10 and 11 of v.
  const auto read = [&](const uint8_t* table) NOVRA_AVX512 {
    const __m512i* t = reinterpret_cast<const __m512i*>(table);
    const __m512i low = _mm512_mask_blend_epi8(bit10, _mm512_permutex2var_epi8(t[0], g, t[1]),
                                               _mm512_permutex2var_epi8(t[2], g, t[3]));
    const __m512i high = _mm512_mask_blend_epi8(bit10, _mm512_permutex2var_epi8(t[4], g, t[5]),
                                                _mm512_permutex2var_epi8(t[6], g, t[7]));
    return _mm512_mask_blend_epi8(bit11, low, high);
  };
  const __m512i start = read(stair.start);
  const __m512i below =
      _mm512_and_si512(read(stair.steps), _mm512_permutexvar_epi8(x, Row(kControls.below)));
  const __m512i count =
      _mm512_permutex2var_epi8(Row(kControls.ones), below, Row(kControls.ones + 64));
  return stair.falls ? _mm512_sub_epi8(start, count) : _mm512_add_epi8(start, count);
}

// The tables of one call.
template <int NIn, int NOut>
struct Kernel {
  const SplitCurve* curves;
  const void* nodes;              // a byte before the first node with three outputs (see Blocks)
  const uint8_t* out[NOut];       // each output's 4096-entry table
  const StairCurve* stair[NOut];  // its stair form, or null: gathered
  bool stairs;                    // any output has a stair form
  unsigned pass;                  // bit k: output k is an identity
  __m512i top_value[NOut];
  __m512i pair[NOut];
};

// The arithmetic of B blocks of 16 pixels (B <= 2; two share their input look-ups), each stage
// for all of them before the next, so that the arithmetic of one block runs while the node gathers
// of another wait. r[b][k]: the 12-bit result of output k for the pixels of block b.
template <int NIn, int NOut, int B>
NOVRA_AVX512 inline void Interpolate(const Kernel<NIn, NOut>& t, const uint8_t* src,
                                     __m512i (*r)[NOut]) {
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  const __m512i fraction_mask = _mm512_set1_epi32(kCellFractionMask);
  const __m512i stride_mask = _mm512_set1_epi32(kKeyStrideMask);
  __m512i u[B][NIn];
  Coordinates<NIn, B>(t.curves, src, u);
  // Base node and one key per axis: fraction above, stride below.
  __m512i key[B][NIn], base[B];
  __mmask16 top[B];
  for (int b = 0; b < B; ++b) {
    __m512i all = low16;
    for (int c = 0; c < NIn; ++c) all = _mm512_and_si512(all, u[b][c]);
    top[b] = _mm512_cmpeq_epi32_mask(all, low16);
    base[b] = _mm512_setzero_si512();
    for (int c = 0; c < NIn; ++c) {
      const __m512i stride =
          _mm512_set1_epi32(static_cast<int>(LatticeShape<NIn, NOut>::kStride[c]));
      // Cell (0..15) times stride (< 32768): one exact 16-bit product per lane.
      base[b] = _mm512_add_epi32(
          base[b], _mm512_madd_epi16(_mm512_srli_epi32(u[b][c], kCellFractionBits), stride));
      key[b][c] = _mm512_or_si512(
          _mm512_slli_epi32(_mm512_and_si512(u[b][c], fraction_mask), kKeyStrideBits), stride);
    }
    SortKeysDescending<NIn>(key[b], SortSteps<NIn>{});
  }
  // Vertices, their nodes (all values of a node in one lane) and weights.
  __m512i g[B][NIn + 1], w[B][NIn + 1];
  for (int b = 0; b < B; ++b) {
    __m512i vertex = base[b], upper = _mm512_set1_epi32(kCellUnit);
    for (int j = 0; j <= NIn; ++j) {
      if (j < NIn) {
        const __m512i f = _mm512_srli_epi32(key[b][j], kKeyStrideBits);
        w[b][j] = _mm512_sub_epi32(upper, f);
        upper = f;
      } else {
        w[b][j] = upper;
      }
      g[b][j] = _mm512_i32gather_epi32(vertex, t.nodes, 1);
      if (j < NIn) vertex = _mm512_add_epi32(vertex, _mm512_and_si512(key[b][j], stride_mask));
    }
  }
  for (int b = 0; b < B; ++b) {
    __m512i acc[NOut];
    // Vertices go in pairs, the two weights of a pair in the two 16-bit halves of a lane, so one
    // multiply-add takes both products of an output value. An odd last vertex pairs with itself
    // under a zero second weight.
    for (int j = 0; j <= NIn; j += 2) {
      const int o = j + 1 <= NIn ? j + 1 : j;
      const __m512i weights =
          o == j ? w[b][j] : _mm512_or_si512(w[b][j], _mm512_slli_epi32(w[b][o], 16));
      for (int k = 0; k < NOut; ++k) {
        const __m512i values =
            _mm512_maskz_permutex2var_epi8(kBytes02, g[b][j], t.pair[k], g[b][o]);
        const __m512i sum = _mm512_madd_epi16(values, weights);
        acc[k] = j == 0 ? sum : _mm512_add_epi32(acc[k], sum);
      }
    }
    for (int k = 0; k < NOut; ++k) {
      // 1/16 of a node unit, truncated; three outputs take the last node whole at the top corner.
      r[b][k] = _mm512_srli_epi32(acc[k], 8);
      if (NOut == 3) r[b][k] = _mm512_mask_blend_epi32(top[b], r[b][k], t.top_value[k]);
    }
  }
}

// The first `bytes` bits, for the masked stores of a short group.
constexpr __mmask64 FirstBytes(size_t bytes) {
  return bytes >= 64 ? ~0ull : (uint64_t{1} << bytes) - 1u;
}

// Making the stair form of a table costs about what converting a hundred pixels saves: a call
// takes the forms if it has at least this many pixels for each table to make, and this many more.
// (Measured: with three tables the forms lose 7 % at 256 pixels and gain 9 % at 512; with one,
// they gain 8 % at 256.)
constexpr size_t kStairPixelsPerTable = 128;

// Blocks whose results go through the output curves together: one byte of each of their 64
// pixels fills a register, so that one pass of permutes serves 64 look-ups.
constexpr int kGroup = 4;

// B blocks (1..4) at src converted to dst.
template <int NIn, int NOut, int B>
NOVRA_AVX512 inline void Group(const Kernel<NIn, NOut>& t, const uint8_t* src, uint8_t* dst) {
  __m512i r[kGroup][NOut];
  Interpolate<NIn, NOut, std::min(B, 2)>(t, src, r);
  if constexpr (B > 2) Interpolate<NIn, NOut, B - 2>(t, src + 2 * kLanes * NIn, r + 2);
  // Output k of the group's pixels, byte j for pixel j. The results of blocks 0 and 1 share the
  // lanes of one register (block 1 in the high halves), those of 2 and 3 another; one permute
  // takes the low bytes of all four, another the high.
  const __m512i pick_low = Row(kControls.pick[0]), pick_high = Row(kControls.pick[1]);
  __m512i y[NOut];
  for (int k = 0; k < NOut; ++k) {
    const __m512i r01 = B > 1 ? _mm512_or_si512(r[0][k], _mm512_slli_epi32(r[1][k], 16)) : r[0][k];
    const __m512i r23 = B > 3   ? _mm512_or_si512(r[2][k], _mm512_slli_epi32(r[3][k], 16))
                        : B > 2 ? r[2][k]
                                : _mm512_setzero_si512();
    if (((t.pass >> k) & 1u) != 0) {
      // An identity: the top eight bits of each result.
      y[k] =
          _mm512_permutex2var_epi8(_mm512_srli_epi32(r01, 4), pick_low, _mm512_srli_epi32(r23, 4));
    } else if (t.stair[k] != nullptr) {
      const __m512i high = _mm512_permutex2var_epi8(r01, pick_high, r23);
      y[k] = StairLookUp(
          *t.stair[k], _mm512_permutex2var_epi8(r01, pick_low, r23),
          _mm512_permutex2var_epi8(_mm512_srli_epi32(r01, 3), pick_low, _mm512_srli_epi32(r23, 3)),
          _mm512_test_epi8_mask(high, _mm512_set1_epi8(8)));
    } else {
      // Gathered, each result's entry into the low byte of its lane (reading the three after it,
      // all inside the table since results stay <= 4080).
      __m512i e[kGroup];
      for (int b = 0; b < kGroup; ++b) {
        e[b] = b < B ? _mm512_i32gather_epi32(r[b][k], t.out[k], 1) : _mm512_setzero_si512();
      }
      const __m512i low8 = _mm512_set1_epi32(0xFF);
      y[k] = _mm512_permutex2var_epi8(
          _mm512_or_si512(_mm512_and_si512(e[0], low8), _mm512_slli_epi32(e[1], 16)), pick_low,
          _mm512_or_si512(_mm512_and_si512(e[2], low8), _mm512_slli_epi32(e[3], 16)));
    }
  }
  // Packed into pixels; a short group writes its own bytes only.
  constexpr size_t kBytes = size_t(B) * kLanes * NOut;
  if constexpr (NOut == 4) {
    __m512i y01[2], y23[2];  // outputs 0, 1 (2, 3) of pixels 32h .. 32h + 31 as 16-bit pairs
    for (int h = 0; h < (B + 1) / 2; ++h) {
      y01[h] = _mm512_permutex2var_epi8(y[0], Row(kControls.zip_bytes[h]), y[1]);
      y23[h] = _mm512_permutex2var_epi8(y[2], Row(kControls.zip_bytes[h]), y[3]);
    }
    for (int q = 0; q < B; ++q) {
      _mm512_storeu_si512(
          dst + 64 * q,
          _mm512_permutex2var_epi8(y01[q / 2], Row(kControls.zip_words[q % 2]), y23[q / 2]));
    }
  } else {
    for (size_t m = 0; 64 * m < kBytes; ++m) {
      const __m512i control = Row(kControls.pack3[m]);
      __m512i px = _mm512_maskz_permutex2var_epi8(~kChannel2Of[m], y[0], control, y[1]);
      px = _mm512_mask_permutexvar_epi8(px, kChannel2Of[m], control, y[2]);
      if (64 * (m + 1) <= kBytes) {
        _mm512_storeu_si512(dst + 64 * m, px);
      } else {
        _mm512_mask_storeu_epi8(dst + 64 * m, FirstBytes(kBytes - 64 * m), px);
      }
    }
  }
}

// B blocks (1 or 2) at src converted to dst, each output entry gathered (all in one register
// per block: the entry and three after it, all inside the table since results stay <= 4080).
// The form for calls without stair tables.
template <int NIn, int NOut, int B>
NOVRA_AVX512 inline void Pair(const Kernel<NIn, NOut>& t, const uint8_t* src, uint8_t* dst) {
  __m512i r[B][NOut];
  Interpolate<NIn, NOut, B>(t, src, r);
  for (int b = 0; b < B; ++b) {
    __m512i y[NOut];
    for (int k = 0; k < NOut; ++k) {
      // The branch goes the same way for every block of a call.
      y[k] = ((t.pass >> k) & 1u) != 0 ? _mm512_srli_epi32(r[b][k], 4)
                                       : _mm512_i32gather_epi32(r[b][k], t.out[k], 1);
    }
    uint8_t* d = dst + b * kLanes * NOut;
    if constexpr (NOut == 4) {
      const __m512i px = _mm512_mask_blend_epi8(
          kBytes23, _mm512_permutex2var_epi8(y[0], Row(kControls.block01), y[1]),
          _mm512_permutex2var_epi8(y[2], Row(kControls.block23), y[3]));
      _mm512_storeu_si512(d, px);
    } else {
      const __m512i control = Row(kControls.block3);
      __m512i px =
          _mm512_maskz_permutex2var_epi8(kThreeBytePixels & ~kChannel2, y[0], control, y[1]);
      px = _mm512_mask_permutexvar_epi8(px, kChannel2, control, y[2]);
      _mm512_mask_storeu_epi8(d, kThreeBytePixels, px);
    }
  }
}

// `blocks` blocks of 16 pixels: with stair tables (`Stairs`) in groups of four, otherwise in
// pairs.
template <bool Stairs, int NIn, int NOut>
NOVRA_AVX512 inline void Convert(const Kernel<NIn, NOut>& t, const uint8_t* src, uint8_t* dst,
                                 size_t blocks) {
  if constexpr (!Stairs) {
    size_t b = 0;
    for (; blocks - b >= 2; b += 2) {
      Pair<NIn, NOut, 2>(t, src + b * kLanes * NIn, dst + b * kLanes * NOut);
    }
    if (b < blocks) Pair<NIn, NOut, 1>(t, src + b * kLanes * NIn, dst + b * kLanes * NOut);
    return;
  }
  size_t b = 0;
  for (; blocks - b >= kGroup; b += kGroup) {
    Group<NIn, NOut, kGroup>(t, src + b * kLanes * NIn, dst + b * kLanes * NOut);
  }
  src += b * kLanes * NIn;
  dst += b * kLanes * NOut;
  switch (blocks - b) {
    case 3:
      Group<NIn, NOut, 3>(t, src, dst);
      break;
    case 2:
      Group<NIn, NOut, 2>(t, src, dst);
      break;
    case 1:
      Group<NIn, NOut, 1>(t, src, dst);
      break;
    default:
      break;
  }
}

template <bool Stairs, int NIn, int NOut>
NOVRA_AVX512 void ChunkRuns(const Kernel<NIn, NOut>& t, const uint8_t* src, uint8_t* dst) {
  // Room for a full 64-byte store after the last listed pixel and a 64-byte read after any.
  alignas(64) uint8_t firsts[kChunk * 4 + 64];
  alignas(64) uint8_t results[kChunk * 4 + 64];
  alignas(64) int32_t run_of[kChunk];  // list index of each pixel's run
  const __m512i iota = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m512i zero = _mm512_setzero_si512();
  __m512i before = zero;
  int32_t listed = 0;
  for (size_t g = 0; g < kChunk / kLanes; ++g) {
    const __m512i w = PixelWords<NIn>(src + g * kLanes * NIn);
    __mmask16 first = _knot_mask16(Repeats(w, before));
    if (g == 0) first = _kor_mask16(first, 1);
    before = w;
    const __m512i packed = _mm512_maskz_compress_epi32(first, w);
    // Lanes past the new firsts are zero: they fill the list's last block.
    if constexpr (NIn == 4) {
      _mm512_storeu_si512(firsts + size_t(listed) * 4, packed);
    } else {
      _mm512_storeu_si512(firsts + size_t(listed) * 3,
                          _mm512_permutexvar_epi8(Row(kControls.narrow3), packed));
    }
    // A run's first pixel gets its list index, the others the greatest index before them.
    __m512i run =
        _mm512_maskz_expand_epi32(first, _mm512_add_epi32(_mm512_set1_epi32(listed), iota));
    run = _mm512_max_epi32(run, _mm512_set1_epi32(listed - 1));
    run = _mm512_max_epi32(run, _mm512_alignr_epi32(run, zero, 15));
    run = _mm512_max_epi32(run, _mm512_alignr_epi32(run, zero, 14));
    run = _mm512_max_epi32(run, _mm512_alignr_epi32(run, zero, 12));
    run = _mm512_max_epi32(run, _mm512_alignr_epi32(run, zero, 8));
    _mm512_store_si512(run_of + g * kLanes, run);
    listed += __builtin_popcount(_cvtmask16_u32(first));
  }
  Convert<Stairs>(t, firsts, results, (size_t(listed) + kLanes - 1) / kLanes);
  // The 16 pixels of a block take results from at most 16 consecutive list entries.
  for (size_t g = 0; g < kChunk / kLanes; ++g) {
    const int32_t from = run_of[g * kLanes];
    const __m512i local =
        _mm512_sub_epi32(_mm512_load_si512(run_of + g * kLanes), _mm512_set1_epi32(from));
    if constexpr (NOut == 4) {
      const __m512i v = _mm512_loadu_si512(results + size_t(from) * 4);
      _mm512_storeu_si512(dst + g * kLanes * 4, _mm512_permutexvar_epi32(local, v));
    } else {
      const __m512i v = _mm512_loadu_si512(results + size_t(from) * 3);
      const __m512i times3 = _mm512_add_epi32(local, _mm512_add_epi32(local, local));
      const __m512i control = _mm512_add_epi8(
          _mm512_permutexvar_epi8(Row(kControls.spread3), times3), Row(kControls.within3));
      _mm512_mask_storeu_epi8(dst + g * kLanes * 3, kThreeBytePixels,
                              _mm512_permutexvar_epi8(control, v));
    }
  }
}

// Whole chunks, each converted as its distinct runs where its first block repeats pixels; then
// the blocks after them.
template <bool Stairs, int NIn, int NOut>
NOVRA_AVX512 size_t Run(const Kernel<NIn, NOut>& t, const uint8_t* src, uint8_t* dst,
                        size_t count) {
  size_t p = 0;
  for (; count - p >= kChunk; p += kChunk, src += kChunk * NIn, dst += kChunk * NOut) {
    if (ChunkRepeats<NIn>(src)) {
      ChunkRuns<Stairs>(t, src, dst);
    } else {
      Convert<Stairs>(t, src, dst, kChunk / kLanes);
    }
  }
  const size_t blocks = (count - p) / kLanes;
  Convert<Stairs>(t, src, dst, blocks);
  return p + blocks * kLanes;
}

template <int NIn, int NOut>
NOVRA_AVX512 size_t Blocks(const LatticeRegions& regions, const uint8_t* src, uint8_t* dst,
                           size_t count) {
  SplitCurve curves[NIn];
  SplitCurves(regions.input, NIn, curves);
  Kernel<NIn, NOut> t;
  t.curves = curves;
  t.pass = 0;
  t.stairs = false;
  // Stair forms of the tables read, one per table, for calls long enough to repay them.
  size_t tables = 0;
  for (int k = 0; k < NOut; ++k) {
    bool first = regions.copies.output[k] != kIdentityCurve;
    for (int j = 0; j < k && first; ++j) {
      first = regions.copies.output[j] == kIdentityCurve ||
              OutputTableOf(regions.copies, j) != OutputTableOf(regions.copies, k);
    }
    if (first) ++tables;
  }
  const bool make_stairs = count >= kStairPixelsPerTable * (tables + 1);
  StairCurve stairs[NOut];
  bool tried[NOut] = {}, usable[NOut] = {};
  for (int k = 0; k < NOut; ++k) {
    const int table = OutputTableOf(regions.copies, k);
    t.out[k] = static_cast<const uint8_t*>(regions.output) + table * kOutputEntries;
    t.stair[k] = nullptr;
    if (regions.copies.output[k] == kIdentityCurve) {
      t.pass |= 1u << k;
    } else if (make_stairs) {
      if (!tried[table]) {
        tried[table] = true;
        usable[table] = MakeStairs(t.out[k], &stairs[table]);
      }
      if (usable[table]) t.stair[k] = &stairs[table];
      t.stairs = t.stairs || usable[table];
    }
  }
  // With three outputs each node is read from a byte before it, so the read ends on the node.
  constexpr int kNodeShift = NOut == 3 ? 1 : 0;
  t.nodes = static_cast<const uint8_t*>(regions.nodes) - kNodeShift;
  const uint8_t* const last =
      static_cast<const uint8_t*>(regions.nodes) + LatticeShape<NIn, NOut>::kLastNode;
  for (int k = 0; k < NOut; ++k) t.top_value[k] = _mm512_set1_epi32(int32_t(last[k]) * 16);
  for (int k = 0; k < NOut; ++k) t.pair[k] = Row(kControls.pair[k + kNodeShift]);

  return t.stairs ? Run<true>(t, src, dst, count) : Run<false>(t, src, dst, count);
}

}  // namespace

size_t Lattice8Avx512(int n_in, int n_out, const LatticeRegions& t, const uint8_t* src,
                      uint8_t* dst, size_t count) {
  if (count < kLanes) return 0;
  return WithLatticeShape(n_in, n_out, size_t{0}, [&](auto shape) NOVRA_FOLDED {
    using Shape = decltype(shape);
    return Blocks<Shape::kInputs, Shape::kOutputs>(t, src, dst, count);
  });
}

}  // namespace novra
