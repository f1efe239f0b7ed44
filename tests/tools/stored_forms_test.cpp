// `novra link` and `novra hwtable` write the library's stored forms of a transform: a device link
// that converts like its profiles and that the tool then uses alone, and the hardware table with
// its fixed size and signature. What the hardware cannot take is refused in words. `novra info`
// adds the library's validity verdict.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/tools/tool_fixture.h"

namespace novra::tooltest {
namespace {

uint32_t BE32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
         b[at + 3];
}

TEST(ToolLink, DeviceLinkConvertsLikeItsProfiles) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  for (const char* lut : {"mft2", "mft1"}) {
    const std::string link = Scratch(std::string("link_") + lut + ".icc");
    const RunResult made = RunNovra({"link", "-i", srgb, "-o", cmyk, "--lut", lut, link});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::vector<uint8_t> bytes = FileBytes(link);
    ASSERT_GT(bytes.size(), 132u);
    EXPECT_EQ(BE32(bytes, 12), 0x6C696E6Bu) << "class link";
    EXPECT_EQ(BE32(bytes, 16), 0x52474220u) << "from RGB";
    EXPECT_EQ(BE32(bytes, 20), 0x434D594Bu) << "to CMYK";
    EXPECT_FALSE(Exists(link + ".bak"));

    const RunResult info = RunNovra({"info", link});
    EXPECT_NE(info.out.find(std::string("A2B0  ") + lut), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("verdict       usable (0x0000)"), std::string::npos) << info.out;

    // The link alone against the two profiles: a resampled lattice, so close, not equal.
    TiffLayout layout;
    const std::string in = Scratch("link_in.tif");
    WriteTiff(in, layout, TestPixels(layout));
    ASSERT_EQ(RunNovra({"convert", in, Scratch("by_link.tif"), "-i", link}).exit_code, 0);
    ASSERT_EQ(RunNovra({"convert", in, Scratch("by_pair.tif"), "-i", srgb, "-o", cmyk}).exit_code,
              0);
    const TiffContents a = ReadTiff(Scratch("by_link.tif")), b = ReadTiff(Scratch("by_pair.tif"));
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
      worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    EXPECT_LE(worst, 12) << lut;
  }
  // A second run replaces the link whole and leaves no backup or sibling beside it.
  const std::string link = Scratch("link_mft2.icc");
  ASSERT_EQ(RunNovra({"link", "-i", srgb, "-o", cmyk, "-t", "relative", link}).exit_code, 0);
  EXPECT_FALSE(Exists(link + ".bak"));
  EXPECT_EQ(CountFilesStartingWith("link_mft2.icc.~novra"), 0);
}

TEST(ToolHwTable, TableOfTheHardwareAndWhatItRefuses) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  const std::string a98 = SystemProfilePath("a98.icc");
  if (srgb.empty() || cmyk.empty() || a98.empty()) GTEST_SKIP() << "profiles not installed";
  const std::string table = Scratch("hw.tbl");
  RunResult r = RunNovra({"hwtable", "-i", srgb, "-o", cmyk, table});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<uint8_t> bytes = FileBytes(table);
  ASSERT_EQ(bytes.size(), 21492u);
  EXPECT_EQ(BE32(bytes, 0), 0x484C5554u) << "HLUT";
  EXPECT_EQ(BE32(bytes, 4), 21492u);

  const struct {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  } cases[] = {
      {{"hwtable", "-i", cmyk, "-o", srgb, Scratch("hw_cmyk.tbl")},
       1,
       "the hardware table takes 3 input channels"},
      {{"hwtable", "-i", srgb, "-o", a98, Scratch("hw_rgb.tbl")},
       1,
       "gives 3 (--widen adds a fourth that is always 0)"},
      {{"hwtable", "-i", srgb, "-o", a98, "--widen", Scratch("hw_rgb.tbl")}, 0, ""},
      {{"link", "-i", srgb, "-o", cmyk, "--lut", "mft3", Scratch("l.icc")}, 2, "--lut is mft2"},
  };
  for (const auto& c : cases) {
    r = RunNovra(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Exists(c.args.back()), c.exit_code == 0) << c.args.back();
  }
}

}  // namespace
}  // namespace novra::tooltest
