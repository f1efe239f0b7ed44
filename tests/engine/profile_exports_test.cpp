/*
 * Exercises the exported open and close calls for ICC profiles and the error code each leaves
 * behind. LastError and the store error outlive a single call, so an expected code depends on the
 * calls before it, and some tests reset or plant a value to show who wrote it. The fixture resets
 * that state on both sides of each test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/last_error.h"
#include "novra/px2.h"
#include "profile/profile.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/icc_builder.h"
#include "tests/support/reset_state.h"

namespace novra {
namespace {

class ProfileExportsTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::ResetAllStateForTest(); }
  void TearDown() override { testkit::ResetAllStateForTest(); }
};

TEST_F(ProfileExportsTest, AMissingFileIs3BeforeTheStoreIsAsked) {
  const std::string path = std::string(testkit::ScratchDir()) + "/absent.icc";
  EXPECT_EQ(PX2OpenICCProfile(PX2_MODE_FILE, path.c_str(), 0), nullptr);
  EXPECT_EQ(GetLastError(), 3u);
  EXPECT_EQ(GetStoreError(), 0u);
  // Without this reset, the 3 expected for the null path could be left over from the absent file.
  ResetLastError();
  EXPECT_EQ(PX2OpenICCProfile(PX2_MODE_FILE, nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), 3u);
}

TEST_F(ProfileExportsTest, StoreFailuresArriveInLastError) {
  testkit::ProfileImage img = testkit::MatrixTrcDisplay().Build();
  // The image itself is valid, so the 11 can only come from the mode value.
  EXPECT_EQ(PX2OpenICCProfile(0x30009, img.data(), img.size()), nullptr);
  EXPECT_EQ(GetLastError(), 11u);
  // A stated length of 100 cannot even hold the 128-byte ICC header.
  EXPECT_EQ(PX2OpenICCProfile(PX2_MODE_MEMORY, img.data(), 100), nullptr);
  EXPECT_EQ(GetLastError(), 5u);
  const std::string dir = testkit::ScratchDir();
  EXPECT_EQ(PX2OpenICCProfile(PX2_MODE_FILE, dir.c_str(), 0), nullptr);  // a directory
  EXPECT_EQ(GetLastError(), 4u);

  ProfileHandle h = PX2OpenICCProfile(PX2_MODE_MEMORY, img.data(), img.size());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GetLastError(), 4u);  // success does not clear it
  ResetLastError();
  EXPECT_EQ(PX2CloseProfile(h), 1);
  EXPECT_EQ(GetLastError(), 0u);  // a close that succeeds leaves LastError alone
}

// A close answers 0 for a handle it does not know and closes nothing, without writing LastError:
// the reason an earlier call left survives the clean-up that follows it.
TEST_F(ProfileExportsTest, CloseRefusesUnknownHandlesAndLeavesLastErrorAlone) {
  testkit::ProfileImage img = testkit::MatrixTrcDisplay().Build();
  ProfileHandle closed = PX2OpenICCProfile(PX2_MODE_MEMORY, img.data(), img.size());
  ASSERT_NE(closed, nullptr);
  ASSERT_EQ(PX2CloseProfile(closed), 1);
  // Reopening after the close checks that the stale handle does not match the newer profile.
  ProfileHandle open = PX2OpenICCProfile(PX2_MODE_MEMORY, img.data(), img.size());
  ASSERT_NE(open, nullptr);
  const std::string absent = std::string(testkit::ScratchDir()) + "/absent.icc";
  ASSERT_EQ(PX2OpenICCProfile(PX2_MODE_FILE, absent.c_str(), 0), nullptr);
  ASSERT_EQ(GetLastError(), 3u);
  int not_a_profile = 0;
  for (ProfileHandle h : {closed, static_cast<ProfileHandle>(&not_a_profile)}) {
    // A close that copied the store error would turn the 3 in LastError into 12.
    SetStoreError(12);
    EXPECT_EQ(PX2CloseProfile(h), 0);
    EXPECT_EQ(GetLastError(), 3u) << "the earlier reason is kept";
  }
  EXPECT_EQ(RegisteredProfileCount(), 1u) << "nothing else was closed";
  EXPECT_NE(GetProfileHeader(open), nullptr);
  // Closing null counts as success but removes nothing; the next close takes the count from 1 to
  // 0.
  EXPECT_EQ(PX2CloseProfile(nullptr), 1);
  EXPECT_EQ(PX2CloseProfile(open), 1);
  EXPECT_EQ(GetLastError(), 3u);
  EXPECT_EQ(RegisteredProfileCount(), 0u);
}

TEST_F(ProfileExportsTest, OpeningAFileCopiesItsPath) {
  testkit::ProfileImage img = testkit::MatrixTrcDisplay().Build();
  const std::string path = std::string(testkit::ScratchDir()) + "/export.icc";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(img.data(), 1, img.size(), f);
  std::fclose(f);
  ProfileHandle h = nullptr;
  // The attempt is repeated until it succeeds; h lives outside the lambda so that the last handle
  // can be used and closed below.
  testkit::RunThroughAllocationFailures(
      [&] { return (h = PX2OpenICCProfile(PX2_MODE_FILE, path.c_str(), 0)) != nullptr; });
  EXPECT_EQ(LoadProfileTags(h, 0xF0), 1);
  EXPECT_EQ(PX2CloseProfile(h), 1);
}

}  // namespace
}  // namespace novra
