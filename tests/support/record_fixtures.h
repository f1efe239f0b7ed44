// Transform records with deterministic contents, for tests that store, load or translate them,
// and pseudo-random pixels that also visit the interesting coordinates (exact nodes, the top of
// the axis, ties). One generator serves them all.
#ifndef NOVRA_TESTS_SUPPORT_RECORD_FIXTURES_H_
#define NOVRA_TESTS_SUPPORT_RECORD_FIXTURES_H_

#include <cstdint>
#include <vector>

#include "transform/transform_record.h"

namespace novra::testkit {

// SplitMix64: small, fast, and the same sequence everywhere for a seed.
struct Rng {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  uint16_t U16() { return static_cast<uint16_t>(Next()); }
  uint8_t U8() { return static_cast<uint8_t>(Next()); }
};

template <class T>
T* Region(TransformRecord* r, uint32_t offset) {
  return RegionAt<T>(r, offset);
}

// A coordinate that is often special: an exact node, the top of the axis, or a fraction shared
// with other channels; otherwise anything.
inline uint16_t InterestingCoordinate(Rng& rng, uint16_t shared_fraction) {
  switch (rng.Below(8)) {
    case 0:
      return static_cast<uint16_t>(rng.Below(16) << 12);
    case 1:
      return 0xFFFF;
    case 2:
      return static_cast<uint16_t>((rng.Below(16) << 12) | shared_fraction);
    default:
      return rng.U16();
  }
}

// Fills every present region with pseudo-random contents: curves map onto coordinates and
// samples that often hit nodes, 0xFFFF and shared fractions.
inline void FillRandom(TransformRecord* r, uint64_t seed) {
  Rng rng{seed};
  const bool eight = r->kind == kKindLattice8 || r->kind == kKindMatrix8;
  const bool matrix = r->kind == kKindMatrix8 || r->kind == kKindMatrix16;
  const uint16_t shared = static_cast<uint16_t>(rng.Below(4096));
  const uint32_t in_entries = eight ? 256 : 65536;
  if (r->inputCurvesOffset) {
    uint16_t* t = Region<uint16_t>(r, r->inputCurvesOffset);
    for (uint32_t i = 0; i < r->inputChannels * in_entries; ++i) {
      t[i] = InterestingCoordinate(rng, shared);
    }
  }
  if (matrix) {
    int16_t* m = Region<int16_t>(r, r->tableOffset);
    for (int i = 0; i < 9; ++i) m[i] = static_cast<int16_t>(rng.U16());
  } else {
    const uint32_t n = LatticeNodes(17, r->inputChannels) * r->outputChannels;
    if (eight) {
      uint8_t* l = Region<uint8_t>(r, r->tableOffset);
      for (uint32_t i = 0; i < n; ++i) l[i] = rng.U8();
    } else {
      uint16_t* l = Region<uint16_t>(r, r->tableOffset);
      for (uint32_t i = 0; i < n; ++i) l[i] = rng.U16();
    }
  }
  if (r->outputCurvesOffset) {
    const uint32_t n = (matrix ? 3u : r->outputChannels) * (eight ? 4096u : 65536u);
    if (eight) {
      uint8_t* t = Region<uint8_t>(r, r->outputCurvesOffset);
      for (uint32_t i = 0; i < n; ++i) t[i] = rng.U8();
    } else {
      uint16_t* t = Region<uint16_t>(r, r->outputCurvesOffset);
      for (uint32_t i = 0; i < n; ++i) t[i] = rng.U16();
    }
  }
}

// Pixels of `channels` samples. With `curves` false (samples are coordinates) they are built like
// coordinates; a share of pixels repeat one sample on every channel so that curves sharing
// entries produce ties and all-top pixels.
template <class Sample>
std::vector<Sample> RandomPixels(size_t count, int channels, uint64_t seed) {
  Rng rng{seed};
  std::vector<Sample> px(count * static_cast<size_t>(channels));
  const uint16_t shared = static_cast<uint16_t>(rng.Below(4096));
  for (size_t p = 0; p < count; ++p) {
    const bool same = rng.Below(8) == 0;
    uint16_t first = 0;
    for (int c = 0; c < channels; ++c) {
      uint16_t v = InterestingCoordinate(rng, shared);
      if (c == 0) first = v;
      if (same) v = first;
      px[p * size_t(channels) + size_t(c)] =
          sizeof(Sample) == 1 ? static_cast<Sample>(v >> 8) : static_cast<Sample>(v);
    }
  }
  return px;
}

// Fills every byte after the header with a repeatable pseudo-random sequence.
void FillRegions(TransformRecord* r, uint32_t seed);

// A wl16 record with the given layout, spaces RGB → CMYK-ish by channel count, regions filled.
RecordPtr FilledLattice16(int in, int out, uint32_t layout, uint32_t seed = 1);

// The record's bytes as a vector, header included.
std::vector<uint8_t> RecordBytes(const TransformRecord* r);

}  // namespace novra::testkit

#endif  // NOVRA_TESTS_SUPPORT_RECORD_FIXTURES_H_
