// Batches: `convert -o PROFILE --output-dir DIR IN...` converts each image into DIR under its own
// name, as a run of its own would, with one transform per distinct source profile; a damaged
// file is reported and skipped, the exit status is 1 if any failed, and a closing line sums up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/tools/tool_fixture.h"
#include "tools/novra/image.h"

namespace novra::tooltest {
namespace {

using novra_tool::Format;

TEST(ConvertBatch, EachImageAsAloneOneTransformPerSourceFailuresSkipped) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string a98 = SystemProfilePath("a98.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || a98.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  const std::string dir = Scratch("batch_out");
  ::mkdir(dir.c_str(), 0755);
  TiffLayout layout;
  layout.icc = FileBytes(srgb);
  const std::string a = Scratch("batch_a.tif"), d = Scratch("batch_d.tif");
  WriteTiff(a, layout, TestPixels(layout));
  layout.width = 19;
  WriteTiff(d, layout, TestPixels(layout));
  novra_tool::Image img = novra_tool::ReadImage(a);
  img.icc = FileBytes(a98);
  novra_tool::WriteOptions embed;
  embed.embed = true;
  const std::string c = Scratch("batch_c.jpg"), b = Scratch("batch_b.png");
  novra_tool::WriteImage(c, c, Format::kJpeg, img, embed);
  img.icc.clear();
  novra_tool::WriteImage(b, b, Format::kPng, img, {});
  const std::string bad = Scratch("batch_bad.png");
  const std::vector<uint8_t> whole = FileBytes(b);
  WriteBytes(bad, std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2)));

  const RunResult r = RunNovra(
      {"convert", "-o", cmyk, "--output-dir", dir, "--format", "tif", a, b, c, bad, d, "-v"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("novra: " + bad + ": "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("novra: 4 of 5 images converted into " + dir +
                       " with 3 transforms; failed: " + bad + " ("),
            std::string::npos)
      << r.err;
  // a.tif and d.tif share sRGB: the second reuses the first's transform.
  EXPECT_NE(r.err.find("its transform reused"), std::string::npos) << r.err;
  for (const std::string* in : {&a, &b, &c, &d}) {
    const std::string leaf = in->substr(in->find_last_of('/') + 1);
    const std::string out = dir + "/" + leaf.substr(0, leaf.find('.')) + ".tif";
    const std::string alone = Scratch("batch_alone.tif");
    ASSERT_EQ(RunNovra({"convert", *in, alone, "-o", cmyk}).exit_code, 0);
    EXPECT_TRUE(Slurp(out) == Slurp(alone)) << leaf;
  }
  EXPECT_FALSE(Exists(dir + "/batch_bad.tif"));

  // Without --format each keeps its own format; all well is exit 0.
  const RunResult own = RunNovra({"convert", "-o", srgb, "--output-dir", dir, b, c});
  EXPECT_EQ(own.exit_code, 0) << own.err;
  EXPECT_TRUE(Exists(dir + "/batch_b.png"));
  EXPECT_TRUE(Exists(dir + "/batch_c.jpg"));
  // Two inputs that would meet at one output: the second is refused, the first stands.
  const RunResult same = RunNovra(
      {"convert", "-o", cmyk, "--output-dir", dir, "--format", "tif", a, Scratch("batch_a.tif")});
  EXPECT_EQ(same.exit_code, 1) << same.err;
  EXPECT_NE(same.err.find("is also " + a + "'s"), std::string::npos) << same.err;

  // Command lines that cannot run.
  const std::vector<std::vector<std::string>> usage = {
      {"convert", "-o", cmyk, "--output-dir", Scratch("batch_none"), a},
      {"convert", "-o", cmyk, a, b, c},
      {"convert", "-o", cmyk, "--output-dir", dir, "--save-transform", Scratch("t.nvt"), a},
      {"convert", "-o", cmyk, "--output-dir", dir, "--format", "gif", a},
      {"convert", "-o", cmyk, "--format", "tif", a, Scratch("x.tif")},
  };
  for (const auto& args : usage) {
    const RunResult u = RunNovra(args);
    EXPECT_EQ(u.exit_code, 2) << u.err;
  }
}

}  // namespace
}  // namespace novra::tooltest
