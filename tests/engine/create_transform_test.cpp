/*
 * Drives the C entry points that create transforms, and checks which kind of transform comes out
 * or which error code is left behind. Profile images are built in memory, opened into handles and
 * passed as a sequence to PX2CreateTransform; the resulting handle is then judged by its record,
 * by translating a few colours, or by what it allocated. The last error, the kernel choices and
 * the allocation counters outlive a single call, so tests seed or reset the first two where a
 * stale value could pass a check, and compare differences of the counters.
 */
#include "engine/create_transform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/cpu_testing.h"
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "profile/profile.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/forced_path.h"
#include "tests/support/icc_builder.h"
#include "tests/support/profile_test_base.h"
#include "tests/support/record_fixtures.h"

namespace novra {
namespace {

using testkit::LutContents;
using testkit::ProfileImage;

// Returns the builder and not the finished image, so that a test can add tags before calling
// Build. The two tables run in opposite directions: four inks to three Lab channels on a 5-point
// grid (5^4 = 625 nodes), and three Lab channels to four inks on a 9-point grid (9^3 = 729 nodes).
testkit::IccBuilder CmykPrinterBuilder() {
  LutContents a2b, b2a;
  a2b.in = 4;
  a2b.out = 3;
  a2b.grid = 5;
  b2a.in = 3;
  b2a.out = 4;
  b2a.grid = 9;
  return testkit::LutPrinter(kSpaceCMYK, kSpaceLab, a2b, b2a);
}

ProfileImage CmykPrinter() { return CmykPrinterBuilder().Build(); }

// Sets only the grid. Channel counts and table contents stay at the defaults of LutContents, and
// the device link test depends on those giving an identity with three channels on both sides.
ProfileImage RgbLink() {
  LutContents lut;
  lut.grid = 17;
  return testkit::DeviceLink(kSpaceRGB, kSpaceRGB, lut).Build();
}

class CreateTransformTest : public testkit::ProfileTestBase {
 protected:
  // Maps a null handle to -1, the value the case table uses for "no transform", so a refused
  // creation is compared like any other result and no null handle is looked up.
  static int32_t KindOf(PX2Handle h) { return h ? HandleRecordOf(h)->kind_code : -1; }
};

TEST_F(CreateTransformTest, TypesChooseBuildersAndFallbacks) {
  const ProfileImage display = testkit::MatrixTrcDisplay(2.2).Build();
  const ProfileImage display18 = testkit::MatrixTrcDisplay(1.8).Build();
  const ProfileImage printer = CmykPrinter();
  const ProfileImage lab_display = testkit::MatrixTrcDisplay().Pcs(kSpaceLab).Build();
  // Passes the matrix-shaper test (it has rXYZ) and fails the build, which reads all six tags.
  const ProfileImage no_btrc = testkit::MatrixTrcDisplay().RemoveTag(Sig("bTRC")).Build();
  struct Case {
    const char* name;
    std::vector<const ProfileImage*> sequence;
    int32_t type;
    int32_t kind;  // -1: no transform
  };
  // In these rows even types end in 8-bit kinds and odd types in 16-bit ones. Types 0 and 1 let
  // the sequence decide, 2 and 3 give a lattice even where a matrix would do, and 4 and 5 accept a
  // matrix or nothing. The matrix pair, for example, gives kKindCodeMatrix16 for type 1 but
  // kKindCodeLattice16 for type 3, while display to printer gives a lattice for type 1 and no
  // transform for type 5.
  const Case cases[] = {
      {"matrix pair, 8-bit auto", {&display18, &display}, 0, kKindCodeMatrix8},
      {"matrix pair, 16-bit auto", {&display18, &display}, 1, kKindCodeMatrix16},
      {"matrix pair, 8-bit lattice", {&display18, &display}, 2, kKindCodeLattice8},
      {"matrix pair, 16-bit lattice", {&display18, &display}, 3, kKindCodeLattice16},
      {"matrix pair, 8-bit matrix", {&display18, &display}, 4, kKindCodeMatrix8},
      {"matrix pair, 16-bit matrix", {&display18, &display}, 5, kKindCodeMatrix16},
      {"display to printer, 16-bit auto", {&display, &printer}, 1, kKindCodeLattice16},
      {"display to printer, 8-bit auto", {&display, &printer}, 0, kKindCodeLattice8},
      {"display to printer, matrix only", {&display, &printer}, 5, -1},
      {"Lab connection never matrix", {&lab_display, &lab_display}, 4, -1},
      {"display lacking bTRC to display, 8-bit matrix", {&no_btrc, &display}, 4, -1},
      {"display lacking bTRC to display, 16-bit matrix", {&no_btrc, &display}, 5, -1},
      {"display to display lacking bTRC, 8-bit matrix", {&display, &no_btrc}, 4, -1},
      {"display to display lacking bTRC, 16-bit matrix", {&display, &no_btrc}, 5, -1},
      {"single display falls back", {&display}, 1, kKindCodeLattice16},
      {"proofing sequence", {&display, &printer, &display}, 0, kKindCodeLattice8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ProfileHandle> p;
    for (const ProfileImage* image : c.sequence) p.push_back(Open(*image));
    const int32_t intent = 0;
    // Seeds a code other than the 12 expected below, so a refusal passes only if the creation
    // itself set the error.
    SetLastError(4);
    PX2Handle h = PX2CreateTransform(p.data(), static_cast<uint32_t>(p.size()), &intent, 1, nullptr,
                                     0, c.type);
    EXPECT_EQ(KindOf(h), c.kind) << PX2GetLastError();
    if (c.kind < 0) {
      EXPECT_EQ(PX2GetLastError(), 12u) << "a sequence that offers no matrix-shaper says so";
    }
    // Also reached with a null handle, in the rows that expect no transform.
    PX2DeleteTransform(h);
  }
}

// A lone profile with a matrix-only type counts as a bad argument, code 11, unlike a pair that
// offers no matrix-shaper, which reports 12. The same display alone with type 1 does give a
// transform, a lattice.
TEST_F(CreateTransformTest, SingleProfileMatrixOnlyIsRefused) {
  ProfileHandle p = Open(testkit::MatrixTrcDisplay().Build());
  const int32_t intent = 0;
  EXPECT_EQ(PX2CreateTransform(&p, 1, &intent, 1, nullptr, 0, 5), nullptr);
  EXPECT_EQ(PX2GetLastError(), 11u);
}

TEST_F(CreateTransformTest, DeviceLinkAloneMakesAnEightBitLattice) {
  ProfileHandle p = Open(RgbLink());
  const int32_t intent = 0;
  PX2Handle h = PX2CreateTransform(&p, 1, &intent, 1, nullptr, 0, 0);
  ASSERT_NE(h, nullptr) << PX2GetLastError();
  EXPECT_EQ(KindOf(h), kKindCodeLattice8);
  // The identity link keeps colours (within the 8-bit reduction).
  const uint8_t src[6] = {0, 0, 0, 200, 100, 50};
  uint8_t dst[6];
  ASSERT_EQ(PX2TranslateColors8(h, src, 2, dst), 1);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(dst[i], src[i], 1) << i;
}

// Creation checks its record with a one-pixel translation. The kernel path of each shape must be
// chosen by the first translation through the finished transform, on its own tables and curve
// copies, not by that check: a choice timed on the record being built held the wrong path for
// millions of pixels.
TEST_F(CreateTransformTest, CreationLeavesTheKernelChoicesToTheFirstTranslation) {
  const ProfileImage display = testkit::MatrixTrcDisplay().Build(), printer = CmykPrinter();
  ProfileHandle p[2] = {Open(display), Open(printer)};
  struct Case {
    int32_t type;
    KernelShape shape;
  };
  // The shapes differ only in their second field, 1 for the 8-bit type and 2 for the 16-bit one.
  // The 3 and 4 match the RGB input and CMYK output of this pair, and must change with it if other
  // profiles are used.
  const Case cases[] = {
      {0, {KernelKind::kLattice, 1, 3, 4}},
      {1, {KernelKind::kLattice, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    // Constructed anew for each case, because the kNone check below holds only if no earlier
    // translation of the same shape has left its choice behind.
    const testkit::InjectedTrials forget_choices(nullptr);
    const int32_t intent = 0;
    PX2Handle h = PX2CreateTransform(p, 2, &intent, 1, nullptr, 0, c.type);
    ASSERT_NE(h, nullptr) << c.type;
    EXPECT_EQ(ChosenPath(c.shape), ForcedPath::kNone) << "chosen during creation, type " << c.type;
    std::vector<uint16_t> src(64 * 3, 0x4321), dst(64 * 4);
    std::vector<uint8_t> src8(64 * 3, 0x43), dst8(64 * 4);
    ASSERT_EQ(c.type == 0 ? PX2TranslateColors8(h, src8.data(), 64, dst8.data())
                          : PX2TranslateColors16(h, src.data(), 64, dst.data()),
              1);
    // A choice is expected exactly when the processor has AVX2; without it the shape must still
    // read kNone after a successful translation.
    EXPECT_EQ(ChosenPath(c.shape) != ForcedPath::kNone, Cpu().avx2) << c.type;
    PX2DeleteTransform(h);
  }
}

TEST_F(CreateTransformTest, ArgumentChecks) {
  const ProfileImage display = testkit::MatrixTrcDisplay().Build(), printer = CmykPrinter();
  ProfileHandle p[3] = {Open(display), Open(printer), Open(display)};
  const int32_t intents[3] = {0, 1, 0};
  const uint32_t options[3] = {0x60001, 0x60001, 0x60001};
  struct Case {
    const char* name;
    const ProfileHandle* profiles;
    uint32_t count;
    const int32_t* intents;
    int32_t intent_count;
    int32_t option_count;
    int32_t type;
  };
  const ProfileHandle with_null[2] = {p[0], nullptr};
  // Each row breaks one rule of an otherwise acceptable call. Intents come either as one for the
  // whole sequence or as one per profile, so 2 for three profiles is refused. Options belong to
  // junctions, of which three profiles have two, so 3 is refused here while the call after the
  // loop passes with 2.
  const Case refused[] = {
      {"null profiles", nullptr, 2, intents, 1, 0, 0},
      {"null intents", p, 2, nullptr, 1, 0, 0},
      {"no profiles", p, 0, intents, 1, 0, 0},
      {"intent count 0", p, 2, intents, 0, 0, 0},
      {"intent count 2 of 3", p, 3, intents, 2, 0, 0},
      {"option count 3 of 3", p, 3, intents, 3, 3, 0},
      {"null entry", with_null, 2, intents, 1, 0, 0},
      {"type 6", p, 2, intents, 1, 0, 6},
      {"type -1", p, 2, intents, 1, 0, -1},
  };
  for (const Case& c : refused) {
    // Clears the 11 left by the previous row, which would otherwise satisfy this row's check even
    // if the call set no error.
    ResetLastError();
    const uint64_t live = alloc_test::LiveAllocations();
    EXPECT_EQ(PX2CreateTransform(c.profiles, c.count, c.intents, c.intent_count, options,
                                 c.option_count, c.type),
              nullptr)
        << c.name;
    EXPECT_EQ(PX2GetLastError(), 11u) << c.name;
    // The two rows with an out-of-range type are checked for the null result and the error only,
    // not for the live allocation count.
    if (c.type == 0) {
      EXPECT_EQ(alloc_test::LiveAllocations(), live) << c.name;
    }
  }
  PX2Handle h = PX2CreateTransform(p, 3, intents, 3, options, 2, 0);
  EXPECT_NE(h, nullptr) << "three profiles with one option per junction";
}

TEST_F(CreateTransformTest, NullOptionsMeanTheDefaultEverywhere) {
  const ProfileImage display = testkit::MatrixTrcDisplay().Build(), printer = CmykPrinter();
  ProfileHandle p[3] = {Open(display), Open(printer), Open(display)};
  const int32_t intent = 1;
  const uint32_t automatic = 0x60001;
  // The three calls differ only in their options: null with a count of 2, one explicit value
  // serving both junctions, and null with a count of 0. Equal record bytes show that the count has
  // no effect when the pointer is null.
  PX2Handle a = PX2CreateTransform(p, 3, &intent, 1, nullptr, 2, 3);
  PX2Handle b = PX2CreateTransform(p, 3, &intent, 1, &automatic, 1, 3);
  PX2Handle c = PX2CreateTransform(p, 3, &intent, 1, nullptr, 0, 3);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(testkit::RecordBytes(HandleRecordOf(a)->record),
            testkit::RecordBytes(HandleRecordOf(b)->record));
  EXPECT_EQ(testkit::RecordBytes(HandleRecordOf(a)->record),
            testkit::RecordBytes(HandleRecordOf(c)->record));
}

TEST_F(CreateTransformTest, TransformOutlivesItsProfiles) {
  ProfileHandle p[2] = {Open(testkit::MatrixTrcDisplay().Build()), Open(CmykPrinter())};
  const int32_t intent = 0;
  PX2Handle h = PX2CreateTransform(p, 2, &intent, 1, nullptr, 0, 1);
  ASSERT_NE(h, nullptr);
  // Both profiles are closed before the first query, so the colour spaces and the translation must
  // come from what the transform itself holds.
  PX2CloseProfile(p[0]);
  PX2CloseProfile(p[1]);
  EXPECT_EQ(PX2GetInputColorSpace(h), kSpaceRGB);
  EXPECT_EQ(PX2GetOutputColorSpace(h), kSpaceCMYK);
  const uint16_t white[3] = {65535, 65535, 65535};
  uint16_t ink[4];
  ASSERT_EQ(PX2TranslateColors16(h, white, 1, ink), 1);
}

// A printer whose tag table names its white point thousands of times more builds the same
// transform, and once its table has been read, each further build from the open handle asks for
// exactly the blocks and bytes the plain printer's builds ask for: the extra entries are not read
// again, and nothing made from them (the summary of the tags) is made again.
TEST_F(CreateTransformTest, AHugeTagTableCostsOnlyItsFirstBuild) {
  testkit::IccBuilder padded_builder = CmykPrinterBuilder();
  // Each call adds one more table entry under the white point's own signature, sharing its data;
  // the size check below confirms that all 20000 entries reach the image.
  for (int i = 0; i < 20000; ++i) padded_builder.SharedTag(Sig("wtpt"), Sig("wtpt"));
  const ProfileImage plain = CmykPrinter();
  const ProfileImage padded = padded_builder.Build();
  ASSERT_EQ(padded.entries.size(), plain.entries.size() + 20000);
  ProfileHandle display = Open(testkit::MatrixTrcDisplay().Build());
  std::vector<uint8_t> bytes[2];
  // Indexed by printer (0 plain, 1 padded) and then by build, 0 to 2, from the same open handle.
  uint64_t allocations[2][3] = {}, requested[2][3] = {};
  for (int k = 0; k < 2; ++k) {
    ProfileHandle seq[2] = {display, Open(k == 0 ? plain : padded)};
    const int32_t intent = 0;
    for (int b = 0; b < 3; ++b) {
      const uint64_t before = alloc_test::TotalAllocations();
      const uint64_t bytes_before = alloc_test::TotalBytesRequested();
      PX2Handle h = PX2CreateTransform(seq, 2, &intent, 1, nullptr, 0, 1);
      // Both differences are taken right after the creation, before RecordBytes or the deletion
      // can add to the counters.
      allocations[k][b] = alloc_test::TotalAllocations() - before;
      requested[k][b] = alloc_test::TotalBytesRequested() - bytes_before;
      ASSERT_NE(h, nullptr);
      if (b == 0) bytes[k] = testkit::RecordBytes(HandleRecordOf(h)->record);
      PX2DeleteTransform(h);
    }
    PX2CloseProfile(seq[1]);
  }
  EXPECT_EQ(bytes[1], bytes[0]);
  // Starts at 1 because build 0 is the one allowed to pay for reading the tag table, where the two
  // printers may differ.
  for (int b = 1; b < 3; ++b) {
    EXPECT_EQ(allocations[1][b], allocations[0][b]) << b;
    EXPECT_EQ(requested[1][b], requested[0][b]) << b;
  }
}

TEST_F(CreateTransformTest, EveryAllocationFailureIsClean) {
  struct Case {
    const char* name;
    std::vector<ProfileImage> sequence;
    int32_t type;
  };
  const Case cases[] = {
      {"matrix pair",
       {testkit::MatrixTrcDisplay(1.8).Build(), testkit::MatrixTrcDisplay().Build()},
       0},
      {"display to printer", {testkit::MatrixTrcDisplay().Build(), CmykPrinter()}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the attempt so that the transform of the successful run survives it and can
    // be checked and deleted afterwards.
    PX2Handle h = nullptr;
    // Profiles are opened and closed inside each attempt, so tags left loaded cannot hide a leak.
    testkit::RunThroughAllocationFailures([&] {
      std::vector<ProfileHandle> p;
      bool opened = true;
      for (const ProfileImage& image : c.sequence) {
        p.push_back(PX2OpenICCProfile(PX2_MODE_MEMORY, image.data(), image.size()));
        // Stays false once any open has failed, even if a later one succeeds. Creation is then
        // skipped, since a null entry would be refused as a bad argument and not exercise an
        // allocation failure.
        opened = opened && p.back() != nullptr;
      }
      const int32_t intent = 0;
      if (opened) {
        h = PX2CreateTransform(p.data(), static_cast<uint32_t>(p.size()), &intent, 1, nullptr, 0,
                               c.type);
      }
      for (ProfileHandle q : p) PX2CloseProfile(q);
      if (h == nullptr) {
        // Checked after the profiles are closed, and on each failed attempt: a creation that gave
        // up partway must not leave its transform in the registry.
        EXPECT_EQ(RegisteredTransformCount(), 0u);
      }
      return h != nullptr;
    });
    ASSERT_NE(h, nullptr);
    PX2DeleteTransform(h);
  }
}

}  // namespace
}  // namespace novra
