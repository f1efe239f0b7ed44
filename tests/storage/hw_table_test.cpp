/*
 * Checks the route from a colour transform to a hardware lookup table: widening a record to more
 * channels, reporting the table's size, and saving the table to a buffer or a file. The
 * lattice-widening tests compare source and result regions directly, while the rest go through PX2
 * handles and read the record and kind code back afterwards. Widening has to come before saving,
 * because the save accepts just an 8-bit lattice with 3 inputs and 4 outputs. A call that fails is
 * expected to return 0, set a last-error code and leave the handle, buffer or former file as it
 * was.
 */
#include "storage/hw_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "tests/storage/storage_records.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/icc_builder.h"
#include "tests/support/profile_test_base.h"
#include "tests/support/scratch_files.h"

namespace novra {
namespace {

using testkit::FilledLattice16;
using testkit::FilledLattice8;
using testkit::FilledMatrix;

class HwTableTest : public testkit::ProfileTestBase {
 protected:
  // Takes over the record and wraps it in a handle. Null is a legal argument: the "no record"
  // cases use it to get a real handle with nothing behind it.
  static PX2Handle Register(RecordPtr r) {
    return RegisterTransform(MakeHandleRecord(std::move(r)));
  }
  // A widening that changes the counts can put another record behind the handle, so fetch it again
  // afterwards; an earlier pointer is kept for comparison.
  static const TransformRecord* RecordOf(PX2Handle h) { return HandleRecordOf(h)->record; }
  // The kind is held twice, as a signature in the record and as this code in the handle. Reading
  // the code lets a test catch a widening that swaps the record and leaves the code behind.
  static int32_t KindOf(PX2Handle h) { return HandleRecordOf(h)->kind_code; }
  // A 3 → 4 8-bit lattice with filled tables, as the hardware takes it.
  static PX2Handle HardwareReady() { return Register(FilledLattice8(3, 4, 21)); }
};

// ---- Widening ----

TEST_F(HwTableTest, ExpandLattice8KeepsNodePositionsAndZeroesTheRest) {
  // Going from 3 → 3 to 4 → 4 changes both the node count and the stride: 17^3 = 4913 nodes of 3
  // bytes become 17^4 = 83521 nodes of 4 bytes.
  RecordPtr r = FilledLattice8(3, 3, 5);
  // Non-zero values, so that carrying these two fields over can be told from leaving them at 0.
  r->intentHistory = 0x46;
  r->reserved = 9;
  ErrorCode code;
  RecordPtr d = ExpandLattice8(r.get(), 4, 4, &code);
  ASSERT_TRUE(d);
  EXPECT_EQ(code, kErrNone);
  EXPECT_EQ(d->kind, kKindLattice8);
  EXPECT_EQ(d->inputSpace, kSpace4CLR);
  EXPECT_EQ(d->outputSpace, kSpace4CLR);
  EXPECT_EQ(d->intentHistory, 0x46);
  EXPECT_EQ(d->reserved, 9u);
  EXPECT_EQ(d->trailerOffset, 0u);
  const uint16_t* in_from = RegionAt<uint16_t>(r.get(), r->inputCurvesOffset);
  const uint16_t* in_to = RegionAt<uint16_t>(d.get(), d->inputCurvesOffset);
  EXPECT_EQ(std::memcmp(in_to, in_from, 3 * 256 * 2), 0);
  // The added input's curve is 0 throughout, so whatever value a caller passes there lands on
  // position 0 of the new axis.
  for (int j = 0; j < 256; ++j) ASSERT_EQ(in_to[3 * 256 + j], 0);
  const uint8_t* l_from = RegionAt<uint8_t>(r.get(), r->tableOffset);
  const uint8_t* l_to = RegionAt<uint8_t>(d.get(), d->tableOffset);
  for (uint32_t n = 0; n < 83521; ++n) {
    for (uint32_t k = 0; k < 4; ++k) {
      // Old node n stays node n, since the first 4913 nodes of the larger lattice are those whose
      // slowest axis is 0. Node 10, for example, goes from bytes 30 to 32 to bytes 40 to 42, and
      // byte 43, the new output, is 0. The condition also keeps the read inside the smaller source
      // lattice.
      const uint8_t want = (n < 4913 && k < 3) ? l_from[n * 3 + k] : 0;
      ASSERT_EQ(l_to[n * 4 + k], want) << n << " " << k;
    }
  }
  const uint8_t* o_from = RegionAt<uint8_t>(r.get(), r->outputCurvesOffset);
  const uint8_t* o_to = RegionAt<uint8_t>(d.get(), d->outputCurvesOffset);
  EXPECT_EQ(std::memcmp(o_to, o_from, 3 * 4096), 0);
  // A zero curve holds the added output at 0 whatever the lattice contains for it.
  for (int k = 0; k < 4096; ++k) ASSERT_EQ(o_to[3 * 4096 + k], 0);
}

// A wl08 image read back without curve regions widens with the identities it stands for.
TEST_F(HwTableTest, ExpandLattice8OfBareRecordWritesIdentityCurves) {
  RecordPtr bare = testkit::BareLattice8();
  ErrorCode code;
  RecordPtr d = ExpandLattice8(bare.get(), 3, 4, &code);
  ASSERT_TRUE(d);
  const uint16_t* in = RegionAt<uint16_t>(d.get(), d->inputCurvesOffset);
  const uint8_t* out = RegionAt<uint8_t>(d.get(), d->outputCurvesOffset);
  // Channel 2 is the last original input. Multiplying by 257 spreads 0..255 over the full 16-bit
  // range without rounding, so 255 gives 65535.
  for (uint32_t j = 0; j < 256; ++j) ASSERT_EQ(in[2 * 256 + j], j * 257);
  for (uint32_t k = 0; k < 4096; ++k) {
    // The shift brings a 12-bit index down to a byte, so 4095 gives 255. Channel 3 is the added
    // output, which gets zeros and not an identity.
    ASSERT_EQ(out[2 * 4096 + k], k >> 4);
    ASSERT_EQ(out[3 * 4096 + k], 0);
  }
}

// A curve offset of 0 marks an absent region, and widening must keep it absent instead of
// inventing curves. The input space also becomes generic here with the count still at 3, whereas
// the 8-bit path keeps kSpaceRGB in that case.
TEST_F(HwTableTest, ExpandLattice16KeepsCurvePresenceAndNamesGenericSpaces) {
  struct Case {
    uint32_t layout;
    bool in, out;
  };
  const Case cases[] = {{LayoutBothCurves, true, true},
                        {LayoutNoInputCurves, false, true},
                        {LayoutNoOutputCurves, true, false},
                        {LayoutNoCurves, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    RecordPtr r = FilledLattice16(3, 3, c.layout, 2);
    ErrorCode code;
    RecordPtr d = ExpandLattice16(r.get(), 3, 4, &code);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->inputSpace, kSpace3CLR) << "even with the input count unchanged";
    EXPECT_EQ(d->outputSpace, kSpace4CLR);
    EXPECT_EQ(d->inputCurvesOffset != 0, c.in);
    EXPECT_EQ(d->outputCurvesOffset != 0, c.out);
    EXPECT_TRUE(RecordRegionsAreSound(*d));
    if (c.in) {
      // A 16-bit curve has 65536 entries of two bytes, hence 131072 bytes a channel.
      EXPECT_EQ(std::memcmp(RegionAt<uint8_t>(d.get(), d->inputCurvesOffset),
                            RegionAt<uint8_t>(r.get(), r->inputCurvesOffset), 3 * 131072),
                0);
    }
    if (c.out) {
      const uint16_t* o = RegionAt<uint16_t>(d.get(), d->outputCurvesOffset);
      EXPECT_EQ(std::memcmp(o, RegionAt<uint8_t>(r.get(), r->outputCurvesOffset), 3 * 131072), 0);
      for (int k = 0; k < 65536; ++k) ASSERT_EQ(o[3 * 65536 + k], 0);
    }
    const uint16_t* l_from = RegionAt<uint16_t>(r.get(), r->tableOffset);
    const uint16_t* l_to = RegionAt<uint16_t>(d.get(), d->tableOffset);
    for (uint32_t n = 0; n < 4913; ++n) {
      // The stride grows from 3 to 4 values, so the lattices cannot be compared in one block. The
      // 6 bytes are the node's three original outputs; the value after them is the added one.
      ASSERT_EQ(std::memcmp(l_to + n * 4, l_from + n * 3, 6), 0) << n;
      ASSERT_EQ(l_to[n * 4 + 3], 0) << n;
    }
  }
}

// Goes through the public call, which has to pick a route by kind. A matrix-shaper has no lattice
// to widen, so it becomes one of its own depth: wm08 ends as an 8-bit lattice and wm16 as a 16-bit
// one. The last case widens the inputs alone, and starts from a record without curves.
TEST_F(HwTableTest, ExpandTransformWidensEveryKind) {
  struct Case {
    const char* name;
    RecordPtr record;
    int32_t inputs, outputs;
    int32_t kind;
    uint32_t in_space, out_space;
  };
  const int16_t(&mix)[9] = testkit::kMatrixMix;
  Case cases[] = {
      {"wl08 to 3/4", FilledLattice8(3, 3), 3, 4, kKindCodeLattice8, kSpaceRGB, kSpace4CLR},
      {"wl08 to 4/4", FilledLattice8(3, 3), 4, 4, kKindCodeLattice8, kSpace4CLR, kSpace4CLR},
      {"wl16 to 3/4", FilledLattice16(3, 3, LayoutBothCurves), 3, 4, kKindCodeLattice16, kSpace3CLR,
       kSpace4CLR},
      {"wm08 to 3/4", FilledMatrix(false, mix), 3, 4, kKindCodeLattice8, kSpaceRGB, kSpace4CLR},
      {"wm16 to 3/4", FilledMatrix(true, mix), 3, 4, kKindCodeLattice16, kSpace3CLR, kSpace4CLR},
      {"wm16 without curves to 4/3", FilledMatrix(true, mix, kSpaceRGB, kSpaceRGB, LayoutNoCurves),
       4, 3, kKindCodeLattice16, kSpace4CLR, kSpace3CLR},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record moves out of the case and into the handle, which is why the loop takes its cases
    // by non-const reference.
    PX2Handle h = Register(std::move(c.record));
    ASSERT_EQ(PX2ExpandTransform(h, c.inputs, c.outputs), 1) << PX2GetLastError();
    EXPECT_EQ(KindOf(h), c.kind);
    EXPECT_EQ(PX2GetInputChannels(h), c.inputs);
    EXPECT_EQ(PX2GetOutputChannels(h), c.outputs);
    EXPECT_EQ(PX2GetInputColorSpace(h), c.in_space);
    EXPECT_EQ(PX2GetOutputColorSpace(h), c.out_space);
    EXPECT_TRUE(RecordRegionsAreSound(*RecordOf(h)));
  }
}

// Asking for the present counts succeeds without doing any work. This matters most for a
// matrix-shaper, which a real widening would turn into a lattice. Comparing pointers, not
// contents, also rules out a rebuilt but equal record.
TEST_F(HwTableTest, ExpandToCurrentCountsChangesNothing) {
  for (bool sixteen : {false, true}) {
    PX2Handle h = Register(FilledMatrix(sixteen, testkit::kMatrixMix));
    const TransformRecord* before = RecordOf(h);
    const int32_t kind = KindOf(h);
    EXPECT_EQ(PX2ExpandTransform(h, 3, 3), 1);
    EXPECT_EQ(RecordOf(h), before) << "the record is not replaced";
    EXPECT_EQ(KindOf(h), kind) << "a matrix-shaper stays one";
  }
}

TEST_F(HwTableTest, RefusedExpansionLeavesHandleAlone) {
  struct Case {
    const char* name;
    RecordPtr record;
    int32_t inputs, outputs;
  };
  // A sound lattice with its signature overwritten, so the kind is the one thing left to refuse.
  RecordPtr opaque = FilledLattice16(3, 3, LayoutNoCurves);
  opaque->kind = Sig("wz16");
  Case cases[] = {
      {"outputs cannot shrink", FilledLattice8(3, 4), 3, 3},
      {"inputs cannot shrink", FilledLattice8(4, 4), 3, 4},
      {"five inputs", FilledLattice8(3, 4), 5, 4},
      {"five outputs", FilledLattice16(3, 3, LayoutNoCurves), 3, 5},
      {"negative count", FilledLattice8(3, 3), -1, 4},
      {"unknown kind", std::move(opaque), 3, 4},
      {"matrix between unscalable spaces",
       FilledMatrix(true, testkit::kMatrixMix, kSpaceRGB, kSpaceLab), 3, 4},
      {"no record", nullptr, 3, 4},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    PX2Handle h = Register(std::move(c.record));
    // Null in the "no record" case, where the comparison below checks that the handle is still
    // empty.
    const TransformRecord* before = RecordOf(h);
    const int32_t kind = KindOf(h);
    // Cleared so that the 11 expected below comes from this call and not from the previous case.
    ResetLastError();
    EXPECT_EQ(PX2ExpandTransform(h, c.inputs, c.outputs), 0);
    EXPECT_EQ(PX2GetLastError(), 11u);
    EXPECT_EQ(RecordOf(h), before);
    EXPECT_EQ(KindOf(h), kind);
  }
  ResetLastError();
  EXPECT_EQ(PX2ExpandTransform(nullptr, 3, 4), 0);
  EXPECT_EQ(PX2GetLastError(), 11u);
}

// Fails allocations during a widening of each kind. The new record has to be complete before the
// handle is touched, or a failure partway would leave the record and the kind code disagreeing.
TEST_F(HwTableTest, ExpansionAllocationFailuresLeaveHandleAlone) {
  struct Case {
    const char* name;
    RecordPtr record;
  };
  Case cases[] = {
      {"wl08", FilledLattice8(3, 3)},
      {"wl16", FilledLattice16(3, 3, LayoutBothCurves)},
      {"wm08", FilledMatrix(false, testkit::kMatrixMix)},
      {"wm16", FilledMatrix(true, testkit::kMatrixMix)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    PX2Handle h = Register(std::move(c.record));
    const TransformRecord* before = RecordOf(h);
    // A copy of the contents, because an unchanged pointer alone would not reveal a record that
    // was modified in place before the failure.
    const std::vector<uint8_t> bytes = testkit::RecordBytes(before);
    const int32_t kind = KindOf(h);
    testkit::AllocFailureOptions options;
    options.before_each = [] { ResetLastError(); };
    options.after_failure = [&] {
      EXPECT_EQ(RecordOf(h), before);
      EXPECT_EQ(KindOf(h), kind);
      EXPECT_EQ(testkit::RecordBytes(RecordOf(h)), bytes);
    };
    EXPECT_GE(testkit::RunThroughAllocationFailures(
                  [&] { return PX2ExpandTransform(h, 3, 4) == 1; }, options),
              1u);
    // The run ends with a widening that succeeds, so the earlier failures have not spoiled the
    // handle for a later attempt.
    EXPECT_EQ(PX2GetOutputChannels(h), 4);
  }
}

// A lattice that is 0 everywhere but its last node: the top corner shows whether the top-corner
// rule of three-output kernels applied.
template <bool kSixteen>
PX2Handle TopCornerTransform() {
  RecordPtr r = kSixteen ? AllocLattice16(3, 3, 17, LayoutNoCurves) : AllocLattice8(3, 3, 17);
  r->inputSpace = r->outputSpace = kSpaceRGB;
  // Nodes count from 0, so the last of 4913 begins at value 4912 * 3 = 14736.
  const size_t last = 4912 * 3;
  if (kSixteen) {
    uint16_t* l = RegionAt<uint16_t>(r.get(), r->tableOffset);
    std::memset(l, 0, 4913 * 3 * 2);
    for (int k = 0; k < 3; ++k) l[last + k] = 65535;
  } else {
    // The 8-bit lattice comes with curve regions that need contents, while the 16-bit one above is
    // allocated without curves. EXPECT is used because ASSERT works only in functions that return
    // void, and this one returns a handle.
    EXPECT_EQ(ReduceInputCurves(nullptr, RegionAt<uint16_t>(r.get(), r->inputCurvesOffset), 3),
              kErrNone);
    uint8_t* l = RegionAt<uint8_t>(r.get(), r->tableOffset);
    std::memset(l, 0, 4913 * 3);
    for (int k = 0; k < 3; ++k) l[last + k] = 255;
    ReduceOutputCurves(nullptr, RegionAt<uint8_t>(r.get(), r->outputCurvesOffset), 3);
  }
  return RegisterTransform(MakeHandleRecord(std::move(r)));
}

// With three outputs, full white reads the last node exactly. With four, interpolation reaches
// 4095/4096 of the last cell, and as the neighbouring nodes are 0 the loss is visible: 65535 drops
// to 65519, and 255 × 4095 / 4096 = 254.9 is cut to 254.
TEST_F(HwTableTest, FourOutputsInterpolateTheTopCorner) {
  PX2Handle h16 = TopCornerTransform<true>();
  const uint16_t white16[3] = {65535, 65535, 65535};
  // Seeded with 1, so the 0 expected in the fourth slot has to be written by a translation.
  uint16_t out16[4] = {1, 1, 1, 1};
  ASSERT_EQ(PX2TranslateColors16(h16, white16, 1, out16), 1);
  EXPECT_EQ(out16[0], 65535) << "three outputs take the last node";
  ASSERT_EQ(PX2ExpandTransform(h16, 3, 4), 1);
  ASSERT_EQ(PX2TranslateColors16(h16, white16, 1, out16), 1);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(out16[k], 65519) << "(65535 × 4095) >> 12";
  EXPECT_EQ(out16[3], 0);

  PX2Handle h8 = TopCornerTransform<false>();
  const uint8_t white8[3] = {255, 255, 255};
  uint8_t out8[4] = {1, 1, 1, 1};
  ASSERT_EQ(PX2TranslateColors8(h8, white8, 1, out8), 1);
  EXPECT_EQ(out8[0], 255);
  ASSERT_EQ(PX2ExpandTransform(h8, 3, 4), 1);
  ASSERT_EQ(PX2TranslateColors8(h8, white8, 1, out8), 1);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(out8[k], 254) << "4095/4096 of the last cell";
  EXPECT_EQ(out8[3], 0);
}

// A real RGB → RGB transform: after widening, every pixel off the top corner keeps its three
// values and gains a fourth that is 0.
TEST_F(HwTableTest, WidenedTransformKeepsColoursAndAddsZeroOutput) {
  const testkit::ProfileImage a = testkit::MatrixTrcDisplay(1.8).Build();
  const testkit::ProfileImage b = testkit::MatrixTrcDisplay(2.2).Build();
  ProfileHandle p[2] = {Open(a), Open(b)};
  // One intent is passed for the two profiles, matching the count of 1 in the call below.
  const int32_t intent = 0;
  for (int32_t type : {2, 3}) {
    SCOPED_TRACE(type);
    PX2Handle h = PX2CreateTransform(p, 2, &intent, 1, nullptr, 0, type);
    ASSERT_NE(h, nullptr);
    std::vector<uint16_t> src;
    // Steps of 15 run from 0 to 255 inclusive, giving 18 levels a channel and 18^3 = 5832 colours,
    // with black and the top corner among them.
    for (int r = 0; r < 256; r += 15) {
      for (int g = 0; g < 256; g += 15) {
        for (int bl = 0; bl < 256; bl += 15) {
          for (int v : {r, g, bl}) src.push_back(static_cast<uint16_t>(v * 257));
        }
      }
    }
    // One more pixel whose first two values fall off the step-15 grid, which brings the count to
    // 5833.
    for (int v : {254, 1, 255}) src.push_back(static_cast<uint16_t>(v * 257));
    const int32_t n = static_cast<int32_t>(src.size() / 3);
    std::vector<uint16_t> before(src.size()), after(size_t(n) * 4);
    std::vector<uint8_t> src8(src.size()), before8(src.size()), after8(after.size());
    // Exact, since v * 257 is v * 256 + v and its high byte is v again. Both depths therefore test
    // the same colours.
    for (size_t i = 0; i < src.size(); ++i) src8[i] = static_cast<uint8_t>(src[i] >> 8);
    const bool eight = type == 2;
    if (eight) {
      // These values must be taken now: widening changes the transform behind this same handle,
      // and the three-output results cannot be had from it afterwards.
      ASSERT_EQ(PX2TranslateColors8(h, src8.data(), n, before8.data()), 1);
      // Not widened yet: sized for its own 3 -> 3 shape, and refused by the save.
      EXPECT_EQ(PX2GetHWSize(h), 16323u);
      std::vector<uint8_t> table(kHwTableSize);
      ResetLastError();
      EXPECT_EQ(
          PX2SaveTransformToHW(h, PX2_MODE_MEMORY, table.data(), kHwTableSize, PX2_HW_ORDER_HOST),
          0);
      EXPECT_EQ(PX2GetLastError(), 11u);
    } else {
      ASSERT_EQ(PX2TranslateColors16(h, src.data(), n, before.data()), 1);
    }
    ASSERT_EQ(PX2ExpandTransform(h, 3, 4), 1);
    EXPECT_EQ(PX2GetInputColorSpace(h), eight ? kSpaceRGB : kSpace3CLR);
    EXPECT_EQ(PX2GetOutputColorSpace(h), kSpace4CLR);
    if (eight) {
      ASSERT_EQ(PX2TranslateColors8(h, src8.data(), n, after8.data()), 1);
      EXPECT_EQ(PX2GetHWSize(h), 21492u);
    } else {
      ASSERT_EQ(PX2TranslateColors16(h, src.data(), n, after.data()), 1);
    }
    for (int32_t i = 0; i < n; ++i) {
      // Compared on the 16-bit source for both depths, which works because 255 * 257 is 65535. A
      // pixel with just one or two channels at the top is not a corner and must match exactly.
      const bool corner = src[3 * i] == 65535 && src[3 * i + 1] == 65535 && src[3 * i + 2] == 65535;
      for (int k = 0; k < 3; ++k) {
        const int was = eight ? before8[3 * i + k] : before[3 * i + k];
        const int now = eight ? after8[4 * i + k] : after[4 * i + k];
        if (corner) {
          // The two tolerances are the same share of the range, as 512 is 2 × 256.
          EXPECT_NEAR(now, was, eight ? 2 : 512) << "top corner, interpolated now";
        } else {
          ASSERT_EQ(now, was) << "pixel " << i << " channel " << k;
        }
      }
      ASSERT_EQ(eight ? after8[4 * i + 3] : after[4 * i + 3], 0) << i;
    }
  }
}

// ---- Size and table ----

// Every 8-bit lattice has a size, (17^in + 256) x out + 256 x in + 48, but only the 3 -> 4 one is
// saved: a caller that sizes a buffer before widening gets a clean refusal from the save.
TEST_F(HwTableTest, SizeIsReportedForEveryEightBitLatticeAndOnlyThreeToFourIsSaved) {
  struct Case {
    const char* name;
    RecordPtr record;
    uint32_t size;
    bool saved;
  };
  // For 3 to 4 the formula gives (4913 + 256) × 4 + 768 + 48 = 21492. A fourth input multiplies
  // the nodes by 17, which is why 4 to 4 needs 336180. The last three cases have no 8-bit lattice,
  // so their size is 0 and the sizing call itself reports 11.
  Case cases[] = {
      {"3 to 3", FilledLattice8(3, 3), 16323, false},
      {"3 to 4", FilledLattice8(3, 4), 21492, true},
      {"4 to 3", FilledLattice8(4, 3), 252403, false},
      {"4 to 4", FilledLattice8(4, 4), 336180, false},
      {"16-bit lattice", FilledLattice16(3, 4, LayoutBothCurves), 0, false},
      {"8-bit matrix", FilledMatrix(false, testkit::kMatrixMix), 0, false},
      {"no record", nullptr, 0, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    PX2Handle h = Register(std::move(c.record));
    ResetLastError();
    EXPECT_EQ(PX2GetHWSize(h), c.size);
    EXPECT_EQ(PX2GetLastError(), c.size ? 0u : 11u);
    // A buffer of the reported size (or more) does not make the save take a shape it refuses.
    std::vector<uint8_t> table(std::max(c.size, kHwTableSize), 0x5A);
    // The buffer is at least kHwTableSize long even where the reported size is 0, so a refusal
    // cannot be put down to a short buffer.
    const std::vector<uint8_t> untouched = table;
    ResetLastError();
    EXPECT_EQ(PX2SaveTransformToHW(h, kModeMemory, table.data(),
                                   static_cast<uint32_t>(table.size()), kHwOrderHost),
              c.saved ? 1 : 0);
    EXPECT_EQ(PX2GetLastError(), c.saved ? 0u : 11u);
    if (!c.saved) {
      EXPECT_EQ(table, untouched) << "a refused save writes nothing";
    }
  }
  ResetLastError();
  EXPECT_EQ(PX2GetHWSize(nullptr), 0u);
  EXPECT_EQ(PX2GetLastError(), 11u);
  PX2Handle h = Register(FilledLattice8(3, 3));
  // The sizing call has to give its answer with no allocation made to fail, hence a count of 0.
  EXPECT_EQ(testkit::RunThroughAllocationFailures([&] { return PX2GetHWSize(h) == 16323; }), 0u)
      << "sizing takes no memory";
}

// Byte order affects the header's 32-bit words alone. The channel and grid counts are single
// bytes, and so are the curves and the lattice, so everything from offset 48 on is identical in
// both tables.
TEST_F(HwTableTest, BufferTableInBothByteOrders) {
  PX2Handle h = HardwareReady();
  const TransformRecord* r = RecordOf(h);
  std::vector<uint8_t> host(21492, 0xAA), big(21492, 0xAA);
  ASSERT_EQ(PX2SaveTransformToHW(h, PX2_MODE_MEMORY, host.data(), 21492, PX2_HW_ORDER_HOST), 1);
  ASSERT_EQ(PX2SaveTransformToHW(h, PX2_MODE_MEMORY, big.data(), 21492, PX2_HW_ORDER_BIG_ENDIAN),
            1);
  // The first byte in memory of a 16-bit 1 is 1 on a little-endian machine and 0 on a big-endian
  // one, which decides the header the host order should give.
  const uint16_t probe = 1;
  const bool little = *reinterpret_cast<const uint8_t*>(&probe) == 1;
  // The size word 21492 is 0x53F4, so it reads F4 53 0 0 here and 0 0 53 F4 in the big-endian
  // header. The bytes 3, 4 and 17 keep their places in both.
  const uint8_t host_head_le[16] = {'T', 'U', 'L', 'H', 0xF4, 0x53, 0, 0, 3, 4, 17, 0, 0, 0, 1, 0};
  const uint8_t big_head[16] = {'H', 'L', 'U', 'T', 0, 0, 0x53, 0xF4, 3, 4, 17, 0, 0, 1, 0, 0};
  EXPECT_EQ(std::memcmp(host.data(), little ? host_head_le : big_head, 16), 0);
  EXPECT_EQ(std::memcmp(big.data(), big_head, 16), 0);
  // Nine words fill offsets 12 to 47. Those at w = 0, 4 and 8 hold 0x10000, the diagonal of a 3 ×
  // 3 arrangement, and the others are 0.
  for (int w = 0; w < 9; ++w) {
    EXPECT_EQ(LoadBE32(&big[12 + 4 * w]), w % 4 == 0 ? 0x10000u : 0u) << w;
  }
  EXPECT_EQ(std::memcmp(host.data() + 48, big.data() + 48, 21492 - 48), 0)
      << "tables and lattice are bytes, the same in both orders";

  const uint16_t* in = RegionAt<uint16_t>(r, r->inputCurvesOffset);
  // The record's input curves are 16-bit, and the table keeps the high byte of each entry.
  for (int i = 0; i < 3 * 256; ++i) ASSERT_EQ(big[48 + i], in[i] >> 8) << i;
  EXPECT_EQ(std::memcmp(&big[48 + 768], RegionAt<uint8_t>(r, r->tableOffset), 4913 * 4), 0);
  const uint8_t* out = RegionAt<uint8_t>(r, r->outputCurvesOffset);
  // Output curves come last, at 48 + 768 + 19652 = 20468. Four curves of 256 bytes then end the
  // table at 21492.
  const size_t out_at = 48 + 768 + 4913 * 4;
  for (int c = 0; c < 4; ++c) {
    // A 4096-entry curve is sampled down to 256 entries with both ends kept. Entry 1 comes from
    // 16, but entry 255 comes from 4095, where a plain step of 16 would stop at 4080.
    EXPECT_EQ(big[out_at + c * 256 + 255], out[c * 4096 + 4095]);
    EXPECT_EQ(big[out_at + c * 256 + 1], out[c * 4096 + 16]);
    EXPECT_EQ(big[out_at + c * 256 + 0], out[c * 4096 + 0]);
  }

  // The vector has the full size while the call is told one byte less, so a write that ignored the
  // limit would show up in the comparison and not run past the storage.
  std::vector<uint8_t> small(21492, 0xAA);
  ResetLastError();
  EXPECT_EQ(PX2SaveTransformToHW(h, PX2_MODE_MEMORY, small.data(), 21491, PX2_HW_ORDER_HOST), 0);
  EXPECT_EQ(PX2GetLastError(), 11u);
  EXPECT_EQ(small, std::vector<uint8_t>(21492, 0xAA)) << "nothing built into a short buffer";
}

// File mode gives the big-endian table even when asked for host order, and it ignores the size
// argument, passed as 0 here. The buffer save provides the expected bytes.
TEST_F(HwTableTest, FileTableIsBigEndianAndExactlySized) {
  PX2Handle h = HardwareReady();
  std::vector<uint8_t> big(21492);
  ASSERT_EQ(PX2SaveTransformToHW(h, PX2_MODE_MEMORY, big.data(), 21492, PX2_HW_ORDER_BIG_ENDIAN),
            1);
  std::string path = testkit::ScratchPath("table.hlut");
  // The order code matters in buffer mode only.
  ASSERT_EQ(PX2SaveTransformToHW(h, PX2_MODE_FILE, path.data(), 0, PX2_HW_ORDER_HOST), 1);
  const std::vector<uint8_t> file = testkit::ReadFileBytes(path);
  ASSERT_EQ(file.size(), 21492u);
  const uint8_t head[16] = {'H', 'L', 'U', 'T', 0, 0, 0x53, 0xF4, 3, 4, 17, 0, 0, 0x01, 0, 0};
  EXPECT_EQ(std::memcmp(file.data(), head, 16), 0);
  EXPECT_EQ(file, big);
}

TEST_F(HwTableTest, SaveRefusals) {
  // The mkdir result is left unchecked, so a directory that already exists does no harm.
  const std::string dir_target = testkit::ScratchPath("a_directory");
  ::mkdir(dir_target.c_str(), 0755);
  struct Case {
    const char* name;
    RecordPtr record;
    uint32_t mode;
    bool null_target;
    std::string path;  // file mode only; buffer mode writes into `buffer`
    uint32_t code;
  };
  // Code 11 covers a transform, mode or target the save cannot accept. Trouble with the file
  // itself has its own codes: 3 when the path leads into a missing directory, 4 when a directory
  // holds the name.
  Case cases[] = {
      {"not widened: 3 to 3", FilledLattice8(3, 3), PX2_MODE_MEMORY, false, "", 11},
      {"16-bit lattice", FilledLattice16(3, 4, LayoutBothCurves), PX2_MODE_MEMORY, false, "", 11},
      {"4 inputs", FilledLattice8(4, 4), PX2_MODE_MEMORY, false, "", 11},
      {"matrix", FilledMatrix(false, testkit::kMatrixMix), PX2_MODE_MEMORY, false, "", 11},
      {"no record", nullptr, PX2_MODE_MEMORY, false, "", 11},
      {"unknown mode", FilledLattice8(3, 4), 0x30003, false, testkit::ScratchPath("m.hlut"), 11},
      {"null buffer", FilledLattice8(3, 4), PX2_MODE_MEMORY, true, "", 11},
      {"null path", FilledLattice8(3, 4), PX2_MODE_FILE, true, "", 11},
      {"missing directory", FilledLattice8(3, 4), PX2_MODE_FILE, false,
       testkit::ScratchPath("nowhere/t.hlut"), 3},
      {"a directory in the way", FilledLattice8(3, 4), PX2_MODE_FILE, false, dir_target, 4},
  };
  std::vector<uint8_t> buffer(21492);
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    PX2Handle h = Register(std::move(c.record));
    // The unknown-mode case falls through to its path, a valid pointer, so the mode is the one
    // thing wrong with that call.
    void* target = c.null_target               ? nullptr
                   : c.mode == PX2_MODE_MEMORY ? static_cast<void*>(buffer.data())
                                               : static_cast<void*>(c.path.data());
    ResetLastError();
    EXPECT_EQ(PX2SaveTransformToHW(h, c.mode, target, 21492, PX2_HW_ORDER_HOST), 0);
    EXPECT_EQ(PX2GetLastError(), c.code);
  }
  ResetLastError();
  EXPECT_EQ(PX2SaveTransformToHW(nullptr, PX2_MODE_MEMORY, buffer.data(), 21492, 0), 0);
  EXPECT_EQ(PX2GetLastError(), 11u);
}

// A table cut short on disk (the file-size limit, in a child) fails with 5 and leaves the former
// table whole, with no stray file beside it.
TEST_F(HwTableTest, ShortWriteKeepsFormerTable) {
  const std::string dir = testkit::ScratchPath("short_write");
  ::mkdir(dir.c_str(), 0755);
  std::string path = dir + "/table.hlut";
  // Written before the limit applies, and longer than the limit, so a file that was truncated or
  // partly overwritten cannot pass for the former one.
  const std::vector<uint8_t> former(3000, 0x5A);
  testkit::WriteFileBytes(path, former);
  PX2Handle h = HardwareReady();
  // The limit of 1024 bytes is far below the table's 21492. The last error is tested inside the
  // callback because it is set in the child process, where the parent could not read it.
  EXPECT_TRUE(testkit::PassesUnderFileSizeLimit(1024, [&] {
    return PX2SaveTransformToHW(h, PX2_MODE_FILE, path.data(), 0, 0) == 0 && PX2GetLastError() == 5;
  })) << "failure with last error 5";
  EXPECT_EQ(testkit::ReadFileBytes(path), former);
  // The hardware table is saved without a backup, so reading the .bak name has to yield no bytes.
  std::vector<uint8_t> probe = testkit::ReadFileBytes(dir + "/table.hlut.bak");
  EXPECT_TRUE(probe.empty());
}

// A file save meets at least two allocation failures before it succeeds and a buffer save at least
// one. The former file is read back after each failed file save, so the replacement must not begin
// until the memory it needs is in hand.
TEST_F(HwTableTest, SaveAllocationFailuresReportMemoryAndKeepFormerFile) {
  PX2Handle h = HardwareReady();
  std::string path = testkit::ScratchPath("alloc.hlut");
  const std::vector<uint8_t> former(100, 0x33);
  testkit::WriteFileBytes(path, former);
  testkit::AllocFailureOptions options;
  options.before_each = [] { ResetLastError(); };
  options.after_failure = [&] { EXPECT_EQ(testkit::ReadFileBytes(path), former); };
  EXPECT_GE(
      testkit::RunThroughAllocationFailures(
          [&] { return PX2SaveTransformToHW(h, PX2_MODE_FILE, path.data(), 0, 0) == 1; }, options),
      2u);
  // The final, successful run has replaced the 100-byte file with a whole table.
  EXPECT_EQ(testkit::ReadFileBytes(path).size(), 21492u);

  std::vector<uint8_t> buffer(21492);
  testkit::AllocFailureOptions plain;
  plain.before_each = [] { ResetLastError(); };
  EXPECT_GE(testkit::RunThroughAllocationFailures(
                [&] {
                  return PX2SaveTransformToHW(h, PX2_MODE_MEMORY, buffer.data(), 21492,
                                              PX2_HW_ORDER_BIG_ENDIAN) == 1;
                },
                plain),
            1u);
}

}  // namespace
}  // namespace novra
