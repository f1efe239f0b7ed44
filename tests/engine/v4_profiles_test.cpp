// Version-4 profiles through the engine exports, against Little CMS at relative colorimetric:
// sRGB (version 2) to each of colord's version-4 display profiles, each of them to a version-4
// printer profile (Ghostscript's CMYK profile saved by Little CMS as version 4.3, so its tables are
// `mAB `/`mBA `), and that printer back to sRGB. Results are taken to Lab through the destination
// profile by Little CMS and compared with ΔE2000. Version-2 pairs of the same kinds are measured
// alongside; the version-4 bounds are the version-2 figures with margin.
#include <gtest/gtest.h>

#if NOVRA_HAVE_LCMS
#include <lcms2.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "base/sig.h"
#include "novra/px2.h"
#include "tests/support/lcms_v4.h"
#include "tests/support/system_profiles.h"

namespace novra {
namespace {

struct Side {
  std::vector<uint8_t> bytes;
  ProfileHandle ours = nullptr;
  cmsHPROFILE theirs = nullptr;
  int channels = 0;
  ~Side() {
    if (ours != nullptr) PX2CloseProfile(ours);
    if (theirs != nullptr) cmsCloseProfile(theirs);
  }
  bool Open(std::vector<uint8_t> image) {
    bytes = std::move(image);
    if (bytes.empty()) return false;
    ours = PX2OpenICCProfile(PX2_MODE_MEMORY, bytes.data(), static_cast<uint32_t>(bytes.size()));
    theirs = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
    if (theirs != nullptr) channels = static_cast<int>(cmsChannelsOf(cmsGetColorSpace(theirs)));
    return ours != nullptr && theirs != nullptr;
  }
};

using Measure = testkit::DeltaE2000Summary;

cmsUInt32Number Format(int channels, bool sixteen) {
  if (channels == 4) return sixteen ? TYPE_CMYK_16 : TYPE_CMYK_8;
  return sixteen ? TYPE_RGB_16 : TYPE_RGB_8;
}

// Device values of the destination through novra (`ours`) or Little CMS, 8- or 16-bit, as 16-bit.
std::vector<uint16_t> Novra(PX2Handle t, const std::vector<uint16_t>& grid, int in, bool sixteen,
                            size_t out_values) {
  const size_t count = grid.size() / static_cast<size_t>(in);
  std::vector<uint16_t> out(out_values);
  if (sixteen) {
    EXPECT_EQ(PX2TranslateColors16(t, grid.data(), static_cast<int32_t>(count), out.data()), 1);
    return out;
  }
  std::vector<uint8_t> g8(grid.size()), o8(out_values);
  for (size_t i = 0; i < grid.size(); ++i) g8[i] = static_cast<uint8_t>(grid[i] >> 8);
  EXPECT_EQ(PX2TranslateColors8(t, g8.data(), static_cast<int32_t>(count), o8.data()), 1);
  for (size_t i = 0; i < out_values; ++i) out[i] = static_cast<uint16_t>(o8[i] * 257);
  return out;
}

std::vector<uint16_t> Lcms(cmsHTRANSFORM t, const std::vector<uint16_t>& grid, int in, bool sixteen,
                           size_t out_values) {
  const auto count = static_cast<cmsUInt32Number>(grid.size() / static_cast<size_t>(in));
  std::vector<uint16_t> out(out_values);
  if (sixteen) {
    cmsDoTransform(t, grid.data(), out.data(), count);
    return out;
  }
  std::vector<uint8_t> g8(grid.size()), o8(out_values);
  for (size_t i = 0; i < grid.size(); ++i) g8[i] = static_cast<uint8_t>(grid[i] >> 8);
  cmsDoTransform(t, g8.data(), o8.data(), count);
  for (size_t i = 0; i < out_values; ++i) out[i] = static_cast<uint16_t>(o8[i] * 257);
  return out;
}

// ΔE2000 between two sets of destination values, both seen through the destination profile.
Measure Difference(cmsHPROFILE destination, int channels, const std::vector<uint16_t>& a,
                   const std::vector<uint16_t>& b) {
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM to_lab = cmsCreateTransform(destination, Format(channels, true), lab, TYPE_Lab_DBL,
                                            INTENT_RELATIVE_COLORIMETRIC, 0);
  Measure m;
  EXPECT_NE(to_lab, nullptr);
  if (to_lab != nullptr) {
    const size_t count = a.size() / static_cast<size_t>(channels);
    std::vector<cmsCIELab> la(count), lb(count);
    cmsDoTransform(to_lab, a.data(), la.data(), static_cast<cmsUInt32Number>(count));
    cmsDoTransform(to_lab, b.data(), lb.data(), static_cast<cmsUInt32Number>(count));
    m = testkit::DeltaE2000Of(la, lb);
    cmsDeleteTransform(to_lab);
  }
  cmsCloseProfile(lab);
  return m;
}

// novra against Little CMS for one pair at relative colorimetric.
Measure Compare(const Side& src, const Side& dst, bool sixteen) {
  const int intent = 1;
  ProfileHandle pair[2] = {src.ours, dst.ours};
  PX2Handle ours = PX2CreateTransform(pair, 2, &intent, 1, nullptr, 0, sixteen ? 1 : 0);
  EXPECT_NE(ours, nullptr) << "last error " << PX2GetLastError();
  cmsHTRANSFORM theirs = cmsCreateTransform(src.theirs, Format(src.channels, sixteen), dst.theirs,
                                            Format(dst.channels, sixteen), intent, 0);
  EXPECT_NE(theirs, nullptr);
  Measure m;
  if (ours != nullptr && theirs != nullptr) {
    const std::vector<uint16_t> grid = testkit::DeviceGrid(src.channels);
    const size_t values =
        grid.size() / static_cast<size_t>(src.channels) * static_cast<size_t>(dst.channels);
    m = Difference(dst.theirs, dst.channels, Novra(ours, grid, src.channels, sixteen, values),
                   Lcms(theirs, grid, src.channels, sixteen, values));
  }
  if (theirs != nullptr) cmsDeleteTransform(theirs);
  if (ours != nullptr) PX2DeleteTransform(ours);
  return m;
}

std::vector<uint8_t> FileBytes(const std::string& name) {
  const std::string path = testkit::FindSystemProfilePath(name);
  return path.empty() ? std::vector<uint8_t>{} : testkit::ReadWholeFile(path);
}

// colord's version-4 RGB display profiles.
std::vector<const testkit::SystemProfile*> V4Displays() {
  std::vector<const testkit::SystemProfile*> found;
  for (const testkit::SystemProfile& p : testkit::SystemProfiles()) {
    if ((p.version >> 24) == 4 && p.device_class == Sig("mntr") && p.color_space == kSpaceRGB &&
        p.path.find("colord") != std::string::npos) {
      found.push_back(&p);
    }
  }
  return found;
}

void Report(const char* kind, const std::string& name, bool sixteen, const Measure& m) {
  std::printf("[ measure ] %-10s %-24s %s-bit  ΔE2000 mean %.3f  max %.3f\n", kind, name.c_str(),
              sixteen ? "16" : " 8", m.mean, m.max);
}

struct Bound {
  double mean, max;
};

// Measured here (mean / max ΔE2000, 8-bit; 16-bit is closer): version-2 sRGB to AdobeRGB 0.08 /
// 0.54, sRGB to the version-2 printer 0.37 / 1.54, that printer to sRGB 1.30 / 2.64. The
// version-4 pairs: sRGB to colord's displays at most 0.20 / 2.03 (ProPhoto in 8 bits, whose wide
// steps dominate), the displays to the version-4 printer at most 0.28 / 2.20, the version-4 printer
// to sRGB 1.30 / 2.52. Bounds leave margin over both and still catch a wrong encoding (a Lab scale
// off by 256/257 moves every colour), a swapped element or a misread curve.
constexpr Bound kRgbToRgb = {0.3, 2.5};
constexpr Bound kRgbToPrinter = {0.6, 2.5};
constexpr Bound kPrinterToRgb = {1.6, 3.2};

void ExpectWithin(const Measure& m, Bound b, const std::string& what) {
  EXPECT_LE(m.mean, b.mean) << what;
  EXPECT_LE(m.max, b.max) << what;
}

TEST(V4ProfilesTest, Version2PairsOfTheSameKinds) {
  Side srgb, adobe, printer;
  if (!srgb.Open(FileBytes("srgb.icc")) ||
      !adobe.Open(FileBytes("compatibleWithAdobeRGB1998.icc")) ||
      !printer.Open(FileBytes("default_cmyk.icc"))) {
    GTEST_SKIP() << "version-2 profiles not installed";
  }
  for (bool sixteen : {false, true}) {
    const Measure rgb = Compare(srgb, adobe, sixteen);
    Report("v2 rgb", "sRGB -> AdobeRGB", sixteen, rgb);
    ExpectWithin(rgb, kRgbToRgb, "sRGB -> AdobeRGB");
    const Measure to_printer = Compare(srgb, printer, sixteen);
    Report("v2 print", "sRGB -> default_cmyk", sixteen, to_printer);
    ExpectWithin(to_printer, kRgbToPrinter, "sRGB -> default_cmyk");
    const Measure from_printer = Compare(printer, srgb, sixteen);
    Report("v2 print", "default_cmyk -> sRGB", sixteen, from_printer);
    ExpectWithin(from_printer, kPrinterToRgb, "default_cmyk -> sRGB");
  }
}

TEST(V4ProfilesTest, LcmsWritesThePrinterWithPipelineTags) {
  const std::vector<uint8_t> bytes = testkit::LcmsV4Printer();
  if (bytes.empty()) GTEST_SKIP() << "default_cmyk.icc not installed";
  cmsHPROFILE p = cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  ASSERT_NE(p, nullptr);
  for (cmsTagSignature tag : {cmsSigAToB0Tag, cmsSigBToA0Tag, cmsSigAToB1Tag, cmsSigBToA1Tag}) {
    char type[5] = {};
    ASSERT_GE(cmsReadRawTag(p, tag, type, 4), 4u);
    EXPECT_EQ(std::string(type), tag == cmsSigAToB0Tag || tag == cmsSigAToB1Tag ? "mAB " : "mBA ");
  }
  cmsCloseProfile(p);
}

TEST(V4ProfilesTest, SrgbToEachV4DisplayAndEachToAV4Printer) {
  Side srgb, printer;
  if (!srgb.Open(FileBytes("srgb.icc")) || !printer.Open(testkit::LcmsV4Printer())) {
    GTEST_SKIP() << "srgb.icc or default_cmyk.icc not installed";
  }
  const auto displays = V4Displays();
  if (displays.empty()) GTEST_SKIP() << "colord's profiles not installed";
  for (const testkit::SystemProfile* p : displays) {
    Side display;
    ASSERT_TRUE(display.Open(testkit::ReadWholeFile(p->path))) << p->path;
    for (bool sixteen : {false, true}) {
      const Measure to = Compare(srgb, display, sixteen);
      Report("v4 rgb", p->file_name, sixteen, to);
      ExpectWithin(to, kRgbToRgb, "sRGB -> " + p->file_name);
      const Measure print = Compare(display, printer, sixteen);
      Report("v4 print", p->file_name, sixteen, print);
      ExpectWithin(print, kRgbToPrinter, p->file_name + " -> v4 printer");
    }
  }
}

TEST(V4ProfilesTest, V4PrinterToSrgbAndAgainstItsVersion2Original) {
  Side srgb, v4, v2;
  if (!srgb.Open(FileBytes("srgb.icc")) || !v4.Open(testkit::LcmsV4Printer()) ||
      !v2.Open(FileBytes("default_cmyk.icc"))) {
    GTEST_SKIP() << "srgb.icc or default_cmyk.icc not installed";
  }
  for (bool sixteen : {false, true}) {
    const Measure m = Compare(v4, srgb, sixteen);
    Report("v4 print", "v4 printer -> sRGB", sixteen, m);
    ExpectWithin(m, kPrinterToRgb, "v4 printer -> sRGB");
  }
  // The same tables in two encodings: novra's sRGB -> printer through either file must agree
  // closely, judged through the original.
  const int intent = 1;
  ProfileHandle with_v2[2] = {srgb.ours, v2.ours}, with_v4[2] = {srgb.ours, v4.ours};
  PX2Handle a = PX2CreateTransform(with_v2, 2, &intent, 1, nullptr, 0, 1);
  PX2Handle b = PX2CreateTransform(with_v4, 2, &intent, 1, nullptr, 0, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const std::vector<uint16_t> grid = testkit::DeviceGrid(3);
  const size_t values = grid.size() / 3 * 4;
  const Measure m =
      Difference(v2.theirs, 4, Novra(a, grid, 3, true, values), Novra(b, grid, 3, true, values));
  Report("v2 vs v4", "sRGB -> printer", true, m);
  // Measured 0.37 / 1.26: the two files' tables differ by the rewriting, not by a misreading.
  EXPECT_LE(m.mean, 0.6);
  EXPECT_LE(m.max, 2.0);
  PX2DeleteTransform(a);
  PX2DeleteTransform(b);
}

// colord's version-4 display profiles and their version-2 twins (icc-profiles-free's files of
// the same spaces) into the version-2 printer, 16-bit, at every intent with the automatic
// connection: the two prints, read back through the printer, must hardly differ. A version-4
// profile keeps D50 in `wtpt`; taken as the display's white, the perceptual adaptation to
// daylight tinted every colour (mean 2.6, max 10.9 on this grid before).
TEST(V4ProfilesTest, Version4DisplaysPrintLikeTheirVersion2Twins) {
  struct Twins {
    const char* v4;
    const char* v2;
  };
  const Twins twins[] = {{"sRGB.icc", "sRGB.icc"},
                         {"AdobeRGB1998.icc", "compatibleWithAdobeRGB1998.icc"}};
  Side printer;
  if (!printer.Open(FileBytes("default_cmyk.icc")))
    GTEST_SKIP() << "default_cmyk.icc not installed";
  int measured = 0;
  for (const Twins& t : twins) {
    const testkit::SystemProfile* v4_file = nullptr;
    for (const testkit::SystemProfile* p : V4Displays()) {
      if (p->file_name == t.v4) v4_file = p;
    }
    // The path of that name, a version-2 file preferred: checked below to be one.
    const std::string v2_path = testkit::FindSystemProfilePath(t.v2);
    if (v4_file == nullptr || v2_path.empty()) continue;
    Side v4, v2;
    ASSERT_TRUE(v4.Open(testkit::ReadWholeFile(v4_file->path))) << v4_file->path;
    ASSERT_TRUE(v2.Open(testkit::ReadWholeFile(v2_path))) << v2_path;
    if ((cmsGetEncodedICCversion(v2.theirs) >> 24) != 2) continue;
    const std::vector<uint16_t> grid = testkit::DeviceGrid(3);
    const size_t values = grid.size() / 3 * 4;
    for (int32_t intent = 0; intent < 4; ++intent) {
      const int32_t intents[2] = {intent, intent};
      const ProfileHandle with_v4[2] = {v4.ours, printer.ours},
                          with_v2[2] = {v2.ours, printer.ours};
      PX2Handle a = PX2CreateTransform(with_v4, 2, intents, 2, nullptr, 0, PX2_TYPE_16BIT);
      PX2Handle b = PX2CreateTransform(with_v2, 2, intents, 2, nullptr, 0, PX2_TYPE_16BIT);
      ASSERT_NE(a, nullptr) << "last error " << PX2GetLastError();
      ASSERT_NE(b, nullptr) << "last error " << PX2GetLastError();
      const Measure m = Difference(printer.theirs, 4, Novra(a, grid, 3, true, values),
                                   Novra(b, grid, 3, true, values));
      Report("v4 vs v2", std::string(t.v4) + " intent " + std::to_string(intent), true, m);
      // Measured at most 0.015 / 0.17 over a denser sample (bench/v4_twins_bench).
      ExpectWithin(m, {0.3, 2.0}, std::string(t.v4) + " at intent " + std::to_string(intent));
      PX2DeleteTransform(a);
      PX2DeleteTransform(b);
      ++measured;
    }
  }
  if (measured == 0) GTEST_SKIP() << "colord's profiles or their version-2 twins not installed";
}

TEST(V4ProfilesTest, V4DeviceLinkOpensBuildsAndConverts) {
  const std::vector<uint8_t> bytes = testkit::LcmsV4Link(1);
  if (bytes.empty()) GTEST_SKIP() << "srgb.icc or default_cmyk.icc not installed";
  Side link, printer;
  ASSERT_TRUE(link.Open(bytes));
  ASSERT_TRUE(printer.Open(testkit::LcmsV4Printer()));
  char type[5] = {};
  ASSERT_GE(cmsReadRawTag(link.theirs, cmsSigAToB0Tag, type, 4), 4u);
  EXPECT_EQ(std::string(type), "mAB ");
  const int intent = 0;
  for (bool sixteen : {false, true}) {
    PX2Handle ours = PX2CreateTransform(&link.ours, 1, &intent, 1, nullptr, 0, sixteen ? 1 : 0);
    ASSERT_NE(ours, nullptr) << "last error " << PX2GetLastError();
    cmsHTRANSFORM theirs =
        cmsCreateTransform(link.theirs, Format(3, sixteen), nullptr, Format(4, sixteen), 0, 0);
    ASSERT_NE(theirs, nullptr);
    const std::vector<uint16_t> grid = testkit::DeviceGrid(3);
    const size_t values = grid.size() / 3 * 4;
    const Measure m = Difference(printer.theirs, 4, Novra(ours, grid, 3, sixteen, values),
                                 Lcms(theirs, grid, 3, sixteen, values));
    Report("v4 link", "sRGB -> v4 printer", sixteen, m);
    ExpectWithin(m, kRgbToPrinter, "v4 link");
    cmsDeleteTransform(theirs);
    PX2DeleteTransform(ours);
  }
}

}  // namespace
}  // namespace novra

#else  // NOVRA_HAVE_LCMS

TEST(V4ProfilesTest, NeedsLittleCms) {
  GTEST_SKIP()
      << "no Little CMS is built for this target: these profiles are made and checked with it";
}

#endif  // NOVRA_HAVE_LCMS
