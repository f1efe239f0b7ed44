// The vector paths of the 8-bit and 16-bit lattice kernels against the scalar kernels, sample for
// sample: every call length up to past a few vector blocks and runs (so each tail of each path is
// met), long calls, every curve layout and in-place calls. A path is skipped on processors without
// the features it needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/translate/record_fixtures.h"
#include "translate/lattice16.h"
#include "translate/lattice16_avx512.h"
#include "translate/lattice8.h"
#include "translate/lattice8_avx512.h"
#include "translate/lattice_avx2.h"

namespace novra {
namespace {

using testkit::FillRandom;
using testkit::RandomPixels;

// What differs between the two sample widths.
struct Eight {
  using Sample = uint8_t;
  static constexpr int kInputEntries = 256;
  static constexpr int32_t kInPlaceCounts[] = {16, 17, 31, 32, 33, 140, 4099};  // 16-pixel blocks
  static RecordPtr Alloc(int in, int out) { return AllocLattice8(in, out, 17); }
  static int32_t Scalar(const TransformRecord* r, const Sample* s, Sample* d, int32_t n) {
    return TranslateLattice8Scalar(r, s, d, n);
  }
  static int32_t Run(const TransformRecord* r, const Sample* s, Sample* d, int32_t n, bool wide) {
    return TranslateLattice8Paths(r, s, d, n, wide ? kLattice8AllPaths : kLattice8UpToAvx2);
  }
  static bool HasAvx512() { return CpuHasLattice8Avx512(); }
};

struct Sixteen {
  using Sample = uint16_t;
  static constexpr int kInputEntries = 65536;
  static constexpr int32_t kInPlaceCounts[] = {63, 64, 65, 127, 128, 140, 4099};  // 64-pixel runs
  // Records are built with both curve regions and may drop them afterwards, so every region a
  // vector kernel may read around stays inside the record.
  static RecordPtr Alloc(int in, int out) { return AllocLattice16(in, out, 17, LayoutBothCurves); }
  static int32_t Scalar(const TransformRecord* r, const Sample* s, Sample* d, int32_t n) {
    return TranslateLattice16Scalar(r, s, d, n);
  }
  static int32_t Run(const TransformRecord* r, const Sample* s, Sample* d, int32_t n, bool wide) {
    return TranslateLattice16Paths(r, s, d, n, wide ? kLattice16AllPaths : kLattice16UpToAvx2);
  }
  static bool HasAvx512() { return CpuHasLattice16Avx512(); }
};

enum Curves { kBoth, kNoInput, kNoOutput, kNeither, kTopHeavy };

// kTopHeavy: the upper half of every input curve is 0xFFFF, so many pixels sit on the top corner
// in every lane position.
template <class W>
RecordPtr Record(int in, int out, Curves curves, uint64_t seed) {
  RecordPtr r = W::Alloc(in, out);
  if (!r) return r;
  FillRandom(r.get(), seed);
  if (curves == kTopHeavy) {
    uint16_t* t = RegionAt<uint16_t>(r.get(), r->inputCurvesOffset);
    for (int c = 0; c < in; ++c) {
      for (int v = W::kInputEntries / 2; v < W::kInputEntries; ++v)
        t[c * W::kInputEntries + v] = 0xFFFF;
    }
  }
  if (curves == kNoInput || curves == kNeither) r->inputCurvesOffset = 0;
  if (curves == kNoOutput || curves == kNeither) r->outputCurvesOffset = 0;
  return r;
}

struct Path {
  bool wide;  // AVX-512 first; otherwise up to AVX2
  const char* name;
};
constexpr Path kPaths[] = {{false, "avx2"}, {true, "avx512"}};

template <class W>
bool Available(const Path& path) {
  return CpuHasAvx2() && (!path.wide || W::HasAvx512());
}

// The path's samples and the scalar samples for `n` pixels in buffers of exactly their size (one
// sample for no pixels, since null buffers are refused).
template <class W>
void ExpectSameAsScalar(const Path& path, const TransformRecord* r,
                        const std::vector<typename W::Sample>& all, int32_t n) {
  using Sample = typename W::Sample;
  const int in = r->inputChannels, out = r->outputChannels;
  std::vector<Sample> src(all.begin(), all.begin() + n * in);
  if (n == 0) src.resize(1);
  std::vector<Sample> want(size_t(n == 0 ? 1 : n * out)), got(want.size());
  ASSERT_EQ(W::Scalar(r, src.data(), want.data(), n), 1);
  ASSERT_EQ(W::Run(r, src.data(), got.data(), n, path.wide), 1);
  ASSERT_EQ(got, want) << path.name << " " << in << "->" << out << " count " << n;
}

template <class W>
class LatticeVectorTest : public ::testing::Test {
 protected:
  // The paths this processor has; the test is skipped when it has none.
  std::vector<Path> Paths() {
    std::vector<Path> paths;
    for (const Path& p : kPaths) {
      if (Available<W>(p)) paths.push_back(p);
    }
    return paths;
  }
};

using Widths = ::testing::Types<Eight, Sixteen>;
TYPED_TEST_SUITE(LatticeVectorTest, Widths);

TYPED_TEST(LatticeVectorTest, EveryShortCountAndCurveLayoutMatchesScalar) {
  using W = TypeParam;
  const std::vector<Path> paths = this->Paths();
  if (paths.empty()) GTEST_SKIP() << "processor lacks AVX2";
  for (const Path& path : paths) {
    for (int in = 3; in <= 4; ++in) {
      for (int out = 3; out <= 4; ++out) {
        for (Curves curves : {kBoth, kNoInput, kNoOutput, kNeither, kTopHeavy}) {
          RecordPtr r = Record<W>(in, out, curves, uint64_t(in * 10 + out + 100 * curves));
          ASSERT_TRUE(r);
          const auto src = RandomPixels<typename W::Sample>(140, in, uint64_t(in + out));
          for (int32_t n = 0; n <= 140; ++n) ExpectSameAsScalar<W>(path, r.get(), src, n);
        }
      }
    }
  }
}

TYPED_TEST(LatticeVectorTest, LongCallsMatchScalar) {
  using W = TypeParam;
  const std::vector<Path> paths = this->Paths();
  if (paths.empty()) GTEST_SKIP() << "processor lacks AVX2";
  for (const Path& path : paths) {
    for (int in = 3; in <= 4; ++in) {
      for (int out = 3; out <= 4; ++out) {
        for (Curves curves : {kBoth, kNeither, kTopHeavy}) {
          RecordPtr r = Record<W>(in, out, curves, uint64_t(7 * in + out + 31 * curves));
          ASSERT_TRUE(r);
          const auto src = RandomPixels<typename W::Sample>(70001, in, uint64_t(in * out));
          for (int32_t n : {1024, 4099, 70001}) ExpectSameAsScalar<W>(path, r.get(), src, n);
        }
      }
    }
  }
}

TYPED_TEST(LatticeVectorTest, InPlaceCallsMatchScalar) {
  using W = TypeParam;
  using Sample = typename W::Sample;
  const std::vector<Path> paths = this->Paths();
  if (paths.empty()) GTEST_SKIP() << "processor lacks AVX2";
  for (const Path& path : paths) {
    for (int in = 3; in <= 4; ++in) {
      for (int out = 3; out <= 4; ++out) {
        RecordPtr r = Record<W>(in, out, kBoth, uint64_t(in * 3 + out));
        ASSERT_TRUE(r);
        for (int32_t n : W::kInPlaceCounts) {
          const std::vector<Sample> src = RandomPixels<Sample>(size_t(n), in, uint64_t(n));
          std::vector<Sample> want(size_t(n * out));
          ASSERT_EQ(W::Scalar(r.get(), src.data(), want.data(), n), 1);
          // Room for the wider result; the pixels fill its start.
          std::vector<Sample> buffer(size_t(n * (in > out ? in : out)));
          std::copy(src.begin(), src.end(), buffer.begin());
          ASSERT_EQ(W::Run(r.get(), buffer.data(), buffer.data(), n, path.wide), 1);
          ASSERT_TRUE(std::equal(want.begin(), want.end(), buffer.begin()))
              << path.name << " " << in << "->" << out << " count " << n;
        }
      }
    }
  }
}

}  // namespace
}  // namespace novra
