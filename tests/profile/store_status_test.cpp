// Inside the store, calls answer a status and leave the store error alone; the entries record it.
#include <gtest/gtest.h>

#include "profile/profile.h"
#include "profile/tag_accessors.h"
#include "tests/profile/store_test_env.h"

namespace novra {
namespace {

using testkit::IccBuilder;
using testkit::ProfileImage;

using StoreStatusTest = StoreTest;

// A value no store call writes, so that any write shows.
constexpr uint32_t kMarker = 77;

void Mark() { SetStoreError(kMarker); }
// The store error can be read in two ways, and a stray write to either would show.
bool StillMarked() { return GetStoreError() == kMarker && StoreErrorOfThisThread() == kMarker; }

// Each tag is read twice: first with the probe, which returns the status and must leave the
// marker, then with the getter, which answers 1 or 0 and records that same status on failure.
TEST_F(StoreStatusTest, AProbeAnswersWhatTheReaderWouldRecordAndRecordsNothing) {
  testkit::Bytes short_curve = testkit::CurveTagData({1});
  testkit::PutBE32(short_curve, 8, 5);  // claims five entries, holds one
  const ProfileImage img = IccBuilder()
                               .Curve(Sig("rTRC"), {1, 2})
                               .Tag(Sig("gTRC"), testkit::ParaTagData(0, {2.2}))
                               .Tag(Sig("bTRC"), short_curve)
                               .XYZ(Sig("wtpt"), 1, 2, 3)
                               .Build();
  ProfileHandle h = OpenProfile(kModeMemory, img.data(), img.size());
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(LoadProfileTags(h, kSelectAll), 1);
  struct Case {
    const char* tag;
    uint32_t status;
  };
  // kTRC is not in the profile, wtpt has the XYZ type and gTRC is a parametric curve, not a table.
  // bTRC has the right type, but its five entries would need 12 + 10 bytes where it holds 14.
  const Case kCases[] = {
      {"rTRC", kStoreOk},           {"kTRC", kStoreTagMissing}, {"wtpt", kStoreTagWrongType},
      {"gTRC", kStoreTagWrongType}, {"bTRC", kStoreMalformed},
  };
  for (const Case& c : kCases) {
    // Signatures are four characters read big-endian: "rTRC" becomes 0x72545243.
    const uint32_t sig = LoadBE32(reinterpret_cast<const uint8_t*>(c.tag));
    CurveRecord curve{0, nullptr};
    Mark();
    EXPECT_EQ(ReadCurveTag(h, sig, &curve), c.status) << c.tag;
    EXPECT_TRUE(StillMarked()) << c.tag;
    EXPECT_EQ(GetCurveTag(h, sig, &curve), c.status == kStoreOk ? 1 : 0) << c.tag;
    // Success does not clear the error: the marker stays.
    EXPECT_EQ(GetStoreError(), c.status == kStoreOk ? kMarker : c.status) << c.tag;
    EXPECT_EQ(StoreErrorOfThisThread(), GetStoreError()) << c.tag;
  }
  // A handle that was never handed out.
  CurveRecord curve{0, nullptr};
  Mark();
  // An arbitrary value stands in for a handle. It has to be refused as unknown and not followed as
  // a pointer.
  EXPECT_EQ(ReadCurveTag(reinterpret_cast<ProfileHandle>(uintptr_t{0x5A5A0}), Sig("rTRC"), &curve),
            kStoreBadArgument);
  EXPECT_TRUE(StillMarked());
  CloseProfile(h);
}

TEST_F(StoreStatusTest, LoadsAndLayoutChecksAnswerTheCodeTheyRecord) {
  const ProfileImage img = IccBuilder().XYZ(Sig("wtpt"), 1, 2, 3).Gamma(Sig("rTRC"), 2.2).Build();
  ProfileHandle opened = OpenProfile(kModeMemory, img.data(), img.size());
  ASSERT_NE(opened, nullptr);
  Mark();
  EXPECT_EQ(LoadSelectedTags(opened, kSelectAll), kStoreOk);
  EXPECT_TRUE(StillMarked()) << "success records nothing";
  // The profile has no A2B0, so this load fails, and unlike the tag probe it records its code
  // itself.
  EXPECT_EQ(LoadSelectedTags(opened, kSelectA2B0), kStoreNoTags);
  EXPECT_EQ(GetStoreError(), kStoreNoTags);
  EXPECT_EQ(StoreErrorOfThisThread(), kStoreNoTags);

  // Nothing to load from: a failure that leaves the store error as it was.
  ProfileHandle created = CreateProfile(nullptr);
  ASSERT_NE(created, nullptr);
  Mark();
  // A status of its own tells the caller that the load failed but the store error says nothing
  // about it. The entry point turns it into a plain 0.
  EXPECT_EQ(LoadSelectedTags(created, kSelectAll), kStoreUnrecorded);
  EXPECT_EQ(LoadProfileTags(created, kSelectAll), 0);
  EXPECT_TRUE(StillMarked());
  // With no image there is no table to check, which counts as a good layout.
  EXPECT_EQ(CheckProfileLayout(created), kStoreOk);
  EXPECT_TRUE(StillMarked());

  // A table entry reaching past the declared size spoils every load.
  ProfileImage damaged = img;
  // An offset 4 bytes before the end with a size of 20 reaches 16 bytes past it.
  damaged.SetEntry(0, img.size() - 4, 20);
  ProfileHandle bad = OpenProfile(kModeMemory, damaged.data(), damaged.size());
  ASSERT_NE(bad, nullptr);
  Mark();
  EXPECT_EQ(CheckProfileLayout(bad), kStoreMalformed);
  EXPECT_EQ(GetStoreError(), kStoreMalformed);
  Mark();
  EXPECT_EQ(CheckProfileLayout(reinterpret_cast<ProfileHandle>(uintptr_t{0x5A5A0})),
            kStoreBadArgument);
  EXPECT_EQ(GetStoreError(), kStoreBadArgument);
  for (ProfileHandle h : {opened, created, bad}) CloseProfile(h);
}

}  // namespace
}  // namespace novra
