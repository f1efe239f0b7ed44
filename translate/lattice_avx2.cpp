// Eight pixels per vector, one pixel per 32-bit lane, in two fetch forms over one arithmetic.
//
// Gather form: everything the scalar kernel reads one entry at a time is gathered (8-bit curves
// sit in the first-level cache, where fast gathers beat separate loads); 16-bit calls look their
// large curve tables up with plain loads over runs of pixels and gather only the nodes.
//
// Staged form, for processors whose gathers cost several scalar loads each: pixels go through in
// runs of kRun, one stage at a time. (1) input-curve look-ups by scalar loads into a small array;
// (2) the vector arithmetic of cells, sort, vertex offsets and paired weights, stored; (3) each
// vertex's node fetched by one scalar load (32 bits for 8-bit nodes, 64 for 16-bit) into a
// staging array; (4) the vector multiply-adds from the staging array; (5) output-curve look-ups
// by scalar loads. The loads of a stage are independent of each other, so many are in flight at
// once; a gather waits for its elements one after another.
//
// The 16-bit curves stay inside the runs. Taking them a table at a time over blocks of thousands
// of pixels, as the matrix-shaper does, made RGB -> CMYK 20-30 % slower: the look-ups cost here
// about what they cost mixed with the other six tables, and the passes that carry coordinates and
// results between the tables and the cells were all extra.
//
// Both forms fetch a node as one piece holding all its values: with three outputs it starts one
// value early, so that it ends on the node and never passes the end of the lattice. Reads never
// leave the record (VectorReadsFit checks the room once per call).
#include "translate/lattice_avx2.h"

#include <array>
#include <cstring>
#include <iterator>
#include <type_traits>
#include <utility>

#include "translate/avx2_blocks.h"
#include "translate/simplex.h"

namespace novra {
namespace {

using avx2::Gather;
using avx2::kLanes;
using avx2::Offset;

constexpr size_t kRun = 64;

// Values a node fetch starts before the node's first one.
template <int NOut>
constexpr int kValueShift = NOut == 3 ? 1 : 0;

// Vertices pair up for the multiply-adds: weights of vertices 2p and 2p + 1 share a lane, the
// first in the low 16 bits. With an odd vertex count the last pairs with itself under weight 0.
template <int NIn>
constexpr int kPairs = (NIn + 2) / 2;

// 16-bit node values are offset by -32768 to suit the signed multiply-add; the weights sum to
// 4096, so the sum comes out exactly 32768 * 4096 low, added back before the shift.
constexpr int32_t kSignedOffset = 32768 * int32_t(kCellUnit);

// Byte-shuffle rows for 8-bit nodes: `first[b]` moves byte b of every lane's node to byte 0 of
// the lane, `second[b]` to byte 2, zero elsewhere; OR-ed they give a lane's pair of values.
struct PairControls {
  alignas(32) int8_t first[4][32];
  alignas(32) int8_t second[4][32];
  constexpr PairControls() : first(), second() {
    for (int b = 0; b < 4; ++b) {
      for (int i = 0; i < 32; ++i) {
        const int lane_byte = i % 16, dword = lane_byte / 4, at = lane_byte % 4;
        first[b][i] = at == 0 ? static_cast<int8_t>(4 * dword + b) : int8_t{-1};
        second[b][i] = at == 2 ? static_cast<int8_t>(4 * dword + b) : int8_t{-1};
      }
    }
  }
};
constexpr PairControls kPairControls;

NOVRA_AVX2 inline __m256i Row(const int8_t* row) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(row));
}

NOVRA_AVX2 inline void SortDescending(__m256i& a, __m256i& b) {
  const __m256i hi = _mm256_max_epu32(a, b);
  b = _mm256_min_epu32(a, b);
  a = hi;
}

template <int N, size_t... I>
NOVRA_AVX2 inline void SortKeysDescending(__m256i* key, std::index_sequence<I...>) {
  (SortDescending(key[SortNetwork<N>::kSteps[I].high], key[SortNetwork<N>::kSteps[I].low]), ...);
}

// The simplex of eight pixels from their coordinates `u` (one vector per input channel, values
// 0..65535): the byte offset of each vertex's node, the paired weights, and the lanes at the top
// corner (every coordinate 0xFFFF).
template <class Sample, int NIn, int NOut>
NOVRA_AVX2 inline void Locate(const __m256i* u, __m256i* vertex, __m256i* pair_weight,
                              __m256i* top) {
  const __m256i fraction_mask = _mm256_set1_epi32(kCellFractionMask);
  const __m256i stride_mask = _mm256_set1_epi32(kKeyStrideMask);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  __m256i all = low16;
  for (int c = 0; c < NIn; ++c) all = _mm256_and_si256(all, u[c]);
  *top = _mm256_cmpeq_epi32(all, low16);
  __m256i key[NIn];
  __m256i base = _mm256_setzero_si256();
  for (int c = 0; c < NIn; ++c) {
    const __m256i stride = _mm256_set1_epi32(static_cast<int>(LatticeShape<NIn, NOut>::kStride[c]));
    // Cell (0..15) times stride (< 32768): one exact 16-bit product per lane.
    base = _mm256_add_epi32(base,
                            _mm256_madd_epi16(_mm256_srli_epi32(u[c], kCellFractionBits), stride));
    key[c] = _mm256_or_si256(
        _mm256_slli_epi32(_mm256_and_si256(u[c], fraction_mask), kKeyStrideBits), stride);
  }
  SortKeysDescending<NIn>(key, SortSteps<NIn>{});
  __m256i weight[NIn + 1];
  __m256i upper = _mm256_set1_epi32(kCellUnit);
  vertex[0] = base;
  for (int j = 0; j < NIn; ++j) {
    const __m256i f = _mm256_srli_epi32(key[j], kKeyStrideBits);
    weight[j] = _mm256_sub_epi32(upper, f);
    upper = f;
    vertex[j + 1] = _mm256_add_epi32(vertex[j], _mm256_and_si256(key[j], stride_mask));
  }
  weight[NIn] = upper;
  if constexpr (sizeof(Sample) == 2) {
    for (int j = 0; j <= NIn; ++j) vertex[j] = _mm256_slli_epi32(vertex[j], 1);
  }
  for (int p = 0; p < kPairs<NIn>; ++p) {
    pair_weight[p] = 2 * p + 1 <= NIn
                         ? _mm256_or_si256(weight[2 * p], _mm256_slli_epi32(weight[2 * p + 1], 16))
                         : weight[2 * p];
  }
}

// A node as fetched, for eight lanes: 8-bit nodes in one vector (value k in byte k + shift of
// the lane), 16-bit nodes in two (values shift, shift + 1 in the first, the next two in the
// second), 16-bit values already offset to signed.
template <class Sample>
struct NodeLanes {
  __m256i v[sizeof(Sample)];
};

// The interpolated values `r` (one vector per output) from the fetched nodes and paired weights.
template <class Sample, int NIn, int NOut>
NOVRA_AVX2 inline void Weigh(const NodeLanes<Sample>* g, const __m256i* pair_weight, __m256i top,
                             const __m256i* top_value, __m256i* r) {
  __m256i acc[NOut];
  for (int p = 0; p < kPairs<NIn>; ++p) {
    const int j = 2 * p, o = 2 * p + 1 <= NIn ? 2 * p + 1 : 2 * p;
    for (int k = 0; k < NOut; ++k) {
      const int at = k + kValueShift<NOut>;
      __m256i values;
      if constexpr (sizeof(Sample) == 1) {
        values = _mm256_or_si256(_mm256_shuffle_epi8(g[j].v[0], Row(kPairControls.first[at])),
                                 _mm256_shuffle_epi8(g[o].v[0], Row(kPairControls.second[at])));
      } else {
        const __m256i a = g[j].v[at / 2], b = g[o].v[at / 2];
        const __m256i low = at % 2 ? _mm256_srli_epi32(a, 16) : a;
        const __m256i high = at % 2 ? b : _mm256_slli_epi32(b, 16);
        values = _mm256_blend_epi16(low, high, 0xAA);
      }
      const __m256i sum = _mm256_madd_epi16(values, pair_weight[p]);
      acc[k] = p == 0 ? sum : _mm256_add_epi32(acc[k], sum);
    }
  }
  for (int k = 0; k < NOut; ++k) {
    if constexpr (sizeof(Sample) == 1) {
      // 1/16 of a node unit, truncated: 0 .. 4080.
      r[k] = _mm256_srli_epi32(acc[k], 8);
    } else {
      r[k] = _mm256_srli_epi32(_mm256_add_epi32(acc[k], _mm256_set1_epi32(kSignedOffset)),
                               kCellFractionBits);
    }
    // Three outputs take the last node whole at the top corner.
    if (NOut == 3) r[k] = _mm256_blendv_epi8(r[k], top_value[k], top);
  }
}

// The node of each lane's vertex at byte offset `vertex` from `from` (the lattice moved back by
// the value shift).
template <class Sample>
NOVRA_AVX2 inline NodeLanes<Sample> GatherNode(const uint8_t* from, __m256i vertex) {
  NodeLanes<Sample> g;
  if constexpr (sizeof(Sample) == 1) {
    g.v[0] = Gather<1>(from, vertex);
  } else {
    const __m256i sign = _mm256_set1_epi32(static_cast<int>(0x80008000u));
    g.v[0] = _mm256_xor_si256(Gather<1>(from, vertex), sign);
    g.v[1] = _mm256_xor_si256(Gather<1>(from + 4, vertex), sign);
  }
  return g;
}

// Staged nodes of lanes i .. i + 7 (one 32-bit or 64-bit piece per lane).
template <class Sample, class Piece>
NOVRA_AVX2 inline NodeLanes<Sample> LoadStagedNode(const Piece* staged) {
  NodeLanes<Sample> g;
  if constexpr (sizeof(Sample) == 1) {
    g.v[0] = _mm256_load_si256(reinterpret_cast<const __m256i*>(staged));
  } else {
    // Lanes 0-3 and 4-7 as 64-bit pieces; split into their low and high halves, in lane order.
    const __m256 a =
        _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(staged)));
    const __m256 b =
        _mm256_castsi256_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(staged + 4)));
    const __m256i low = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0x88));
    const __m256i high = _mm256_castps_si256(_mm256_shuffle_ps(a, b, 0xDD));
    const __m256i sign = _mm256_set1_epi32(static_cast<int>(0x80008000u));
    g.v[0] = _mm256_xor_si256(_mm256_permute4x64_epi64(low, 0xD8), sign);
    g.v[1] = _mm256_xor_si256(_mm256_permute4x64_epi64(high, 0xD8), sign);
  }
  return g;
}

// Where each channel's curve table starts, in entries from the first. 8-bit kernels keep the
// constant offsets of one input table per channel (512 bytes each, always in the cache); every
// other table is the copy the call names.
struct TableAt {
  CurveCopies copies;
  template <class Sample>
  size_t Input(int c) const {
    return (sizeof(Sample) == 1 ? size_t(c) : size_t(copies.input[c])) *
           (sizeof(Sample) == 1 ? 256 : 65536);
  }
  template <class Sample>
  size_t Output(int k) const {
    return size_t(OutputTableOf(copies, k)) * (sizeof(Sample) == 1 ? 4096 : 65536);
  }
};

// The output channels whose curve is an identity, bit k for channel k.
inline unsigned IdentityOutputs(const CurveCopies& copies, int n_out) {
  unsigned pass = 0;
  for (int k = 0; k < n_out; ++k) {
    if (copies.output[k] == kIdentityCurve) pass |= 1u << k;
  }
  return pass;
}

// The scalar stages, compiled for the baseline instruction set so that the compiler cannot turn
// their loads back into gathers.
template <class Sample, int NIn, bool HasIn>
__attribute__((noinline)) void LookUpInputs(const uint16_t* input, const TableAt& at,
                                            const Sample* src, uint32_t (*u)[kRun]) {
  size_t table[NIn];
  for (int c = 0; c < NIn; ++c) table[c] = at.Input<Sample>(c);
  for (size_t i = 0; i < kRun; ++i) {
    for (size_t c = 0; c < size_t(NIn); ++c) {
      const uint32_t s = src[i * NIn + c];
      u[c][i] = HasIn ? input[table[c] + s] : s;
    }
  }
}

template <class Piece, int NIn>
__attribute__((noinline)) void FetchNodes(const uint8_t* from, const uint32_t (*vertex)[kRun],
                                          Piece (*node)[kRun]) {
  for (size_t i = 0; i < kRun; ++i) {
    for (int j = 0; j <= NIn; ++j) std::memcpy(&node[j][i], from + vertex[j][i], sizeof(Piece));
  }
}

// A run's results through the output curves. Each pixel is written with one store: all its
// samples in one piece, which with three outputs carries one sample more, covered by the next
// pixel's store; the run's last pixel is written exactly. (x86 is little-endian: sample k of the
// piece lands on sample k of the pixel.)
// `Pass`: the output channels whose curve is an identity (bit k for channel k). Their results pass
// unchanged (8-bit: their top eight bits), compiled out of the loop: no load, and 16-bit tables of
// 128 KiB stay out of the cache.
template <class Sample, int NOut, bool HasOut, unsigned Pass>
__attribute__((noinline)) void LookUpOutputs(const void* output, const TableAt& at,
                                             const uint32_t (*r)[kRun], Sample* dst) {
  constexpr bool kEight = sizeof(Sample) == 1;
  constexpr unsigned kBits = 8 * sizeof(Sample);
  using Entry = std::conditional_t<kEight, uint8_t, uint16_t>;
  using Piece = std::conditional_t<kEight, uint32_t, uint64_t>;
  const Entry* const out = static_cast<const Entry*>(output);
  size_t table[NOut];
  for (int k = 0; k < NOut; ++k) table[k] = at.Output<Sample>(k);
  const auto pixel = [&](size_t i) {
    Piece px = 0;
    for (size_t k = 0; k < size_t(NOut); ++k) {
      const uint32_t v = r[k][i];
      const bool read = (kEight || HasOut) && ((Pass >> k) & 1u) == 0;
      const Piece sample = read ? Piece{out[table[k] + v]} : Piece{kEight ? v >> 4 : v};
      px |= sample << (kBits * k);
    }
    return px;
  };
  for (size_t i = 0; i + 1 < kRun; ++i) {
    const Piece px = pixel(i);
    std::memcpy(dst + i * NOut, &px, sizeof(Piece));
  }
  const Piece last = pixel(kRun - 1);
  std::memcpy(dst + (kRun - 1) * NOut, &last, NOut * sizeof(Sample));
}

template <class Sample>
using OutputStage = void (*)(const void*, const TableAt&, const uint32_t (*)[kRun], Sample*);

template <class Sample, int NOut, bool HasOut, unsigned... Pass>
constexpr std::array<OutputStage<Sample>, sizeof...(Pass)> OutputStages(
    std::integer_sequence<unsigned, Pass...>) {
  return {LookUpOutputs<Sample, NOut, HasOut, Pass>...};
}

// The output stage for a call: one per set of identity channels for records with output curves
// (8-bit ones always have them, or their stand-ins), the plain one otherwise.
template <class Sample, int NOut, bool HasOut>
OutputStage<Sample> OutputStageFor(const CurveCopies& copies) {
  if constexpr (sizeof(Sample) == 1 || HasOut) {
    static constexpr auto kStages =
        OutputStages<Sample, NOut, HasOut>(std::make_integer_sequence<unsigned, 1u << NOut>{});
    return kStages[IdentityOutputs(copies, NOut)];
  } else {
    return LookUpOutputs<Sample, NOut, HasOut, 0>;
  }
}

NOVRA_AVX2 inline __m256i LoadLanes(const uint32_t* p) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(p));
}
NOVRA_AVX2 inline void StoreLanes(uint32_t* p, __m256i v) {
  _mm256_store_si256(reinterpret_cast<__m256i*>(p), v);
}

// Whole runs of kRun pixels; curve tables by scalar loads, nodes gathered or staged.
template <class Sample, int NIn, int NOut, bool HasIn, bool HasOut, bool Staged>
NOVRA_AVX2 size_t Runs(const LatticeRegions& t, const Sample* src, Sample* dst, size_t count,
                       const __m256i* top_value) {
  using Piece = std::conditional_t<sizeof(Sample) == 1, uint32_t, uint64_t>;
  const uint8_t* const from =
      static_cast<const uint8_t*>(t.nodes) - kValueShift<NOut> * int(sizeof(Sample));
  const TableAt at = {t.copies};
  const OutputStage<Sample> look_up_outputs = OutputStageFor<Sample, NOut, HasOut>(t.copies);
  alignas(32) uint32_t u[NIn][kRun];
  alignas(32) uint32_t r[NOut][kRun];
  size_t p = 0;
  for (; count - p >= kRun; p += kRun, src += kRun * NIn, dst += kRun * NOut) {
    LookUpInputs<Sample, NIn, HasIn>(t.input, at, src, u);
    if constexpr (Staged) {
      alignas(32) uint32_t vertex[NIn + 1][kRun];
      alignas(32) uint32_t weight[kPairs<NIn>][kRun];
      alignas(32) uint32_t top[kRun];
      alignas(32) Piece node[NIn + 1][kRun];
      for (size_t i = 0; i < kRun; i += kLanes) {
        __m256i uv[NIn], v[NIn + 1], w[kPairs<NIn>], at_top;
        for (int c = 0; c < NIn; ++c) uv[c] = LoadLanes(&u[c][i]);
        Locate<Sample, NIn, NOut>(uv, v, w, &at_top);
        for (int j = 0; j <= NIn; ++j) StoreLanes(&vertex[j][i], v[j]);
        for (int q = 0; q < kPairs<NIn>; ++q) StoreLanes(&weight[q][i], w[q]);
        if (NOut == 3) StoreLanes(&top[i], at_top);
      }
      FetchNodes<Piece, NIn>(from, vertex, node);
      for (size_t i = 0; i < kRun; i += kLanes) {
        NodeLanes<Sample> g[NIn + 1];
        __m256i w[kPairs<NIn>], rv[NOut];
        for (int j = 0; j <= NIn; ++j) g[j] = LoadStagedNode<Sample>(&node[j][i]);
        for (int q = 0; q < kPairs<NIn>; ++q) w[q] = LoadLanes(&weight[q][i]);
        const __m256i at_top = NOut == 3 ? LoadLanes(&top[i]) : _mm256_setzero_si256();
        Weigh<Sample, NIn, NOut>(g, w, at_top, top_value, rv);
        for (int k = 0; k < NOut; ++k) StoreLanes(&r[k][i], rv[k]);
      }
    } else {
      for (size_t i = 0; i < kRun; i += kLanes) {
        __m256i uv[NIn], v[NIn + 1], w[kPairs<NIn>], at_top, rv[NOut];
        for (int c = 0; c < NIn; ++c) uv[c] = LoadLanes(&u[c][i]);
        Locate<Sample, NIn, NOut>(uv, v, w, &at_top);
        NodeLanes<Sample> g[NIn + 1];
        for (int j = 0; j <= NIn; ++j) g[j] = GatherNode<Sample>(from, v[j]);
        Weigh<Sample, NIn, NOut>(g, w, at_top, top_value, rv);
        for (int k = 0; k < NOut; ++k) StoreLanes(&r[k][i], rv[k]);
      }
    }
    look_up_outputs(t.output, at, r, dst);
  }
  return p;
}

// Blocks of eight pixels with everything gathered: samples, curve entries and nodes. `Group`
// blocks go through each step together, so that their node gathers are in flight at once.
template <class Sample, int NIn, int NOut, bool HasIn, bool HasOut, int Group>
NOVRA_AVX2 size_t Blocks(const LatticeRegions& t, const Sample* src, Sample* dst, size_t count,
                         const __m256i* top_value) {
  constexpr bool kEight = sizeof(Sample) == 1;
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i low8 = _mm256_set1_epi32(0xFF);
  const uint8_t* const from =
      static_cast<const uint8_t*>(t.nodes) - kValueShift<NOut> * int(sizeof(Sample));
  // Loads read past a block's last sample (up to 8 bytes for 3-byte pixels, 3 for 4-byte pixels,
  // 2 for 16-bit samples), so each block leaves enough pixels after it.
  constexpr size_t kSpare = kEight && NIn == 3 ? 3 : 1;
  constexpr size_t kStep = kLanes * Group;
  const TableAt at = {t.copies};
  // Identity channels take their result's top eight bits (8-bit) instead of a gather. The test is
  // the same for every block of the call, so its branch is always predicted.
  const unsigned pass = kEight ? IdentityOutputs(t.copies, NOut) : 0u;
  size_t p = 0;
  for (; count - p >= kStep + kSpare; p += kStep, src += kStep * NIn, dst += kStep * NOut) {
    __m256i u[Group][NIn];
    for (int b = 0; b < Group; ++b) {
      if constexpr (kEight && NIn == 3) {
        avx2::Load3x8(reinterpret_cast<const uint8_t*>(src + b * kLanes * NIn), u[b]);
      } else if constexpr (kEight) {
        avx2::Load4x8(reinterpret_cast<const uint8_t*>(src + b * kLanes * NIn), u[b]);
      } else {
        avx2::Load16x8<NIn>(reinterpret_cast<const uint16_t*>(src + b * kLanes * NIn), u[b]);
      }
    }
    for (int b = 0; b < Group; ++b) {
      for (int c = 0; c < NIn; ++c) {
        if (HasIn)
          u[b][c] = _mm256_and_si256(Gather<2>(t.input + at.Input<Sample>(c), u[b][c]), low16);
      }
    }
    __m256i v[Group][NIn + 1], w[Group][kPairs<NIn>], at_top[Group], r[Group][NOut];
    for (int b = 0; b < Group; ++b) Locate<Sample, NIn, NOut>(u[b], v[b], w[b], &at_top[b]);
    NodeLanes<Sample> g[Group][NIn + 1];
    for (int b = 0; b < Group; ++b) {
      for (int j = 0; j <= NIn; ++j) g[b][j] = GatherNode<Sample>(from, v[b][j]);
    }
    for (int b = 0; b < Group; ++b)
      Weigh<Sample, NIn, NOut>(g[b], w[b], at_top[b], top_value, r[b]);
    for (int b = 0; b < Group; ++b) {
      __m256i y[NOut];
      for (int k = 0; k < NOut; ++k) {
        if (kEight && ((pass >> k) & 1u) != 0) {
          y[k] = _mm256_srli_epi32(r[b][k], 4);
        } else if (kEight) {
          y[k] = _mm256_and_si256(
              Gather<1>(static_cast<const uint8_t*>(t.output) + at.Output<Sample>(k), r[b][k]),
              low8);
        } else if (HasOut) {
          // Read the entry and the one before it, so the last entry of the last table is the end.
          y[k] = _mm256_srli_epi32(
              Gather<2>(Offset(static_cast<const uint16_t*>(t.output) + at.Output<Sample>(k), -2),
                        r[b][k]),
              16);
        } else {
          y[k] = r[b][k];
        }
      }
      if constexpr (kEight) {
        avx2::Store8x8<NOut>(reinterpret_cast<uint8_t*>(dst + b * kLanes * NOut), y);
      } else {
        avx2::Store16x8<NOut>(reinterpret_cast<uint16_t*>(dst + b * kLanes * NOut), y);
      }
    }
  }
  if constexpr (Group > 1) {
    p += Blocks<Sample, NIn, NOut, HasIn, HasOut, 1>(t, src, dst, count - p, top_value);
  }
  return p;
}

template <class Sample, int NIn, int NOut, bool HasIn, bool HasOut>
NOVRA_AVX2 size_t Convert(const LatticeRegions& t, bool staged, const Sample* src, Sample* dst,
                          size_t count) {
  constexpr bool kEight = sizeof(Sample) == 1;
  __m256i top_value[NOut];
  for (int k = 0; k < NOut; ++k) {
    const uint32_t v =
        static_cast<const Sample*>(t.nodes)[LatticeShape<NIn, NOut>::kLastNode + uint32_t(k)];
    top_value[k] = _mm256_set1_epi32(static_cast<int>(kEight ? v * 16 : v));
  }
  if (staged) return Runs<Sample, NIn, NOut, HasIn, HasOut, true>(t, src, dst, count, top_value);
  size_t p = 0;
  if constexpr (!kEight) {
    p = Runs<Sample, NIn, NOut, HasIn, HasOut, false>(t, src, dst, count, top_value);
  }
  // 8-bit blocks go in groups: one block's gathers are too many micro-operations for the
  // processor to reach the next block's node fetches while the first block's wait on memory.
  // Four-input lattices (334 KiB of nodes, beyond the first-level cache) wait longest and gain
  // from groups of four; three-input ones from pairs.
  constexpr int kGroup = kEight ? (NIn == 4 ? 4 : 2) : 1;
  return p + Blocks<Sample, NIn, NOut, HasIn, HasOut, kGroup>(t, src + p * NIn, dst + p * NOut,
                                                              count - p, top_value);
}

template <class Sample, int NIn, int NOut>
size_t PickCurves(const LatticeRegions& t, bool staged, const Sample* src, Sample* dst,
                  size_t count) {
  const bool has_in = t.input != nullptr, has_out = t.output != nullptr;
  if (has_in) {
    return has_out ? Convert<Sample, NIn, NOut, true, true>(t, staged, src, dst, count)
                   : Convert<Sample, NIn, NOut, true, false>(t, staged, src, dst, count);
  }
  return has_out ? Convert<Sample, NIn, NOut, false, true>(t, staged, src, dst, count)
                 : Convert<Sample, NIn, NOut, false, false>(t, staged, src, dst, count);
}

template <class Sample>
size_t PickShape(int n_in, int n_out, bool staged, const LatticeRegions& t, const Sample* src,
                 Sample* dst, size_t count) {
  return WithLatticeShape(n_in, n_out, size_t{0}, [&](auto shape) NOVRA_FOLDED {
    using Shape = decltype(shape);
    return PickCurves<Sample, Shape::kInputs, Shape::kOutputs>(t, staged, src, dst, count);
  });
}

// `bytes` at p, with `before` bytes before and `after` after, all inside the record. Reads before
// a region may reach into the header: it is the record's own memory.
bool Inside(const TransformRecord* r, const void* p, size_t before, size_t bytes, size_t after) {
  const uint8_t* start = reinterpret_cast<const uint8_t*>(r);
  const uint8_t* q = static_cast<const uint8_t*>(p);
  if (q < start || size_t(q - start) < before) return false;
  return size_t(q - start) + bytes + after <= r->totalSize;
}

}  // namespace

bool VectorReadsFit(const TransformRecord* r, const LatticeRegions& t, int sample_bytes) {
  const RegionSizes sizes = KindRegionSizes(sample_bytes == 1 ? kKindLattice8 : kKindLattice16,
                                            r->inputChannels, r->outputChannels, kLatticePoints);
  const size_t in_bytes = size_t(sizes.input_curves.Bytes());
  const size_t node_bytes = size_t(sizes.table.Bytes());
  const size_t out_bytes = size_t(sizes.output_curves.Bytes());
  // Stand-in tables outside the record carry their own padding.
  const auto in_record = [&](const void* p) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(r);
    return p >= b && p < b + r->totalSize;
  };
  if (t.input != nullptr && in_record(t.input) && !Inside(r, t.input, 0, in_bytes, 2)) {
    return false;
  }
  // A node fetch of three outputs starts one value before the node.
  if (!Inside(r, t.nodes, size_t(sample_bytes), node_bytes, 0)) return false;
  if (t.output != nullptr && in_record(t.output) && !Inside(r, t.output, 2, out_bytes, 0)) {
    return false;
  }
  return true;
}

size_t Lattice16Avx2(int n_in, int n_out, bool staged, const LatticeRegions& t, const uint16_t* src,
                     uint16_t* dst, size_t count) {
  return PickShape<uint16_t>(n_in, n_out, staged, WithoutIdentityInputs(t), src, dst, count);
}

size_t Lattice8Avx2(int n_in, int n_out, bool staged, const LatticeRegions& t, const uint8_t* src,
                    uint8_t* dst, size_t count) {
  return PickShape<uint8_t>(n_in, n_out, staged, t, src, dst, count);
}

}  // namespace novra
