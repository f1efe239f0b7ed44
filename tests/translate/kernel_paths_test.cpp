// Every kernel path, forced, against the scalar kernels byte for byte: each kernel family, every
// shape (or colour-space pair) and curve layout, every call length up to past a few vector blocks
// and runs (so each tail of each path is met), long calls and in-place calls. A path the processor
// lacks is skipped and named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "base/sig.h"
#include "color/curve.h"
#include "tests/support/forced_path.h"
#include "tests/support/record_fixtures.h"
#include "translate/curve_copies.h"
#include "translate/lattice16.h"
#include "translate/lattice8.h"
#include "translate/matrix_shaper.h"

namespace novra {
namespace {

using testkit::FillRandom;
using testkit::RandomPixels;

// Curve regions a record keeps. kTopHeavy: both kept, and the upper half of every input curve is
// 0xFFFF, so many pixels sit on the top corner (or take the all-maximum shortcut) in every lane.
// kShared: both kept, every input curve equal to the first; with 16-bit tables, output 1 equals
// output 0, the last output is an identity, and with four outputs output 2 differs from output 0
// in its last entry only; so 16-bit lattices and matrix-shapers read shared copies and skip the
// identity.
// kIdentities: outputs 0 and 2 are identities between two that are not; with 8-bit tables output 1
// is the identity but for every 16th entry, so a kernel that skipped it would be caught.
// kAllIdentities: every output an identity, so a kernel may pass its results through whole.
// kIdentityInputs: with 16-bit tables, every input curve an identity, which the vector kernels do
// not read; kNearIdentityInputs: the same but for the last entry of the last input, which they
// must. The 8-bit lattice records take kShared and kIdentities for their 4096-entry output tables
// too (identity: entry v is v >> 4), and without output curves all their outputs are identities.
enum Curves {
  kBoth,
  kNoInput,
  kNoOutput,
  kNeither,
  kTopHeavy,
  kShared,
  kIdentities,
  kAllIdentities,
  kIdentityInputs,
  kNearIdentityInputs
};
constexpr Curves kAllCurves[] = {
    kBoth,   kNoInput,    kNoOutput,      kNeither,        kTopHeavy,
    kShared, kIdentities, kAllIdentities, kIdentityInputs, kNearIdentityInputs};

struct Variant {
  std::string name;
  RecordPtr record;
};

// Output table `channel` of an 8-bit lattice record made the identity: entry v is v >> 4.
void FillIdentity8(TransformRecord* r, int channel) {
  uint8_t* o = RegionAt<uint8_t>(r, r->outputCurvesOffset) + size_t(channel) * kOutput8Entries;
  for (uint32_t v = 0; v < kOutput8Entries; ++v) o[v] = static_cast<uint8_t>(v >> 4);
}

void ApplyOutputCurves8(TransformRecord* r, Curves curves) {
  uint8_t* o = RegionAt<uint8_t>(r, r->outputCurvesOffset);
  const int last = r->outputChannels - 1;
  if (curves == kShared) {
    std::copy(o, o + kOutput8Entries, o + kOutput8Entries);
    if (last == 3) {
      std::copy(o, o + kOutput8Entries, o + 2 * kOutput8Entries);
      o[2 * kOutput8Entries + kOutput8Entries - 1] ^= 1;
    }
    FillIdentity8(r, last);
  }
  if (curves == kIdentities) {
    FillIdentity8(r, 0);
    FillIdentity8(r, 1);
    FillIdentity8(r, 2);
    for (uint32_t v = 15; v < kOutput8Entries; v += 16) o[kOutput8Entries + v] ^= 0x40;
  }
  if (curves == kAllIdentities) {
    for (int k = 0; k <= last; ++k) FillIdentity8(r, k);
  }
}

// Matrix records always write three samples, whatever their output count says.
int OutputsOf(const TransformRecord* r) {
  return r->kind == kKindMatrix8 || r->kind == kKindMatrix16 ? 3 : r->outputChannels;
}

// Records are built with both curve regions and may drop them afterwards, so every region a
// vector kernel may read around stays inside the record.
void ApplyCurves(TransformRecord* r, Curves curves, uint32_t input_entries) {
  if (r->kind == kKindLattice8) ApplyOutputCurves8(r, curves);
  if (curves == kTopHeavy) {
    uint16_t* t = RegionAt<uint16_t>(r, r->inputCurvesOffset);
    for (uint32_t c = 0; c < r->inputChannels; ++c) {
      for (uint32_t v = input_entries / 2; v < input_entries; ++v)
        t[c * input_entries + v] = 0xFFFF;
    }
  }
  if (curves == kShared) {
    uint16_t* t = RegionAt<uint16_t>(r, r->inputCurvesOffset);
    for (uint32_t c = 1; c < r->inputChannels; ++c) {
      std::copy(t, t + input_entries, t + c * input_entries);
    }
    if (input_entries == 65536) {
      uint16_t* o = RegionAt<uint16_t>(r, r->outputCurvesOffset);
      const uint32_t last = r->outputChannels - 1u;
      std::copy(o, o + 65536, o + 65536);
      if (last == 3) {
        std::copy(o, o + 65536, o + 2 * 65536);
        o[2 * 65536 + 65535] = static_cast<uint16_t>(o[65535] ^ 1);
      }
      FillIdentityTable(o + last * 65536);
    }
  }
  if (curves == kIdentities && input_entries == 65536) {
    uint16_t* o = RegionAt<uint16_t>(r, r->outputCurvesOffset);
    FillIdentityTable(o);
    FillIdentityTable(o + 2 * 65536);
  }
  if (curves == kAllIdentities && input_entries == 65536) {
    uint16_t* o = RegionAt<uint16_t>(r, r->outputCurvesOffset);
    for (uint32_t k = 0; k < uint32_t(OutputsOf(r)); ++k) FillIdentityTable(o + k * 65536);
  }
  if ((curves == kIdentityInputs || curves == kNearIdentityInputs) && input_entries == 65536) {
    uint16_t* t = RegionAt<uint16_t>(r, r->inputCurvesOffset);
    for (uint32_t c = 0; c < r->inputChannels; ++c) FillIdentityTable(t + c * 65536);
    // Only code 0xFFFF changes, which one sample in eight of the test pixels is.
    if (curves == kNearIdentityInputs) t[(r->inputChannels - 1) * 65536 + 65535] = 0x8000;
  }
  if (curves == kNoInput || curves == kNeither) r->inputCurvesOffset = 0;
  if (curves == kNoOutput || curves == kNeither) r->outputCurvesOffset = 0;
}

template <class Make>
std::vector<Variant> LatticeVariants(Make make, uint32_t input_entries) {
  std::vector<Variant> v;
  for (int in = 3; in <= 4; ++in) {
    for (int out = 3; out <= 4; ++out) {
      for (Curves curves : kAllCurves) {
        RecordPtr r = make(in, out);
        if (!r) return {};
        FillRandom(r.get(), uint64_t(in * 10 + out + 100 * curves));
        ApplyCurves(r.get(), curves, input_entries);
        v.push_back(
            {std::to_string(in) + "->" + std::to_string(out) + " curves " + std::to_string(curves),
             std::move(r)});
      }
    }
  }
  return v;
}

// 8-bit output tables whose entries step by at most one from each to the next, which the VBMI
// kernel looks up in registers on calls of 256 pixels and more. Steps come in every pattern a
// group of 8 entries can hold: a burst in which all 8 entries step (7 steps inside the group and
// one onto its first entry), a single step, about half stepping, or none; a table stops stepping
// at its end value. kStairs: output 0 rises, output 1 falls, output 2 rises and falls once (not a
// stair table, so gathered beside the others) and output 3 is flat. kStairCopies: output 0 rises,
// output 1 is a copy of it, output 2 is an identity and output 3 rises gently but by two at entry
// 3003 (not a stair table either).
enum Stairs { kStairs, kStairCopies };

void FillStairs(uint8_t* o, int direction, uint64_t seed) {
  testkit::Rng rng{seed};
  int value = direction > 0 ? int(rng.Below(8)) : 255 - int(rng.Below(8));
  const int end = direction > 0 ? 255 : 0;
  for (uint32_t g = 0; g < kOutput8Entries / 8; ++g) {
    const uint32_t pattern = rng.Below(16);
    for (uint32_t j = 0; j < 8; ++j) {
      const bool step = pattern == 0 || ((pattern == 1 || pattern == 2) && j == g % 8) ||
                        (pattern == 3 && rng.Below(2) == 0);
      if (step && g + j > 0 && value != end) value += direction;
      o[8 * g + j] = static_cast<uint8_t>(value);
    }
  }
}

std::vector<Variant> StairVariants() {
  std::vector<Variant> v;
  for (int in = 3; in <= 4; ++in) {
    for (int out = 3; out <= 4; ++out) {
      for (Stairs stairs : {kStairs, kStairCopies}) {
        RecordPtr r = AllocLattice8(in, out, 17);
        if (!r) return {};
        const uint64_t seed = uint64_t(in * 10 + out + 100 * stairs);
        FillRandom(r.get(), seed);
        uint8_t* o = RegionAt<uint8_t>(r.get(), r->outputCurvesOffset);
        uint8_t* table[4] = {o, o + kOutput8Entries, o + 2 * kOutput8Entries,
                             o + 3 * kOutput8Entries};
        FillStairs(table[0], 1, seed);
        if (stairs == kStairs) {
          FillStairs(table[1], -1, seed + 1);
          FillStairs(table[2], 1, seed + 2);
          for (uint32_t e = 2000; e < kOutput8Entries; ++e) table[2][e] = table[2][1999] - 1;
          if (out == 4) std::fill(table[3], table[3] + kOutput8Entries, uint8_t{77});
        } else {
          std::copy(table[0], table[0] + kOutput8Entries, table[1]);
          FillIdentity8(r.get(), 2);
          if (out == 4) {
            for (uint32_t e = 0; e < kOutput8Entries; ++e) {
              table[3][e] = uint8_t(e / 20 + (e >= 3003 ? 2 : 0));
            }
          }
        }
        v.push_back(
            {std::to_string(in) + "->" + std::to_string(out) + " stairs " + std::to_string(stairs),
             std::move(r)});
      }
    }
  }
  return v;
}

struct SpacePair {
  uint32_t in, out;
  const char* name;
};
constexpr SpacePair kPairs[] = {{kSpaceRGB, kSpaceRGB, "RGB->RGB"},
                                {kSpaceXYZ, kSpaceXYZ, "XYZ->XYZ"},
                                {kSpaceXYZ, kSpaceRGB, "XYZ->RGB"},
                                {kSpaceRGB, kSpaceXYZ, "RGB->XYZ"}};

// Every pair and layout, with random coefficients (mostly clamped results) and tame ones (results
// across the range, so the curves are used across their span).
template <class Make>
std::vector<Variant> MatrixVariants(Make make, uint32_t input_entries) {
  std::vector<Variant> v;
  for (const SpacePair& pair : kPairs) {
    for (Curves curves : kAllCurves) {
      for (bool tame : {false, true}) {
        RecordPtr r = make();
        if (!r) return {};
        r->inputSpace = pair.in;
        r->outputSpace = pair.out;
        FillRandom(r.get(), uint64_t(pair.in ^ pair.out) + 7u * curves + (tame ? 1000u : 0u));
        if (tame) {
          testkit::Rng rng{uint64_t(curves) + 5};
          int16_t* m = RegionAt<int16_t>(r.get(), r->tableOffset);
          for (int i = 0; i < 9; ++i) m[i] = static_cast<int16_t>(int(rng.Below(6000)) - 1000);
        }
        ApplyCurves(r.get(), curves, input_entries);
        v.push_back(
            {std::string(pair.name) + " curves " + std::to_string(curves) + (tame ? " tame" : ""),
             std::move(r)});
      }
    }
  }
  return v;
}

struct Lattice8Kind {
  using Sample = uint8_t;
  // With the copies the engine finds for the record's handle.
  static ErrorCode Run(const TransformRecord* r, const Sample* s, Sample* d, int32_t n) {
    return TranslateLattice8(r, s, d, n, FindCurveCopies(r));
  }
  static std::vector<Variant> Variants() {
    std::vector<Variant> v =
        LatticeVariants([](int in, int out) { return AllocLattice8(in, out, 17); }, 256);
    for (Variant& stairs : StairVariants()) v.push_back(std::move(stairs));
    return v;
  }
};

struct Lattice16Kind {
  using Sample = uint16_t;
  // With the copies the engine finds for the record's handle.
  static ErrorCode Run(const TransformRecord* r, const Sample* s, Sample* d, int32_t n) {
    return TranslateLattice16(r, s, d, n, FindCurveCopies(r));
  }
  static std::vector<Variant> Variants() {
    return LatticeVariants(
        [](int in, int out) { return AllocLattice16(in, out, 17, LayoutBothCurves); }, 65536);
  }
};

struct Matrix8Kind {
  using Sample = uint8_t;
  static ErrorCode Run(const TransformRecord* r, const Sample* s, Sample* d, int32_t n) {
    return TranslateMatrix8(r, s, d, n);
  }
  static std::vector<Variant> Variants() {
    return MatrixVariants([] { return AllocMatrix8(3, 3); }, 256);
  }
};

struct Matrix16Kind {
  using Sample = uint16_t;
  // With the copies the engine finds for the record's handle.
  static ErrorCode Run(const TransformRecord* r, const Sample* s, Sample* d, int32_t n) {
    return TranslateMatrix16(r, s, d, n, FindCurveCopies(r));
  }
  static std::vector<Variant> Variants() {
    return MatrixVariants([] { return AllocMatrix16(3, 3, LayoutBothCurves); }, 65536);
  }
};

template <class K>
class KernelPathsTest : public ::testing::Test {
 protected:
  using Sample = typename K::Sample;

  // The vector paths this processor has (the scalar one is the reference); skipped ones named.
  static std::vector<ForcedPath> VectorPaths() {
    std::vector<ForcedPath> paths;
    for (ForcedPath p : kForcedPaths) {
      if (p == ForcedPath::kScalar) continue;
      if (PathAvailable(p)) {
        paths.push_back(p);
      } else {
        std::printf("path %s not run: this processor lacks it\n", PathName(p));
      }
    }
    return paths;
  }

  // The path's samples and the scalar samples for `n` pixels. The source buffer is exactly its
  // size (one sample for no pixels, since null buffers are refused), so the sanitizer build sees
  // any read past it; the destinations have one marked pixel after the results, which no path
  // may write.
  static void ExpectSameAsScalar(ForcedPath path, const Variant& v, const std::vector<Sample>& all,
                                 int32_t n) {
    const TransformRecord* r = v.record.get();
    const size_t in = r->inputChannels, out = size_t(OutputsOf(r));
    std::vector<Sample> src(all.begin(), all.begin() + long(size_t(n) * in));
    if (n == 0) src.resize(1);
    const Sample mark = static_cast<Sample>(0xA5A5);
    std::vector<Sample> want((size_t(n) + 1) * out, mark), got(want.size(), mark);
    ASSERT_EQ(testkit::Scalar([&] { return K::Run(r, src.data(), want.data(), n); }), kErrNone);
    ASSERT_EQ(testkit::WithPath(path, [&] { return K::Run(r, src.data(), got.data(), n); }),
              kErrNone);
    ASSERT_EQ(got, want) << PathName(path) << " " << v.name << " count " << n;
  }
};

using Kinds = ::testing::Types<Lattice8Kind, Lattice16Kind, Matrix8Kind, Matrix16Kind>;
TYPED_TEST_SUITE(KernelPathsTest, Kinds);

TYPED_TEST(KernelPathsTest, EveryShortCountAndCurveLayoutMatchesScalar) {
  const std::vector<Variant> variants = TypeParam::Variants();
  ASSERT_FALSE(variants.empty());
  for (ForcedPath path : this->VectorPaths()) {
    for (const Variant& v : variants) {
      const auto src = RandomPixels<typename TypeParam::Sample>(140, v.record->inputChannels, 17);
      for (int32_t n = 0; n <= 140; ++n) this->ExpectSameAsScalar(path, v, src, n);
    }
  }
}

TYPED_TEST(KernelPathsTest, LongCallsMatchScalar) {
  const std::vector<Variant> variants = TypeParam::Variants();
  for (ForcedPath path : this->VectorPaths()) {
    for (const Variant& v : variants) {
      const auto src = RandomPixels<typename TypeParam::Sample>(70001, v.record->inputChannels, 23);
      for (int32_t n : {1024, 4099, 70001}) this->ExpectSameAsScalar(path, v, src, n);
    }
  }
}

TYPED_TEST(KernelPathsTest, InPlaceCallsMatchScalar) {
  const std::vector<Variant> variants = TypeParam::Variants();
  for (ForcedPath path : this->VectorPaths()) {
    for (const Variant& v : variants) {
      const TransformRecord* r = v.record.get();
      const size_t in = r->inputChannels, out = size_t(OutputsOf(r));
      // Around 16-pixel blocks and 32- and 64-pixel runs, and a long call.
      for (int32_t n : {15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 128, 140, 4099}) {
        const auto src = RandomPixels<typename TypeParam::Sample>(size_t(n), int(in), uint64_t(n));
        std::vector<typename TypeParam::Sample> want(size_t(n) * out);
        ASSERT_EQ(testkit::Scalar([&] { return TypeParam::Run(r, src.data(), want.data(), n); }),
                  kErrNone);
        // Room for the wider of source and result; the pixels fill its start.
        std::vector<typename TypeParam::Sample> buffer(size_t(n) * std::max(in, out));
        std::copy(src.begin(), src.end(), buffer.begin());
        ASSERT_EQ(testkit::WithPath(
                      path, [&] { return TypeParam::Run(r, buffer.data(), buffer.data(), n); }),
                  kErrNone);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), buffer.begin()))
            << PathName(path) << " " << v.name << " count " << n;
      }
    }
  }
}

// Random pixels in runs of repeats: runs of 1 to 40 pixels, which start and end on both sides of
// 16- and 256-pixel boundaries, whole 256-pixel stretches of one pixel, and stretches whose first
// 16 pixels repeat and the rest not (and the reverse), so that every way a vector path may take
// repeated pixels meets every way it may not.
template <class Sample>
std::vector<Sample> PixelsInRuns(size_t n, int channels, uint64_t seed) {
  std::vector<Sample> px = RandomPixels<Sample>(n, channels, seed);
  const size_t c = size_t(channels);
  uint32_t state = uint32_t(seed) * 2654435761u + 1u;
  size_t p = 1;
  while (p < n) {
    state = state * 1103515245u + 12345u;
    const uint32_t pick = state >> 16;
    size_t repeats = 0, fresh = 0;
    switch (pick % 8) {
      case 0:
        repeats = 256;
        break;
      case 1:
        repeats = 15, fresh = 300;
        break;
      case 2:
        fresh = 20, repeats = 40;
        break;
      default:
        repeats = pick % 40, fresh = 1 + (pick >> 6) % 3;
    }
    for (size_t i = 0; i < repeats && p < n; ++i, ++p) {
      std::copy_n(px.begin() + long((p - 1) * c), c, px.begin() + long(p * c));
    }
    p += fresh;
  }
  return px;
}

TYPED_TEST(KernelPathsTest, RunsOfRepeatedPixelsMatchScalar) {
  const std::vector<Variant> variants = TypeParam::Variants();
  for (ForcedPath path : this->VectorPaths()) {
    for (const Variant& v : variants) {
      const TransformRecord* r = v.record.get();
      const size_t in = r->inputChannels, out = size_t(OutputsOf(r));
      for (uint64_t seed : {1u, 2u, 3u}) {
        const auto src = PixelsInRuns<typename TypeParam::Sample>(5000, int(in), seed);
        for (int32_t n : {16, 255, 256, 257, 511, 512, 513, 600, 5000}) {
          this->ExpectSameAsScalar(path, v, src, n);
          std::vector<typename TypeParam::Sample> want(size_t(n) * out);
          ASSERT_EQ(testkit::Scalar([&] { return TypeParam::Run(r, src.data(), want.data(), n); }),
                    kErrNone);
          std::vector<typename TypeParam::Sample> buffer(size_t(n) * std::max(in, out));
          std::copy_n(src.begin(), size_t(n) * in, buffer.begin());
          ASSERT_EQ(testkit::WithPath(
                        path, [&] { return TypeParam::Run(r, buffer.data(), buffer.data(), n); }),
                    kErrNone);
          ASSERT_TRUE(std::equal(want.begin(), want.end(), buffer.begin()))
              << PathName(path) << " " << v.name << " in place, count " << n << " seed " << seed;
        }
      }
    }
  }
}

// Stair tables are looked up in registers on calls of a few hundred pixels and more (more with
// more tables to prepare), 64 pixels at a time: every count from below the shortest such call to
// past a few 64-pixel groups and a 256-pixel chunk after the longest meets each short last group.
TEST(KernelPathsRecordTest, Lattice8StairTablesMatchScalarAtEveryCountPastTheirShortestCall) {
  const std::vector<Variant> variants = StairVariants();
  ASSERT_FALSE(variants.empty());
  for (ForcedPath path : kForcedPaths) {
    if (path == ForcedPath::kScalar || !PathAvailable(path)) continue;
    for (const Variant& v : variants) {
      const TransformRecord* r = v.record.get();
      const size_t in = r->inputChannels, out = r->outputChannels;
      const auto src = RandomPixels<uint8_t>(1100, int(in), 29);
      for (int32_t n = 250; n <= 1100; ++n) {
        std::vector<uint8_t> want(size_t(n) * out), got(want.size());
        const auto run = [&](uint8_t* d) {
          return TranslateLattice8(r, src.data(), d, n, FindCurveCopies(r));
        };
        ASSERT_EQ(testkit::Scalar([&] { return run(want.data()); }), kErrNone);
        ASSERT_EQ(testkit::WithPath(path, [&] { return run(got.data()); }), kErrNone);
        ASSERT_EQ(got, want) << PathName(path) << " " << v.name << " count " << n;
      }
    }
  }
}

// An 8-bit record read back without its output curves ends at its lattice: the region is not in
// its memory at all, so a kernel or the identity search that read it would read past the record
// (seen by the sanitizer build). Every output is found an identity and every path gives the bytes
// of the scalar kernel's stand-ins.
TEST(KernelPathsRecordTest, Lattice8WithoutOutputCurvesReadsNoOutputRegion) {
  for (int in = 3; in <= 4; ++in) {
    for (int out = 3; out <= 4; ++out) {
      RecordPtr full = AllocLattice8(in, out, 17);
      ASSERT_TRUE(full);
      FillRandom(full.get(), uint64_t(7 * in + out));
      const uint32_t size = full->outputCurvesOffset;
      ASSERT_EQ(full->tableOffset + 17u * 17u * 17u * (in == 4 ? 17u : 1u) * uint32_t(out), size);
      RecordPtr r(static_cast<TransformRecord*>(Alloc(size)));
      ASSERT_TRUE(r);
      std::memcpy(r.get(), full.get(), size);
      r->totalSize = size;
      r->outputCurvesOffset = 0;
      const CurveCopies copies = FindCurveCopies(r.get());
      for (int k = 0; k < out; ++k) EXPECT_EQ(copies.output[k], kIdentityCurve) << in << out;

      const int32_t n = 1000;
      const auto src = RandomPixels<uint8_t>(size_t(n), in, 31);
      std::vector<uint8_t> want(size_t(n) * size_t(out)), got(want.size());
      ASSERT_EQ(testkit::Scalar(
                    [&] { return TranslateLattice8(r.get(), src.data(), want.data(), n, copies); }),
                kErrNone);
      for (ForcedPath path : kForcedPaths) {
        if (path == ForcedPath::kScalar || !PathAvailable(path)) continue;
        std::fill(got.begin(), got.end(), uint8_t{0xA5});
        ASSERT_EQ(
            testkit::WithPath(
                path,
                [&] { return TranslateLattice8(r.get(), src.data(), got.data(), n, copies); }),
            kErrNone);
        EXPECT_EQ(got, want) << PathName(path) << " " << in << "->" << out;
      }
    }
  }
}

// Copies that name a later output table are refused before any pixel; an identity is a sound
// mark for an output, never for an input.
TEST(KernelPathsRecordTest, Matrix16RefusesCopiesNamingALaterChannel) {
  RecordPtr r = AllocMatrix16(3, 3, LayoutBothCurves);
  ASSERT_TRUE(r);
  FillRandom(r.get(), 4);
  r->inputSpace = r->outputSpace = kSpaceRGB;
  const uint16_t src[3] = {1, 2, 3};
  uint16_t dst[3] = {};
  const CurveCopies later_input = {{0, 2, 2, 3}, {0, 1, 2, 3}};
  const CurveCopies later_output = {{0, 1, 2, 3}, {1, 1, 2, 3}};
  const CurveCopies identity_input = {{0, 1, kIdentityCurve, 3}, {0, 1, 2, 3}};
  for (const CurveCopies& c : {later_input, later_output, identity_input}) {
    EXPECT_EQ(TranslateMatrix16(r.get(), src, dst, 1, c), kErrBadArgument);
  }
  const CurveCopies sound = {{0, 0, 1, 3}, {0, kIdentityCurve, 0, 3}};
  EXPECT_EQ(TranslateMatrix16(r.get(), src, dst, 1, sound), kErrNone);
}

TEST(KernelPathsRecordTest, Lattice8RefusesCopiesNamingALaterChannel) {
  RecordPtr r = AllocLattice8(3, 4, 17);
  ASSERT_TRUE(r);
  FillRandom(r.get(), 3);
  const uint8_t src[3] = {1, 2, 3};
  uint8_t dst[4] = {};
  const CurveCopies later_input = {{0, 2, 2, 3}, {0, 1, 2, 3}};
  const CurveCopies later_output = {{0, 1, 2, 3}, {0, 1, 3, 3}};
  const CurveCopies identity_input = {{0, kIdentityCurve, 2, 3}, {0, 1, 2, 3}};
  for (const CurveCopies& c : {later_input, later_output, identity_input}) {
    EXPECT_EQ(TranslateLattice8(r.get(), src, dst, 1, c), kErrBadArgument);
  }
  const CurveCopies sound = {{0, 1, 2, 3}, {0, 0, kIdentityCurve, 1}};
  EXPECT_EQ(TranslateLattice8(r.get(), src, dst, 1, sound), kErrNone);
}

}  // namespace
}  // namespace novra
