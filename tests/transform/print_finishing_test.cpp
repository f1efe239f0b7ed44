// Print finishing inside the sampler, on profiles built in code: what default options leave
// alone, the ink limit at every node and through both widths, black alone kept black, the limit's
// arithmetic without a colour model, and memory running out anywhere in the extra steps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "color/pcs_connection.h"
#include "engine/last_error.h"
#include "novra/px2.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/printer_fixture.h"
#include "tests/support/profile_test_base.h"
#include "transform/device_model.h"
#include "transform/ink_limit.h"
#include "transform/lattice_sampler.h"
#include "translate/lattice16.h"
#include "translate/lattice8.h"

namespace novra {
namespace {

constexpr uint32_t kStandardSrgb = 0x40008;

// Builds records straight from the sampler and compares them as raw memory, so a test can tell an
// untouched record from one that merely gives close colours.
class PrintFinishingTest : public testkit::ProfileTestBase {
 protected:
  // Uses one intent for both profiles and a single connection option for the one junction between
  // them. A failed build comes back as null with the reason in err and no test failure raised
  // here, so callers check the result themselves; the memory test needs that, because there a null
  // result is expected.
  RecordPtr Build(ProfileHandle a, ProfileHandle b, const PrintOptions& print, bool eight = false,
                  int32_t intent = 1) {
    const ProfileHandle seq[2] = {a, b};
    const int32_t intents[2] = {intent, intent};
    const uint32_t options[1] = {ConnectAuto};
    return eight ? BuildLattice8(seq, intents, options, 2, print, &err)
                 : BuildLattice16(seq, intents, options, 2, print, &err);
  }
  // A null on either side counts as different, so two failed builds can't pass as equal. The sizes
  // are compared first, which keeps memcmp from reading past the shorter record.
  static bool SameBytes(const TransformRecord* a, const TransformRecord* b) {
    return a != nullptr && b != nullptr && a->totalSize == b->totalSize &&
           std::memcmp(a, b, a->totalSize) == 0;
  }
};

// Adds the four inks in 32 bits: full ink on all of them is 4 x 65535 = 262140, far past a
// uint16_t.
uint32_t NodeTotal(const uint16_t* v) { return uint32_t{v[0]} + v[1] + v[2] + v[3]; }

TEST_F(PrintFinishingTest, OptionsThatAskNothingKeepTheBytes) {
  ProfileHandle srgb = PX2CreateStandardProfile(kStandardSrgb);
  ProfileHandle printer = Open(testkit::SyntheticCmykPrinter().Build());
  ProfileHandle other = Open(testkit::SyntheticCmykPrinter(0x58595A20 /* XYZ */, 5, 9).Build());
  ASSERT_NE(srgb, nullptr);
  PrintOptions no_limit;
  // Four inks at 100 % each total 400 %, so no colour can exceed this limit.
  no_limit.ink_limit = 400;
  PrintOptions black_on_rgb;  // black preservation needs CMYK on both ends
  black_on_rgb.preserve_black = BlackPreservation::kKPlane;
  PrintOptions limit_on_rgb;  // the limit needs a CMYK output
  limit_on_rgb.ink_limit = 240;
  PrintOptions bpc_only;  // not acted on here
  bpc_only.bpc_junctions = 1;
  // The rows with default options compare two identical builds. They show that a record has no
  // bytes that vary between builds, which the byte comparison in the other rows depends on.
  struct Case {
    ProfileHandle a, b;
    PrintOptions print;
  } cases[] = {{srgb, printer, PrintOptions{}}, {printer, other, PrintOptions{}},
               {srgb, printer, no_limit},       {srgb, printer, black_on_rgb},
               {printer, srgb, limit_on_rgb},   {printer, other, bpc_only}};
  for (const Case& c : cases) {
    for (const bool eight : {false, true}) {
      RecordPtr plain = Build(c.a, c.b, PrintOptions{}, eight);
      RecordPtr asked = Build(c.a, c.b, c.print, eight);
      EXPECT_TRUE(SameBytes(plain.get(), asked.get())) << (eight ? "8-bit" : "16-bit");
    }
  }
  PX2CloseProfile(srgb);
}

TEST_F(PrintFinishingTest, InkLimitHoldsAtEveryNodeAndLeavesColoursWithinIt) {
  ProfileHandle srgb = PX2CreateStandardProfile(kStandardSrgb);
  ProfileHandle printer = Open(testkit::SyntheticCmykPrinter().Build());
  for (const uint32_t limit : {150u, 240u, 300u}) {
    SCOPED_TRACE(limit);
    PrintOptions print;
    print.ink_limit = limit;
    RecordPtr plain = Build(srgb, printer, PrintOptions{});
    RecordPtr ours = Build(srgb, printer, print);
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(plain, nullptr);
    FoldOutputCurves(plain.get());  // node values as printed, as the limited record holds them
    const uint16_t* p = RegionAt<uint16_t>(plain.get(), plain->tableOffset);
    const uint16_t* q = RegionAt<uint16_t>(ours.get(), ours->tableOffset);
    // The cap in 16-bit codes, rounded down: 150 % gives 98302, 240 % gives 157284 and 300 % gives
    // 196605.
    const uint32_t cap = limit * 65535u / 100u;
    int limited = 0;
    for (uint32_t n = 0; n < LatticeNodes(kLatticePoints, 3); ++n) {
      EXPECT_LE(NodeTotal(q + 4 * n), cap) << "node " << n;
      // A node already within the cap must match to the last bit, all 8 bytes of its four inks;
      // being close isn't enough.
      if (NodeTotal(p + 4 * n) <= cap) {
        EXPECT_EQ(std::memcmp(p + 4 * n, q + 4 * n, 8), 0) << "node " << n << " was within";
      } else {
        ++limited;
      }
    }
    // Without a node over the cap, the checks above would pass even if the limit did nothing.
    EXPECT_GT(limited, 0) << "the fixture should reach past the limit";

    // The 8-bit record: bytes within limit x 2.55, and so every translated colour.
    RecordPtr narrow = Build(srgb, printer, print, true);
    ASSERT_NE(narrow, nullptr);
    const uint8_t* b = RegionAt<uint8_t>(narrow.get(), narrow->tableOffset);
    // The byte cap is rounded down too: 382, 612 and 765 for the three limits.
    for (uint32_t n = 0; n < LatticeNodes(kLatticePoints, 3); ++n) {
      EXPECT_LE(uint32_t{b[4 * n]} + b[4 * n + 1] + b[4 * n + 2] + b[4 * n + 3],
                limit * 255u / 100u);
    }
    std::vector<uint8_t> in, out;
    // Splits i into three 6-bit fields, giving 262144 colours spaced 4 apart on each axis. The
    // offsets 3, 1 and 2 differ modulo 4, so no two channels of a colour are ever equal and the
    // samples stay off the grey diagonal.
    for (int i = 0; i < 64 * 64 * 64; ++i) {
      in.insert(in.end(), {static_cast<uint8_t>((i >> 12) * 4 + 3),
                           static_cast<uint8_t>(((i >> 6) & 63) * 4 + 1),
                           static_cast<uint8_t>((i & 63) * 4 + 2)});
    }
    out.resize(in.size() / 3 * 4);
    ASSERT_EQ(
        TranslateLattice8(narrow.get(), in.data(), out.data(), static_cast<int32_t>(in.size() / 3)),
        kErrNone);
    // Looks at translated colours as well as nodes, since rounding during interpolation could push
    // a sum over a cap that every node respects.
    uint32_t most = 0;
    for (size_t i = 0; i < out.size(); i += 4) {
      most = std::max(most, uint32_t{out[i]} + out[i + 1] + out[i + 2] + out[i + 3]);
    }
    EXPECT_LE(most, limit * 255u / 100u);
  }
  PX2CloseProfile(srgb);
}

TEST_F(PrintFinishingTest, BlackAloneStaysBlackAlone) {
  ProfileHandle source = Open(testkit::SyntheticCmykPrinter().Build());
  ProfileHandle press = Open(testkit::SyntheticCmykPrinter(0x58595A20 /* XYZ */, 5, 9).Build());
  for (const BlackPreservation how : {BlackPreservation::kKOnly, BlackPreservation::kKPlane}) {
    for (const int32_t intent : {0, 1, 2}) {
      SCOPED_TRACE(static_cast<int>(how) * 10 + intent);
      PrintOptions print;
      print.preserve_black = how;
      RecordPtr plain = Build(source, press, PrintOptions{}, false, intent);
      RecordPtr ours = Build(source, press, print, false, intent);
      ASSERT_NE(ours, nullptr);
      std::vector<uint16_t> ramp;
      // 257 steps put both ends exactly on 0 and 65535, and the product, at most 16776960, fits an
      // int.
      for (int k = 0; k <= 256; ++k) {
        ramp.insert(ramp.end(), {0, 0, 0, static_cast<uint16_t>(k * 65535 / 256)});
      }
      std::vector<uint16_t> out(ramp.size()), before(ramp.size());
      ASSERT_EQ(TranslateLattice16(ours.get(), ramp.data(), out.data(), 257), kErrNone);
      ASSERT_EQ(TranslateLattice16(plain.get(), ramp.data(), before.data(), 257), kErrNone);
      for (size_t i = 0; i < out.size(); i += 4) {
        EXPECT_EQ(out[i] | out[i + 1] | out[i + 2], 0) << "K " << ramp[i + 3];
        // out[i - 1] is the K of the previous colour; the first colour has none before it.
        if (i > 0) {
          EXPECT_GE(out[i + 3], out[i - 1]) << "more black in, less out";
        }
      }
      // No ink in must give no ink out, black included.
      EXPECT_EQ(out[3], 0);
      // The fixture's two printers share their ink model: black maps to about the same black,
      // where the plain transform prints it with every ink.
      EXPECT_NEAR(out[out.size() - 1], 65535, 1311);
      // Reads the cyan of the last colour, full K, in the plain result. It proves that the plain
      // transform really adds other inks there, so the zeros checked above come from the black
      // option.
      EXPECT_GT(before[before.size() - 4], 20000);
    }
  }
}

// Fills a table by hand and limits it in place with a null model, so the expected values follow
// from arithmetic alone.
TEST_F(PrintFinishingTest, LimitWithoutColourScalesCmyUnderK) {
  RecordPtr r = AllocLattice16(3, 4, kLatticePoints, LayoutNoCurves);
  ASSERT_NE(r, nullptr);
  uint16_t* v = RegionAt<uint16_t>(r.get(), r->tableOffset);
  const uint32_t nodes = LatticeNodes(kLatticePoints, 3);
  // Clears all nodes, 8 bytes each for four 16-bit inks, so the ones not set below carry no ink.
  std::memset(v, 0, nodes * 8);
  const uint16_t cases[][4] = {{60000, 60000, 60000, 60000},  // scaled CMY, K kept
                               {0, 0, 0, 65535},              // K alone past a 50 % cap
                               {30000, 20000, 10000, 5000}};  // within every cap used here
  for (int i = 0; i < 3; ++i) std::memcpy(v + 4 * i, cases[i], 8);
  LimitInk16(r.get(), 240, nullptr);
  // K keeps its 60000, leaving 97284 of the 157284 cap for the 180000 that CMY asks. The share is
  // about 0.54, so each of the three falls to about 32428.
  const double share = (157284.0 - 60000.0) / 180000.0;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(v[c], 60000 * share, 1.0);
  EXPECT_EQ(v[3], 60000);
  EXPECT_LE(NodeTotal(v), 157284u);
  EXPECT_EQ(std::memcmp(v + 8, cases[2], 8), 0);
  // Works on the table the first call left. The K-only node, 65535, was under the 240 % cap but is
  // over this one of 32767, and with no CMY to scale down K itself has to be cut.
  LimitInk16(r.get(), 50, nullptr);
  EXPECT_EQ(v[4] | v[5] | v[6], 0);
  EXPECT_EQ(v[7], 32767);
}

TEST_F(PrintFinishingTest, MemoryRunningOutAnywhereAnswersOne) {
  const testkit::ProfileImage source = testkit::SyntheticCmykPrinter().Build();
  const testkit::ProfileImage press = testkit::SyntheticCmykPrinter(0x58595A20, 5, 9).Build();
  PrintOptions print;
  print.preserve_black = BlackPreservation::kKPlane;
  print.ink_limit = 260;
  RecordPtr kept;
  // One full open, build and close, returning whether a record came out. Failures to build and to
  // open are reported in different places, so both are copied to the last error.
  auto open_build_close = [&] {
    ProfileHandle a = OpenImage(source), b = OpenImage(press);
    if (a != nullptr && b != nullptr) {
      kept = Build(a, b, print, true);
      if (!kept) SetLastError(err);
    } else {
      SetLastError(GetStoreError());
    }
    // Both handles are closed on every path, including when only one profile opened, so a failed
    // run doesn't leave a profile open for the next.
    CloseProfile(a);
    CloseProfile(b);
    return kept != nullptr;
  };
  // Every allocation of a clean run is made to fail in turn: none is absorbed by a fallback.
  const uint64_t before = alloc_test::TotalAllocations();
  ASSERT_TRUE(open_build_close());
  const uint64_t allocations = alloc_test::TotalAllocations() - before;
  // Needed before the failing runs: when a profile fails to open, kept isn't assigned, so the
  // record from the clean run would make that failure look like a success.
  kept.reset();
  EXPECT_EQ(testkit::RunThroughAllocationFailures(open_build_close), allocations);
}

}  // namespace
}  // namespace novra
