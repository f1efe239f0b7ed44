/*
 * Checks the built-in profiles that are created by numeric id: their tags, header fields, curves
 * and colorants, and how creation fails. The tests create a profile, read it through the tag
 * accessors or its raw image, and compare exact fixed-point values. Several call LoadProfileTags
 * first, so that what they read has been parsed back from the image. Other tests reopen a
 * serialised image and fail the allocations of a creation one after another, checking that no
 * half-made profile stays registered.
 */
#include "engine/standard_profiles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/alloc.h"
#include "base/sig.h"
#include "engine/last_error.h"
#include "novra/px2.h"
#include "profile/profile.h"
#include "profile/profile_writer.h"
#include "profile/tag_accessors.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/profile_test_base.h"
#include "tests/support/reset_state.h"

namespace novra {
namespace {

class StandardProfilesTest : public testkit::ProfileTestBase {};

// Lists tag signatures in stored order. The summary holds two words per tag with the signature
// first, hence index 2 * i. If the summary fails the result is empty, which never equals kTags.
std::vector<uint32_t> TagOrder(ProfileHandle h) {
  std::vector<uint32_t> out;
  ProfileSummary s{};
  if (!GetProfileSummary(h, &s)) return out;
  for (uint32_t i = 0; i < s.tag_count; ++i) out.push_back(s.pairs[2 * i]);
  return out;
}

// The order matters: the tests compare whole vectors, so the same tags written in another sequence
// fail.
const std::vector<uint32_t> kTags = {Sig("wtpt"), Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ"),
                                     Sig("rTRC"), Sig("gTRC"), Sig("bTRC")};

TEST_F(StandardProfilesTest, IdsOutsideTheRangeAreRefused) {
  // The accepted range starts at 0x40001, so 0x40000 is just below it, while 0x4001B is the first
  // id that the range test itself turns away.
  for (uint32_t id : {0x40000u, 0x4001Bu, 0u, 0xFFFFFFFFu}) {
    ResetLastError();
    const uint64_t allocs = alloc_test::TotalAllocations();
    EXPECT_EQ(PX2CreateStandardProfile(id), nullptr) << std::hex << id;
    EXPECT_EQ(GetLastError(), 11u);
    EXPECT_EQ(alloc_test::TotalAllocations(), allocs);  // nothing was created
  }
  // One past the last passes the range test, is created, then refused and closed.
  const uint64_t allocs = alloc_test::TotalAllocations();
  EXPECT_EQ(PX2CreateStandardProfile(0x4001A), nullptr);
  EXPECT_EQ(GetLastError(), 11u);
  EXPECT_GT(alloc_test::TotalAllocations(), allocs);
  EXPECT_EQ(RegisteredProfileCount(), 0u);
}

TEST_F(StandardProfilesTest, Gamma22SpaceHasTheSevenTagsAndTheExactHeader) {
  ProfileHandle h = PX2CreateStandardProfile(0x40001);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(TagOrder(h), kTags);  // as written
  ASSERT_EQ(LoadProfileTags(h, -1), 1);
  EXPECT_EQ(TagOrder(h), kTags);  // and read back from its own image
  int32_t x, y, z;
  ASSERT_EQ(GetXYZTag(h, Sig("wtpt"), &x, &y, &z), 1);
  // XYZ values are signed 16.16 fixed point: 0xF353 is 62291 / 65536, about 0.9505, and 0x10000 is
  // exactly 1.0.
  EXPECT_EQ(static_cast<uint32_t>(x), 0x0000F353u);
  EXPECT_EQ(static_cast<uint32_t>(y), 0x00010000u);
  EXPECT_EQ(static_cast<uint32_t>(z), 0x000116CFu);
  CurveRecord c{};
  ASSERT_EQ(GetCurveTag(h, Sig("bTRC"), &c), 1);
  ASSERT_EQ(c.count, 1u);
  // A curve with one entry holds a gamma in 8.8 fixed point: 0x0233 is 563, and 563 / 256 is about
  // 2.199.
  EXPECT_EQ(c.entries[0], 0x0233);
  const ProfileHeader& hd = *GetProfileHeader(h);
  EXPECT_EQ(hd.cmm, Sig("NVRA"));
  EXPECT_EQ(hd.version, 0x02200000u);
  EXPECT_EQ(hd.device_class, kClassMonitor);
  EXPECT_EQ(hd.color_space, kSpaceRGB);
  EXPECT_EQ(hd.pcs, kSpaceXYZ);
  EXPECT_EQ(hd.magic, Sig("acsp"));
  EXPECT_EQ(hd.platform, Sig("TORV"));
  EXPECT_EQ(hd.manufacturer, Sig("BRUX"));
  EXPECT_EQ(hd.creator, Sig("BRUX"));
  // ORing the fields gives zero only when every one of them is zero.
  EXPECT_EQ(hd.flags | hd.model | hd.attributes[0] | hd.attributes[1] | hd.intent, 0u);
  EXPECT_EQ(hd.words[0] | hd.words[1] | hd.words[2] | hd.words[3], 0u);
  EXPECT_GE(hd.date[0], 2000);
  // Header and tag count take 128 + 4 bytes, and each table entry 12. An XYZ tag is 20 bytes; a
  // one-entry curve is 14, padded to 16. The total is 132 + 84 + 80 + 48 = 344.
  EXPECT_EQ(hd.size, 132u + 7 * 12 + 4 * 20 + 3 * 16);
  EXPECT_EQ(PX2CloseProfile(h), 1);
}

TEST_F(StandardProfilesTest, EveryIdGivesItsSpace) {
  for (uint32_t id = kFirstStandardProfile; id <= kLastStandardProfile; ++id) {
    SCOPED_TRACE(testing::Message() << std::hex << id);
    ProfileHandle h = PX2CreateStandardProfile(id);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(LoadProfileTags(h, -1), 1);
    EXPECT_EQ(TagOrder(h), kTags);
    const ProfileHeader& hd = *GetProfileHeader(h);
    // Whatever the white point, the illuminant is the new-profile D50.
    EXPECT_EQ(static_cast<uint32_t>(hd.illuminant[0]), 0x0000F6D5u);
    EXPECT_EQ(static_cast<uint32_t>(hd.illuminant[1]), 0x00010000u);
    EXPECT_EQ(static_cast<uint32_t>(hd.illuminant[2]), 0x0000D32Cu);
    EXPECT_EQ(hd.device_class, kClassMonitor);
    PX2SupportInfo info{};
    ASSERT_EQ(PX2GetProfileSupportInfo(h, &info), 1);
    EXPECT_EQ(info.matrixTrc, 0x90000u);
    // For these two ids the device space is the connection space itself, so the profile must
    // change nothing: empty curves, which mean identity, and a unit matrix.
    const bool connection_space = id == 0x4000C || id == 0x4000D;
    EXPECT_EQ(hd.color_space == hd.pcs, connection_space);
    CurveRecord c{};
    ASSERT_EQ(GetCurveTag(h, Sig("gTRC"), &c), 1);
    if (connection_space) {
      EXPECT_EQ(c.count, 0u);
      int32_t m[3][3];
      GetXYZTag(h, Sig("rXYZ"), &m[0][0], &m[0][1], &m[0][2]);
      GetXYZTag(h, Sig("gXYZ"), &m[1][0], &m[1][1], &m[1][2]);
      GetXYZTag(h, Sig("bXYZ"), &m[2][0], &m[2][1], &m[2][2]);
      for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(m[i][k], i == k ? 0x10000 : 0);
      }
    } else {
      // One entry is a plain gamma; 256 entries are a sampled curve.
      EXPECT_TRUE(c.count == 1 || c.count == 256);
    }
    EXPECT_EQ(PX2CloseProfile(h), 1);
  }
}

TEST_F(StandardProfilesTest, EqualIdsGiveEqualProfiles) {
  const uint32_t pairs[3][2] = {{0x40001, 0x4000A}, {0x40010, 0x40018}, {0x4000F, 0x40019}};
  for (const auto& p : pairs) {
    ProfileHandle a = PX2CreateStandardProfile(p[0]);
    ProfileHandle b = PX2CreateStandardProfile(p[1]);
    ASSERT_TRUE(a && b);
    // Same image apart from the creation time.
    Profile* pa = ProfileOf(a);
    Profile* pb = ProfileOf(b);
    // The compare below takes its length from pa alone, so equal sizes must be established first.
    ASSERT_EQ(pa->image_bound, pb->image_bound);
    // Bytes 24 to 35 of an ICC header hold the creation time, which may differ between the two
    // calls. Comparing from 36 on, and the first 24 bytes separately, leaves out just those
    // twelve.
    EXPECT_EQ(0, std::memcmp(pa->image + 36, pb->image + 36, pa->image_bound - 36));
    EXPECT_EQ(0, std::memcmp(pa->image, pb->image, 24));
    PX2CloseProfile(a);
    PX2CloseProfile(b);
  }
}

TEST_F(StandardProfilesTest, NegativeColorantsAreTwosComplement) {
  ProfileHandle h = PX2CreateStandardProfile(0x40003);
  int32_t x, y, z;
  ASSERT_EQ(GetXYZTag(h, Sig("rXYZ"), &x, &y, &z), 1);
  // 0xFFFFFFAB is -85 as a signed value, about -0.0013 in 16.16.
  EXPECT_EQ(static_cast<uint32_t>(z), 0xFFFFFFABu);
  ASSERT_EQ(GetXYZTag(h, Sig("wtpt"), &x, &y, &z), 1);
  EXPECT_EQ(x, 0x10000);
  EXPECT_EQ(z, 0x10000);
  PX2CloseProfile(h);
}

TEST_F(StandardProfilesTest, SRGBCurveAccumulatesItsInput) {
  uint16_t curve[256];
  ASSERT_EQ(MakeSRGBCurve(curve, 256), kErrNone);
  // These are truncated, not rounded: on the linear part entry 2 is 65535 * 2 / 255 / 12.92, about
  // 39.8, stored as 39. Entry 11 is the first on the power segment.
  const uint16_t first[] = {0, 19, 39, 59, 79, 99, 119, 139, 159, 179, 198, 219};
  for (size_t i = 0; i < std::size(first); ++i) EXPECT_EQ(curve[i], first[i]) << i;
  EXPECT_EQ(curve[128], 14146);
  // One short of full scale, so a change in how the inputs are stepped or the results rounded
  // shows up here.
  EXPECT_EQ(curve[255], 65534);
  uint16_t two[2];
  ASSERT_EQ(MakeSRGBCurve(two, 2), kErrNone);
  EXPECT_EQ(two[0], 0);
  // Two entries are the smallest curve accepted; a length of one is refused with 11.
  EXPECT_EQ(MakeSRGBCurve(two, 1), 11u);

  ProfileHandle h = PX2CreateStandardProfile(0x40008);
  ASSERT_EQ(LoadProfileTags(h, -1), 1);
  CurveRecord c{};
  ASSERT_EQ(GetCurveTag(h, Sig("rTRC"), &c), 1);
  ASSERT_EQ(c.count, 256u);
  EXPECT_EQ(0, std::memcmp(c.entries, curve, sizeof(curve)));
  PX2CloseProfile(h);
}

// The library's own image of a standard profile opens as a memory image with the same tags and
// values.
TEST_F(StandardProfilesTest, SerialisedProfileReopensAsAMemoryImage) {
  for (uint32_t id : {0x40008u, 0x4000Cu, 0x40002u}) {
    ProfileHandle h = PX2CreateStandardProfile(id);
    ASSERT_NE(h, nullptr);
    size_t length = 0;
    Owned<uint8_t> image = SerializeProfile(ProfileOf(h), &length);
    ASSERT_TRUE(image);
    // The memory profile borrows the image, so image must stay alive until m is closed at the end
    // of the loop body.
    ProfileHandle m =
        PX2OpenICCProfile(PX2_MODE_MEMORY, image.get(), static_cast<uint32_t>(length));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(LoadProfileTags(m, -1), 1);
    EXPECT_EQ(TagOrder(m), kTags);
    // Tags are looked up by signature, so this compares contents and leaves the order to the
    // TagOrder check above.
    for (TagNode* a = ProfileOf(h)->tags; a != nullptr; a = a->next) {
      const TagView b = FindTag(ProfileOf(m), a->signature);
      ASSERT_NE(b.data, nullptr);
      ASSERT_EQ(a->size, b.size);
      EXPECT_EQ(0, std::memcmp(a->data, b.data, a->size));
    }
    const ProfileHeader& ha = *GetProfileHeader(h);
    const ProfileHeader& hb = *GetProfileHeader(m);
    // The creation time is included here, since both headers stem from one creation.
    EXPECT_EQ(0, std::memcmp(&ha, &hb, sizeof(ha)));
    PX2CloseProfile(m);
    PX2CloseProfile(h);
  }
}

TEST_F(StandardProfilesTest, AllocationFailuresCloseTheHalfMadeProfile) {
  for (uint32_t id : {0x40001u, 0x40008u, 0x4000Du}) {
    ProfileHandle h = nullptr;
    testkit::AllocFailureOptions o;
    o.expected_code = 1;
    o.read_code = [] { return GetStoreError(); };  // later steps leave LastError alone
    // After each failed attempt the registry must be empty, or the half-made profile was not
    // closed.
    o.after_failure = [] { EXPECT_EQ(RegisteredProfileCount(), 0u); };
    // Each attempt fails a later allocation until one succeeds, so the number of failures equals
    // the allocations of one creation: 17, whichever form the curves take.
    const uint64_t failures = testkit::RunThroughAllocationFailures(
        [&] { return (h = PX2CreateStandardProfile(id)) != nullptr; }, o);
    // Object, seven tags of block and node, image, table; the registry's slots are static.
    EXPECT_EQ(failures, 1u + 14 + 2);
    PX2CloseProfile(h);
  }
  // A failure inside creation, or in filling the profile afterwards, leaves its reason.
  ResetLastError();
  alloc_test::FailNthAllocation(1);
  EXPECT_EQ(PX2CreateStandardProfile(0x40001), nullptr);
  // Zero switches the injected failure off so that it cannot hit later allocations.
  alloc_test::FailNthAllocation(0);
  EXPECT_EQ(GetLastError(), 1u);
  ResetLastError();
  // The fifth allocation falls among the fourteen made for the tags, after the profile object
  // exists, so this covers a failure while the profile is being filled.
  alloc_test::FailNthAllocation(5);
  EXPECT_EQ(PX2CreateStandardProfile(0x40001), nullptr);
  alloc_test::FailNthAllocation(0);
  EXPECT_EQ(GetLastError(), 1u);
}

}  // namespace
}  // namespace novra
