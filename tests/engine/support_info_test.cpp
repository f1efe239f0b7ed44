/*
 * Checks the three answers PX2GetProfileSupportInfo gives for profiles built in memory. The first
 * test sends a table of profiles through Query, which opens, loads, queries and closes, and
 * compares the whole answer with the expected one. The second keeps one handle open by hand,
 * because there the order of calls is the subject: a query fails until LoadProfileTags has run on
 * that handle. The fixture resets state around each test, so error codes do not carry over.
 */
#include "engine/support_info.h"

#include <gtest/gtest.h>

#include "base/alloc.h"
#include "base/sig.h"
#include "engine/last_error.h"
#include "novra/px2.h"
#include "profile/profile.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/icc_builder.h"
#include "tests/support/reset_state.h"

// PX2SupportInfo lives in the C header's global namespace; its comparisons must too.
static bool operator==(const PX2SupportInfo& a, const PX2SupportInfo& b) {
  return a.lutToPcs == b.lutToPcs && a.lutFromPcs == b.lutFromPcs && a.matrixTrc == b.matrixTrc;
}
// Lets a failed EXPECT_EQ print the three answers. std::hex stays in force on the stream, so one
// use covers all three fields.
static std::ostream& operator<<(std::ostream& os, const PX2SupportInfo& i) {
  return os << std::hex << i.lutToPcs << " " << i.lutFromPcs << " " << i.matrixTrc;
}

namespace novra {
namespace {

using testkit::IccBuilder;
using testkit::LutContents;

class SupportInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::ResetAllStateForTest(); }
  void TearDown() override { testkit::ResetAllStateForTest(); }

  // Opens, loads with `selection` and queries; the image must outlive the call only.
  static PX2SupportInfo Query(const testkit::ProfileImage& img, int32_t selection = -1) {
    PX2SupportInfo info{0, 0, 0};
    ProfileHandle h = PX2OpenICCProfile(PX2_MODE_MEMORY, img.data(), img.size());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. The
    // calls below therefore still run after a failed open.
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(LoadProfileTags(h, selection), 1);
    EXPECT_EQ(PX2GetProfileSupportInfo(h, &info), 1);
    PX2CloseProfile(h);
    return info;
  }
};

// In the expected triples the first answer follows A2B0, the second B2A0 and the third the
// matrix/TRC tags.
constexpr uint32_t kOk = kSupported, kNo = kAbsent, kBad = kUnsupportedType;

TEST_F(SupportInfoTest, AnswersFollowTheLoadedTagsAndTheirTypes) {
  LutContents a2b;
  a2b.in = 4;
  LutContents b2a;
  b2a.out = 4;
  // A type no model reads: a multi-process-element table.
  const testkit::Bytes unread = testkit::RawTagData(Sig("mpet"), {0, 0, 0, 0});
  testkit::PipelineContents v4_a2b;
  v4_a2b.b = testkit::IdentityCurves(3);
  // Copied after the curves are set, so the two pipelines differ only in direction. The
  // swapped-signature case relies on that: nothing but the direction can make it kBad.
  testkit::PipelineContents v4_b2a = v4_a2b;
  v4_b2a.a_to_b = false;
  struct Case {
    const char* what;
    testkit::ProfileImage img;
    int32_t selection;
    PX2SupportInfo want;
  };
  // A missing matrix/TRC tag outweighs one of an unread type: gTRC replaced alone gives kBad, but
  // gTRC removed with bXYZ replaced gives kNo. Answers also depend on what was loaded, not on what
  // the profile holds: the 0x101 row has both tables, yet B2A0 reads as kNo.
  const Case cases[] = {
      {"matrix/TRC display", testkit::MatrixTrcDisplay().Build(), -1, {kNo, kNo, kOk}},
      {"gTRC of another type",
       testkit::MatrixTrcDisplay().ReplaceTag(Sig("gTRC"), unread).Build(),
       -1,
       {kNo, kNo, kBad}},
      {"gTRC missing, bXYZ of another type",
       testkit::MatrixTrcDisplay().RemoveTag(Sig("gTRC")).ReplaceTag(Sig("bXYZ"), unread).Build(),
       -1,
       {kNo, kNo, kNo}},
      {"printer, A2B0 mft2 and B2A0 mft1",
       IccBuilder()
           .DeviceClass(kClassPrinter)
           .Lut16(Sig("A2B0"), a2b)
           .Lut8(Sig("B2A0"), b2a)
           .Build(),
       -1,
       {kOk, kOk, kNo}},
      {"A2B0 of neither LUT type",
       IccBuilder().Tag(Sig("A2B0"), unread).Lut8(Sig("B2A0"), b2a).Build(),
       -1,
       {kBad, kOk, kNo}},
      {"only A2B0 loaded",
       testkit::LutPrinter(kSpaceCMYK, kSpaceLab, a2b, b2a).Build(),
       0x101,
       {kOk, kNo, kNo}},
      {"version-4 display with parametric curves",
       testkit::MatrixTrcDisplay()
           .Version(0x04400000)
           .ReplaceTag(Sig("rTRC"), testkit::ParaTagData(0, {2.2}))
           .ReplaceTag(Sig("bTRC"), testkit::ParaTagData(3, {2.4, 0.9, 0.1, 0.08, 0.04}))
           .Build(),
       -1,
       {kNo, kNo, kOk}},
      {"version-4 printer with pipelines",
       IccBuilder()
           .DeviceClass(kClassPrinter)
           .Tag(Sig("A2B0"), testkit::PipelineTagData(v4_a2b))
           .Tag(Sig("B2A0"), testkit::PipelineTagData(v4_b2a))
           .Build(),
       -1,
       {kOk, kOk, kNo}},
      // Each direction reads its own pipeline type only.
      {"pipelines under each other's signature",
       IccBuilder()
           .DeviceClass(kClassPrinter)
           .Tag(Sig("A2B0"), testkit::PipelineTagData(v4_b2a))
           .Tag(Sig("B2A0"), testkit::PipelineTagData(v4_a2b))
           .Build(),
       -1,
       {kBad, kBad, kNo}},
      // Listed twice: the last entry decides.
      {"A2B0 twice",
       IccBuilder().Lut16(Sig("A2B0"), a2b).Tag(Sig("A2B0"), unread).Build(),
       -1,
       {kBad, kNo, kNo}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Query(c.img, c.selection), c.want);
  }
}

TEST_F(SupportInfoTest, FailsBeforeAnyTagIsLoaded) {
  testkit::ProfileImage img = testkit::MatrixTrcDisplay().Build();
  ProfileHandle h = PX2OpenICCProfile(PX2_MODE_MEMORY, img.data(), img.size());
  // The sevens are a marker: a failing query must leave the caller's struct alone, so lutToPcs
  // still reads 7 afterwards.
  PX2SupportInfo info{7, 7, 7};
  EXPECT_EQ(PX2GetProfileSupportInfo(h, &info), 0);
  EXPECT_EQ(GetLastError(), 12u);
  EXPECT_EQ(info.lutToPcs, 7u);
  ASSERT_EQ(LoadProfileTags(h, -1), 1);
  testkit::AllocFailureOptions o;  // the store's code arrives in LastError
  // Relies on the marker surviving the refused query above, and checks that a query failing on
  // allocation writes no partial answer either.
  o.after_failure = [&] { EXPECT_EQ(info.lutToPcs, 7u); };
  testkit::RunThroughAllocationFailures([&] { return PX2GetProfileSupportInfo(h, &info) == 1; }, o);
  EXPECT_EQ(info.matrixTrc, kOk);
  // Clears the code first, so the 11 below can only come from the null-handle call.
  ResetLastError();
  EXPECT_EQ(PX2GetProfileSupportInfo(nullptr, &info), 0);
  EXPECT_EQ(GetLastError(), 11u);
  EXPECT_EQ(PX2GetProfileSupportInfo(h, nullptr), 0);
  PX2CloseProfile(h);
}

}  // namespace
}  // namespace novra
