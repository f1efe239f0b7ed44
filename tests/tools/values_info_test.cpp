// `novra values` answers with the library's values for the same transform, in the encodings a
// script expects (device integers, Lab as L* a* b*); `novra info` tells a profile's header, tags
// and models by intent.
#include <gtest/gtest.h>

#include <sstream>

#include "novra/px2.h"
#include "tests/tools/tool_fixture.h"

namespace novra::tooltest {
namespace {

std::vector<std::vector<double>> Numbers(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    std::vector<double> row;
    double v;
    while (l >> v) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}

TEST(ToolValues, DeviceValuesAreTheLibrarys) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  const uint8_t rgb[] = {255, 255, 255, 0, 0, 0, 200, 30, 90, 12, 140, 250};
  for (int depth : {8, 16}) {
    std::string input = "# comment lines and blank lines are skipped\n\n";
    for (int i = 0; i < 4; ++i) {
      const int scale = depth == 8 ? 1 : 257;
      input += std::to_string(rgb[3 * i] * scale) + ", " + std::to_string(rgb[3 * i + 1] * scale) +
               " " + std::to_string(rgb[3 * i + 2] * scale) + "\n";
    }
    const RunResult r = RunNovra(
        {"values", "-i", srgb, "-o", cmyk, "-t", "1", "--depth", std::to_string(depth)}, input);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto rows = Numbers(r.out);
    ASSERT_EQ(rows.size(), 4u) << r.out;

    ProfileHandle p[2] = {PX2OpenICCProfile(PX2_MODE_FILE, srgb.c_str(), 0),
                          PX2OpenICCProfile(PX2_MODE_FILE, cmyk.c_str(), 0)};
    const int32_t intent = 1;
    PX2Handle t = PX2CreateTransform(p, 2, &intent, 1, nullptr, 0, depth == 8 ? 0 : 1);
    PX2CloseProfile(p[0]);
    PX2CloseProfile(p[1]);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 4; ++i) {
      uint16_t want[4];
      if (depth == 8) {
        uint8_t out[4];
        PX2TranslateColors8(t, &rgb[3 * i], 1, out);
        for (int k = 0; k < 4; ++k) want[k] = out[k];
      } else {
        const uint16_t in[3] = {uint16_t(rgb[3 * i] * 257), uint16_t(rgb[3 * i + 1] * 257),
                                uint16_t(rgb[3 * i + 2] * 257)};
        PX2TranslateColors16(t, in, 1, want);
      }
      ASSERT_EQ(rows[i].size(), 4u);
      for (int k = 0; k < 4; ++k) EXPECT_EQ(rows[i][k], want[k]) << depth << " line " << i;
    }
    PX2DeleteTransform(t);
  }
}

TEST(ToolValues, LabIsWrittenAndReadAsLstarAstarBstar) {
  // White is L* 100 and neutral; Lab to Lab through the builtin profiles is the identity.
  RunResult r = RunNovra({"values", "-i", "builtin:srgb", "-o", "builtin:lab", "--depth", "16"},
                         "65535 65535 65535\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto rows = Numbers(r.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NEAR(rows[0][0], 100.0, 0.5);
  EXPECT_NEAR(rows[0][1], 0.0, 1.0);
  EXPECT_NEAR(rows[0][2], 0.0, 1.0);

  r = RunNovra({"values", "-i", "builtin:lab", "-o", "builtin:lab", "--depth", "16"},
               "50 -20.5 33.25\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  rows = Numbers(r.out);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NEAR(rows[0][0], 50.0, 0.02);
  EXPECT_NEAR(rows[0][1], -20.5, 0.02);
  EXPECT_NEAR(rows[0][2], 33.25, 0.02);
}

TEST(ToolValues, BadLinesAreNamed) {
  const struct {
    const char* input;
    const char* says;
  } cases[] = {
      {"1 2 3\n1 2\n", "line 2: expected 3 integers from 0 to 255, read '1 2'"},
      {"256 0 0\n", "line 1: expected 3 integers"},
      {"1.5 0 0\n", "line 1:"},
      {"1 2 3 4\n", "line 1:"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunNovra({"values", "-i", "builtin:srgb", "-o", "builtin:lab"}, c.input);
    EXPECT_EQ(r.exit_code, 1) << c.input;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST(ToolInfo, HeaderTagsAndModelsByIntent) {
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  const RunResult r = RunNovra({"info", cmyk});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* fragment : {"class         prtr (output)", "colour space  CMYK",
                               "PCS           Lab", "version       2.1", "A2B0  mft2", "B2A0  mft1",
                               "perceptual              A2B0 (mft2), builds",
                               "absolute colorimetric   A2B1 (mft2), builds"}) {
    EXPECT_NE(r.out.find(fragment), std::string::npos) << fragment << "\n" << r.out;
  }
  const RunResult builtin = RunNovra({"info", "builtin:srgb"});
  EXPECT_EQ(builtin.exit_code, 0) << builtin.err;
  EXPECT_NE(builtin.out.find("colour space  RGB"), std::string::npos) << builtin.out;

  const std::string text = Scratch("info_text.icc");
  std::ofstream(text) << "short";
  const RunResult bad = RunNovra({"info", text});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find(text + ": not an ICC profile: 5 bytes, shorter than the 128-byte header"),
            std::string::npos)
      << bad.err;
}

}  // namespace
}  // namespace novra::tooltest
