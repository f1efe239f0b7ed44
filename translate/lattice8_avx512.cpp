// Sixteen pixels per step, one pixel per 32-bit lane. Byte permutes do all the reshuffling: they
// split the packed pixels into channels, look coordinates up in the input curves, pair node values
// for the multiply-adds, and pack the results back into pixels. Masked loads and stores touch only
// the bytes of the block, so a block needs no spare pixels after it.
#include "translate/lattice8_avx512.h"

#include <utility>

#include "translate/avx512_target.h"
#include "translate/simplex.h"

#define NOVRA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt")))

namespace novra {
namespace {

constexpr size_t kLanes = 16;
constexpr size_t kBatch = 2;  // blocks a step interleaves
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
  // Results: byte 0 of lane i of output k to byte k of pixel i.
  alignas(64) uint8_t pack3[64];
  alignas(64) uint8_t pack01[64];
  alignas(64) uint8_t pack23[64];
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
        pack3(),
        pack01(),
        pack23(),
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
      pack01[4 * i + 0] = pack23[4 * i + 2] = static_cast<uint8_t>(4 * i);
      pack01[4 * i + 1] = pack23[4 * i + 3] = static_cast<uint8_t>(64 + 4 * i);
    }
    for (int j = 0; j < 48; ++j) {
      const int i = j / 3, k = j % 3;
      pack3[j] = static_cast<uint8_t>((k == 1 ? 64 : 0) + 4 * i);
      widen3[4 * i + k] = static_cast<uint8_t>(j);
      narrow3[j] = static_cast<uint8_t>(4 * i + k);
      spread3[j] = static_cast<uint8_t>(4 * i);
      within3[j] = static_cast<uint8_t>(k);
    }
  }
};

constexpr Controls kControls;

// Masks of the bytes of a 64-byte vector: bytes 0 and 2 of every lane, the odd bytes, bytes 2 and
// 3 of every lane, the 48 bytes of 16 three-byte pixels, and among those the bytes of channel 2.
constexpr __mmask64 kBytes02 = 0x5555555555555555ull;
constexpr __mmask64 kOddBytes = 0xAAAAAAAAAAAAAAAAull;
constexpr __mmask64 kBytes23 = 0xCCCCCCCCCCCCCCCCull;
constexpr __mmask64 kThreeBytePixels = 0x0000FFFFFFFFFFFFull;
constexpr __mmask64 kChannel2 = 0x0000924924924924ull;
constexpr __mmask64 kBytes012 = 0x7777777777777777ull;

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

// B blocks of 16 pixels, each stage for all of them before the next, so the arithmetic of one
// block runs while the gathers of another wait. `out[k]` is output k's table; bit k of `pass` set:
// output k is an identity, whose sample is the top eight bits of its 12-bit result, not fetched.
template <int NIn, int NOut, int B>
NOVRA_AVX512 inline void Step(const SplitCurve* curves, const void* nodes,
                              const uint8_t* const* out, unsigned pass, const __m512i* top_value,
                              const __m512i* pair, const uint8_t* src, uint8_t* dst) {
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  const __m512i fraction_mask = _mm512_set1_epi32(kCellFractionMask);
  const __m512i stride_mask = _mm512_set1_epi32(kKeyStrideMask);
  __m512i u[B][NIn];
  Coordinates<NIn, B>(curves, src, u);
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
      g[b][j] = _mm512_i32gather_epi32(vertex, nodes, 1);
      if (j < NIn) vertex = _mm512_add_epi32(vertex, _mm512_and_si512(key[b][j], stride_mask));
    }
  }
  __m512i y[B][NOut];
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
        const __m512i values = _mm512_maskz_permutex2var_epi8(kBytes02, g[b][j], pair[k], g[b][o]);
        const __m512i sum = _mm512_madd_epi16(values, weights);
        acc[k] = j == 0 ? sum : _mm512_add_epi32(acc[k], sum);
      }
    }
    for (int k = 0; k < NOut; ++k) {
      // 1/16 of a node unit, truncated; three outputs take the last node whole at the top corner.
      __m512i r = _mm512_srli_epi32(acc[k], 8);
      if (NOut == 3) r = _mm512_mask_blend_epi32(top[b], r, top_value[k]);
      // Reads the entry and three after it, all inside the table since r <= 4080. The branch goes
      // the same way for every block of a call.
      y[b][k] =
          ((pass >> k) & 1u) != 0 ? _mm512_srli_epi32(r, 4) : _mm512_i32gather_epi32(r, out[k], 1);
    }
  }
  for (int b = 0; b < B; ++b) {
    uint8_t* d = dst + b * kLanes * NOut;
    if constexpr (NOut == 4) {
      const __m512i px = _mm512_mask_blend_epi8(
          kBytes23, _mm512_permutex2var_epi8(y[b][0], Row(kControls.pack01), y[b][1]),
          _mm512_permutex2var_epi8(y[b][2], Row(kControls.pack23), y[b][3]));
      _mm512_storeu_si512(d, px);
    } else {
      const __m512i control = Row(kControls.pack3);
      __m512i px =
          _mm512_maskz_permutex2var_epi8(kThreeBytePixels & ~kChannel2, y[b][0], control, y[b][1]);
      px = _mm512_mask_permutexvar_epi8(px, kChannel2, control, y[b][2]);
      _mm512_mask_storeu_epi8(d, kThreeBytePixels, px);
    }
  }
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

template <int NIn, int NOut>
NOVRA_AVX512 inline void Steps(const SplitCurve* curves, const void* nodes,
                               const uint8_t* const* out, unsigned pass, const __m512i* top_value,
                               const __m512i* pair, const uint8_t* src, uint8_t* dst,
                               size_t blocks) {
  size_t b = 0;
  for (; blocks - b >= kBatch; b += kBatch) {
    Step<NIn, NOut, kBatch>(curves, nodes, out, pass, top_value, pair, src + b * kLanes * NIn,
                            dst + b * kLanes * NOut);
  }
  if (b < blocks) {
    Step<NIn, NOut, 1>(curves, nodes, out, pass, top_value, pair, src + b * kLanes * NIn,
                       dst + b * kLanes * NOut);
  }
}

template <int NIn, int NOut>
NOVRA_AVX512 void ChunkRuns(const SplitCurve* curves, const void* nodes, const uint8_t* const* out,
                            unsigned pass, const __m512i* top_value, const __m512i* pair,
                            const uint8_t* src, uint8_t* dst) {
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
  Steps<NIn, NOut>(curves, nodes, out, pass, top_value, pair, firsts, results,
                   (size_t(listed) + kLanes - 1) / kLanes);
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

template <int NIn, int NOut>
NOVRA_AVX512 size_t Blocks(const LatticeRegions& t, const uint8_t* src, uint8_t* dst,
                           size_t count) {
  SplitCurve curves[NIn];
  SplitCurves(t.input, NIn, curves);
  const uint8_t* out[NOut];
  for (int k = 0; k < NOut; ++k) {
    out[k] = static_cast<const uint8_t*>(t.output) + OutputTableOf(t.copies, k) * kOutputEntries;
  }
  unsigned pass = 0;
  for (int k = 0; k < NOut; ++k) {
    if (t.copies.output[k] == kIdentityCurve) pass |= 1u << k;
  }
  // With three outputs each node is read from a byte before it, so the read ends on the node.
  constexpr int kNodeShift = NOut == 3 ? 1 : 0;
  const void* const nodes = static_cast<const uint8_t*>(t.nodes) - kNodeShift;
  const uint8_t* const last =
      static_cast<const uint8_t*>(t.nodes) + LatticeShape<NIn, NOut>::kLastNode;
  __m512i top_value[NOut];
  for (int k = 0; k < NOut; ++k) top_value[k] = _mm512_set1_epi32(int32_t(last[k]) * 16);
  __m512i pair[NOut];
  for (int k = 0; k < NOut; ++k) pair[k] = Row(kControls.pair[k + kNodeShift]);

  size_t p = 0;
  for (; count - p >= kChunk; p += kChunk, src += kChunk * NIn, dst += kChunk * NOut) {
    if (ChunkRepeats<NIn>(src)) {
      ChunkRuns<NIn, NOut>(curves, nodes, out, pass, top_value, pair, src, dst);
    } else {
      Steps<NIn, NOut>(curves, nodes, out, pass, top_value, pair, src, dst, kChunk / kLanes);
    }
  }
  // Pairs of blocks, then a last single block.
  for (; count - p >= kBatch * kLanes;
       p += kBatch * kLanes, src += kBatch * kLanes * NIn, dst += kBatch * kLanes * NOut) {
    Step<NIn, NOut, kBatch>(curves, nodes, out, pass, top_value, pair, src, dst);
  }
  for (; count - p >= kLanes; p += kLanes, src += kLanes * NIn, dst += kLanes * NOut) {
    Step<NIn, NOut, 1>(curves, nodes, out, pass, top_value, pair, src, dst);
  }
  return p;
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
