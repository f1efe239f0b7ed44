// Eight pixels per step. Everything the scalar kernel reads one at a time is gathered: samples,
// curve entries, the nodes of each pixel's own simplex. A 32-bit gather fetches 4 bytes where the
// kernel wants 1 or 2, so some gathers start a little before the wanted entry and shift, so that
// no read leaves the record (VectorReadsFit checks the room once per call).
#include "translate/lattice_avx2.h"

#include <type_traits>

#include "translate/avx2_blocks.h"
#include "translate/simplex.h"

namespace novra {
namespace {

using avx2::Gather;
using avx2::kLanes;
using avx2::Offset;

NOVRA_AVX2 inline void SortDescending(__m256i& a, __m256i& b) {
  const __m256i hi = _mm256_max_epu32(a, b);
  b = _mm256_min_epu32(a, b);
  a = hi;
}

// The interpolation of eight pixels from their coordinates `u` (one vector per input channel,
// values 0..65535) to the interpolated values `r` before the output curves (one per output).
template <class Sample, int NIn, int NOut>
NOVRA_AVX2 inline void Interpolate(const void* nodes, const __m256i* top_value, const __m256i* u,
                                   __m256i* r) {
  constexpr bool kEight = sizeof(Sample) == 1;
  constexpr int kResultShift = kEight ? 8 : 12;
  const __m256i fraction_mask = _mm256_set1_epi32(kCellFractionMask);
  const __m256i stride_mask = _mm256_set1_epi32(kKeyStrideMask);
  const __m256i unit = _mm256_set1_epi32(kCellUnit);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i low8 = _mm256_set1_epi32(0xFF);
  __m256i all = low16;
  for (int c = 0; c < NIn; ++c) all = _mm256_and_si256(all, u[c]);
  __m256i key[NIn];
  __m256i base = _mm256_setzero_si256();
  for (int c = 0; c < NIn; ++c) {
    const __m256i stride = _mm256_set1_epi32(static_cast<int>(LatticeStride(NIn, NOut, c)));
    base = _mm256_add_epi32(base,
                            _mm256_mullo_epi32(_mm256_srli_epi32(u[c], kCellFractionBits), stride));
    key[c] = _mm256_or_si256(
        _mm256_slli_epi32(_mm256_and_si256(u[c], fraction_mask), kKeyStrideBits), stride);
  }
  if constexpr (NIn == 3) {
    SortDescending(key[0], key[1]);
    SortDescending(key[1], key[2]);
    SortDescending(key[0], key[1]);
  } else {
    SortDescending(key[0], key[1]);
    SortDescending(key[2], key[3]);
    SortDescending(key[0], key[2]);
    SortDescending(key[1], key[3]);
    SortDescending(key[1], key[2]);
  }
  __m256i acc[NOut];
  for (int k = 0; k < NOut; ++k) acc[k] = _mm256_setzero_si256();
  __m256i vertex = base;
  __m256i upper = unit;
  for (int j = 0; j <= NIn; ++j) {
    __m256i weight;
    if (j < NIn) {
      const __m256i f = _mm256_srli_epi32(key[j], kKeyStrideBits);
      weight = _mm256_sub_epi32(upper, f);
      upper = f;
    } else {
      weight = upper;
    }
    if (kEight) {
      // Bytes of the node, a pixel per lane; with 3 outputs the read starts a byte early so it
      // never passes the last node.
      __m256i g;
      if (NOut == 4) {
        g = Gather<1>(nodes, vertex);
      } else {
        g = _mm256_srli_epi32(Gather<1>(Offset(nodes, -1), vertex), 8);
      }
      for (int k = 0; k < NOut; ++k) {
        const __m256i v = _mm256_and_si256(_mm256_srli_epi32(g, 8 * k), low8);
        // Both factors fit 16 bits with the upper half zero: one exact product per lane.
        acc[k] = _mm256_add_epi32(acc[k], _mm256_madd_epi16(v, weight));
      }
    } else {
      // Values 0,1 of the node, then 2,3 (or 1,2 with three outputs, which ends on the node).
      const __m256i g01 = Gather<2>(nodes, vertex);
      const __m256i g23 = Gather<2>(Offset(nodes, NOut == 4 ? 4 : 2), vertex);
      const __m256i v[4] = {_mm256_and_si256(g01, low16), _mm256_srli_epi32(g01, 16),
                            NOut == 4 ? _mm256_and_si256(g23, low16) : _mm256_srli_epi32(g23, 16),
                            _mm256_srli_epi32(g23, 16)};
      for (int k = 0; k < NOut; ++k) {
        acc[k] = _mm256_add_epi32(acc[k], _mm256_mullo_epi32(v[k], weight));
      }
    }
    if (j < NIn) vertex = _mm256_add_epi32(vertex, _mm256_and_si256(key[j], stride_mask));
  }
  const __m256i top = _mm256_cmpeq_epi32(all, low16);
  for (int k = 0; k < NOut; ++k) {
    r[k] = _mm256_srli_epi32(acc[k], kResultShift);
    if (NOut == 3) r[k] = _mm256_blendv_epi8(r[k], top_value[k], top);
  }
}

// Pixels go through in runs of kRun, one stage at a time: the curve look-ups of a whole run are
// plain loads, independent of each other, so many are in flight at once, where a gather waits
// for its elements one after another. Only the node reads, which depend on the simplex, are
// gathered.
constexpr int32_t kRun = 64;

template <class Sample, int NIn, int NOut, bool HasIn, bool HasOut>
NOVRA_AVX2 int32_t LatticeRuns(const LatticeRegions& t, const Sample* src, Sample* dst,
                               int32_t count, const __m256i* top_value) {
  constexpr bool kEight = sizeof(Sample) == 1;
  constexpr uint32_t kInputEntries = kEight ? 256 : 65536;
  constexpr uint32_t kOutputEntries = kEight ? 4096 : 65536;
  using OutputEntry = std::conditional_t<kEight, uint8_t, uint16_t>;
  const OutputEntry* const out = static_cast<const OutputEntry*>(t.output);
  alignas(32) uint32_t u[NIn][kRun];
  alignas(32) uint32_t r[NOut][kRun];
  int32_t p = 0;
  for (; p + kRun <= count; p += kRun, src += kRun * NIn, dst += kRun * NOut) {
    for (int32_t i = 0; i < kRun; ++i) {
      for (uint32_t c = 0; c < uint32_t(NIn); ++c) {
        const uint32_t s = src[i * NIn + int32_t(c)];
        u[c][i] = HasIn ? t.input[c * kInputEntries + s] : s;
      }
    }
    for (int32_t i = 0; i < kRun; i += kLanes) {
      __m256i uv[NIn], rv[NOut];
      for (int c = 0; c < NIn; ++c) {
        uv[c] = _mm256_load_si256(reinterpret_cast<const __m256i*>(&u[c][i]));
      }
      Interpolate<Sample, NIn, NOut>(t.nodes, top_value, uv, rv);
      for (int k = 0; k < NOut; ++k) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(&r[k][i]), rv[k]);
      }
    }
    for (int32_t i = 0; i < kRun; ++i) {
      for (uint32_t k = 0; k < uint32_t(NOut); ++k) {
        const uint32_t v = r[k][i];
        dst[i * NOut + int32_t(k)] = (kEight || HasOut)
                                         ? static_cast<Sample>(out[k * kOutputEntries + v])
                                         : static_cast<Sample>(v);
      }
    }
  }
  return p;
}

template <class Sample, int NIn, int NOut, bool HasIn, bool HasOut>
NOVRA_AVX2 int32_t LatticeBlocks(const LatticeRegions& t, const Sample* src, Sample* dst,
                                 int32_t count) {
  constexpr bool kEight = sizeof(Sample) == 1;
  constexpr int kInputEntries = kEight ? 256 : 65536;
  constexpr int kOutputEntries = kEight ? 4096 : 65536;
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i low8 = _mm256_set1_epi32(0xFF);
  __m256i top_value[NOut > 0 ? NOut : 1];
  for (int k = 0; k < NOut; ++k) {
    const uint32_t v =
        static_cast<const Sample*>(t.nodes)[LastNodeElement(NIn, NOut) + uint32_t(k)];
    top_value[k] = _mm256_set1_epi32(static_cast<int>(kEight ? v * 16 : v));
  }
  // 8-bit curve tables sit in the first-level cache, where gathers beat separate loads.
  int32_t p = 0;
  if constexpr (!kEight) {
    p = LatticeRuns<Sample, NIn, NOut, HasIn, HasOut>(t, src, dst, count, top_value);
  }
  src += p * NIn;
  dst += p * NOut;
  // Loads read past a block's last sample (up to 8 bytes for 3-byte pixels, 3 for 4-byte pixels,
  // 2 for 16-bit samples), so each block leaves enough pixels after it.
  constexpr int32_t kSpare = kEight && NIn == 3 ? 3 : 1;
  for (; p + kLanes + kSpare <= count; p += kLanes, src += kLanes * NIn, dst += kLanes * NOut) {
    __m256i u[NIn];
    if constexpr (kEight && NIn == 3) {
      avx2::Load3x8(reinterpret_cast<const uint8_t*>(src), u);
    } else if constexpr (kEight) {
      avx2::Load4x8(reinterpret_cast<const uint8_t*>(src), u);
    } else {
      avx2::Load16x8<NIn>(reinterpret_cast<const uint16_t*>(src), u);
    }
    for (int c = 0; c < NIn; ++c) {
      if (HasIn) u[c] = _mm256_and_si256(Gather<2>(t.input + c * kInputEntries, u[c]), low16);
    }
    __m256i r[NOut];
    Interpolate<Sample, NIn, NOut>(t.nodes, top_value, u, r);
    __m256i y[NOut];
    for (int k = 0; k < NOut; ++k) {
      if (kEight) {
        y[k] = _mm256_and_si256(
            Gather<1>(static_cast<const uint8_t*>(t.output) + k * kOutputEntries, r[k]), low8);
      } else if (HasOut) {
        // Read the entry and the one before it, so the last entry of the last table is the end.
        y[k] = _mm256_srli_epi32(
            Gather<2>(Offset(static_cast<const uint16_t*>(t.output) + k * kOutputEntries, -2),
                      r[k]),
            16);
      } else {
        y[k] = r[k];
      }
    }
    if constexpr (kEight) {
      avx2::Store8x8<NOut>(reinterpret_cast<uint8_t*>(dst), y);
    } else {
      avx2::Store16x8<NOut>(reinterpret_cast<uint16_t*>(dst), y);
    }
  }
  return p;
}

template <class Sample, int NIn, int NOut>
int32_t PickCurves(const LatticeRegions& t, const Sample* src, Sample* dst, int32_t count) {
  const bool has_in = t.input != nullptr, has_out = t.output != nullptr;
  if (has_in) {
    return has_out ? LatticeBlocks<Sample, NIn, NOut, true, true>(t, src, dst, count)
                   : LatticeBlocks<Sample, NIn, NOut, true, false>(t, src, dst, count);
  }
  return has_out ? LatticeBlocks<Sample, NIn, NOut, false, true>(t, src, dst, count)
                 : LatticeBlocks<Sample, NIn, NOut, false, false>(t, src, dst, count);
}

template <class Sample>
int32_t PickShape(int n_in, int n_out, const LatticeRegions& t, const Sample* src, Sample* dst,
                  int32_t count) {
  if (n_in == 3 && n_out == 3) return PickCurves<Sample, 3, 3>(t, src, dst, count);
  if (n_in == 3 && n_out == 4) return PickCurves<Sample, 3, 4>(t, src, dst, count);
  if (n_in == 4 && n_out == 3) return PickCurves<Sample, 4, 3>(t, src, dst, count);
  if (n_in == 4 && n_out == 4) return PickCurves<Sample, 4, 4>(t, src, dst, count);
  return 0;
}

bool Inside(const TransformRecord* r, const void* p, std::ptrdiff_t before, size_t bytes,
            size_t after) {
  const uint8_t* start = reinterpret_cast<const uint8_t*>(r) + kRecordHeaderSize;
  const uint8_t* end = reinterpret_cast<const uint8_t*>(r) + r->totalSize;
  const uint8_t* q = static_cast<const uint8_t*>(p);
  return q - before >= start && q + bytes + after <= end;
}

}  // namespace

bool CpuHasAvx2() { return __builtin_cpu_supports("avx2"); }

bool VectorReadsFit(const TransformRecord* r, const LatticeRegions& t, int sample_bytes) {
  const bool eight = sample_bytes == 1;
  const int n_in = r->inputChannels, n_out = r->outputChannels;
  const size_t in_bytes = size_t(n_in) * (eight ? 256 : 65536) * 2;
  const size_t node_bytes =
      size_t(LatticeNodes(kLatticePoints, n_in)) * size_t(n_out) * size_t(sample_bytes);
  const size_t out_bytes = size_t(n_out) * (eight ? 4096 : 65536 * 2);
  // Stand-in tables outside the record carry their own padding.
  const auto in_record = [&](const void* p) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(r);
    return p >= b && p < b + r->totalSize;
  };
  if (t.input != nullptr && in_record(t.input) && !Inside(r, t.input, 0, in_bytes, 2)) {
    return false;
  }
  if (!Inside(r, t.nodes, 1, node_bytes, 0)) return false;
  if (t.output != nullptr && in_record(t.output) && !Inside(r, t.output, 2, out_bytes, 0)) {
    return false;
  }
  return true;
}

int32_t Lattice16Avx2(int n_in, int n_out, const LatticeRegions& t, const uint16_t* src,
                      uint16_t* dst, int32_t count) {
  return PickShape<uint16_t>(n_in, n_out, t, src, dst, count);
}

int32_t Lattice8Avx2(int n_in, int n_out, const LatticeRegions& t, const uint8_t* src, uint8_t* dst,
                     int32_t count) {
  return PickShape<uint8_t>(n_in, n_out, t, src, dst, count);
}

}  // namespace novra
