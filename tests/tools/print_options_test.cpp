// --bpc, --preserve-black and --ink-limit reach the library: every command that converts gives
// the values, pixels and tables of the library's print transform with those options; a
// compensated transform saved as a transform file converts to the same pixels, and as a device
// link alone converts like its profiles, dark greys kept apart. Options the profiles cannot take,
// or values outside their range, are refused before any work.
#include <gtest/gtest.h>

#include <sstream>

#include "novra/px2.h"
#include "tests/tools/tool_fixture.h"

namespace novra::tooltest {
namespace {

std::vector<uint16_t> Integers(const std::string& text) {
  std::vector<uint16_t> v;
  std::istringstream in(text);
  for (unsigned x; in >> x;) v.push_back(static_cast<uint16_t>(x));
  return v;
}

PX2PrintOptions Print(uint32_t bpc, uint32_t preserve, uint32_t ink) {
  return PX2PrintOptions{sizeof(PX2PrintOptions), bpc, preserve, ink};
}

// The library's transform of the files in order (intents as the tool gives them: the chosen one,
// and relative colorimetric onto the output after a proof), or null.
PX2Handle LibraryTransform(const std::vector<std::string>& files, int32_t intent, int32_t type,
                           const PX2PrintOptions& print) {
  std::vector<ProfileHandle> p;
  for (const std::string& f : files) p.push_back(PX2OpenICCProfile(PX2_MODE_FILE, f.c_str(), 0));
  std::vector<int32_t> intents(files.size(), intent);
  if (files.size() == 3) intents[2] = PX2_INTENT_RELATIVE_COLORIMETRIC;
  PX2Handle t = PX2CreatePrintTransform(p.data(), uint32_t(p.size()), intents.data(),
                                        int32_t(intents.size()), nullptr, 0, type, &print);
  for (ProfileHandle h : p) PX2CloseProfile(h);
  return t;
}

std::vector<uint16_t> LibraryValues(const std::vector<std::string>& files, int32_t intent,
                                    const PX2PrintOptions& print, const std::vector<uint16_t>& in,
                                    int in_channels, int out_channels) {
  PX2Handle t = LibraryTransform(files, intent, PX2_TYPE_16BIT, print);
  std::vector<uint16_t> out(in.size() / size_t(in_channels) * size_t(out_channels));
  EXPECT_NE(t, nullptr);
  if (t == nullptr) return out;
  EXPECT_EQ(
      PX2TranslateColors16(t, in.data(), int32_t(in.size() / size_t(in_channels)), out.data()), 1);
  PX2DeleteTransform(t);
  return out;
}

std::string Lines(const std::vector<uint16_t>& v, int channels) {
  std::string text;
  for (size_t i = 0; i < v.size(); ++i)
    text += std::to_string(v[i]) + ((i + 1) % size_t(channels) == 0 ? "\n" : " ");
  return text;
}

// The ten darkest sRGB greys (0 to 9 of 255) in 16-bit codes, then a saturated red and a blue.
std::vector<uint16_t> DarkGreysAndColours() {
  std::vector<uint16_t> v;
  for (int g = 0; g < 10; ++g) v.insert(v.end(), 3, uint16_t(g * 257));
  v.insert(v.end(), {65535, 0, 0, 2000, 9000, 52000});
  return v;
}

// CMYK inputs: pure black ink at several strengths, a rich black and a mixed colour.
const std::vector<uint16_t> kCmykInputs = {0,     0,     0,     65535, 0,     0,     0,
                                           32768, 0,     0,     0,     13107, 40000, 30000,
                                           30000, 65535, 20000, 45000, 5000,  10000};

TEST(ToolPrintOptions, ValuesAreTheLibrarysPrintTransform) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  const std::string press = testkit::FindSystemProfilePath("ps_cmyk.icc");  // version 4
  if (srgb.empty() || cmyk.empty() || press.empty()) GTEST_SKIP() << "profiles not installed";
  const std::vector<uint16_t> rgb = DarkGreysAndColours();
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> args;
    PX2PrintOptions print;
    const std::vector<uint16_t>* in;
    int in_channels;
  };
  const Case cases[] = {
      {"compensation", {srgb, cmyk}, {"--bpc"}, Print(1, 0, 0), &rgb, 3},
      {"ink limit", {srgb, cmyk}, {"--ink-limit", "240"}, Print(0, 0, 240), &rgb, 3},
      {"K only", {cmyk, press}, {"--preserve-black", "k-only"}, Print(0, 1, 0), &kCmykInputs, 4},
      {"K plane with compensation and a limit",
       {cmyk, press},
       {"--preserve-black", "k-plane", "--bpc", "--ink-limit", "300"},
       Print(1, 2, 300),
       &kCmykInputs,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {
        "values", "-i", c.files.front(), "-o", c.files.back(), "--depth", "16", "-t", "relative"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunNovra(args, Lines(*c.in, c.in_channels));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(Integers(r.out), LibraryValues(c.files, 1, c.print, *c.in, c.in_channels, 4));
  }
  // The compensation arrived: the greys' K falls step by step, where it stays put without it.
  const RunResult with =
      RunNovra({"values", "-i", srgb, "-o", cmyk, "--depth", "16", "-t", "relative", "--bpc"},
               Lines(rgb, 3));
  const RunResult without = RunNovra(
      {"values", "-i", srgb, "-o", cmyk, "--depth", "16", "-t", "relative"}, Lines(rgb, 3));
  const std::vector<uint16_t> a = Integers(with.out), b = Integers(without.out);
  ASSERT_EQ(a.size(), 48u);
  ASSERT_EQ(b.size(), 48u);
  for (int g = 1; g < 10; ++g) {
    EXPECT_LT(a[size_t(g) * 4 + 3], a[size_t(g - 1) * 4 + 3]) << "grey " << g;
    EXPECT_EQ(b[size_t(g) * 4 + 3], b[3]) << "grey " << g;
  }
}

// convert, link and hwtable build through the same options; the compensated transform, saved as a
// transform file, converts to the very pixels, and as a device link alone like its profiles.
TEST(ToolPrintOptions, StoredFormsKeepACompensatedTransform) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  // A dark ramp (R = G = B from 0 up, a step per pixel) beside the random test pixels.
  TiffLayout layout;
  std::vector<uint8_t> pixels = TestPixels(layout);
  for (size_t i = 0; i < 64; ++i)
    pixels[3 * i] = pixels[3 * i + 1] = pixels[3 * i + 2] = uint8_t(i);
  const std::string in = Scratch("print_in.tif");
  WriteTiff(in, layout, pixels);
  const std::string saved = Scratch("print_bpc.nvt"), by_profiles = Scratch("print_bpc.tif");
  RunResult r = RunNovra({"convert", in, by_profiles, "-i", srgb, "-o", cmyk, "-t", "relative",
                          "--bpc", "--save-transform", saved});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const TiffContents compensated = ReadTiff(by_profiles);

  // The library's 8-bit print transform, the path an 8-bit image takes.
  PX2Handle t = LibraryTransform({srgb, cmyk}, 1, PX2_TYPE_8BIT, Print(1, 0, 0));
  ASSERT_NE(t, nullptr);
  const int32_t count = int32_t(layout.width * layout.height);
  std::vector<uint8_t> want(size_t(count) * 4);
  ASSERT_EQ(PX2TranslateColors8(t, pixels.data(), count, want.data()), 1);
  EXPECT_EQ(compensated.pixels, want);

  // The saved transform converts to the same bytes; the plain conversion differs in the shadows.
  const std::string by_file = Scratch("print_by_file.tif"), plain = Scratch("print_plain.tif");
  ASSERT_EQ(RunNovra({"convert", in, by_file, "--transform", saved}).exit_code, 0);
  EXPECT_EQ(ReadTiff(by_file).pixels, compensated.pixels);
  ASSERT_EQ(RunNovra({"convert", in, plain, "-i", srgb, "-o", cmyk, "-t", "relative"}).exit_code,
            0);
  EXPECT_NE(ReadTiff(plain).pixels, compensated.pixels);

  // A device link of it, used alone: a resampled lattice, so close, and the ramp's K still falls
  // with every step of the first ten greys, as the compensated transform's does.
  const std::string link = Scratch("print_bpc.icc"), by_link = Scratch("print_by_link.tif");
  r = RunNovra({"link", "-i", srgb, "-o", cmyk, "-t", "relative", "--bpc", link});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(RunNovra({"convert", in, by_link, "-i", link}).exit_code, 0);
  const TiffContents linked = ReadTiff(by_link);
  ASSERT_EQ(linked.pixels.size(), compensated.pixels.size());
  int worst = 0;
  for (size_t i = 0; i < linked.pixels.size(); ++i)
    worst = std::max(worst, std::abs(int(linked.pixels[i]) - int(compensated.pixels[i])));
  EXPECT_LE(worst, 12);
  for (size_t g = 1; g < 10; ++g) {
    EXPECT_LE(linked.pixels[4 * g + 3], linked.pixels[4 * (g - 1) + 3]) << "grey " << g;
  }
  EXPECT_LE(int(linked.pixels[4 * 9 + 3]), int(linked.pixels[3]) - 6);

  // The hardware table holds the library's compensated lattice, byte for byte.
  const std::string table = Scratch("print_bpc.hlut"), plain_table = Scratch("print_plain.hlut");
  ASSERT_EQ(
      RunNovra({"hwtable", "-i", srgb, "-o", cmyk, "-t", "relative", "--bpc", table}).exit_code, 0);
  ASSERT_EQ(RunNovra({"hwtable", "-i", srgb, "-o", cmyk, "-t", "relative", plain_table}).exit_code,
            0);
  auto library_table = [](const std::vector<std::string>& files, const PX2PrintOptions& print) {
    PX2Handle lattice = LibraryTransform(files, 1, PX2_TYPE_LATTICE_8BIT, print);
    EXPECT_NE(lattice, nullptr);
    std::vector<uint8_t> hw(PX2GetHWSize(lattice));
    EXPECT_EQ(PX2SaveTransformToHW(lattice, PX2_MODE_MEMORY, hw.data(), uint32_t(hw.size()),
                                   PX2_HW_ORDER_BIG_ENDIAN),
              1);
    PX2DeleteTransform(lattice);
    return hw;
  };
  const std::vector<uint8_t> hw = library_table({srgb, cmyk}, Print(1, 0, 0));
  EXPECT_EQ(FileBytes(table), hw);
  EXPECT_NE(FileBytes(plain_table), hw);
  // With a proof, --bpc compensates both junctions: sRGB into default_cmyk, whose black then goes
  // to the press's deeper one.
  const std::string press = testkit::FindSystemProfilePath("ps_cmyk.icc");
  if (!press.empty()) {
    const std::string proofed = Scratch("print_proof.hlut");
    ASSERT_EQ(RunNovra({"hwtable", "-i", srgb, "--proof", cmyk, "-o", press, "-t", "relative",
                        "--bpc", proofed})
                  .exit_code,
              0);
    EXPECT_EQ(FileBytes(proofed), library_table({srgb, cmyk, press}, Print(3, 0, 0)));
    EXPECT_NE(FileBytes(proofed), library_table({srgb, cmyk, press}, Print(1, 0, 0)));
  }
  PX2DeleteTransform(t);
}

TEST(ToolPrintOptions, WhatCannotBeAskedIsRefusedBeforeAnyWork) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  const std::string grey = SystemProfilePath("sgray.icc");
  if (srgb.empty() || cmyk.empty() || grey.empty()) GTEST_SKIP() << "profiles not installed";
  const std::string in = Scratch("print_usage.tif"), out = Scratch("print_usage_out.tif");
  TiffLayout layout;
  WriteTiff(in, layout, TestPixels(layout));
  const std::string saved = Scratch("print_saved.nvt"), link = Scratch("print_link.icc");
  ASSERT_EQ(
      RunNovra({"convert", in, out, "-i", srgb, "-o", cmyk, "--save-transform", saved}).exit_code,
      0);
  std::remove(out.c_str());
  ASSERT_EQ(RunNovra({"link", "-i", srgb, "-o", cmyk, link}).exit_code, 0);
  const struct {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  } cases[] = {
      {"ink limit below 100",
       {"convert", in, out, "-i", srgb, "-o", cmyk, "--ink-limit", "50"},
       2,
       "--ink-limit is 100 to 400"},
      {"ink limit above 400",
       {"link", "-i", srgb, "-o", cmyk, "--ink-limit", "401", out},
       2,
       "--ink-limit is 100 to 400"},
      {"unknown black preservation",
       {"values", "-i", cmyk, "-o", cmyk, "--preserve-black", "k"},
       2,
       "--preserve-black"},
      {"black preservation from RGB",
       {"convert", in, out, "-i", srgb, "-o", cmyk, "--preserve-black", "k-only"},
       1,
       "keeps black between two CMYK profiles, and this source is RGB"},
      {"black preservation onto RGB",
       {"values", "-i", cmyk, "-o", srgb, "--preserve-black", "k-plane"},
       1,
       "keeps black between two CMYK profiles, and this output is RGB"},
      {"ink limit onto RGB",
       {"hwtable", "-i", srgb, "-o", srgb, "--widen", "--ink-limit", "240", out},
       1,
       "--ink-limit limits the inks of a CMYK output, and this output is RGB"},
      {"ink limit onto Lab values",
       {"values", "-i", srgb, "-o", "builtin:lab", "--ink-limit", "240"},
       1,
       "this output is Lab"},
      {"ink limit onto grey",
       {"convert", in, out, "-i", srgb, "-o", grey, "--ink-limit", "240"},
       1,
       "--ink-limit needs a CMYK output"},
      {"compensation for a device link alone",
       {"convert", in, out, "-i", link, "--bpc"},
       2,
       "a device link alone has no junction for --bpc"},
      {"compensation with a saved transform",
       {"convert", in, out, "--transform", saved, "--bpc"},
       2,
       "excludes"},
      {"ink limit with a saved transform",
       {"convert", in, out, "--transform", saved, "--ink-limit", "240"},
       2,
       "excludes"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunNovra(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": said " << r.err;
    EXPECT_FALSE(Exists(out)) << c.name;
  }
}

}  // namespace
}  // namespace novra::tooltest
