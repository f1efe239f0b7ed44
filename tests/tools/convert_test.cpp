// `novra convert` gives the library's results: the pixels of its output are those of
// PX2TranslateColors8/16 through the transform it saved, byte for byte, whatever the layout of
// the input file and the number of threads; its CMYK agrees with Little CMS's tificc on the same
// file and profiles within the accuracy bound; embedded profiles survive.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>

#include "novra/px2.h"
#include "tests/tools/tool_fixture.h"
#include "tools/novra/image.h"

namespace novra::tooltest {
namespace {

struct Case {
  const char* name;
  TiffLayout layout;
  const char* source;       // installed profile or builtin:...
  const char* destination;  // installed profile or builtin:...
  std::vector<std::string> extra;
  uint16_t out_photometric, out_bits, out_samples;
};

std::string Resolve(const char* profile) {
  if (std::string(profile).rfind("builtin:", 0) == 0) return profile;
  return SystemProfilePath(profile);
}

TiffLayout Layout(uint16_t photometric, uint16_t bits, uint16_t samples, bool tiled,
                  uint16_t compression = COMPRESSION_NONE) {
  TiffLayout s;
  s.photometric = photometric, s.bits = bits, s.samples = samples, s.tiled = tiled;
  s.compression = compression;
  return s;
}

const Case kCases[] = {
    {"rgb8 strips to cmyk, 1 thread",
     Layout(PHOTOMETRIC_RGB, 8, 3, false),
     "srgb.icc",
     "default_cmyk.icc",
     {"-j", "1"},
     PHOTOMETRIC_SEPARATED,
     8,
     4},
    {"rgb8 tiles to cmyk, 7 threads",
     Layout(PHOTOMETRIC_RGB, 8, 3, true),
     "srgb.icc",
     "default_cmyk.icc",
     {"-j", "7"},
     PHOTOMETRIC_SEPARATED,
     8,
     4},
    {"rgb8 lzw to cmyk, relative",
     Layout(PHOTOMETRIC_RGB, 8, 3, false, COMPRESSION_LZW),
     "srgb.icc",
     "default_cmyk.icc",
     {"-t", "relative"},
     PHOTOMETRIC_SEPARATED,
     8,
     4},
    {"rgb16 tiles to cmyk",
     Layout(PHOTOMETRIC_RGB, 16, 3, true),
     "srgb.icc",
     "default_cmyk.icc",
     {"-j", "3"},
     PHOTOMETRIC_SEPARATED,
     16,
     4},
    {"cmyk8 to rgb",
     Layout(PHOTOMETRIC_SEPARATED, 8, 4, false),
     "default_cmyk.icc",
     "srgb.icc",
     {},
     PHOTOMETRIC_RGB,
     8,
     3},
    {"rgb8 to rgb (matrix-shaper)",
     Layout(PHOTOMETRIC_RGB, 8, 3, false),
     "builtin:srgb",
     "a98.icc",
     {},
     PHOTOMETRIC_RGB,
     8,
     3},
    {"rgb16 to lab",
     Layout(PHOTOMETRIC_RGB, 16, 3, false),
     "srgb.icc",
     "builtin:lab",
     {},
     PHOTOMETRIC_CIELAB,
     16,
     3},
};

class ConvertMatchesLibrary : public ::testing::TestWithParam<Case> {};

TEST_P(ConvertMatchesLibrary, ByteForByte) {
  const Case& c = GetParam();
  const std::string source = Resolve(c.source), destination = Resolve(c.destination);
  if (source.empty() || destination.empty()) GTEST_SKIP() << "profiles not installed";
  const std::string in = Scratch("match_in.tif"), out = Scratch("match_out.tif");
  const std::string saved = Scratch("match.nvt");
  const std::vector<uint8_t> pixels = TestPixels(c.layout);
  WriteTiff(in, c.layout, pixels);
  std::vector<std::string> args = {"convert",          in,   out, "-i", source, "-o", destination,
                                   "--save-transform", saved};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  std::remove(saved.c_str());
  const RunResult r = RunNovra(args);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  const TiffContents got = ReadTiff(out);
  EXPECT_EQ(got.photometric, c.out_photometric);
  EXPECT_EQ(got.bits, c.out_bits);
  ASSERT_EQ(got.samples, c.out_samples);
  ASSERT_EQ(got.width, c.layout.width);
  ASSERT_EQ(got.height, c.layout.height);
  if (c.out_photometric == PHOTOMETRIC_SEPARATED) {
    EXPECT_EQ(got.inkset, INKSET_CMYK);
  }

  PX2Handle t = PX2LoadTransform(PX2_MODE_FILE, saved.c_str());
  ASSERT_NE(t, nullptr);
  const int32_t count = int32_t(c.layout.width * c.layout.height);
  std::vector<uint8_t> want(size_t(count) * c.out_samples * (c.out_bits / 8));
  if (c.layout.bits == 8) {
    ASSERT_EQ(PX2TranslateColors8(t, pixels.data(), count, want.data()), 1);
  } else {
    ASSERT_EQ(PX2TranslateColors16(t, reinterpret_cast<const uint16_t*>(pixels.data()), count,
                                   reinterpret_cast<uint16_t*>(want.data())),
              1);
  }
  PX2DeleteTransform(t);
  if (c.out_photometric == PHOTOMETRIC_CIELAB) {
    // The file holds CIELab: L* with 65535 as 100, a* and b* signed; the library's L* has 100 at
    // 0xFF00 and a*, b* offset by 0x8000.
    uint16_t* w = reinterpret_cast<uint16_t*>(want.data());
    for (size_t i = 0; i < want.size() / 2; i += 3) {
      w[i] = static_cast<uint16_t>((std::min<uint32_t>(w[i], 0xFF00) * 65535u + 0x7F80u) / 0xFF00u);
      w[i + 1] ^= 0x8000, w[i + 2] ^= 0x8000;
    }
  }
  ASSERT_EQ(got.pixels.size(), want.size());
  size_t first_difference = want.size();
  for (size_t i = 0; i < want.size() && first_difference == want.size(); ++i)
    if (got.pixels[i] != want[i]) first_difference = i;
  EXPECT_EQ(first_difference, want.size()) << "first differing byte";

  // The saved transform, loaded instead of the profiles, gives the same file's pixels.
  const std::string again = Scratch("match_again.tif");
  const RunResult loaded = RunNovra({"convert", in, again, "--transform", saved});
  ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
  EXPECT_EQ(ReadTiff(again).pixels, got.pixels);
}

INSTANTIATE_TEST_SUITE_P(Tiff, ConvertMatchesLibrary, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& param) {
                           std::string n;
                           for (const char* p = param.param.name; *p; ++p)
                             n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

// Both CMYK results taken to Lab through the printer profile, as the engine comparison does.
TEST(ConvertAgainstTificc, WithinTheAccuracyBound) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  if (std::system("command -v tificc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tificc";
  TiffLayout layout;
  layout.width = 64, layout.height = 48;
  layout.icc = FileBytes(srgb);
  const std::string in = Scratch("lcms_in.tif"), ours = Scratch("lcms_ours.tif"),
                    theirs = Scratch("lcms_theirs.tif");
  WriteTiff(in, layout, TestPixels(layout));
  const RunResult r = RunNovra({"convert", in, ours, "-o", cmyk});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(std::system(("tificc -o " + Quote(cmyk) + " " + Quote(in) + " " + Quote(theirs) +
                         " >/dev/null 2>&1")
                            .c_str()),
            0);
  const TiffContents a = ReadTiff(ours), b = ReadTiff(theirs);
  ASSERT_EQ(a.samples, 4);
  ASSERT_EQ(b.samples, 4);
  ASSERT_EQ(a.pixels.size(), b.pixels.size());

  const DeltaE d = CompareThrough(cmyk, TYPE_CMYK_8, 4, a.pixels, b.pixels);
  std::printf("[ measure ] novra convert vs tificc, sRGB -> default_cmyk: mean %.3f  max %.3f\n",
              d.mean, d.worst);
  // The bound of the engine's own comparison for this pair (perceptual).
  EXPECT_LE(d.mean, 1.5);
  EXPECT_LE(d.worst, 4.0);
}

// The output profile goes into every format that has a place for it and comes back unchanged.
TEST(ConvertEmbed, OutputProfileSurvivesInEveryFormat) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string a98 = SystemProfilePath("a98.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || a98.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  TiffLayout layout;
  const std::string in = Scratch("embed_in.tif");
  WriteTiff(in, layout, TestPixels(layout));
  const struct {
    const char* out;
    const std::string* profile;
  } outs[] = {{"embed.tif", &cmyk}, {"embed.jpg", &cmyk}, {"embed.png", &a98}};
  for (const auto& o : outs) {
    const std::string out = Scratch(o.out);
    // Embedded by default; --embed is still accepted.
    std::vector<std::string> args = {"convert", in, out, "-i", srgb, "-o", *o.profile};
    if (o.out[6] == 'j') args.push_back("--embed");
    const RunResult r = RunNovra(args);
    ASSERT_EQ(r.exit_code, 0) << o.out << ": " << r.err;
    const novra_tool::Image back = novra_tool::ReadImage(out);
    EXPECT_EQ(back.icc, FileBytes(*o.profile)) << o.out;
    // Reopened, the image's own profile is the source: no -i needed.
    const RunResult again =
        RunNovra({"convert", out, Scratch("embed_again.tif"), "-o", "builtin:lab", "-v"});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.err.find("source: embedded profile"), std::string::npos) << again.err;
  }
  // With --no-embed nothing is written, and --ignore-embedded falls back to -i.
  const std::string plain = Scratch("plain.tif");
  ASSERT_EQ(RunNovra({"convert", in, plain, "-i", srgb, "-o", cmyk, "--no-embed"}).exit_code, 0);
  EXPECT_TRUE(ReadTiff(plain).icc.empty());
  EXPECT_EQ(RunNovra({"convert", in, plain, "--embed", "--no-embed", "-o", cmyk}).exit_code, 2);
  // What has no profile of its own leaves the output untagged, with a word only when --embed
  // asked: a builtin output, a device link.
  const std::string untagged = Scratch("untagged.tif");
  const RunResult builtin = RunNovra({"convert", in, untagged, "-i", srgb, "-o", "builtin:lab"});
  EXPECT_EQ(builtin.exit_code, 0) << builtin.err;
  EXPECT_EQ(builtin.err, "");
  EXPECT_TRUE(ReadTiff(untagged).icc.empty());
  const std::string link = Scratch("embed_link.icc");
  ASSERT_EQ(RunNovra({"link", "-i", srgb, "-o", cmyk, link}).exit_code, 0);
  const RunResult linked = RunNovra({"convert", in, untagged, "-i", link, "--embed"});
  EXPECT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_NE(linked.err.find("is a device link; it does not describe"), std::string::npos)
      << linked.err;
  EXPECT_TRUE(ReadTiff(untagged).icc.empty());
  const RunResult ignored = RunNovra({"convert", Scratch("embed.tif"), Scratch("ignored.tif"),
                                      "--ignore-embedded", "-i", cmyk, "-o", srgb, "-v"});
  EXPECT_EQ(ignored.exit_code, 0) << ignored.err;
  EXPECT_NE(ignored.err.find("source: " + cmyk), std::string::npos) << ignored.err;
}

}  // namespace
}  // namespace novra::tooltest
