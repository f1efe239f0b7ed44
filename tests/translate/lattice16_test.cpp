/*
 * Checks the 16-bit lattice translation against a slower reference and against hand-computed
 * results. Records are allocated with 17 nodes per axis, filled with random or chosen nodes and
 * curves, then run through the kernel directly or through a registered handle. The direct tests
 * cover arithmetic, the top corner and curve-copy checks, while the handle tests cover dispatch,
 * shared curves and refusals. Registering moves the record into the handle, so the handle tests
 * compute the expected samples first.
 */
#include "translate/lattice16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "color/curve.h"
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "tests/support/forced_path.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/reset_state.h"
#include "tests/translate/reference_kernels.h"
#include "translate/curve_copies.h"

namespace novra {
namespace {

using testkit::FillRandom;
using testkit::RandomPixels;

// The four combinations of having or lacking input and output curves, so each stage is tested both
// present and skipped.
constexpr uint32_t kLayouts[] = {LayoutBothCurves, LayoutNoInputCurves, LayoutNoOutputCurves,
                                 LayoutNoCurves};

// Returns an empty pointer when allocation fails, so callers assert on the result before using it.
// The same seed gives the same nodes and curves.
RecordPtr RandomLattice16(int in, int out, uint32_t layout, uint64_t seed) {
  RecordPtr r = AllocLattice16(in, out, 17, layout);
  if (r) FillRandom(r.get(), seed);
  return r;
}

// The pixel count comes from the source size, so src must hold whole pixels of the record's input
// channel count. ties_reversed changes the order in which the reference steps axes with equal
// fractions.
std::vector<uint16_t> Reference(const TransformRecord* r, const std::vector<uint16_t>& src,
                                bool ties_reversed = false) {
  return reference::TranslateAll(r, src, src.size() / r->inputChannels,
                                 [&](const TransformRecord* rec, const uint16_t* s, uint16_t* d) {
                                   reference::Lattice16Pixel(rec, s, d, ties_reversed);
                                 });
}

// The pointer refers into the record's own storage and is usable only while that record lives.
uint16_t* Nodes(TransformRecord* r) { return RegionAt<uint16_t>(r, r->tableOffset); }

// Index of a node's first output sample in a three-input lattice; the last input varies fastest.
// Node (1, 0, 1) with three outputs starts at ((1 * 17 + 0) * 17 + 1) * 3 = 870.
size_t Element(int a, int b, int c, int out) { return size_t(((a * 17 + b) * 17 + c) * out); }

TEST(TranslateLattice16Test, MatchesReferenceForEveryShapeAndCurveLayout) {
  for (int in = 3; in <= 4; ++in) {
    for (int out = 3; out <= 4; ++out) {
      for (uint32_t layout : kLayouts) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
          RecordPtr r = RandomLattice16(in, out, layout, seed * 977 + uint64_t(in * 10 + out));
          ASSERT_TRUE(r);
          const size_t count = 5003;  // not a multiple of any vector width
          const std::vector<uint16_t> src = RandomPixels<uint16_t>(count, in, seed);
          const std::vector<uint16_t> want = Reference(r.get(), src);
          std::vector<uint16_t> fast(count * size_t(out)), scalar(count * size_t(out));
          ASSERT_EQ(TranslateLattice16(r.get(), src.data(), fast.data(), int32_t(count)), kErrNone);
          ASSERT_EQ(testkit::Scalar([&] {
                      return TranslateLattice16(r.get(), src.data(), scalar.data(), int32_t(count));
                    }),
                    kErrNone);
          // The scalar result is compared first, so a failure on the next line alone points at the
          // path chosen by default.
          ASSERT_EQ(scalar, want) << in << "->" << out << " layout " << std::hex << layout;
          ASSERT_EQ(fast, want) << in << "->" << out << " layout " << std::hex << layout;
          // Equal fractions may be stepped in either order.
          ASSERT_EQ(Reference(r.get(), src, true), want);
        }
      }
    }
  }
}

TEST(TranslateLattice16Test, WorkedExampleInterpolatesInsideOneTetrahedron) {
  RecordPtr r = AllocLattice16(3, 3, 17, LayoutNoCurves);
  ASSERT_TRUE(r);
  FillRandom(r.get(), 5);
  uint16_t* n = Nodes(r.get());
  const struct {
    int a, b, c;
    uint16_t v;
  } kVertices[] = {{1, 0, 0, 1000}, {1, 0, 1, 2000}, {2, 0, 1, 3000}, {2, 1, 1, 4000}};
  // Only the four vertices the pixel should touch get known values. The other nodes stay random,
  // so reading a wrong vertex would almost surely change the result.
  for (const auto& v : kVertices) {
    for (int k = 0; k < 3; ++k) n[Element(v.a, v.b, v.c, 3) + size_t(k)] = v.v;
  }
  // The top four bits pick the node and the low twelve are the fraction: node (1, 0, 0) with
  // fractions 0.5, 0.25 and 0.75. Stepping the largest fraction first visits c, a, then b, and
  // each step adds 1000 times its fraction: 1000 + 750 + 500 + 250 = 2500.
  const uint16_t src[3] = {0x1800, 0x0400, 0x0C00};
  uint16_t dst[3] = {};
  ASSERT_EQ(TranslateLattice16(r.get(), src, dst, 1), kErrNone);
  EXPECT_EQ(dst[0], 2500);
  EXPECT_EQ(dst[1], 2500);
  EXPECT_EQ(dst[2], 2500);
}

TEST(TranslateLattice16Test, TopCornerIsTheLastNodeOnlyForThreeOutputs) {
  for (int in = 3; in <= 4; ++in) {
    for (int out = 3; out <= 4; ++out) {
      RecordPtr r = AllocLattice16(in, out, 17, LayoutNoCurves);
      ASSERT_TRUE(r);
      FillRandom(r.get(), 11);
      uint16_t* n = Nodes(r.get());
      const size_t nodes = LatticeNodes(17, in);
      const size_t last = (nodes - 1) * size_t(out);
      // One step back on every axis from the last node: 307 nodes for three inputs, 5220 for four.
      // This is the base of the cell that 0xFFFF falls in.
      const size_t before =
          (nodes - 1 - (in == 3 ? 17 * 17 + 17 + 1 : 17 * 17 * 17 + 17 * 17 + 17 + 1)) *
          size_t(out);
      for (int k = 0; k < out; ++k) {
        n[last + size_t(k)] = 65535;
        n[before + size_t(k)] = 0;
      }
      const uint16_t src[4] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
      uint16_t dst[4] = {};
      ASSERT_EQ(TranslateLattice16(r.get(), src, dst, 1), kErrNone);
      // With three outputs the last node is returned as it is. With four the pixel is interpolated
      // at fraction 4095/4096 between 0 and 65535, which gives 65519 after truncation.
      for (int k = 0; k < out; ++k) EXPECT_EQ(dst[k], out == 3 ? 65535 : 65519) << in << out;
    }
  }
}

TEST(TranslateLattice16Test, TopCornerPassesThroughTheOutputCurves) {
  RecordPtr r = AllocLattice16(3, 3, 17, LayoutBothCurves);
  ASSERT_TRUE(r);
  FillRandom(r.get(), 12);
  uint16_t* in = RegionAt<uint16_t>(r.get(), r->inputCurvesOffset);
  // Each input curve has 65536 entries and they lie one after another, so this sends sample 77 to
  // the top of every axis.
  for (int c = 0; c < 3; ++c) in[c * 65536 + 77] = 0xFFFF;
  uint16_t* n = Nodes(r.get());
  // The last of the 4913 nodes starts at 4912 * 3 = 14736. Its three values then serve as indices
  // into the output curves.
  n[14736] = 10;
  n[14737] = 20;
  n[14738] = 30;
  uint16_t* outc = RegionAt<uint16_t>(r.get(), r->outputCurvesOffset);
  outc[10] = 111;
  outc[65536 + 20] = 222;
  outc[2 * 65536 + 30] = 333;
  const uint16_t src[3] = {77, 77, 77};
  uint16_t dst[3] = {};
  ASSERT_EQ(TranslateLattice16(r.get(), src, dst, 1), kErrNone);
  EXPECT_EQ(dst[0], 111);
  EXPECT_EQ(dst[1], 222);
  EXPECT_EQ(dst[2], 333);
}

// Node values equal to the node position along one axis make the lattice the identity there.
TEST(TranslateLattice16Test, WithoutCurvesSamplesAreCoordinatesAndResultsPassUnchanged) {
  for (int in = 3; in <= 4; ++in) {
    RecordPtr r = AllocLattice16(in, in, 17, LayoutNoCurves);
    ASSERT_TRUE(r);
    uint16_t* n = Nodes(r.get());
    const size_t nodes = LatticeNodes(17, in);
    for (size_t e = 0; e < nodes; ++e) {
      size_t rest = e;
      for (int c = in - 1; c >= 0; --c) {
        const uint32_t i = uint32_t(rest % 17);
        rest /= 17;
        // Node 16 would be 65536, which does not fit in 16 bits, so it holds 65535 and the last
        // cell is not an exact identity.
        n[e * size_t(in) + size_t(c)] = static_cast<uint16_t>(i == 16 ? 65535 : i * 4096);
      }
    }
    testkit::Rng rng{3};
    for (int trial = 0; trial < 2000; ++trial) {
      uint16_t src[4], dst[4];
      // Staying below 0xF000 keeps the cell index at 14 or less, so the inexact node 16 is never
      // reached.
      for (int c = 0; c < in; ++c) src[c] = static_cast<uint16_t>(rng.Below(0xF000));
      ASSERT_EQ(TranslateLattice16(r.get(), src, dst, 1), kErrNone);
      for (int c = 0; c < in; ++c) ASSERT_EQ(dst[c], src[c]);
    }
    // Exact node coordinates read the node itself.
    const uint16_t node_src[4] = {0x3000, 0x0000, 0xA000, 0x7000};
    uint16_t dst[4];
    ASSERT_EQ(TranslateLattice16(r.get(), node_src, dst, 1), kErrNone);
    for (int c = 0; c < in; ++c) EXPECT_EQ(dst[c], node_src[c]);
  }
}

class TranslateColors16Test : public ::testing::Test {
 protected:
  // The tests do not release the handles they register; clean-up between tests is left to this
  // reset.
  void TearDown() override { testkit::ResetAllStateForTest(); }
  PX2Handle Register(RecordPtr r) { return RegisterTransform(MakeHandleRecord(std::move(r))); }
};

TEST_F(TranslateColors16Test, LatticeHandlesReachTheKernel) {
  RecordPtr r = RandomLattice16(4, 4, LayoutBothCurves, 8);
  ASSERT_TRUE(r);
  const std::vector<uint16_t> src = RandomPixels<uint16_t>(999, 4, 4);
  const std::vector<uint16_t> want = Reference(r.get(), src);
  PX2Handle h = Register(std::move(r));
  ASSERT_NE(h, nullptr);
  std::vector<uint16_t> dst(want.size());
  ASSERT_EQ(PX2TranslateColors16(h, src.data(), 999, dst.data()), 1);
  EXPECT_EQ(dst, want);
}

TEST_F(TranslateColors16Test, HandlesReadSharedCurvesFoundWhenTheyTookTheRecord) {
  // An RGB -> CMYK record as a printer profile gives it: one input curve three times, two equal
  // output curves and an identity for black.
  RecordPtr r = RandomLattice16(3, 4, LayoutBothCurves, 12);
  ASSERT_TRUE(r);
  uint16_t* in = RegionAt<uint16_t>(r.get(), r->inputCurvesOffset);
  uint16_t* out = RegionAt<uint16_t>(r.get(), r->outputCurvesOffset);
  // The curves must be made equal before registration, because that is when the handle's copies
  // are determined.
  for (int c = 1; c < 3; ++c) std::memcpy(in + c * 65536, in, kCurve16Bytes);
  std::memcpy(out + 65536, out, kCurve16Bytes);
  FillIdentityTable(out + 3 * 65536);
  const std::vector<uint16_t> src = RandomPixels<uint16_t>(5000, 3, 9);
  const std::vector<uint16_t> want = Reference(r.get(), src);
  PX2Handle h = Register(std::move(r));
  ASSERT_NE(h, nullptr);
  const CurveCopies found = HandleRecordOf(h)->copies;
  // Each entry names the channel whose curve is read. Inputs 1 and 2 read curve 0, and the unused
  // fourth input keeps its own number. Output 1 reads curve 0, output 2 its own, and output 3 is
  // marked as identity.
  const CurveCopies expected = {{0, 0, 0, 3}, {0, 0, 2, kIdentityCurve}};
  EXPECT_EQ(std::memcmp(&found, &expected, sizeof found), 0);
  // The expected samples come from the full curves, so sharing must not change a result on any
  // available path.
  for (ForcedPath path : kForcedPaths) {
    if (!PathAvailable(path)) continue;
    std::vector<uint16_t> dst(want.size());
    ASSERT_EQ(testkit::WithPath(
                  path, [&] { return PX2TranslateColors16(h, src.data(), 5000, dst.data()); }),
              1);
    EXPECT_EQ(dst, want) << PathName(path);
  }
}

TEST(TranslateLattice16Test, RefusesCopiesNamingALaterChannel) {
  RecordPtr r = RandomLattice16(3, 4, LayoutBothCurves, 13);
  ASSERT_TRUE(r);
  const uint16_t src[3] = {1, 2, 3};
  uint16_t dst[4] = {9, 9, 9, 9};
  // Input 1 names channel 2, output 2 names channel 3, and the third set marks an input as
  // identity, which is accepted for outputs only. Each must be refused before anything is written
  // to dst.
  const CurveCopies later_input = {{0, 2, 2, 3}, {0, 1, 2, 3}};
  const CurveCopies later_output = {{0, 1, 2, 3}, {0, 1, 3, 3}};
  const CurveCopies identity_input = {{0, 1, kIdentityCurve, 3}, {0, 1, 2, 3}};
  for (const CurveCopies& c : {later_input, later_output, identity_input}) {
    EXPECT_EQ(TranslateLattice16(r.get(), src, dst, 1, c), kErrBadArgument);
    EXPECT_EQ(dst[0], 9);
  }
  // Earlier channels and output identities are taken as given: they keep reads in the regions.
  const CurveCopies sound = {{0, 0, 1, 3}, {0, 0, kIdentityCurve, 1}};
  EXPECT_EQ(TranslateLattice16(r.get(), src, dst, 1, sound), kErrNone);
}

TEST_F(TranslateColors16Test, RefusesNullHandlesAndOtherKinds) {
  // A validly registered record of another kind, so the refusal comes from the kind of record
  // rather than from a bad handle.
  RecordPtr eight = AllocLattice8(3, 3, 17);
  ASSERT_TRUE(eight);
  FillRandom(eight.get(), 1);
  PX2Handle h8 = Register(std::move(eight));
  ASSERT_NE(h8, nullptr);
  const uint16_t src[3] = {1, 2, 3};
  uint16_t dst[3] = {9, 9, 9};
  for (PX2Handle h : {PX2Handle{nullptr}, h8}) {
    // Clearing the error each time keeps the null handle's failure from satisfying the check for
    // the second handle.
    ResetLastError();
    EXPECT_EQ(PX2TranslateColors16(h, src, 1, dst), 0);
    EXPECT_EQ(GetLastError(), kErrBadArgument);
    EXPECT_EQ(dst[0], 9);
  }
}

}  // namespace
}  // namespace novra
