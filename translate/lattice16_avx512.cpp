// Pixels go through in runs, one stage at a time, as in the AVX2 kernel: input curves by plain
// loads, the interpolation sixteen pixels per step, output curves by plain loads.
//
// Each vertex of each pixel is gathered as one 64-bit element holding all four values of its node
// (with three outputs the fourth is the next node's first, never used), eight pixels per gather.
// The multiply-add of 16-bit pairs then weighs values 0 and 2 in one instruction and 1 and 3 in
// another, with no reshuffling. It multiplies signed halves, so values are offset by -32768 first;
// the weights sum to 4096, so the offset of the sum is exactly -32768 * 4096, added back at the
// end. The results come out as 64-bit lanes holding a pixel's four interpolated values in order.
#include "translate/lattice16_avx512.h"

#include <array>
#include <cstring>
#include <utility>

#include "translate/avx512_target.h"
#include "translate/simplex.h"

#define NOVRA_AVX512 __attribute__((target("avx512f,avx512bw")))

namespace novra {
namespace {

constexpr size_t kLanes = 16;
constexpr size_t kRun = 64;
constexpr uint32_t kEntries = 65536;
constexpr int32_t kSignedOffset = 32768 * int32_t(kCellUnit);

NOVRA_AVX512 inline void SortDescending(__m512i& a, __m512i& b) {
  const __m512i hi = _mm512_max_epu32(a, b);
  b = _mm512_min_epu32(a, b);
  a = hi;
}

template <int N, size_t... I>
NOVRA_AVX512 inline void SortKeysDescending(__m512i* key, std::index_sequence<I...>) {
  (SortDescending(key[SortNetwork<N>::kSteps[I].high], key[SortNetwork<N>::kSteps[I].low]), ...);
}

// Sixteen pixels from coordinates `u` (a row of 16 per input channel) to `r`: pixel i's four
// interpolated values in r[4 * i .. 4 * i + 3].
template <int NIn, int NOut>
NOVRA_AVX512 inline void Interpolate(const uint16_t* nodes, __m512i top_value, const uint32_t* u,
                                     uint16_t* r) {
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  const __m512i fraction_mask = _mm512_set1_epi32(kCellFractionMask);
  const __m512i stride_mask = _mm512_set1_epi32(kKeyStrideMask);
  const __m512i sign = _mm512_set1_epi16(static_cast<int16_t>(0x8000));
  __m512i key[NIn];
  __m512i base = _mm512_setzero_si512(), all = low16;
  for (int c = 0; c < NIn; ++c) {
    const __m512i uc = _mm512_load_si512(u + c * kRun);
    all = _mm512_and_si512(all, uc);
    const __m512i stride = _mm512_set1_epi32(static_cast<int>(LatticeShape<NIn, NOut>::kStride[c]));
    // Cell (0..15) times stride (< 32768): one exact 16-bit product per lane.
    base =
        _mm512_add_epi32(base, _mm512_madd_epi16(_mm512_srli_epi32(uc, kCellFractionBits), stride));
    key[c] = _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(uc, fraction_mask), kKeyStrideBits),
                             stride);
  }
  const __mmask16 top = _mm512_cmpeq_epi32_mask(all, low16);
  SortKeysDescending<NIn>(key, SortSteps<NIn>{});
  // acc[h][0]: values 0 and 2 of pixels 8h..8h+7, acc[h][1]: values 1 and 3.
  __m512i acc[2][2];
  __m512i vertex = base, upper = _mm512_set1_epi32(kCellUnit);
  for (int j = 0; j <= NIn; ++j) {
    __m512i w;
    if (j < NIn) {
      const __m512i f = _mm512_srli_epi32(key[j], kKeyStrideBits);
      w = _mm512_sub_epi32(upper, f);
      upper = f;
    } else {
      w = upper;
    }
    const __m256i index[2] = {_mm512_castsi512_si256(vertex), _mm512_extracti64x4_epi64(vertex, 1)};
    const __m256i half_w[2] = {_mm512_castsi512_si256(w), _mm512_extracti64x4_epi64(w, 1)};
    for (int h = 0; h < 2; ++h) {
      const __m512i g = _mm512_xor_si512(_mm512_i32gather_epi64(index[h], nodes, 2), sign);
      const __m512i w64 = _mm512_cvtepu32_epi64(half_w[h]);
      const __m512i w02 = _mm512_or_si512(w64, _mm512_slli_epi64(w64, 32));
      const __m512i w13 = _mm512_slli_epi64(w02, 16);
      const __m512i s02 = _mm512_madd_epi16(g, w02), s13 = _mm512_madd_epi16(g, w13);
      acc[h][0] = j == 0 ? s02 : _mm512_add_epi32(acc[h][0], s02);
      acc[h][1] = j == 0 ? s13 : _mm512_add_epi32(acc[h][1], s13);
    }
    if (j < NIn) vertex = _mm512_add_epi32(vertex, _mm512_and_si512(key[j], stride_mask));
  }
  const __m512i offset = _mm512_set1_epi32(kSignedOffset);
  for (int h = 0; h < 2; ++h) {
    // Exact sums, now non-negative and below 2^28, truncated to node units.
    const __m512i r02 = _mm512_srli_epi32(_mm512_add_epi32(acc[h][0], offset), kCellFractionBits);
    const __m512i r13 = _mm512_srli_epi32(_mm512_add_epi32(acc[h][1], offset), kCellFractionBits);
    __m512i px = _mm512_or_si512(r02, _mm512_slli_epi32(r13, 16));
    // Three outputs take the last node whole at the top corner.
    if (NOut == 3) px = _mm512_mask_blend_epi64(__mmask8(top >> (8 * h)), px, top_value);
    _mm512_store_si512(r + 32 * h, px);
  }
}

// A run's results `r` (four values a pixel) through the output curves. Each pixel goes out in one
// 64-bit store; with three outputs its fourth sample is covered by the next pixel's store, and the
// run's last pixel is written exactly. `Pass`: the identity output channels (bit k for channel
// k), whose values pass unread, so that their 128 KiB tables stay out of the caches.
template <int NOut, bool HasOut, unsigned Pass>
__attribute__((noinline)) void LookUpOutputs(const uint16_t* out, const size_t* table,
                                             const uint16_t* r, uint16_t* dst) {
  constexpr unsigned kAll = (1u << NOut) - 1;
  if constexpr (NOut == 4 && (!HasOut || Pass == kAll)) {
    std::memcpy(dst, r, kRun * 4 * sizeof(uint16_t));
  } else {
    const auto pixel = [&](size_t i) {
      uint64_t px = 0;
      for (size_t k = 0; k < size_t(NOut); ++k) {
        const uint32_t v = r[4 * i + k];
        const bool read = HasOut && ((Pass >> k) & 1u) == 0;
        px |= uint64_t(read ? out[table[k] + v] : v) << (16 * k);
      }
      return px;
    };
    for (size_t i = 0; i + 1 < kRun; ++i) {
      const uint64_t px = pixel(i);
      std::memcpy(dst + i * NOut, &px, sizeof px);
    }
    const uint64_t last = pixel(kRun - 1);
    std::memcpy(dst + (kRun - 1) * NOut, &last, NOut * sizeof(uint16_t));
  }
}

using OutputStage = void (*)(const uint16_t*, const size_t*, const uint16_t*, uint16_t*);

template <int NOut, bool HasOut, unsigned... Pass>
constexpr std::array<OutputStage, sizeof...(Pass)> OutputStages(
    std::integer_sequence<unsigned, Pass...>) {
  return {LookUpOutputs<NOut, HasOut, Pass>...};
}

template <int NOut, bool HasOut>
OutputStage OutputStageFor(const CurveCopies& copies) {
  if constexpr (HasOut) {
    static constexpr auto kStages =
        OutputStages<NOut, HasOut>(std::make_integer_sequence<unsigned, 1u << NOut>{});
    unsigned pass = 0;
    for (int k = 0; k < NOut; ++k) {
      if (copies.output[k] == kIdentityCurve) pass |= 1u << k;
    }
    return kStages[pass];
  } else {
    return LookUpOutputs<NOut, HasOut, 0>;
  }
}

template <int NIn, int NOut, bool HasIn, bool HasOut>
NOVRA_AVX512 size_t Runs(const LatticeRegions& t, const uint16_t* src, uint16_t* dst,
                         size_t count) {
  const uint16_t* const nodes = static_cast<const uint16_t*>(t.nodes);
  const uint16_t* const out = static_cast<const uint16_t*>(t.output);
  const uint16_t* const last = nodes + LatticeShape<NIn, NOut>::kLastNode;
  uint64_t top = 0;
  for (int k = 0; k < NOut; ++k) top |= uint64_t(last[k]) << (16 * k);
  const __m512i top_value = _mm512_set1_epi64(static_cast<long long>(top));
  // Coordinates of this run and the next: the input curve look-ups of the next run go between
  // the interpolation steps of this one, so their loads wait alongside its gathers.
  // Where each channel's curve table starts: the first of the copies equal to it.
  size_t in_at[NIn], out_at[NOut];
  for (int c = 0; c < NIn; ++c) in_at[c] = size_t(t.copies.input[c]) * kEntries;
  for (int k = 0; k < NOut; ++k) out_at[k] = size_t(OutputTableOf(t.copies, k)) * kEntries;
  const OutputStage look_up_outputs = OutputStageFor<NOut, HasOut>(t.copies);
  alignas(64) uint32_t u[2][NIn][kRun];
  alignas(64) uint16_t r[kRun * 4];
  const auto look_up = [&](const uint16_t* s, uint32_t(*v)[kRun], size_t from) {
    for (size_t i = from; i < from + kLanes; ++i) {
      for (size_t c = 0; c < size_t(NIn); ++c) {
        const uint32_t x = s[i * NIn + c];
        v[c][i] = HasIn ? t.input[in_at[c] + x] : x;
      }
    }
  };
  const size_t runs = count / kRun;
  if (runs > 0) {
    for (size_t b = 0; b < kRun; b += kLanes) look_up(src, u[0], b);
  }
  for (size_t n = 0; n < runs; ++n, src += kRun * NIn, dst += kRun * NOut) {
    uint32_t(*now)[kRun] = u[n & 1];
    uint32_t(*next)[kRun] = u[(n + 1) & 1];
    const bool more = n + 1 < runs;
    for (size_t b = 0; b < kRun; b += kLanes) {
      if (more) look_up(src + kRun * NIn, next, b);
      Interpolate<NIn, NOut>(nodes, top_value, &now[0][b], r + 4 * b);
    }
    look_up_outputs(out, out_at, r, dst);
  }
  return runs * kRun;
}

template <int NIn, int NOut>
size_t PickCurves(const LatticeRegions& t, const uint16_t* src, uint16_t* dst, size_t count) {
  const bool has_in = t.input != nullptr, has_out = t.output != nullptr;
  if (has_in) {
    return has_out ? Runs<NIn, NOut, true, true>(t, src, dst, count)
                   : Runs<NIn, NOut, true, false>(t, src, dst, count);
  }
  return has_out ? Runs<NIn, NOut, false, true>(t, src, dst, count)
                 : Runs<NIn, NOut, false, false>(t, src, dst, count);
}

}  // namespace

bool Lattice16Avx512ReadsFit(const TransformRecord* r, const LatticeRegions& t) {
  if (r->outputChannels != 3) return true;
  const uint8_t* end = reinterpret_cast<const uint8_t*>(r) + r->totalSize;
  const uint8_t* nodes = static_cast<const uint8_t*>(t.nodes);
  const size_t bytes =
      size_t(KindRegionSizes(kKindLattice16, r->inputChannels, 3, kLatticePoints).table.Bytes());
  return nodes + bytes + 2 <= end;
}

size_t Lattice16Avx512(int n_in, int n_out, const LatticeRegions& t, const uint16_t* src,
                       uint16_t* dst, size_t count) {
  if (count < kRun) return 0;
  return WithLatticeShape(n_in, n_out, size_t{0}, [&](auto shape) NOVRA_FOLDED {
    using Shape = decltype(shape);
    return PickCurves<Shape::kInputs, Shape::kOutputs>(WithoutIdentityInputs(t), src, dst, count);
  });
}

}  // namespace novra
