// The vector paths of the 16-bit lattice kernel against the scalar kernels, sample for sample:
// every call length up to past two 64-pixel runs (so each tail of each path is met), long calls,
// every curve layout and in-place calls. Each comparison is skipped on processors without the
// features its path needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/translate/record_fixtures.h"
#include "translate/lattice16.h"
#include "translate/lattice16_avx512.h"
#include "translate/lattice_avx2.h"

namespace novra {
namespace {

using testkit::FillRandom;
using testkit::RandomPixels;

enum Curves { kBoth, kNoInput, kNoOutput, kNeither, kTopHeavy };

// kTopHeavy: the upper half of every input curve is 0xFFFF, so many pixels sit on the top corner
// in every lane position. The others drop curves from a record that was built with both, so every
// region a vector kernel may read around stays inside the record.
RecordPtr Record(int in, int out, Curves curves, uint64_t seed) {
  RecordPtr r = AllocLattice16(in, out, 17, LayoutBothCurves);
  if (!r) return r;
  FillRandom(r.get(), seed);
  if (curves == kTopHeavy) {
    uint16_t* t = RegionAt<uint16_t>(r.get(), r->inputCurvesOffset);
    for (int c = 0; c < in; ++c) {
      for (int v = 32768; v < 65536; ++v) t[c * 65536 + v] = 0xFFFF;
    }
  }
  if (curves == kNoInput || curves == kNeither) r->inputCurvesOffset = 0;
  if (curves == kNoOutput || curves == kNeither) r->outputCurvesOffset = 0;
  return r;
}

struct Path {
  Lattice16Paths paths;
  const char* name;
  bool (*available)();
};

bool HasAvx2() { return CpuHasAvx2(); }
bool HasAvx512() { return CpuHasAvx2() && CpuHasLattice16Avx512(); }

const Path kPaths[] = {{kLattice16UpToAvx2, "avx2", HasAvx2},
                       {kLattice16AllPaths, "avx512", HasAvx512}};

// The path's samples and the scalar samples for `n` pixels in buffers of exactly their size (one
// sample for no pixels, since null buffers are refused).
void ExpectSameAsScalar(const Path& path, const TransformRecord* r,
                        const std::vector<uint16_t>& all, int32_t n) {
  const int in = r->inputChannels, out = r->outputChannels;
  std::vector<uint16_t> src(all.begin(), all.begin() + n * in);
  if (n == 0) src.resize(1);
  std::vector<uint16_t> want(size_t(n == 0 ? 1 : n * out)), got(want.size());
  ASSERT_EQ(TranslateLattice16Scalar(r, src.data(), want.data(), n), 1);
  ASSERT_EQ(TranslateLattice16Paths(r, src.data(), got.data(), n, path.paths), 1);
  ASSERT_EQ(got, want) << path.name << " " << in << "->" << out << " count " << n;
}

class Lattice16VectorTest : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (!GetParam().available()) GTEST_SKIP() << "processor lacks " << GetParam().name;
  }
};

TEST_P(Lattice16VectorTest, EveryShortCountAndCurveLayoutMatchesScalar) {
  for (int in = 3; in <= 4; ++in) {
    for (int out = 3; out <= 4; ++out) {
      for (Curves curves : {kBoth, kNoInput, kNoOutput, kNeither, kTopHeavy}) {
        RecordPtr r = Record(in, out, curves, uint64_t(in * 10 + out + 100 * curves));
        ASSERT_TRUE(r);
        const std::vector<uint16_t> src = RandomPixels<uint16_t>(140, in, uint64_t(in + out));
        for (int32_t n = 0; n <= 140; ++n) ExpectSameAsScalar(GetParam(), r.get(), src, n);
      }
    }
  }
}

TEST_P(Lattice16VectorTest, LongCallsMatchScalar) {
  for (int in = 3; in <= 4; ++in) {
    for (int out = 3; out <= 4; ++out) {
      for (Curves curves : {kBoth, kNeither, kTopHeavy}) {
        RecordPtr r = Record(in, out, curves, uint64_t(7 * in + out + 31 * curves));
        ASSERT_TRUE(r);
        const std::vector<uint16_t> src = RandomPixels<uint16_t>(70001, in, uint64_t(in * out));
        for (int32_t n : {1024, 4099, 70001}) ExpectSameAsScalar(GetParam(), r.get(), src, n);
      }
    }
  }
}

TEST_P(Lattice16VectorTest, InPlaceCallsMatchScalar) {
  for (int in = 3; in <= 4; ++in) {
    for (int out = 3; out <= 4; ++out) {
      RecordPtr r = Record(in, out, kBoth, uint64_t(in * 3 + out));
      ASSERT_TRUE(r);
      for (int32_t n : {63, 64, 65, 127, 128, 140, 4099}) {
        const std::vector<uint16_t> src = RandomPixels<uint16_t>(size_t(n), in, uint64_t(n));
        std::vector<uint16_t> want(size_t(n * out));
        ASSERT_EQ(TranslateLattice16Scalar(r.get(), src.data(), want.data(), n), 1);
        // Room for the wider result; the pixels fill its start.
        std::vector<uint16_t> buffer(size_t(n * (in > out ? in : out)));
        std::copy(src.begin(), src.end(), buffer.begin());
        ASSERT_EQ(
            TranslateLattice16Paths(r.get(), buffer.data(), buffer.data(), n, GetParam().paths), 1);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), buffer.begin()))
            << GetParam().name << " " << in << "->" << out << " count " << n;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Lattice16VectorTest, ::testing::ValuesIn(kPaths),
                         [](const ::testing::TestParamInfo<Path>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace novra
