// Paths reach the library as narrow strings in the encoding the C runtime's fopen reads (UTF-8 on
// Linux, the ANSI code page on Windows). Every file the library opens, writes, replaces or backs up
// must land under that very name: a saver that widened the name in another encoding would write a
// second, differently named file, and the reader would find the old one or none.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "novra/px2.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/icc_builder.h"
#include "tests/support/platform.h"
#include "tests/support/printer_fixture.h"
#include "tests/support/reset_state.h"
#include "tests/support/scratch_files.h"

namespace novra {
namespace {

class NonAsciiPathTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::ResetAllStateForTest(); }
  void TearDown() override { testkit::ResetAllStateForTest(); }
};

TEST_F(NonAsciiPathTest, EveryFileKeepsItsName) {
  std::string name;
  if (!testkit::NonAsciiFileName(&name))
    GTEST_SKIP() << "the process code page has no letters outside ASCII to name a file with";
  const std::string dir = testkit::ScratchDir();
  const std::string profile_leaf = name + ".icc", transform_leaf = name + ".px2",
                    link_leaf = name + "-link.icc", table_leaf = name + ".hlut";
  const std::string profile_path = dir + "/" + profile_leaf;
  testkit::WriteFileBytes(profile_path, testkit::SyntheticCmykPrinter().Build().bytes);
  ASSERT_TRUE(testkit::ExistsUnderWideName(dir, profile_leaf));

  ProfileHandle profiles[2] = {PX2CreateStandardProfile(PX2_STD_SRGB),
                               PX2OpenICCProfile(PX2_MODE_FILE, profile_path.c_str(), 0)};
  ASSERT_NE(profiles[0], nullptr);
  ASSERT_NE(profiles[1], nullptr) << "opened through its non-ASCII name";
  const int32_t intents[2] = {0, 0};
  PX2Handle h = PX2CreateTransform(profiles, 2, intents, 2, nullptr, 0, PX2_TYPE_LATTICE_8BIT);
  PX2CloseProfile(profiles[0]);
  PX2CloseProfile(profiles[1]);
  ASSERT_NE(h, nullptr);

  // Saved twice: the second save replaces the first file under the same name.
  std::string transform_path = dir + "/" + transform_leaf;
  ASSERT_EQ(PX2SaveTransform(h, PX2_MODE_FILE, transform_path.data(), 0), 1);
  ASSERT_EQ(PX2SaveTransform(h, PX2_MODE_FILE, transform_path.data(), 0), 1);
  EXPECT_TRUE(testkit::ExistsUnderWideName(dir, transform_leaf));
  std::vector<uint8_t> image(PX2GetTransformSize(h));
  ASSERT_EQ(PX2SaveTransform(h, PX2_MODE_MEMORY, image.data(), static_cast<uint32_t>(image.size())),
            1);
  EXPECT_EQ(testkit::ReadFileBytes(transform_path), image);
  PX2Handle loaded = PX2LoadTransform(PX2_MODE_FILE, transform_path.c_str());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(PX2GetTransformSize(loaded), image.size());
  EXPECT_EQ(PX2DeleteTransform(loaded), 1);

  // A device link saved over an existing one keeps the former as its backup, both named alike.
  const std::string link_path = dir + "/" + link_leaf;
  ASSERT_EQ(PX2SaveTransformToIcc(h, PX2_LUT_MFT2, link_path.c_str()), 1);
  ASSERT_EQ(PX2SaveTransformToIcc(h, PX2_LUT_MFT1, link_path.c_str()), 1);
  EXPECT_TRUE(testkit::ExistsUnderWideName(dir, link_leaf));
  EXPECT_TRUE(testkit::ExistsUnderWideName(dir, link_leaf + ".bak"));
  const std::vector<uint8_t> link = testkit::ReadFileBytes(link_path);
  ASSERT_GT(link.size(), 132u);
  ProfileHandle reopened = PX2OpenICCProfile(PX2_MODE_FILE, link_path.c_str(), 0);
  EXPECT_NE(reopened, nullptr);
  if (reopened != nullptr) PX2CloseProfile(reopened);

  std::string table_path = dir + "/" + table_leaf;
  ASSERT_EQ(PX2SaveTransformToHW(h, PX2_MODE_FILE, table_path.data(), 0, 0), 1);
  EXPECT_TRUE(testkit::ExistsUnderWideName(dir, table_leaf));
  EXPECT_EQ(testkit::ReadFileBytes(table_path).size(), PX2GetHWSize(h));
  EXPECT_EQ(PX2DeleteTransform(h), 1);

  for (const std::string& leaf :
       {profile_leaf, transform_leaf, link_leaf, link_leaf + ".bak", table_leaf})
    std::remove((dir + "/" + leaf).c_str());
}

}  // namespace
}  // namespace novra
