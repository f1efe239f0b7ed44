/*
 * Pins the byte layout of transform records and the helpers that describe it. One table of layouts
 * serves two tests: the offsets and sizes the allocators write are compared with literals, then
 * the end derived from each header is compared with the same sizes, so both ways of measuring a
 * record must agree. Node counts, region sizes and kind predicates are checked on plain numbers,
 * without building records. The soundness cases edit copies of two allocated headers, and the last
 * tests cover allocation failure and the packed intent history.
 */
#include "transform/transform_record.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/last_error.h"
#include "tests/support/alloc_failure.h"

namespace novra {
namespace {

struct LayoutCase {
  char kind;  // 'L' lattice16, 'l' lattice8, 'M' matrix16, 'm' matrix8
  int in, out;
  // Read only for the 16-bit kinds; the 8-bit allocators take no layout argument, so their rows
  // hold 0.
  uint32_t layout;
  // Bytes from the start of the record. A curve offset of 0 means the region is absent, which
  // cannot be mistaken for a real position because the header lies there.
  uint32_t input_offset, table_offset, output_offset, size;
};

// Regions follow a 40-byte header as input curves, table, output curves. For the 3 to 4 lattice16
// with both curves: 40 + 3 * 65536 * 2 = 393256 is the table, adding 17^3 * 4 * 2 = 39304 gives
// the output curves at 432560, and adding 4 * 65536 * 2 gives the size 956848. The 8-bit lattice
// differs in its widths: input entries take two bytes, table and output entries one.
constexpr LayoutCase kLayouts[] = {
    {'L', 3, 3, LayoutNoCurves, 0, 40, 0, 29518},
    {'L', 3, 4, LayoutBothCurves, 40, 393256, 432560, 956848},
    {'L', 4, 4, LayoutBothCurves, 40, 524328, 1192496, 1716784},
    {'L', 3, 3, LayoutNoInputCurves, 0, 40, 29518, 29518 + 393216},
    {'L', 3, 3, LayoutLightnessInput, 40, 393256, 422734, 815950},
    {'L', 3, 3, 0x12345678u, 40, 393256, 422734, 815950},  // unknown codes reserve both
    {'M', 3, 3, LayoutNoOutputCurves, 40, 393256, 0, 393274},
    {'M', 3, 3, LayoutBothCurves, 40, 393256, 393274, 786490},
    {'l', 3, 4, 0, 40, 1576, 21228, 37612},
    {'m', 3, 3, 0, 40, 1576, 1594, 13882},
};

TEST(TransformRecordTest, AllocatorsLayOutRegionsWithoutGaps) {
  for (const LayoutCase& c : kLayouts) {
    RecordPtr r;
    switch (c.kind) {
      case 'L':
        r = AllocLattice16(c.in, c.out, 17, c.layout);
        break;
      case 'l':
        r = AllocLattice8(c.in, c.out, 17);
        break;
      case 'M':
        r = AllocMatrix16(c.in, c.out, c.layout);
        break;
      default:
        r = AllocMatrix8(c.in, c.out);
        break;
    }
    // Must come before the field checks, since a null record would be dereferenced by them; ASSERT
    // leaves the test at once.
    ASSERT_TRUE(r);
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.in << "->" << c.out);
    EXPECT_EQ(r->inputCurvesOffset, c.input_offset);
    EXPECT_EQ(r->tableOffset, c.table_offset);
    EXPECT_EQ(r->outputCurvesOffset, c.output_offset);
    EXPECT_EQ(r->totalSize, c.size);
    EXPECT_EQ(r->trailerOffset, 0u);
    EXPECT_EQ(r->intentHistory, 0);
    EXPECT_EQ(r->reserved, 0u);
    EXPECT_EQ(r->inputChannels, c.in);
    EXPECT_EQ(r->outputChannels, c.out);
    // Matrices have no grid, so their header must hold 0 there.
    EXPECT_EQ(r->gridPoints, (c.kind == 'L' || c.kind == 'l') ? 17 : 0);
  }
}

// Stored records were always sized by the power taken in double and truncated; the integer count
// must give the same nodes for every grid and input count a record header can hold.
TEST(TransformRecordTest, NodeCountsMatchTheSizesRecordsWereMadeWith) {
  // Grid 0 with no inputs is included: both sides must give 1, as pow(0, 0) does. The top corner,
  // 255^4 = 4228250625, still fits in 32 bits, so the cast from double is defined for the whole
  // range.
  for (int grid = 0; grid <= 255; ++grid) {
    for (int inputs = 0; inputs <= 4; ++inputs) {
      const auto by_power = static_cast<uint32_t>(std::pow(static_cast<double>(grid), inputs));
      ASSERT_EQ(LatticeNodes(grid, inputs), by_power) << grid << "^" << inputs;
    }
  }
  EXPECT_EQ(LatticeNodes(255, 5), UINT32_MAX) << "past 32 bits the count is held, not wrapped";
  // A negative input count yields no nodes, unlike a count of zero, which yields one.
  EXPECT_EQ(LatticeNodes(17, -1), 0u);
  static_assert(LatticeNodes(kLatticePoints, 4) == 83521, "four inputs");
}

TEST(TransformRecordTest, NodePositionsAndCurveLayouts) {
  for (int k = 0; k < kLatticePoints; ++k) {
    // Nodes are 4096 apart up to 61440 at k = 15. The last would be 65536, which 16 bits cannot
    // hold, so it sits at 65535 and the final interval is one shorter.
    EXPECT_EQ(kNodePositions[k], k < 16 ? k * 4096 : 65535) << k;
  }
  struct Case {
    bool input, output;
    uint32_t layout;
  };
  constexpr Case kCases[] = {{true, true, LayoutBothCurves},
                             {true, false, LayoutNoOutputCurves},
                             {false, true, LayoutNoInputCurves},
                             {false, false, LayoutNoCurves}};
  // Checks the round trip: the two flags pick a layout, and the layout queries must give the same
  // flags back.
  for (const Case& c : kCases) {
    const uint32_t layout = LayoutFor(c.input, c.output);
    EXPECT_EQ(layout, c.layout);
    EXPECT_EQ(LayoutHasInputCurves(layout), c.input);
    EXPECT_EQ(LayoutHasOutputCurves(layout), c.output);
  }
}

TEST(TransformRecordTest, KindsCarryTheirSignatures) {
  // Compared with a literal, so changing the constant fails even if allocators and predicates
  // change along with it.
  EXPECT_EQ(kKindLattice16, 0x776C3136u);
  EXPECT_EQ(AllocLattice8(3, 3, 17)->kind, kKindLattice8);
  EXPECT_EQ(AllocMatrix16(3, 3, LayoutNoCurves)->kind, kKindMatrix16);
  EXPECT_EQ(AllocMatrix8(3, 3)->kind, kKindMatrix8);
}

TEST(TransformRecordTest, KindsAndTheChannelCountsTheirKernelsServe) {
  struct Case {
    uint32_t kind;
    bool lattice, matrix, eight, sixteen;
  };
  // The last two rows are unknown kinds. Sig("wl32") must be rejected by every predicate, so a
  // signature counts only when the whole code matches.
  constexpr Case kKinds[] = {
      {kKindLattice8, true, false, true, false}, {kKindLattice16, true, false, false, true},
      {kKindMatrix8, false, true, true, false},  {kKindMatrix16, false, true, false, true},
      {Sig("wl32"), false, false, false, false}, {0, false, false, false, false}};
  for (const Case& c : kKinds) {
    SCOPED_TRACE(testing::Message() << std::hex << c.kind);
    EXPECT_EQ(IsLatticeKind(c.kind), c.lattice);
    EXPECT_EQ(IsMatrixKind(c.kind), c.matrix);
    EXPECT_EQ(IsKnownKind(c.kind), c.lattice || c.matrix);
    EXPECT_EQ(IsEightBitKind(c.kind), c.eight);
    EXPECT_EQ(IsSixteenBitKind(c.kind), c.sixteen);
    // Lattices take 3 or 4 channels a side, matrices exactly 3 to 3, other kinds nothing.
    for (int in = 0; in <= 5; ++in) {
      for (int out = 0; out <= 5; ++out) {
        // The conditional binds last: a lattice is judged by its two channel ranges, anything else
        // by the matrix test, which is false for unknown kinds at every count.
        const bool served = c.lattice ? (in == 3 || in == 4) && (out == 3 || out == 4)
                                      : c.matrix && in == 3 && out == 3;
        EXPECT_EQ(ChannelsServed(c.kind, in, out), served) << in << "->" << out;
      }
    }
  }
}

TEST(TransformRecordTest, RegionSizesOfEachKind) {
  struct Case {
    uint32_t kind;
    uint32_t in, out, grid;
    RegionSize input, table, output;
  };
  // Sizes are entry counts paired with bytes per entry. A 4 to 3 lattice8 has 17^4 * 3 = 83521 * 3
  // one-byte table entries. An unknown kind has zero regions, not an error.
  constexpr Case kCases[] = {
      {kKindLattice16, 3, 4, 17, {3 * 65536, 2}, {4913 * 4, 2}, {4 * 65536, 2}},
      {kKindLattice8, 3, 4, 17, {3 * 256, 2}, {4913 * 4, 1}, {4 * 4096, 1}},
      {kKindLattice8, 4, 3, 17, {4 * 256, 2}, {83521 * 3, 1}, {3 * 4096, 1}},
      {kKindMatrix16, 3, 3, 0, {3 * 65536, 2}, {9, 2}, {3 * 65536, 2}},
      // The matrix has a row of in values for each output, whatever the grid says.
      {kKindMatrix8, 3, 4, 17, {3 * 256, 2}, {12, 2}, {4 * 4096, 1}},
      // A header from a file may claim any grid: the nodes are held at 2^40, not wrapped.
      {kKindLattice16,
       255,
       255,
       255,
       {255 * 65536, 2},
       {kRegionNodeCap * 255, 2},
       {255 * 65536, 2}},
      {Sig("abcd"), 3, 3, 17, {0, 0}, {0, 0}, {0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.kind << std::dec << " " << c.in << "->"
                                    << c.out << " grid " << c.grid);
    const RegionSizes s = KindRegionSizes(c.kind, c.in, c.out, c.grid);
    EXPECT_EQ(s.input_curves.values, c.input.values);
    EXPECT_EQ(s.input_curves.value_bytes, c.input.value_bytes);
    EXPECT_EQ(s.table.values, c.table.values);
    EXPECT_EQ(s.table.value_bytes, c.table.value_bytes);
    EXPECT_EQ(s.output_curves.values, c.output.values);
    EXPECT_EQ(s.output_curves.value_bytes, c.output.value_bytes);
  }
  // Also requires the size computation to be usable in a constant expression.
  static_assert(KindRegionSizes(kKindLattice16, 4, 4, 17).table.Bytes() == 83521 * 4 * 2,
                "bytes are values times their width");
}

// Soundness reads the header alone, so each case edits a copy of a freshly allocated header.
TEST(TransformRecordTest, SoundRegionsFollowTheHeaderInOrderWithoutGaps) {
  struct Case {
    const char* name;
    uint32_t kind;  // the header is that of a 3 -> 4 lattice16, a 3 -> 3 matrix8 or the kind set
    // A plain function pointer suffices because the case lambdas capture nothing.
    void (*edit)(TransformRecord* h);
    bool sound;
  };
  const Case kCases[] = {
      {"as allocated", kKindLattice16, [](TransformRecord*) {}, true},
      {"no curves, table at the header", kKindLattice16,
       [](TransformRecord* h) {
         // With both curve regions absent the table must directly follow the header, at 40. The
         // total size stays as allocated, which is sound because spare room after the regions is
         // allowed.
         h->inputCurvesOffset = h->outputCurvesOffset = 0;
         h->tableOffset = 40;
       },
       true},
      {"input curves dropped, table left behind", kKindLattice16,
       [](TransformRecord* h) { h->inputCurvesOffset = 0; }, false},
      {"gap before the table", kKindLattice16, [](TransformRecord* h) { h->tableOffset += 2; },
       false},
      {"output curves early", kKindLattice16,
       [](TransformRecord* h) { h->outputCurvesOffset -= 1; }, false},
      {"size one short", kKindLattice16, [](TransformRecord* h) { h->totalSize -= 1; }, false},
      {"size with room to spare", kKindLattice16, [](TransformRecord* h) { h->totalSize += 8; },
       true},
      {"trailer at the end of the regions", kKindLattice16,
       [](TransformRecord* h) {
         // The offset is taken before the size grows, so the trailer starts exactly where the
         // output curves end and the 8 added bytes hold it.
         h->trailerOffset = h->totalSize;
         h->totalSize += 8;
       },
       true},
      {"trailer past the end of the regions", kKindLattice16,
       [](TransformRecord* h) {
         // Starts one byte after the output curves end: still inside the enlarged record, but the
         // gap makes it unsound.
         h->trailerOffset = h->totalSize + 1;
         h->totalSize += 8;
       },
       false},
      {"grid of 16", kKindLattice16, [](TransformRecord* h) { h->gridPoints = 16; }, false},
      {"five inputs", kKindLattice16, [](TransformRecord* h) { h->inputChannels = 5; }, false},
      {"matrix as allocated", kKindMatrix8, [](TransformRecord*) {}, true},
      {"matrix grid is not read", kKindMatrix8, [](TransformRecord* h) { h->gridPoints = 9; },
       true},
      {"matrix of four outputs", kKindMatrix8, [](TransformRecord* h) { h->outputChannels = 4; },
       false},
      {"opaque kind", Sig("abcd"), [](TransformRecord* h) { h->tableOffset = 7; }, true},
  };
  RecordPtr lattice = AllocLattice16(3, 4, 17, LayoutBothCurves);
  RecordPtr matrix = AllocMatrix8(3, 3);
  ASSERT_TRUE(lattice && matrix);
  for (const Case& c : kCases) {
    // Copies only the header struct, not the regions behind it, and gives each case a fresh start
    // so edits do not add up. The opaque kind borrows the lattice header.
    TransformRecord h = c.kind == kKindMatrix8 ? *matrix : *lattice;
    h.kind = c.kind;
    c.edit(&h);
    EXPECT_EQ(RecordRegionsAreSound(h), c.sound) << c.name;
  }
}

TEST(TransformRecordTest, RegionsEndWhereTheAllocatorsEndTheRecord) {
  for (const LayoutCase& c : kLayouts) {
    RecordPtr r = c.kind == 'L'   ? AllocLattice16(c.in, c.out, 17, c.layout)
                  : c.kind == 'l' ? AllocLattice8(c.in, c.out, 17)
                  : c.kind == 'M' ? AllocMatrix16(c.in, c.out, c.layout)
                                  : AllocMatrix8(c.in, c.out);
    ASSERT_TRUE(r);
    EXPECT_TRUE(RecordRegionsAreSound(*r)) << c.kind << " " << c.in << "->" << c.out;
    // The allocators add no slack, so the end derived from the header must equal the full size.
    EXPECT_EQ(RecordRegionsEnd(*r), c.size) << c.kind << " " << c.in << "->" << c.out;
  }
}

TEST(TransformRecordTest, AllocationFailureReportsMemoryAndLeavesNothing) {
  RecordPtr kept;
  // Running out of memory is the allocators' only failure: null stands for 1.
  testkit::RunCodedThroughAllocationFailures([&] {
    // Captured by reference so that the record of the last run outlives the lambda and can be
    // checked after the harness returns.
    kept = AllocLattice16(4, 4, 17, LayoutBothCurves);
    return kept != nullptr ? kErrNone : kErrMemory;
  });
  EXPECT_TRUE(kept);
}

TEST(TransformRecordTest, AppendIntentKeepsFirstTwoAndLatest) {
  // The first stage stores its code as is; later stages append.
  uint8_t h = 0;
  // The byte holds four bit pairs: a count of appended stages that stops at 2, then the codes.
  // From 0, appending 2 gives 0x40 | 2 = 0x42; appending 1 shifts the codes up, 0x80 | 2 << 2 | 1
  // = 0x89; appending 3 finds the count full and replaces only the lowest pair, giving 0x8B.
  const int later[] = {2, 1, 3};
  const uint8_t expected[] = {0x42, 0x89, 0x8B};
  for (int i = 0; i < 3; ++i) {
    h = AppendIntent(h, later[i]);
    EXPECT_EQ(h, expected[i]) << i;
  }
  // A fourth and fifth stage only replace the newest pair.
  EXPECT_EQ(AppendIntent(0x8B, 0), 0x88);
  // The inner call gives 0x8A and the outer one 0x89: the first two codes, 0 and 2, survive both.
  EXPECT_EQ(AppendIntent(AppendIntent(0x8B, 2), 1), 0x89);
  // Two stages: 0x40 | a0 << 2 | a1.
  EXPECT_EQ(AppendIntent(3, 1), 0x40 | 3 << 2 | 1);
}

}  // namespace
}  // namespace novra
