// Accuracy against an independent colour engine: the same profile pair and intent through novra
// and through Little CMS, both results taken to Lab through the destination profile, and their
// difference measured. Bounds come from measured figures with margin; they catch a wrong
// connection, a swapped channel or a wrong intent table, not the expected small differences of a
// 17-point integer lattice.
#include <gtest/gtest.h>

#if NOVRA_HAVE_LCMS
#include <lcms2.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "novra/px2.h"
#include "tests/support/lcms_v4.h"
#include "tests/support/system_profiles.h"

namespace novra {
namespace {

constexpr uint32_t kStandardSrgb = 0x40008;

struct Case {
  const char* name;
  const char* source;       // file name, or "std-srgb"
  const char* destination;  // file name, or "std-srgb"
  int intent;
  double mean_bound, max_bound;  // ΔE*ab
};

struct Measure {
  double mean = 0, max = 0;
  size_t samples = 0;
};

struct Pair {
  ProfileHandle ours[2] = {nullptr, nullptr};
  cmsHPROFILE theirs[2] = {nullptr, nullptr};
  int channels[2] = {0, 0};
  bool ok = false;
  ~Pair() {
    for (int i = 0; i < 2; ++i) {
      if (ours[i]) PX2CloseProfile(ours[i]);
      if (theirs[i]) cmsCloseProfile(theirs[i]);
    }
  }
};

int ChannelsOf(cmsHPROFILE p) { return cmsChannelsOf(cmsGetColorSpace(p)); }

bool OpenSide(const std::string& name, ProfileHandle* ours, cmsHPROFILE* theirs) {
  if (name == "std-srgb") {
    *ours = PX2CreateStandardProfile(kStandardSrgb);
    *theirs = cmsCreate_sRGBProfile();
    return *ours && *theirs;
  }
  // Several packages ship files of the same name: prefer the version-2 one (ps_cmyk.icc exists
  // only as version 4, with mft2 tags the store reads as well).
  const testkit::SystemProfile* found = nullptr;
  for (const testkit::SystemProfile& p : testkit::SystemProfiles()) {
    if (strcasecmp(p.file_name.c_str(), name.c_str()) != 0) continue;
    if (found == nullptr || (p.IsVersion2() && !found->IsVersion2())) found = &p;
  }
  if (found == nullptr) return false;
  *ours = PX2OpenICCProfile(PX2_MODE_FILE, found->path.c_str(), 0);
  *theirs = cmsOpenProfileFromFile(found->path.c_str(), "r");
  return *ours && *theirs;
}

cmsUInt32Number Format(int channels, bool sixteen) {
  if (channels == 4) return sixteen ? TYPE_CMYK_16 : TYPE_CMYK_8;
  return sixteen ? TYPE_RGB_16 : TYPE_RGB_8;
}

Measure Compare(const Pair& pair, int intent, bool sixteen) {
  Measure m;
  const int in = pair.channels[0], out = pair.channels[1];
  const std::vector<uint16_t> grid16 = testkit::DeviceGrid(in);
  const size_t count = grid16.size() / static_cast<size_t>(in);
  ProfileHandle profiles[2] = {pair.ours[0], pair.ours[1]};
  const int32_t intents[1] = {intent};
  PX2Handle ours = PX2CreateTransform(profiles, 2, intents, 1, nullptr, 0, sixteen ? 1 : 0);
  EXPECT_NE(ours, nullptr) << "novra creation failed, last error " << PX2GetLastError();
  cmsHTRANSFORM theirs =
      cmsCreateTransform(pair.theirs[0], Format(in, sixteen), pair.theirs[1], Format(out, sixteen),
                         static_cast<cmsUInt32Number>(intent), 0);
  EXPECT_NE(theirs, nullptr);
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM to_lab = cmsCreateTransform(pair.theirs[1], Format(out, true), lab, TYPE_Lab_DBL,
                                            INTENT_RELATIVE_COLORIMETRIC, 0);
  EXPECT_NE(to_lab, nullptr);
  if (ours && theirs && to_lab) {
    std::vector<uint16_t> a(count * out), b(count * out);
    if (sixteen) {
      EXPECT_EQ(PX2TranslateColors16(ours, grid16.data(), static_cast<int32_t>(count), a.data()),
                1);
      cmsDoTransform(theirs, grid16.data(), b.data(), static_cast<cmsUInt32Number>(count));
    } else {
      std::vector<uint8_t> grid8(grid16.size()), a8(a.size()), b8(b.size());
      for (size_t i = 0; i < grid16.size(); ++i) grid8[i] = static_cast<uint8_t>(grid16[i] >> 8);
      EXPECT_EQ(PX2TranslateColors8(ours, grid8.data(), static_cast<int32_t>(count), a8.data()), 1);
      cmsDoTransform(theirs, grid8.data(), b8.data(), static_cast<cmsUInt32Number>(count));
      for (size_t i = 0; i < a.size(); ++i) {
        a[i] = static_cast<uint16_t>(a8[i] * 257);
        b[i] = static_cast<uint16_t>(b8[i] * 257);
      }
    }
    std::vector<cmsCIELab> lab_a(count), lab_b(count);
    cmsDoTransform(to_lab, a.data(), lab_a.data(), static_cast<cmsUInt32Number>(count));
    cmsDoTransform(to_lab, b.data(), lab_b.data(), static_cast<cmsUInt32Number>(count));
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
      const double d = cmsDeltaE(&lab_a[i], &lab_b[i]);
      sum += d;
      m.max = std::max(m.max, d);
    }
    m.mean = sum / static_cast<double>(count);
    m.samples = count;
  }
  if (to_lab) cmsDeleteTransform(to_lab);
  if (theirs) cmsDeleteTransform(theirs);
  cmsCloseProfile(lab);
  if (ours) PX2DeleteTransform(ours);
  return m;
}

class LcmsComparisonTest : public ::testing::TestWithParam<Case> {};

TEST_P(LcmsComparisonTest, AgreesWithinBounds) {
  const Case& c = GetParam();
  Pair pair;
  if (!OpenSide(c.source, &pair.ours[0], &pair.theirs[0]) ||
      !OpenSide(c.destination, &pair.ours[1], &pair.theirs[1])) {
    GTEST_SKIP() << "profiles not installed: " << c.source << ", " << c.destination;
  }
  pair.channels[0] = ChannelsOf(pair.theirs[0]);
  pair.channels[1] = ChannelsOf(pair.theirs[1]);
  for (bool sixteen : {false, true}) {
    const Measure m = Compare(pair, c.intent, sixteen);
    std::printf("[ measure ] %-34s %s-bit  mean %.3f  max %.3f  (%zu colours)\n", c.name,
                sixteen ? "16" : " 8", m.mean, m.max, m.samples);
    EXPECT_LE(m.mean, c.mean_bound) << c.name << (sixteen ? " 16-bit" : " 8-bit");
    EXPECT_LE(m.max, c.max_bound) << c.name << (sixteen ? " 16-bit" : " 8-bit");
  }
}

// Bounds: the figures measured on Debian's profiles (mean / max ΔE*ab, 8-bit and 16-bit alike
// within 0.3) with margin. RGB pairs agree within 0.5 / 1.8; RGB to CMYK within 0.7 / 2.1; CMYK
// to CMYK and CMYK to RGB perceptual differ by 3.5 / 13 on average / at most, where the two
// engines treat the printer's paper white differently (cone adaptation between media whites
// here); relative colorimetric CMYK to RGB within 2.0 / 4.1. A swapped channel, a wrong intent
// table or a missing junction gives tens of units.
const Case kCases[] = {
    {"std sRGB -> AdobeRGB (rel)", "std-srgb", "compatibleWithAdobeRGB1998.icc", 1, 1.0, 3.0},
    {"sRGB.icc -> a98.icc (perc)", "sRGB.icc", "a98.icc", 0, 1.0, 3.0},
    {"srgb.icc -> rommrgb.icc (rel)", "srgb.icc", "rommrgb.icc", 1, 1.0, 3.0},
    {"sRGB -> default_cmyk (perc)", "srgb.icc", "default_cmyk.icc", 0, 1.5, 4.0},
    {"sRGB -> default_cmyk (rel)", "srgb.icc", "default_cmyk.icc", 1, 1.5, 4.0},
    {"std sRGB -> default_cmyk (perc)", "std-srgb", "default_cmyk.icc", 0, 1.5, 4.0},
    {"default_cmyk -> ps_cmyk (perc)", "default_cmyk.icc", "ps_cmyk.icc", 0, 5.0, 16.0},
    {"default_cmyk -> sRGB (perc)", "default_cmyk.icc", "srgb.icc", 0, 5.0, 18.0},
    {"default_cmyk -> sRGB (rel)", "default_cmyk.icc", "srgb.icc", 1, 3.0, 6.0},
};

INSTANTIATE_TEST_SUITE_P(RealProfiles, LcmsComparisonTest, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace novra

#else  // NOVRA_HAVE_LCMS

TEST(LcmsComparisonTest, NeedsLittleCms) {
  GTEST_SKIP() << "no Little CMS is built for this target, so the comparison with it cannot run";
}

#endif  // NOVRA_HAVE_LCMS
