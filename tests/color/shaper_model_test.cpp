/*
 * Builds small RGB display profiles in memory and checks the models opened from their colorant and
 * curve tags, forward and inverse. Data goes from an IccBuilder through a ProfileImage and a
 * ProfileHandle into a ShaperModel, whose matrix, curves and views are compared with what the tags
 * were given. A model holds its own copies, so several tests close the profile first and read the
 * model afterwards. Failures come back on two channels, the err argument shared through the
 * fixture and the store error. The last test applies the same opens to profiles installed on the
 * system.
 */
#include "color/shaper_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "color/curve.h"
#include "color/mat3.h"
#include "engine/last_error.h"
#include "profile/tag_accessors.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/icc_builder.h"
#include "tests/support/profile_test_base.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/system_profiles.h"

namespace novra {
namespace {

using testkit::IccBuilder;
using testkit::MatrixTrcDisplay;
using testkit::ProfileImage;

using ShaperModelTest = testkit::ProfileTestBase;

// Together with the empty green curve set in Display, these give three different lengths, 5, 0 and
// 2 entries, so a model that mixed up its channels would fail on the count alone.
const std::vector<uint16_t> kRedCurve = {0, 1000, 9000, 30000, 65535};
const std::vector<uint16_t> kBlueCurve = {0, 65535};

// Colorants are in 16.16 fixed point. The three X values, 0x6FA2, 0x6299 and 0x24A0, add up to
// 63195, which is 0.9643 after division by 65536.
IccBuilder Display() {
  return MatrixTrcDisplay()
      .XYZ(Sig("rXYZ"), 0x6FA2, 0x38F5, 0x0390)
      .XYZ(Sig("gXYZ"), 0x6299, 0xB785, 0x18DA)
      .XYZ(Sig("bXYZ"), 0x24A0, 0x0F84, 0xB6CF)
      .Curve(Sig("rTRC"), kRedCurve)
      .Curve(Sig("gTRC"), {})
      .Curve(Sig("bTRC"), kBlueCurve);
}

// An empty curve must have a null entries pointer as well as a zero count, and returning there
// keeps the null away from memcmp. The factor 2 turns 16-bit entries into bytes. A failed ASSERT
// leaves only this helper, so the calling test goes on.
void ExpectCurve(const ShaperCurve& c, const std::vector<uint16_t>& entries) {
  ASSERT_EQ(c.count, entries.size());
  if (entries.empty()) {
    EXPECT_EQ(c.entries.get(), nullptr);
    return;
  }
  EXPECT_EQ(std::memcmp(c.entries.get(), entries.data(), 2 * entries.size()), 0);
}

TEST_F(ShaperModelTest, ForwardModelCopiesColorantsAsColumnsAndTheCurves) {
  const ProfileImage img = Display().Build();
  ProfileHandle h = OpenImage(img);
  ASSERT_NE(h, nullptr);
  ShaperModelPtr m(OpenShaperModel(h, &err));
  ASSERT_NE(m, nullptr) << GetStoreError();
  EXPECT_EQ(m->kind, ShaperForward);
  EXPECT_EQ(m->input_space, kSpaceRGB);
  EXPECT_EQ(m->output_space, kSpaceXYZ);
  // The matrix is stored row by row, X then Y then Z, with one column per colorant. Red therefore
  // sits at indexes 0, 3 and 6: 0x6FA2, 0x38F5, 0x0390.
  const int32_t expect[9] = {0x6FA2, 0x6299, 0x24A0, 0x38F5, 0xB785,
                             0x0F84, 0x0390, 0x18DA, 0xB6CF};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m->matrix[i], expect[i]) << i;
  // The model holds copies: it outlives its profile's tags.
  ASSERT_EQ(CloseProfile(h), 1);
  ExpectCurve(m->red, kRedCurve);
  ExpectCurve(m->green, {});
  ExpectCurve(m->blue, kBlueCurve);
  EXPECT_EQ(m->red.View().count, 5u);
}

TEST_F(ShaperModelTest, InverseModelSwapsSpacesOnly) {
  const ProfileImage img = Display().Build();
  ProfileHandle h = OpenImage(img);
  ShaperModelPtr fwd(OpenShaperModel(h, &err));
  ShaperModelPtr inv(OpenInverseShaperModel(h, &err));
  ASSERT_NE(fwd, nullptr);
  ASSERT_NE(inv, nullptr);
  EXPECT_EQ(inv->kind, ShaperInverse);
  EXPECT_EQ(inv->input_space, kSpaceXYZ);
  EXPECT_EQ(inv->output_space, kSpaceRGB);
  // The matrix is byte for byte the forward one: opening the inverse model does not invert it.
  // Only kind and the two spaces tell the models apart, so code that reads the matrix must not
  // take it as already inverted.
  EXPECT_EQ(std::memcmp(inv->matrix, fwd->matrix, sizeof(fwd->matrix)), 0);
  ExpectCurve(inv->red, kRedCurve);
  ExpectCurve(inv->blue, kBlueCurve);
}

TEST_F(ShaperModelTest, MissingOrMistypedTagsFailQuietly) {
  struct Case {
    const char* name;
    IccBuilder builder;
    uint32_t store_error;
  };
  // The first four cases spoil a single tag of a complete profile, by removal or by a wrong type.
  // The last has a white point but none of the six tags, which gives kStoreNoTags instead of
  // kStoreTagMissing.
  const Case kCases[] = {
      {"no bTRC", Display().RemoveTag(Sig("bTRC")), kStoreTagMissing},
      {"no rXYZ", Display().RemoveTag(Sig("rXYZ")), kStoreTagMissing},
      {"gTRC of type XYZ", Display().ReplaceTag(Sig("gTRC"), testkit::XYZTagData(1, 2, 3)),
       kStoreTagWrongType},
      {"bXYZ of type curv", Display().ReplaceTag(Sig("bXYZ"), testkit::GammaTagData(1.0)),
       kStoreTagWrongType},
      {"no colorant or curve at all", IccBuilder().XYZ(Sig("wtpt"), 0xF6D6, 0x10000, 0xD32D),
       kStoreNoTags},
  };
  for (const Case& c : kCases) {
    const ProfileImage img = c.builder.Build();
    ProfileHandle h = OpenImage(img);
    ASSERT_NE(h, nullptr) << c.name;
    // The starting values make each check mean something: the store error is cleared of earlier
    // results, 77 shows whether the last error was touched, and a nonzero err shows that the open
    // itself wrote kErrNone.
    ResetStoreErrorForTest();
    SetLastError(77);
    err = kErrBadArgument;
    EXPECT_EQ(OpenShaperModel(h, &err), nullptr) << c.name;
    EXPECT_EQ(err, kErrNone) << c.name << ": a missing tag fails quietly";
    err = kErrBadArgument;
    EXPECT_EQ(OpenInverseShaperModel(h, &err), nullptr) << c.name;
    EXPECT_EQ(err, kErrNone) << c.name;
    EXPECT_EQ(GetLastError(), 77u) << c.name << ": opens never write the last error";
    EXPECT_EQ(GetStoreError(), c.store_error) << c.name;
    CloseProfile(h);
  }
}

TEST_F(ShaperModelTest, BadHandlesAreRefused) {
  EXPECT_EQ(OpenShaperModel(nullptr, &err), nullptr);
  EXPECT_EQ(err, kErrBadArgument);
  int not_a_profile = 0;
  // The call before left kErrBadArgument in err, so it is cleared to prove that this open sets it
  // again. The pointer here is not null but was never given out as a handle.
  err = kErrNone;
  EXPECT_EQ(OpenInverseShaperModel(&not_a_profile, &err), nullptr);
  EXPECT_EQ(err, kErrBadArgument);
  EXPECT_EQ(FreeShaperModel(nullptr), 1);
}

TEST_F(ShaperModelTest, EveryAllocationFailureReportsMemory) {
  // The profile is opened inside the operation and closed after a failure: tags a failed load
  // left in the profile belong to it, not to the model.
  const ProfileImage img = Display().Build();
  for (bool inverse : {false, true}) {
    // Declared outside the lambda because the model made by the successful attempt is checked and
    // freed after the run.
    ShaperModel* m = nullptr;
    const uint64_t failures = testkit::RunCodedThroughAllocationFailures([&] {
      ProfileHandle h = OpenImage(img);
      // A failed open answers with the store's code, as the open export reports it.
      if (h == nullptr) return static_cast<ErrorCode>(GetStoreError());
      m = inverse ? OpenInverseShaperModel(h, &err) : OpenShaperModel(h, &err);
      CloseProfile(h);
      return testkit::OutcomeOf(m != nullptr, err);
    });
    // Profile, tag loading, the model and two curve copies at least.
    EXPECT_GE(failures, 6u);
    ExpectCurve(m->red, kRedCurve);
    FreeShaperModel(m);
  }
}

// Compares contents, not pointers. Two empty views are equal whatever their entries point to, and
// memcmp is not reached for them. Widening count to size_t first lets the byte length be computed
// in that type.
bool SameView(const CurveView& a, const CurveView& b) {
  return a.count == b.count &&
         (a.count == 0 || std::memcmp(a.entries, b.entries, 2 * size_t{a.count}) == 0);
}

// A model opened for one side gives that side's views exactly as a model opened for both, for a
// parametric curve repeated on two channels, another parametric one and a sampled one; an
// allocation failure on any use reports memory.
TEST_F(ShaperModelTest, ModelsOpenedForOneSideGiveThatSidesViewsOfEveryCurveKind) {
  const testkit::Bytes srgb =
      testkit::ParaTagData(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045});
  IccBuilder b = Display().Version(0x04400000);
  b.ReplaceTag(Sig("rTRC"), srgb).ReplaceTag(Sig("gTRC"), srgb);
  b.ReplaceTag(Sig("bTRC"), testkit::ParaTagData(0, {1.8}));
  const ProfileImage img = b.Build();
  ProfileHandle h = OpenImage(img);
  ASSERT_NE(h, nullptr);
  // The model opened for both sides is the reference for the other two, and its blue curve is used
  // again after the profile is closed.
  ShaperModelPtr both(OpenShaperModel(h, &err, ShaperUse::kBoth));
  ShaperModelPtr forward(OpenShaperModel(h, &err, ShaperUse::kForward));
  ShaperModelPtr inverse(OpenShaperModel(h, &err, ShaperUse::kInverse));
  ASSERT_TRUE(both && forward && inverse);
  const ShaperCurve ShaperModel::*channels[3] = {&ShaperModel::red, &ShaperModel::green,
                                                 &ShaperModel::blue};
  for (int c = 0; c < 3; ++c) {
    const ShaperCurve& all = (*both).*channels[c];
    // The three channels are parametric here, so count is the length of an expanded table and not
    // a number of entries read from a tag.
    EXPECT_EQ(all.count, kCurveTableEntries) << c;
    EXPECT_TRUE(SameView(((*forward).*channels[c]).View(), all.View())) << c;
    EXPECT_TRUE(SameView(((*inverse).*channels[c]).InverseView(), all.InverseView())) << c;
    // A model opened only for the inverse holds kParametricInverseSamples entries, not the
    // complete table, so its InverseView is what gets compared and its View is not.
    EXPECT_EQ(((*inverse).*channels[c]).count, kParametricInverseSamples) << c;
  }
  CloseProfile(h);

  for (ShaperUse use : {ShaperUse::kForward, ShaperUse::kInverse, ShaperUse::kBoth}) {
    ShaperModel* m = nullptr;
    const uint64_t failures = testkit::RunCodedThroughAllocationFailures([&] {
      ProfileHandle p = OpenImage(img);
      if (p == nullptr) return static_cast<ErrorCode>(GetStoreError());
      m = OpenShaperModel(p, &err, use);
      CloseProfile(p);
      return testkit::OutcomeOf(m != nullptr, err);
    });
    EXPECT_GE(failures, 6u) << static_cast<int>(use);
    ASSERT_NE(m, nullptr);
    // Each use is checked through a side it was opened for: InverseView for kInverse, View for
    // kForward and kBoth.
    EXPECT_TRUE(
        SameView(use == ShaperUse::kInverse ? m->blue.InverseView() : m->blue.View(),
                 use == ShaperUse::kInverse ? both->blue.InverseView() : both->blue.View()));
    FreeShaperModel(m);
  }
}

// Real display profiles: every matrix/TRC one opens, and its colorants add up to a D50-ish white
// (they are adapted to the connection space, so the rows sum near 0.9642, 1.0, 0.8249).
TEST_F(ShaperModelTest, InstalledDisplayProfilesOpen) {
  int opened = 0;
  for (const testkit::SystemProfile* p : testkit::FindSystemProfiles(0, kSpaceRGB)) {
    // A profile qualifies only with an XYZ connection space, three XYZ colorants and three sampled
    // curves. One whose curves are parametric is passed over.
    bool matrix_trc = p->pcs == kSpaceXYZ;
    for (uint32_t t : {Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ")}) {
      matrix_trc = matrix_trc && p->TypeOf(t) == Sig("XYZ ");
    }
    for (uint32_t t : {Sig("rTRC"), Sig("gTRC"), Sig("bTRC")}) {
      matrix_trc = matrix_trc && p->TypeOf(t) == Sig("curv");
    }
    if (!matrix_trc) continue;
    ProfileHandle h = OpenProfile(kModeFile, p->path.c_str(), 0);
    ASSERT_NE(h, nullptr) << p->path;
    ShaperModelPtr m(OpenShaperModel(h, &err));
    ASSERT_NE(m, nullptr) << p->path << " store error " << GetStoreError();
    const double white[3] = {0.9642, 1.0, 0.8249};
    for (int r = 0; r < 3; ++r) {
      // Converting the first term to double makes the whole sum double, so adding three 32-bit
      // values cannot overflow. Row 0 holds the X of red, green and blue and is compared with
      // 0.9642.
      const double sum =
          (double(m->matrix[3 * r]) + m->matrix[3 * r + 1] + m->matrix[3 * r + 2]) / 65536.0;
      EXPECT_NEAR(sum, white[r], 0.02) << p->path << " row " << r;
    }
    int32_t inv[9];
    // Only the return code matters: colorants of a real display must give a matrix that can be
    // inverted.
    EXPECT_EQ(InvertColorantMatrix(m->matrix, inv), kErrNone) << p->path;
    CloseProfile(h);
    ++opened;
  }
  // With no matching profile the loop checked nothing, so the test is reported as skipped and not
  // as passed.
  if (opened == 0) GTEST_SKIP() << "no matrix/TRC display profile installed";
}

}  // namespace
}  // namespace novra
