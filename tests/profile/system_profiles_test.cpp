// Real version-2 profiles installed by the system's colour packages: each opens, loads whole, and
// reports what the file holds. Skipped where the packages are not installed.
#include "tests/support/system_profiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "novra/px2.h"
#include "profile/support_info.h"
#include "profile/tag_accessors.h"
#include "tests/profile/store_test_env.h"

namespace novra {
namespace {

using testkit::SystemProfile;

using SystemProfilesTest = StoreTest;

// What the capability query must say, worked out from the file's own tag table.
PX2SupportInfo ExpectedSupport(const SystemProfile& p) {
  auto lut = [&](uint32_t tag) {
    const uint32_t t = p.TypeOf(tag);
    if (t == 0) return uint32_t{kAbsent};
    return uint32_t{(t == Sig("mft1") || t == Sig("mft2")) ? kSupported : kUnsupportedType};
  };
  PX2SupportInfo info{lut(Sig("A2B0")), lut(Sig("B2A0")), kSupported};
  bool absent = false, unsupported = false;
  for (uint32_t tag : {Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ")}) {
    absent = absent || !p.HasTag(tag);
    unsupported = unsupported || (p.HasTag(tag) && p.TypeOf(tag) != Sig("XYZ "));
  }
  for (uint32_t tag : {Sig("rTRC"), Sig("gTRC"), Sig("bTRC")}) {
    absent = absent || !p.HasTag(tag);
    unsupported = unsupported || (p.HasTag(tag) && p.TypeOf(tag) != Sig("curv"));
  }
  info.matrixTrc = absent ? kAbsent : unsupported ? kUnsupportedType : kSupported;
  return info;
}

// Opens (file or memory), loads everything and checks the summary, the query and every reader.
void CheckProfile(const SystemProfile& p, ProfileHandle h) {
  ASSERT_NE(h, nullptr) << GetLastError();
  ASSERT_EQ(LoadProfileTags(h, -1), 1) << GetStoreError();
  ProfileSummary s{};
  ASSERT_EQ(GetProfileSummary(h, &s), 1);
  EXPECT_EQ(s.version, p.version);
  EXPECT_EQ(s.device_class, p.device_class);
  EXPECT_EQ(s.color_space, p.color_space);
  EXPECT_EQ(s.pcs, p.pcs);
  ASSERT_EQ(s.tag_count, p.tags.size());
  for (size_t i = 0; i < p.tags.size(); ++i) {
    EXPECT_EQ(s.pairs[2 * i], p.tags[i].first) << i;
    EXPECT_EQ(s.pairs[2 * i + 1], p.tags[i].second) << i;
  }
  PX2SupportInfo info{};
  ASSERT_EQ(PX2GetProfileSupportInfo(h, &info), 1);
  const PX2SupportInfo want = ExpectedSupport(p);
  EXPECT_EQ(info.lutToPcs, want.lutToPcs);
  EXPECT_EQ(info.lutFromPcs, want.lutFromPcs);
  EXPECT_EQ(info.matrixTrc, want.matrixTrc);
  // Every tag of a type the engine reads gives a view.
  for (const auto& [tag, type] : p.tags) {
    SCOPED_TRACE(testing::Message() << std::hex << tag);
    if (type == Sig("mft1")) {
      Lut8Record r{};
      EXPECT_EQ(GetLut8Tag(h, tag, &r), 1);
    } else if (type == Sig("mft2")) {
      Lut16Record r{};
      EXPECT_EQ(GetLut16Tag(h, tag, &r), 1);
      EXPECT_GT(r.grid_points, 1);
    } else if (type == Sig("curv")) {
      CurveRecord r{};
      EXPECT_EQ(GetCurveTag(h, tag, &r), 1);
    } else if (type == Sig("XYZ ")) {
      int32_t x, y, z;
      EXPECT_EQ(GetXYZTag(h, tag, &x, &y, &z), 1);
    }
  }
}

TEST_F(SystemProfilesTest, EveryInstalledVersion2ProfileOpensAndReportsWhatItHolds) {
  const std::vector<const SystemProfile*> all = testkit::FindSystemProfiles(0, 0);
  if (all.empty()) GTEST_SKIP() << "no ICC profiles installed";
  for (const SystemProfile* p : all) {
    SCOPED_TRACE(p->path);
    ProfileHandle f = PX2OpenICCProfile(PX2_MODE_FILE, p->path.c_str(), 0);
    CheckProfile(*p, f);
    EXPECT_EQ(PX2CloseProfile(f), 1);
    const testkit::Bytes bytes = testkit::ReadWholeFile(p->path);
    ProfileHandle m =
        PX2OpenICCProfile(PX2_MODE_MEMORY, bytes.data(), static_cast<uint32_t>(bytes.size()));
    CheckProfile(*p, m);
    EXPECT_EQ(PX2CloseProfile(m), 1);
  }
}

TEST_F(SystemProfilesTest, DefaultCmykIsALutPrinterProfile) {
  const SystemProfile* p = testkit::FindSystemProfile("default_cmyk.icc");
  if (p == nullptr) GTEST_SKIP() << "default_cmyk.icc not installed";
  ProfileHandle h = PX2OpenICCProfile(PX2_MODE_FILE, p->path.c_str(), 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(LoadProfileTags(h, 0x101), 1);
  Lut16Record a2b{};
  ASSERT_EQ(GetLut16Tag(h, Sig("A2B0"), &a2b), 1);
  EXPECT_EQ(a2b.input_channels, 4);
  EXPECT_EQ(a2b.output_channels, 3);
  PX2SupportInfo info{};
  ASSERT_EQ(PX2GetProfileSupportInfo(h, &info), 1);
  EXPECT_EQ(info.lutToPcs, kSupported);
  EXPECT_EQ(info.lutFromPcs, kAbsent);  // not loaded by this selection
  ASSERT_EQ(LoadProfileTags(h, 0x201), 1);
  Lut8Record b2a{};
  ASSERT_EQ(GetLut8Tag(h, Sig("B2A0"), &b2a), 1);
  EXPECT_EQ(b2a.input_channels, 3);
  EXPECT_EQ(b2a.output_channels, 4);
  EXPECT_EQ(PX2CloseProfile(h), 1);
}

TEST_F(SystemProfilesTest, SRGBLikeProfilesAreMatrixTrc) {
  std::vector<const SystemProfile*> found;
  for (const SystemProfile* p : testkit::FindSystemProfiles(kClassMonitor, kSpaceRGB)) {
    if (p->HasTag(Sig("rXYZ")) && p->HasTag(Sig("rTRC"))) found.push_back(p);
  }
  if (found.empty()) GTEST_SKIP() << "no matrix/TRC RGB profile installed";
  for (const SystemProfile* p : found) {
    SCOPED_TRACE(p->path);
    ProfileHandle h = PX2OpenICCProfile(PX2_MODE_FILE, p->path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(LoadProfileTags(h, 0xF0), 1);
    int32_t x, y, z;
    ASSERT_EQ(GetXYZTag(h, Sig("gXYZ"), &x, &y, &z), 1);
    EXPECT_GT(y, 0x8000);                                 // green carries most of the luminance
    ASSERT_EQ(GetXYZTag(h, Sig("wtpt"), &x, &y, &z), 1);  // the companion of every selection
    PX2CloseProfile(h);
  }
}

// Version 4 files of the same packages use only tag types the store carries (mluc opaquely), so
// they open and load too.
TEST_F(SystemProfilesTest, PostScriptCmykOpens) {
  const SystemProfile* p = testkit::FindSystemProfile("ps_cmyk.icc");
  if (p == nullptr) GTEST_SKIP() << "ps_cmyk.icc not installed";
  ProfileHandle h = PX2OpenICCProfile(PX2_MODE_FILE, p->path.c_str(), 0);
  CheckProfile(*p, h);
  PX2CloseProfile(h);
}

}  // namespace
}  // namespace novra
