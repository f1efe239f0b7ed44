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

// The novra values run through two builtin profiles gives XYZ that are the library's 16-bit
// codes for `codes` (X, Y, Z with 0x8000 as 1.0), to the 4 places written.
void ExpectLibraryXyz(const RunResult& r, uint32_t from, const std::vector<uint16_t>& codes) {
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ProfileHandle p[2] = {PX2CreateStandardProfile(from), PX2CreateStandardProfile(PX2_STD_XYZ)};
  const int32_t intent = 0;
  PX2Handle t = PX2CreateTransform(p, 2, &intent, 1, nullptr, 0, PX2_TYPE_16BIT);
  PX2CloseProfile(p[0]);
  PX2CloseProfile(p[1]);
  ASSERT_NE(t, nullptr);
  std::vector<uint16_t> out(codes.size());
  ASSERT_EQ(PX2TranslateColors16(t, codes.data(), int32_t(codes.size() / 3), out.data()), 1);
  PX2DeleteTransform(t);
  const auto rows = Numbers(r.out);
  ASSERT_EQ(rows.size(), codes.size() / 3) << r.out;
  for (size_t i = 0; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 3u) << r.out;
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(rows[i][k], out[3 * i + k] / 32768.0, 0.00005) << i;
  }
}

// Device values go through the library's 16-bit transform unless --bits 8 asks for its 8-bit
// path; 8-bit values are widened by 257 on the way in and rounded on the way out.
TEST(ToolValues, DeviceValuesAreTheLibrarys) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  const uint8_t rgb[] = {255, 255, 255, 0, 0, 0, 200, 30, 90, 12, 140, 250};
  const struct { int depth, bits; } cases[] = {{8, 16}, {16, 16}, {8, 8}};
  for (const auto& c : cases) {
    std::string input = "# comment lines and blank lines are skipped\n\n";
    for (int i = 0; i < 4; ++i) {
      const int scale = c.depth == 8 ? 1 : 257;
      input += std::to_string(rgb[3 * i] * scale) + ", " + std::to_string(rgb[3 * i + 1] * scale) +
               " " + std::to_string(rgb[3 * i + 2] * scale) + "\n";
    }
    const RunResult r = RunNovra({"values", "-i", srgb, "-o", cmyk, "-t", "1", "--depth",
                                  std::to_string(c.depth), "--bits", std::to_string(c.bits)},
                                 input);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto rows = Numbers(r.out);
    ASSERT_EQ(rows.size(), 4u) << r.out;

    ProfileHandle p[2] = {PX2OpenICCProfile(PX2_MODE_FILE, srgb.c_str(), 0),
                          PX2OpenICCProfile(PX2_MODE_FILE, cmyk.c_str(), 0)};
    const int32_t intent = 1;
    PX2Handle t = PX2CreateTransform(p, 2, &intent, 1, nullptr, 0,
                                     c.bits == 8 ? PX2_TYPE_8BIT : PX2_TYPE_16BIT);
    PX2CloseProfile(p[0]);
    PX2CloseProfile(p[1]);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 4; ++i) {
      uint16_t want[4];
      if (c.bits == 8) {
        uint8_t out[4];
        PX2TranslateColors8(t, &rgb[3 * i], 1, out);
        for (int k = 0; k < 4; ++k) want[k] = out[k];
      } else {
        const uint16_t in[3] = {uint16_t(rgb[3 * i] * 257), uint16_t(rgb[3 * i + 1] * 257),
                                uint16_t(rgb[3 * i + 2] * 257)};
        PX2TranslateColors16(t, in, 1, want);
        if (c.depth == 8)
          for (uint16_t& w : want) w = uint16_t((w * 255u + 32767u) / 65535u);
      }
      ASSERT_EQ(rows[i].size(), 4u);
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(rows[i][k], want[k]) << c.depth << "/" << c.bits << " line " << i;
    }
    PX2DeleteTransform(t);
  }
}

// Lab and XYZ are decimals in natural units, written without trailing zeros; through the
// builtin profiles of the connection space they come back as they went in, where the 16-bit
// codes hold them exactly.
TEST(ToolValues, LabAndXyzAreDecimalsInAndOut) {
  const struct {
    const char *from, *to, *input, *output;
  } cases[] = {
      {"builtin:lab", "builtin:lab", "50 -20.5 33.25\n100 0 0\n0 -128 127.5\n",
       "50 -20.5 33.25\n100 0 0\n0 -128 127.5\n"},
      {"builtin:xyz", "builtin:xyz", "0.5 1 0.25\n0 0 0\n", "0.5 1 0.25\n0 0 0\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunNovra({"values", "-i", c.from, "-o", c.to}, c.input);
    ASSERT_EQ(r.exit_code, 0) << c.from << " " << r.err;
    EXPECT_EQ(r.out, c.output) << c.from << " -> " << c.to;
  }
  // Across the two spaces, the decimals are the library's 16-bit codes: Lab 100 0 0 is
  // (0xFF00, 0x8000, 0x8000) in, and XYZ 1.0 is 0x8000 out.
  ExpectLibraryXyz(
      RunNovra({"values", "-i", "builtin:lab", "-o", "builtin:xyz"}, "100 0 0\n50 -20.5 33.25\n"),
      PX2_STD_LAB, {0xFF00, 0x8000, 0x8000, 32640, 32768 - 5248, 32768 + 8512});
}

TEST(ToolValues, LabIsWrittenAndReadAsLstarAstarBstar) {
  // White is L* 100 and neutral, well inside the 8-bit path's step of about 0.4.
  for (const char* depth : {"8", "16"}) {
    const RunResult r =
        RunNovra({"values", "-i", "builtin:srgb", "-o", "builtin:lab", "--depth", depth},
                 depth[0] == '8' ? "255 255 255\n" : "65535 65535 65535\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto rows = Numbers(r.out);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(rows[0][0], 100.0, 0.05) << r.out;
    EXPECT_NEAR(rows[0][1], 0.0, 0.05) << r.out;
    EXPECT_NEAR(rows[0][2], 0.0, 0.05) << r.out;
  }
  // Lab 100 0 0 reaches white at 8 bits, not the 99.61 of an 8-bit Lab code.
  const RunResult white =
      RunNovra({"values", "-i", "builtin:lab", "-o", "builtin:lab"}, "100 0 0\n");
  EXPECT_EQ(white.out, "100 0 0\n") << white.err;
}

// Percentages in and out: 0 and 100 are the ends of the 16-bit range, the rest rounded.
TEST(ToolValues, PercentagesMapOntoTheFullRange) {
  ExpectLibraryXyz(RunNovra({"values", "-i", "builtin:srgb", "-o", "builtin:xyz", "--percent"},
                            "100 100 100\n0 0 0\n50 25 75\n"),
                   PX2_STD_SRGB, {65535, 65535, 65535, 0, 0, 0, 32768, 16384, 49151});

  const RunResult back =
      RunNovra({"values", "-i", "builtin:xyz", "-o", "builtin:srgb", "--percent"}, "0 0 0\n");
  EXPECT_EQ(back.out, "0 0 0\n") << back.err;
}

// A bad line ends the run with its number and reason, after every line before it was written.
TEST(ToolValues, BadLinesAreNamedAfterTheGoodOnesAreWritten) {
  const struct {
    const char *from, *to, *input, *says;
    size_t answered;  // lines written before the bad one
    std::vector<std::string> extra;
  } cases[] = {
      {"builtin:srgb",
       "builtin:lab",
       "1 2 3\n1 2\n",
       "line 2: expected 3 integers from 0 to 255, read '1 2'",
       1,
       {}},
      {"builtin:srgb", "builtin:lab", "256 0 0\n", "line 1: expected 3 integers", 0, {}},
      {"builtin:srgb", "builtin:lab", "1.5 0 0\n", "line 1:", 0, {}},
      {"builtin:srgb", "builtin:lab", "1 2 3 4\n", "line 1:", 0, {}},
      {"builtin:srgb",
       "builtin:lab",
       "0 0 0\n100.5 0 0\n",
       "line 2: expected 3 percentages from 0 to 100",
       1,
       {"--percent"}},
      {"builtin:lab",
       "builtin:srgb",
       "50 0 0\n\n100.5 0 0\n",
       "line 3: L* 100.5 is outside 0 to 100, read '100.5 0 0'",
       1,
       {}},
      {"builtin:lab",
       "builtin:srgb",
       "50 0 0\n-1 0 0\n",
       "line 2: L* -1 is outside 0 to 100",
       1,
       {}},
      {"builtin:lab",
       "builtin:srgb",
       "50 0 0\n0 0 0\n50 -128.5 0\n",
       "line 3: a* -128.5 is outside -128 to 127.99609",
       2,
       {}},
      {"builtin:lab", "builtin:srgb", "50 0 128\n", "line 1: b* 128 is outside", 0, {}},
      {"builtin:lab", "builtin:srgb", "50 0 0\n50 nan 0\n", "line 2: expected 3 Lab values", 1, {}},
      {"builtin:xyz",
       "builtin:srgb",
       "0.5 0.5 0.5\n0.5 2 0.5\n",
       "line 2: Y 2 is outside 0 to 1.99997",
       1,
       {}},
      {"builtin:xyz",
       "builtin:srgb",
       "0.5 0.5 0.5\n0.5 -0.1 0.5\n",
       "line 2: Y -0.1 is outside",
       1,
       {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"values", "-i", c.from, "-o", c.to};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = RunNovra(args, c.input);
    EXPECT_EQ(r.exit_code, 1) << c.input;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Numbers(r.out).size(), c.answered) << c.input << " gave " << r.out;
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
