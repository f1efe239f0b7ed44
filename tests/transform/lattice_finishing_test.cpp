/*
 * Tests the steps that finish a built 16-bit lattice: snapping a nearly white node to exact white,
 * cleaning the inks along the edges of an RGB to CMYK lattice, and recognising a standard RGB
 * source. The first two change the record in place, so their tests set chosen nodes or fill the
 * lattice, run the step and read nodes back by index. The last only answers yes or no, and is fed
 * lattices computed from primaries and a tone curve. Refusals and a memory shortage are covered as
 * well.
 */
#include "transform/lattice_finishing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/last_error.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/record_fixtures.h"

namespace novra {
namespace {

// The space tags are set independently of the channel counts, so the caller has to pass pairs that
// agree, such as CMYK with 4.
RecordPtr Lattice(uint32_t in_space, int in, uint32_t out_space, int out) {
  RecordPtr r = testkit::FilledLattice16(in, out, LayoutNoCurves, 3);
  r->inputSpace = in_space;
  r->outputSpace = out_space;
  return r;
}

// The index counts nodes, not 16-bit values. The pointer leads into the record and is valid only
// while the record lives.
uint16_t* Node(TransformRecord* r, size_t index) {
  return RegionAt<uint16_t>(r, r->tableOffset) + index * r->outputChannels;
}

// The first axis is the slowest: (16, 16, 16) gives (16 * 17 + 16) * 17 + 16 = 4912, the last node
// of a three-input lattice.
size_t Index3(int a, int b, int c) { return static_cast<size_t>((a * 17 + b) * 17 + c); }

// node_values must not hold more entries than the record has output channels, or the writes would
// run into the next node and, at the last one, past the table.
void Fill(TransformRecord* r, std::vector<uint16_t> node_values) {
  const size_t nodes = LatticeNodes(17, r->inputChannels);
  for (size_t i = 0; i < nodes; ++i) {
    for (size_t k = 0; k < node_values.size(); ++k) Node(r, i)[k] = node_values[k];
  }
}

TEST(SnapWhiteNodeTest, SnapsOnlyNearWhiteAtTheWhiteNodeOfEachInputSpace) {
  struct Case {
    const char* name;
    uint32_t in_space;
    int in;
    uint32_t out_space;
    int out;
    size_t node;
    std::vector<uint16_t> before, after;
  };
  // The cases pin the limits: an RGB output snaps from 64000 up and a CMYK output up to 1535, and
  // one channel outside the limit blocks the whole node. White is node 0 for a CMYK source, (16,
  // 8, 8) for Lab because a and b are neutral at mid-scale, and the last node, 4912 or 17^4 - 1 =
  // 83520, for the RGB and four-channel sources.
  const Case cases[] = {
      {"rgb close", kSpaceRGB, 3, kSpaceRGB, 3, 4912, {64000, 65000, 65535}, {65535, 65535, 65535}},
      {"rgb one short",
       kSpaceRGB,
       3,
       kSpaceRGB,
       3,
       4912,
       {63999, 65535, 65535},
       {63999, 65535, 65535}},
      {"cmyk close", kSpaceRGB, 3, kSpaceCMYK, 4, 4912, {1535, 0, 0, 1535}, {0, 0, 0, 0}},
      {"cmyk ink", kSpaceRGB, 3, kSpaceCMYK, 4, 4912, {1535, 0, 1536, 0}, {1535, 0, 1536, 0}},
      {"cmyk source", kSpaceCMYK, 4, kSpaceCMYK, 4, 0, {1, 2, 3, 4}, {0, 0, 0, 0}},
      {"lab source",
       kSpaceLab,
       3,
       kSpaceRGB,
       3,
       Index3(16, 8, 8),
       {65000, 65000, 65000},
       {65535, 65535, 65535}},
      {"xyz out", kSpaceRGB, 3, kSpaceXYZ, 3, 4912, {65000, 65000, 65000}, {65000, 65000, 65000}},
      {"four-channel other space",
       kSpace4CLR,
       4,
       kSpaceRGB,
       3,
       83520,
       {64001, 64001, 64001},
       {65535, 65535, 65535}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordPtr r = Lattice(c.in_space, c.in, c.out_space, c.out);
    for (size_t k = 0; k < c.before.size(); ++k) Node(r.get(), c.node)[k] = c.before[k];
    // Taken after the node is set, so that putting the old values back below must reproduce the
    // record exactly.
    const std::vector<uint8_t> others_before = testkit::RecordBytes(r.get());
    ASSERT_EQ(SnapWhiteNode(r.get()), kErrNone);
    for (size_t k = 0; k < c.after.size(); ++k) EXPECT_EQ(Node(r.get(), c.node)[k], c.after[k]);
    // Nothing but the white node moves.
    for (size_t k = 0; k < c.after.size(); ++k) Node(r.get(), c.node)[k] = c.before[k];
    EXPECT_EQ(testkit::RecordBytes(r.get()), others_before);
  }
}

TEST(SnapWhiteNodeTest, RefusesOtherKinds) {
  EXPECT_EQ(SnapWhiteNode(nullptr), 11u);
  RecordPtr r8 = AllocLattice8(3, 3, 17);
  EXPECT_EQ(SnapWhiteNode(r8.get()), 11u);
}

TEST(RefineCmykEdgesTest, PrimaryLineRedistributesInProportion) {
  RecordPtr r = Lattice(kSpaceRGB, 3, kSpaceCMYK, 4);
  // C and K add up to 4000, of which half, 2000, is shared between M and Y by their size. The
  // divisions truncate: 40000 * 2000 / 90000 is 888.9 and adds 888.
  Fill(r.get(), {1000, 50000, 40000, 3000});
  ASSERT_EQ(RefineCmykEdges(r.get()), kErrNone);
  // Red line (16, i, i): C and K gone, M and Y take half their sum in proportion.
  for (int i = 1; i <= 14; ++i) {
    const uint16_t* v = Node(r.get(), Index3(16, i, i));
    EXPECT_EQ(v[0], 0) << i;
    EXPECT_EQ(v[3], 0) << i;
    EXPECT_EQ(v[1], 51111) << i;  // 50000 + 50000 * 2000 / 90000
    EXPECT_EQ(v[2], 40888) << i;  // 40000 + 40000 * 2000 / 90000
  }
  // The last smoothed node also sees the untouched white node.
  EXPECT_EQ(Node(r.get(), Index3(16, 15, 15))[1], (51111 + 51111 + 50000) / 3);
  // The corner keeps its kept inks but loses the foreign ones.
  const uint16_t* corner = Node(r.get(), Index3(16, 0, 0));
  EXPECT_EQ(corner[0], 0);
  EXPECT_EQ(corner[1], 50000);
  EXPECT_EQ(corner[3], 0);
  // The red axis next to the corner is smoothed from the snapshot, foreign inks included.
  const uint16_t* axis = Node(r.get(), Index3(15, 0, 0));
  EXPECT_EQ(axis[0], 1000);
  // 151111 / 3 truncates to 50370. C stays at 1000 here because foreign inks are removed on the
  // line to white, not on this axis.
  EXPECT_EQ(axis[1], (50000 + 50000 + 51111) / 3);
  EXPECT_EQ(Node(r.get(), Index3(16, 16, 16))[0], 1000) << "white is never written";
}

TEST(RefineCmykEdgesTest, SecondaryLineAddsHalfTheRemovedInks) {
  RecordPtr r = Lattice(kSpaceRGB, 3, kSpaceCMYK, 4);
  // The removed inks add up to 2000 + 4000 + 1000 = 7000; cyan is the only ink kept and takes the
  // full half, 30000 + 3500 = 33500.
  Fill(r.get(), {30000, 2000, 4000, 1000});
  ASSERT_EQ(RefineCmykEdges(r.get()), kErrNone);
  for (int i = 1; i <= 14; ++i) {
    const uint16_t* v = Node(r.get(), Index3(i, 16, 16));  // cyan line
    EXPECT_EQ(v[0], 33500) << i;
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(v[3], 0);
  }
}

TEST(RefineCmykEdgesTest, KeptInksNeverGrowTowardsWhite) {
  RecordPtr r = Lattice(kSpaceRGB, 3, kSpaceCMYK, 4);  // pseudo-random contents
  ASSERT_EQ(RefineCmykEdges(r.get()), kErrNone);
  struct Line {
    int fixed_axis_mask;  // bit a set: axis a sits at 16
    int kept[2];
  };
  // Mask 1 is the line (16, i, i), which keeps M and Y; mask 6 is (i, 16, 16), which keeps only C.
  // A -1 marks the missing second ink.
  const Line lines[] = {{1, {1, 2}},  {2, {0, 2}},  {4, {0, 1}},
                        {6, {0, -1}}, {5, {1, -1}}, {3, {2, -1}}};
  for (const Line& line : lines) {
    auto at = [&](int i) {
      const int a = (line.fixed_axis_mask & 1) ? 16 : i, b = (line.fixed_axis_mask & 2) ? 16 : i,
                c = (line.fixed_axis_mask & 4) ? 16 : i;
      return Node(r.get(), Index3(a, b, c));
    };
    for (int k : line.kept) {
      if (k < 0) continue;
      // White lies at i = 16, so a kept ink may only fall or stay level as i rises. The last pair
      // compared is 13 and 14; node 15, next to white, is left out.
      for (int i = 1; i < 14; ++i) EXPECT_GE(at(i)[k], at(i + 1)[k]) << line.fixed_axis_mask;
    }
  }
}

TEST(RefineCmykEdgesTest, WithoutMemoryTheLatticeStaysAndTheBuildGoesOn) {
  RecordPtr r = Lattice(kSpaceRGB, 3, kSpaceCMYK, 4);
  const std::vector<uint8_t> before = testkit::RecordBytes(r.get());
  // Armed only after the snapshot is taken, since the vector holding it needs memory too, and
  // reset before the record is copied again.
  alloc_test::FailNthAllocation(1);
  EXPECT_EQ(RefineCmykEdges(r.get()), kErrMemory) << "the shortage is reported, the record kept";
  alloc_test::FailNthAllocation(0);
  EXPECT_EQ(testkit::RecordBytes(r.get()), before);
}

TEST(RefineCmykEdgesTest, RefusesOtherRecords) {
  // The kind and input space fit here, so the refusal rests on the RGB output.
  RecordPtr rgb = Lattice(kSpaceRGB, 3, kSpaceRGB, 3);
  EXPECT_EQ(RefineCmykEdges(rgb.get()), 11u);
  EXPECT_NE(RefineCmykEdges(nullptr), kErrNone);
}

}  // namespace
}  // namespace novra

namespace novra {
namespace {

// An RGB → XYZ first stage built from primaries (columns) and a tone curve, sampled at the nodes.
RecordPtr RgbToXyzLattice(const double (&primaries)[3][3], double (*tone)(double)) {
  // The first index of primaries picks R, G or B and the second X, Y or Z. A value of 1.0 is
  // stored as 32768 and the added 0.5 rounds to nearest. The pointer l simply advances, so the
  // loops must keep the third axis innermost to match the lattice order.
  RecordPtr r = AllocLattice16(3, 3, 17, LayoutNoCurves);
  r->inputSpace = kSpaceRGB;
  r->outputSpace = kSpaceXYZ;
  uint16_t* l = RegionAt<uint16_t>(r.get(), r->tableOffset);
  // The top node maps to exactly 1.0, so full intensity reproduces the primaries without error.
  auto position = [](int k) { return (k < 16 ? k * 4096 : 65535) / 65535.0; };
  for (int i = 0; i < 17; ++i) {
    for (int j = 0; j < 17; ++j) {
      for (int k = 0; k < 17; ++k) {
        const double rgb[3] = {tone(position(i)), tone(position(j)), tone(position(k))};
        for (int q = 0; q < 3; ++q) {
          const double v =
              primaries[0][q] * rgb[0] + primaries[1][q] * rgb[1] + primaries[2][q] * rgb[2];
          *l++ = static_cast<uint16_t>(v * 32768.0 + 0.5);
        }
      }
    }
  }
  return r;
}

double StandardTone(double v) {
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double LinearTone(double v) { return v; }

// Both sets add up to almost the same white, X 0.9643 and Y 1, and differ in how the primaries
// share it.
constexpr double kSetA[3][3] = {
    {0.4361, 0.2225, 0.0139}, {0.3851, 0.7169, 0.0971}, {0.1431, 0.0606, 0.7141}};
constexpr double kSetB[3][3] = {
    {0.4184, 0.2126, 0.0146}, {0.3628, 0.7152, 0.0903}, {0.1831, 0.0722, 0.7201}};

TEST(MatchesStandardRgbTest, RecognisesEitherReferenceAndRejectsOtherTones) {
  EXPECT_TRUE(MatchesStandardRgb(RgbToXyzLattice(kSetA, StandardTone).get()));
  EXPECT_TRUE(MatchesStandardRgb(RgbToXyzLattice(kSetB, StandardTone).get()));
  // A gamma 1.0 source matches at full intensity but not at half.
  EXPECT_FALSE(MatchesStandardRgb(RgbToXyzLattice(kSetA, LinearTone).get()));
  // Swapped primaries are not standard RGB.
  constexpr double swapped[3][3] = {
      {0.3851, 0.7169, 0.0971}, {0.4361, 0.2225, 0.0139}, {0.1431, 0.0606, 0.7141}};
  // Swapping red and green leaves their sum, and so white and the greys, unchanged; only the
  // colours of the separate primaries can give this lattice away.
  EXPECT_FALSE(MatchesStandardRgb(RgbToXyzLattice(swapped, StandardTone).get()));
}

TEST(MatchesStandardRgbTest, RefusesRecordsThatAreNotRgbToXyz) {
  RecordPtr r = RgbToXyzLattice(kSetA, StandardTone);
  // The lattice values still match; only the space tag is changed, and that alone must lead to a
  // no.
  r->outputSpace = kSpaceLab;
  EXPECT_FALSE(MatchesStandardRgb(r.get()));
  EXPECT_FALSE(MatchesStandardRgb(nullptr));
  EXPECT_EQ(GetLastError(), 0u) << "a probe answers yes or no and reports nothing";
}

}  // namespace
}  // namespace novra
