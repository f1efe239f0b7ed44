// `--connection` reaches the library: every name gives the values of a transform built with that
// option, a list sets each junction in order, and a list that does not fit the profiles, an
// unknown name or a saved transform with it are refused before any work.
#include <gtest/gtest.h>

#include <sstream>

#include "novra/px2.h"
#include "tests/tools/tool_fixture.h"

namespace novra::tooltest {
namespace {

// Reading stops at the first token that is not a number, so empty output or an error text gives a
// short vector and the comparison with the expected values fails.
std::vector<uint16_t> Integers(const std::string& text) {
  std::vector<uint16_t> v;
  std::istringstream in(text);
  for (unsigned x; in >> x;) v.push_back(static_cast<uint16_t>(x));
  return v;
}

// The library's 16-bit answers for the files in order (intents as the tool gives them: the chosen
// one, and relative colorimetric onto the output after a proof).
std::vector<uint16_t> LibraryValues(const std::vector<std::string>& files, int32_t intent,
                                    const std::vector<uint32_t>& options,
                                    const std::vector<uint16_t>& in, int in_channels,
                                    int out_channels) {
  std::vector<ProfileHandle> p;
  for (const std::string& f : files) p.push_back(PX2OpenICCProfile(PX2_MODE_FILE, f.c_str(), 0));
  std::vector<int32_t> intents(files.size(), intent);
  // For files {source, proof, output} and intent 0 this gives {0, 0, relative}; with two files
  // both entries keep `intent`.
  if (files.size() == 3) intents[2] = PX2_INTENT_RELATIVE_COLORIMETRIC;
  PX2Handle t =
      PX2CreateTransform(p.data(), uint32_t(p.size()), intents.data(), int32_t(intents.size()),
                         options.data(), int32_t(options.size()), PX2_TYPE_16BIT);
  // The handles are closed before the transform is checked or used, so they are released also when
  // creation fails.
  for (ProfileHandle h : p) PX2CloseProfile(h);
  // Whole pixels times output channels: 12 values at 3 channels are 4 pixels, giving 12 values for
  // a 3-channel output.
  std::vector<uint16_t> out(in.size() / size_t(in_channels) * size_t(out_channels));
  // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded and
  // zeros of the expected size are returned.
  EXPECT_NE(t, nullptr);
  if (t == nullptr) return out;
  EXPECT_EQ(
      PX2TranslateColors16(t, in.data(), int32_t(in.size() / size_t(in_channels)), out.data()), 1);
  PX2DeleteTransform(t);
  return out;
}

// Four RGB pixels as text for the tool. kInputValues must hold the same 12 numbers in the same
// order, since the results from both are compared value by value.
const char kInput[] = "17990 33410 46260\n65535 65535 65535\n51400 8000 12000\n0 0 0\n";
const std::vector<uint16_t> kInputValues = {17990, 33410, 46260, 65535, 65535, 65535,
                                            51400, 8000,  12000, 0,     0,     0};

TEST(ToolConnection, EveryNameGivesTheLibrarysOption) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string prophoto = SystemProfilePath("rommrgb.icc");
  if (srgb.empty() || prophoto.empty()) GTEST_SKIP() << "profiles not installed";
  const struct {
    const char* name;
    uint32_t option;
  } cases[] = {
      {"auto", PX2_CONNECT_AUTOMATIC},    {"none", PX2_CONNECT_NONE},
      {"media", PX2_CONNECT_MEDIA_WHITE}, {"cone", PX2_CONNECT_PERCEPTUAL_CONE},
      {"bradford", PX2_CONNECT_BRADFORD}, {"vonkries", PX2_CONNECT_VON_KRIES},
  };
  std::vector<uint16_t> automatic, none;
  for (const auto& c : cases) {
    const RunResult r = RunNovra(
        {"values", "-i", srgb, "-o", prophoto, "--depth", "16", "--connection", c.name}, kInput);
    ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    const std::vector<uint16_t> got = Integers(r.out);
    // The command names no intent, so passing 0 here also holds the tool to that default.
    EXPECT_EQ(got, LibraryValues({srgb, prophoto}, 0, {c.option}, kInputValues, 3, 3)) << c.name;
    if (c.option == PX2_CONNECT_AUTOMATIC) automatic = got;
    if (c.option == PX2_CONNECT_NONE) none = got;
  }
  // sRGB's D65 media white meets ProPhoto's D50: at perceptual the automatic choice adapts
  // between them and moves the colours, so the two must differ or the option never arrived.
  EXPECT_NE(automatic, none);
  const RunResult plain = RunNovra({"values", "-i", srgb, "-o", prophoto, "--depth", "16"}, kInput);
  EXPECT_EQ(Integers(plain.out), automatic) << "auto is the default";
}

TEST(ToolConnection, AListSetsEachJunctionInOrder) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string prophoto = SystemProfilePath("rommrgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || prophoto.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  // Through a proof, then onto ProPhoto: two junctions, each with its own option.
  const std::string in = Scratch("connection_in.tif"), out = Scratch("connection_out.tif");
  TiffLayout layout;
  // 16-bit samples let the file's pixels be compared with the library's uint16_t answers without
  // any rounding between depths.
  layout.bits = 16;
  const std::vector<uint8_t> pixels = TestPixels(layout);
  WriteTiff(in, layout, pixels);
  // Neither list reads the same backwards, so options applied in the wrong order would be compared
  // against a transform built with another pair.
  const struct {
    const char* list;
    std::vector<uint32_t> options;
  } cases[] = {
      {"none,bradford", {PX2_CONNECT_NONE, PX2_CONNECT_BRADFORD}},
      {"media,none", {PX2_CONNECT_MEDIA_WHITE, PX2_CONNECT_NONE}},
  };
  const int32_t count = int32_t(layout.width * layout.height);
  // Three samples a pixel: the default 37 x 23 layout gives 851 pixels, 2553 samples and 5106
  // bytes. The copy below takes its length from `pixels`, so `samples` must be at least that
  // large.
  std::vector<uint16_t> samples(size_t(count) * 3);
  std::memcpy(samples.data(), pixels.data(), pixels.size());
  for (const auto& c : cases) {
    const RunResult r = RunNovra(
        {"convert", in, out, "-i", srgb, "--proof", cmyk, "-o", prophoto, "--connection", c.list});
    ASSERT_EQ(r.exit_code, 0) << c.list << ": " << r.err;
    const TiffContents got = ReadTiff(out);
    const std::vector<uint16_t> want =
        LibraryValues({srgb, cmyk, prophoto}, 0, c.options, samples, 3, 3);
    // Bytes against 2-byte values: 2553 values need 5106 bytes. This must hold before memcmp,
    // which could otherwise read past the end of `want`.
    ASSERT_EQ(got.pixels.size(), want.size() * 2) << c.list;
    EXPECT_EQ(std::memcmp(got.pixels.data(), want.data(), got.pixels.size()), 0) << c.list;
  }
}

TEST(ToolConnection, WhatCannotBeMetIsRefusedAsUsage) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  const std::string in = Scratch("connection_usage.tif"), out = Scratch("connection_usage_out.tif");
  TiffLayout layout;
  WriteTiff(in, layout, TestPixels(layout));
  const std::string saved = Scratch("connection_saved.nvt");
  ASSERT_EQ(
      RunNovra({"convert", in, out, "-i", srgb, "-o", cmyk, "--save-transform", saved}).exit_code,
      0);
  // The saving run wrote `out`; it has to go, or the checks below that no output exists would fail
  // for runs that were correctly refused.
  std::remove(out.c_str());
  const std::string link = Scratch("connection_link.icc");
  ASSERT_EQ(RunNovra({"link", "-i", srgb, "-o", cmyk, link}).exit_code, 0);
  // Junctions are one fewer than the profiles: srgb to cmyk has 1, srgb through a proof to srgb
  // has 2, a device link alone has 0. The list `none,` splits into `none` and an empty name. It is
  // also one entry too long for its single junction, and the expected text requires the bad name
  // to be reported rather than the count.
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {"unknown name",
       {"values", "-i", srgb, "-o", cmyk, "--connection", "sideways"},
       "--connection: unknown 'sideways'"},
      {"unknown name in a list",
       {"convert", in, out, "-i", srgb, "-o", cmyk, "--connection", "none,"},
       "--connection: unknown ''"},
      {"two options, one junction",
       {"convert", in, out, "-i", srgb, "-o", cmyk, "--connection", "none,bradford"},
       "--connection lists 2 options, and the profiles meet at 1 junction"},
      {"three options, two junctions",
       {"link", "-i", srgb, "--proof", cmyk, "-o", srgb, "--connection", "none,none,none", out},
       "lists 3 options, and the profiles meet at 2 junctions"},
      {"a list for a device link alone",
       {"convert", in, out, "-i", link, "--connection", "none,none"},
       "a device link alone has no junction"},
      {"with a saved transform",
       {"convert", in, out, "--transform", saved, "--connection", "none"},
       "excludes"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunNovra(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": said " << r.err;
    // Nothing removes `out` between cases, so a run that wrote it also fails the cases after it.
    EXPECT_FALSE(Exists(out)) << c.name;
  }
  // One option serves every junction, also where a device link alone has none.
  const RunResult one = RunNovra({"convert", in, out, "-i", link, "--connection", "none"});
  // This run is expected to succeed and write `out`, so it has to come after the loop.
  EXPECT_EQ(one.exit_code, 0) << one.err;
}

}  // namespace
}  // namespace novra::tooltest
