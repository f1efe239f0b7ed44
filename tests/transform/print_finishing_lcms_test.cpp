// Print finishing against Little CMS on the installed Ghostscript profiles: black kept between two
// CMYK printers (its K-only and K-plane intents, 11 and 14) and the total ink limit (its
// ink-limiting device link placed last), 16-bit and the 8-bit path. Every result is read back to
// Lab through the destination profile by Little CMS at relative colorimetric and compared by
// CIEDE2000. The builds are the sampler's own, called directly.
#include <gtest/gtest.h>

#if NOVRA_HAVE_LCMS
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "color/pcs_connection.h"
#include "novra/px2.h"
#include "tests/support/lcms_v4.h"
#include "tests/support/profile_test_base.h"
#include "tests/support/system_profiles.h"
#include "transform/lattice_sampler.h"
#include "translate/lattice16.h"
#include "translate/lattice8.h"

namespace novra {
namespace {

constexpr uint32_t kStandardSrgb = 0x40008;
constexpr int32_t kRelative = 1;

using Figures = testkit::DeltaE2000Summary;

std::string Describe(const char* what, const Figures& f) {
  char line[160];
  std::snprintf(line, sizeof line, "%s: mean %.3f max %.3f", what, f.mean, f.max);
  return line;
}

class PrintLcmsTest : public testkit::ProfileTestBase {
 protected:
  void TearDown() override {
    for (cmsHPROFILE p : theirs_) cmsCloseProfile(p);
    ProfileTestBase::TearDown();
  }

  // Both libraries' handles of an installed profile, or false (the test then skips).
  bool Open(const std::string& name, ProfileHandle* ours, cmsHPROFILE* theirs) {
    const std::string path = testkit::FindSystemProfilePath(name);
    if (path.empty()) return false;
    *ours = OpenBytes(testkit::ReadWholeFile(path));
    *theirs = cmsOpenProfileFromFile(path.c_str(), "r");
    if (*theirs != nullptr) theirs_.push_back(*theirs);
    return *ours != nullptr && *theirs != nullptr;
  }
  cmsHPROFILE Keep(cmsHPROFILE p) {
    theirs_.push_back(p);
    return p;
  }

  RecordPtr Build(ProfileHandle a, ProfileHandle b, const PrintOptions& print, bool eight = false) {
    const ProfileHandle seq[2] = {a, b};
    const int32_t intents[2] = {kRelative, kRelative};
    const uint32_t options[1] = {ConnectAuto};
    RecordPtr r = eight ? BuildLattice8(seq, intents, options, 2, print, &err)
                        : BuildLattice16(seq, intents, options, 2, print, &err);
    EXPECT_NE(r, nullptr) << "error " << err;
    return r;
  }

  // Lab of CMYK values through the destination, as Little CMS reads them.
  std::vector<cmsCIELab> ToLab(cmsHPROFILE destination, const std::vector<uint16_t>& cmyk) {
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = cmsCreateTransform(destination, TYPE_CMYK_16, lab, TYPE_Lab_DBL,
                                         INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsCloseProfile(lab);
    std::vector<cmsCIELab> out(cmyk.size() / 4);
    EXPECT_NE(t, nullptr);
    if (t != nullptr) {
      cmsDoTransform(t, cmyk.data(), out.data(), static_cast<cmsUInt32Number>(out.size()));
      cmsDeleteTransform(t);
    }
    return out;
  }

  static Figures Compare(const std::vector<cmsCIELab>& a, const std::vector<cmsCIELab>& b) {
    return testkit::DeltaE2000Of(a, b);
  }

 private:
  std::vector<cmsHPROFILE> theirs_;
};

std::vector<uint16_t> Ours16(const TransformRecord* r, const std::vector<uint16_t>& in) {
  std::vector<uint16_t> out(in.size() / r->inputChannels * r->outputChannels);
  EXPECT_EQ(TranslateLattice16(r, in.data(), out.data(),
                               static_cast<int32_t>(in.size() / r->inputChannels)),
            kErrNone);
  return out;
}

// The 8-bit path: inputs cut to their high byte, outputs widened back (x 257) for reading.
std::vector<uint16_t> Ours8(const TransformRecord* r, const std::vector<uint16_t>& in) {
  std::vector<uint8_t> in8(in.size()), out8(in.size() / r->inputChannels * r->outputChannels);
  for (size_t i = 0; i < in.size(); ++i) in8[i] = static_cast<uint8_t>(in[i] >> 8);
  EXPECT_EQ(TranslateLattice8(r, in8.data(), out8.data(),
                              static_cast<int32_t>(in.size() / r->inputChannels)),
            kErrNone);
  std::vector<uint16_t> out(out8.size());
  for (size_t i = 0; i < out8.size(); ++i) out[i] = static_cast<uint16_t>(out8[i] * 257);
  return out;
}

std::vector<uint16_t> Theirs(cmsHTRANSFORM t, const std::vector<uint16_t>& in, int in_channels,
                             bool eight) {
  const size_t count = in.size() / static_cast<size_t>(in_channels);
  std::vector<uint16_t> out(count * 4);
  if (!eight) {
    cmsDoTransform(t, in.data(), out.data(), static_cast<cmsUInt32Number>(count));
    return out;
  }
  std::vector<uint8_t> in8(in.size()), out8(out.size());
  for (size_t i = 0; i < in.size(); ++i) in8[i] = static_cast<uint8_t>(in[i] >> 8);
  cmsDoTransform(t, in8.data(), out8.data(), static_cast<cmsUInt32Number>(count));
  for (size_t i = 0; i < out8.size(); ++i) out[i] = static_cast<uint16_t>(out8[i] * 257);
  return out;
}

// K alone, 0 ... 100 % in 256 steps.
std::vector<uint16_t> BlackRamp() {
  std::vector<uint16_t> ramp;
  for (int k = 0; k < 256; ++k) ramp.insert(ramp.end(), {0, 0, 0, static_cast<uint16_t>(k * 257)});
  return ramp;
}

// Every colour of an RGB cube of `steps` per axis.
std::vector<uint16_t> RgbCube(int steps) {
  std::vector<uint16_t> cube;
  for (int r = 0; r < steps; ++r) {
    for (int g = 0; g < steps; ++g) {
      for (int b = 0; b < steps; ++b) {
        for (int v : {r, g, b}) cube.push_back(static_cast<uint16_t>(v * 65535 / (steps - 1)));
      }
    }
  }
  return cube;
}

double Percent(uint32_t codes) { return codes * 100.0 / 65535.0; }

double MaxTotal(const std::vector<uint16_t>& cmyk) {
  uint32_t most = 0;
  for (size_t i = 0; i < cmyk.size(); i += 4) {
    most = std::max(most, uint32_t{cmyk[i]} + cmyk[i + 1] + cmyk[i + 2] + cmyk[i + 3]);
  }
  return Percent(most);
}

struct BlackCase {
  const char* destination;
  int lcms_intent;
  BlackPreservation preserve;
  bool eight;
  double mean_bound, max_bound;  // CIEDE2000 against Little CMS on the device grid
  double k_bound;                // mean |K ours - K theirs|, percent, on the grid
};

// K only and K plane on default_cmyk.icc into ps_cmyk.icc (a press whose tables print without
// black) and into default_cmyk.icc itself (tables that generate black). Bounds are the targets set
// for these features, except where noted:
// - The 8-bit path: our plain 8-bit transform and Little CMS's differ by up to 7.3 on this pair
//   already (mean 0.84) without any black kept; the bound is that of the plain path.
// - K plane into ps_cmyk.icc: Little CMS's search stops at its first step for nearly every colour.
//   It starts from the plain result, where C + K is past full ink and the profile's colour no
//   longer moves with C, M or Y, and keeps the plain transform (K 0); where it does move, some of
//   its results sit up to 45 from the plain colour. Here the search starts from the grey that the
//   added black replaces, so the black is kept (the K channels differ by design) and each node's
//   colour is matched. Between nodes the lattice mixes different ink splits, and this profile's
//   five-point table bends sharply where C + K reaches full ink, so mixed colours stray (mean 1.6
//   from the plain colour; 1.9 and K 21 % from Little CMS): bounds from the measured figures.
constexpr BlackCase kBlackCases[] = {
    {"ps_cmyk.icc", INTENT_PRESERVE_K_ONLY_RELATIVE_COLORIMETRIC, BlackPreservation::kKOnly, false,
     1.5, 6.0, 2.0},
    {"ps_cmyk.icc", INTENT_PRESERVE_K_ONLY_RELATIVE_COLORIMETRIC, BlackPreservation::kKOnly, true,
     1.5, 8.0, 2.0},
    {"ps_cmyk.icc", INTENT_PRESERVE_K_PLANE_RELATIVE_COLORIMETRIC, BlackPreservation::kKPlane,
     false, 2.5, 48.0, 30.0},
    {"default_cmyk.icc", INTENT_PRESERVE_K_PLANE_RELATIVE_COLORIMETRIC, BlackPreservation::kKPlane,
     false, 1.5, 8.0, 2.0},
    {"default_cmyk.icc", INTENT_PRESERVE_K_PLANE_RELATIVE_COLORIMETRIC, BlackPreservation::kKPlane,
     true, 1.5, 8.0, 2.0},
};

TEST_F(PrintLcmsTest, BlackPreservationFollowsLittleCms) {
  for (const BlackCase& c : kBlackCases) {
    SCOPED_TRACE(std::string(c.destination) + (c.eight ? " 8-bit" : " 16-bit") + " intent " +
                 std::to_string(c.lcms_intent));
    ProfileHandle src = nullptr, dst = nullptr;
    cmsHPROFILE their_src = nullptr, their_dst = nullptr;
    if (!Open("default_cmyk.icc", &src, &their_src) || !Open(c.destination, &dst, &their_dst)) {
      GTEST_SKIP() << "Ghostscript's CMYK profiles are not installed";
    }
    PrintOptions print;
    print.preserve_black = c.preserve;
    RecordPtr ours = Build(src, dst, print, c.eight);
    RecordPtr plain = Build(src, dst, PrintOptions{}, c.eight);
    ASSERT_NE(ours, nullptr);
    const cmsUInt32Number format = c.eight ? TYPE_CMYK_8 : TYPE_CMYK_16;
    cmsHTRANSFORM theirs =
        cmsCreateTransform(their_src, format, their_dst, format, c.lcms_intent, 0);
    ASSERT_NE(theirs, nullptr);

    // Black alone stays black alone, at Little CMS's K.
    const std::vector<uint16_t> ramp = BlackRamp();
    const std::vector<uint16_t> a = c.eight ? Ours8(ours.get(), ramp) : Ours16(ours.get(), ramp);
    const std::vector<uint16_t> b = Theirs(theirs, ramp, 4, c.eight);
    double worst_k = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
      EXPECT_EQ(a[i] | a[i + 1] | a[i + 2], 0) << "K " << ramp[i + 3];
      worst_k = std::max(worst_k, Percent(static_cast<uint32_t>(std::abs(a[i + 3] - b[i + 3]))));
    }
    EXPECT_LE(worst_k, 2.0);

    const std::vector<uint16_t> grid = testkit::DeviceGrid(4);
    const std::vector<uint16_t> ga = c.eight ? Ours8(ours.get(), grid) : Ours16(ours.get(), grid);
    const std::vector<uint16_t> gb = Theirs(theirs, grid, 4, c.eight);
    const std::vector<uint16_t> gp = c.eight ? Ours8(plain.get(), grid) : Ours16(plain.get(), grid);
    cmsDeleteTransform(theirs);
    const std::vector<cmsCIELab> la = ToLab(their_dst, ga), lb = ToLab(their_dst, gb),
                                 lp = ToLab(their_dst, gp);
    const Figures against = Compare(la, lb), from_plain = Compare(la, lp),
                  theirs_from_plain = Compare(lb, lp);
    double k_sum = 0;
    for (size_t i = 0; i < ga.size(); i += 4) {
      k_sum += Percent(static_cast<uint32_t>(std::abs(ga[i + 3] - gb[i + 3])));
    }
    const double k_mean = k_sum / static_cast<double>(ga.size() / 4);
    std::printf(
        "[ figures ] %s %s intent %d: %s | %s | %s | K mean diff %.2f %% | pure K worst "
        "%.2f %%\n",
        c.destination, c.eight ? "8-bit" : "16-bit", c.lcms_intent,
        Describe("vs lcms", against).c_str(), Describe("ours vs plain", from_plain).c_str(),
        Describe("lcms vs plain", theirs_from_plain).c_str(), k_mean, worst_k);
    EXPECT_LE(against.mean, c.mean_bound);
    EXPECT_LE(against.max, c.max_bound);
    EXPECT_LE(k_mean, c.k_bound);
  }
}

TEST_F(PrintLcmsTest, InkLimitFollowsLittleCmsChain) {
  ProfileHandle cmyk = nullptr;
  cmsHPROFILE their_cmyk = nullptr;
  if (!Open("default_cmyk.icc", &cmyk, &their_cmyk)) {
    GTEST_SKIP() << "Ghostscript's default_cmyk.icc is not installed";
  }
  ProfileHandle srgb = PX2CreateStandardProfile(kStandardSrgb);
  ASSERT_NE(srgb, nullptr);
  cmsHPROFILE their_srgb = Keep(cmsCreate_sRGBProfile());
  cmsHPROFILE link = Keep(cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 240));
  cmsHPROFILE chain[3] = {their_srgb, their_cmyk, link};

  for (const bool eight : {false, true}) {
    SCOPED_TRACE(eight ? "8-bit" : "16-bit");
    PrintOptions print;
    print.ink_limit = 240;
    RecordPtr ours = Build(srgb, cmyk, print, eight);
    RecordPtr plain = Build(srgb, cmyk, PrintOptions{}, eight);
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(plain, nullptr);
    cmsHTRANSFORM theirs = cmsCreateMultiprofileTransform(
        chain, 3, eight ? TYPE_RGB_8 : TYPE_RGB_16, eight ? TYPE_CMYK_8 : TYPE_CMYK_16,
        INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_NE(theirs, nullptr);

    // Never above the limit on a dense cube, nor at any node.
    const std::vector<uint16_t> dense = RgbCube(eight ? 52 : 65);
    const std::vector<uint16_t> limited =
        eight ? Ours8(ours.get(), dense) : Ours16(ours.get(), dense);
    EXPECT_LE(MaxTotal(limited), 240.5);

    const std::vector<uint16_t> cube = RgbCube(17);
    const std::vector<uint16_t> a = eight ? Ours8(ours.get(), cube) : Ours16(ours.get(), cube);
    const std::vector<uint16_t> p = eight ? Ours8(plain.get(), cube) : Ours16(plain.get(), cube);
    const std::vector<uint16_t> b = Theirs(theirs, cube, 3, eight);
    cmsDeleteTransform(theirs);
    const std::vector<cmsCIELab> la = ToLab(their_cmyk, a), lb = ToLab(their_cmyk, b),
                                 lp = ToLab(their_cmyk, p);
    const Figures against = Compare(la, lb);
    // Colours the plain transform prints under 200 %: how far the limit moves them.
    std::vector<cmsCIELab> under_a, under_p, over_a, over_b, over_p;
    for (size_t i = 0; i < lp.size(); ++i) {
      const uint32_t total = uint32_t{p[4 * i]} + p[4 * i + 1] + p[4 * i + 2] + p[4 * i + 3];
      if (Percent(total) < 200.0) {
        under_a.push_back(la[i]);
        under_p.push_back(lp[i]);
      } else if (Percent(total) > 240.0) {
        over_a.push_back(la[i]);
        over_b.push_back(lb[i]);
        over_p.push_back(lp[i]);
      }
    }
    const Figures moved = Compare(under_a, under_p);
    const Figures ours_kept = Compare(over_a, over_p), theirs_kept = Compare(over_b, over_p);
    std::printf(
        "[ figures ] ink 240 %s: %s | %s | over the limit, from the unlimited colour: %s, "
        "%s | max total %.2f %% (lcms %.2f %%, unlimited %.2f %%)\n",
        eight ? "8-bit" : "16-bit", Describe("vs lcms chain", against).c_str(),
        Describe("under 200 % moved", moved).c_str(), Describe("ours", ours_kept).c_str(),
        Describe("lcms", theirs_kept).c_str(), MaxTotal(limited), MaxTotal(b), MaxTotal(p));
    EXPECT_LE(against.mean, 1.5);
    EXPECT_LE(moved.mean, 0.3);
    EXPECT_LE(ours_kept.mean, theirs_kept.mean);
  }
}

}  // namespace
}  // namespace novra

#endif  // NOVRA_HAVE_LCMS
