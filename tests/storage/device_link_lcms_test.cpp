// A written device link must mean the same colours to another colour system as the transform it
// came from means to us. Each case builds a transform from profiles made in code, writes it as a
// link, opens the link with Little CMS and with our own store, and converts a grid of colours
// three ways: the original transform, Little CMS's device-link transform, and our transform built
// from the link alone. Differences are in output code values of the transform's own width.
//
// Bounds come from measured figures with margin (see kCases). Each case also proves its bound
// discriminates: the same comparison against the original with two output channels swapped must
// fail it by far. Choices below one output code (×257 against ×256 widening, the spread 8-to-12-bit
// output index) lie inside interpolation noise here; the table tests pin those entry by entry.
#include <gtest/gtest.h>

#if NOVRA_HAVE_LCMS
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "novra/px2.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/icc_builder.h"
#include "tests/support/printer_fixture.h"
#include "tests/support/profile_test_base.h"

namespace novra {
namespace {

struct Case {
  const char* name;
  bool to_printer;             // RGB → CMYK lattice; otherwise RGB → RGB between two displays
  int32_t type;                // PX2CreateTransform type: 0/1 automatic, 4/5 matrix-shaper
  uint32_t lut_type;           // PX2_LUT_MFT2 or PX2_LUT_MFT1
  double lcms_mean, lcms_max;  // bounds against Little CMS's reading of the link
  double ours_mean, ours_max;  // bounds against our transform built from the link alone
};

struct Stats {
  double mean = 0, max = 0;
};

// Mean and maximum absolute difference per sample, optionally with output channels 0 and 1 of
// `b` swapped.
Stats Difference(const std::vector<int>& a, const std::vector<int>& b, int channels, bool swap) {
  Stats s;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    size_t j = i;
    if (swap) {
      const size_t k = i % static_cast<size_t>(channels);
      if (k < 2) j = i - k + (1 - k);
    }
    const double d = std::abs(a[i] - b[j]);
    sum += d;
    s.max = std::max(s.max, d);
  }
  s.mean = sum / static_cast<double>(a.size());
  return s;
}

// Samples off the lattice nodes as well as on them: 12 steps per channel.
std::vector<uint16_t> Grid16() {
  std::vector<uint16_t> g;
  const int steps = 12;
  for (int r = 0; r < steps; ++r) {
    for (int gr = 0; gr < steps; ++gr) {
      for (int b = 0; b < steps; ++b) {
        for (int v : {r, gr, b}) g.push_back(static_cast<uint16_t>(v * 65535 / (steps - 1)));
      }
    }
  }
  return g;
}

class DeviceLinkLcmsTest : public testkit::ProfileTestBase,
                           public ::testing::WithParamInterface<Case> {
 protected:
  // Converts the grid through one of our transforms, at its own width.
  static std::vector<int> Ours(PX2Handle h, bool sixteen, const std::vector<uint16_t>& grid,
                               int out) {
    const int32_t n = static_cast<int32_t>(grid.size() / 3);
    std::vector<int> result(size_t(n) * out);
    if (sixteen) {
      std::vector<uint16_t> dst(result.size());
      EXPECT_EQ(PX2TranslateColors16(h, grid.data(), n, dst.data()), 1) << PX2GetLastError();
      std::copy(dst.begin(), dst.end(), result.begin());
    } else {
      std::vector<uint8_t> src(grid.size()), dst(result.size());
      for (size_t i = 0; i < grid.size(); ++i) src[i] = static_cast<uint8_t>(grid[i] >> 8);
      EXPECT_EQ(PX2TranslateColors8(h, src.data(), n, dst.data()), 1) << PX2GetLastError();
      std::copy(dst.begin(), dst.end(), result.begin());
    }
    return result;
  }

  static std::vector<int> Theirs(const std::string& path, bool sixteen,
                                 const std::vector<uint16_t>& grid, int out) {
    std::vector<int> result;
    cmsHPROFILE link = cmsOpenProfileFromFile(path.c_str(), "r");
    EXPECT_NE(link, nullptr);
    if (link == nullptr) return result;
    EXPECT_EQ(cmsGetDeviceClass(link), cmsSigLinkClass);
    const cmsUInt32Number out_format =
        out == 4 ? (sixteen ? TYPE_CMYK_16 : TYPE_CMYK_8) : (sixteen ? TYPE_RGB_16 : TYPE_RGB_8);
    // No optimisation: Little CMS evaluates the link's own tables, not a resampling of them.
    cmsHTRANSFORM t = cmsCreateTransform(link, sixteen ? TYPE_RGB_16 : TYPE_RGB_8, nullptr,
                                         out_format, INTENT_PERCEPTUAL, cmsFLAGS_NOOPTIMIZE);
    EXPECT_NE(t, nullptr);
    if (t != nullptr) {
      const cmsUInt32Number n = static_cast<cmsUInt32Number>(grid.size() / 3);
      result.resize(size_t(n) * out);
      if (sixteen) {
        std::vector<uint16_t> dst(result.size());
        cmsDoTransform(t, grid.data(), dst.data(), n);
        std::copy(dst.begin(), dst.end(), result.begin());
      } else {
        std::vector<uint8_t> src(grid.size()), dst(result.size());
        for (size_t i = 0; i < grid.size(); ++i) src[i] = static_cast<uint8_t>(grid[i] >> 8);
        cmsDoTransform(t, src.data(), dst.data(), n);
        std::copy(dst.begin(), dst.end(), result.begin());
      }
      cmsDeleteTransform(t);
    }
    cmsCloseProfile(link);
    return result;
  }
};

TEST_P(DeviceLinkLcmsTest, LinkGivesTheTransformsColours) {
  const Case& c = GetParam();
  const testkit::ProfileImage display = testkit::MatrixTrcDisplay(2.2).Build();
  const testkit::ProfileImage other = testkit::MatrixTrcDisplay(1.8).Build();
  const testkit::ProfileImage printer = testkit::SyntheticCmykPrinter().Build();
  ProfileHandle p[2] = {Open(c.to_printer ? display : other),
                        Open(c.to_printer ? printer : display)};
  const int32_t intent = 0;
  PX2Handle original = PX2CreateTransform(p, 2, &intent, 1, nullptr, 0, c.type);
  ASSERT_NE(original, nullptr) << PX2GetLastError();
  const bool sixteen = c.type % 2 == 1;
  const int out = PX2GetOutputChannels(original);

  const std::string path = std::string(testkit::ScratchDir()) + "/lcms_" + std::to_string(c.type) +
                           "_" + std::to_string(c.lut_type & 0xFF) + ".icc";
  ASSERT_EQ(PX2SaveTransformToIcc(original, c.lut_type, path.c_str()), 1) << PX2GetLastError();

  const std::vector<uint16_t> grid = Grid16();
  const std::vector<int> want = Ours(original, sixteen, grid, out);
  const std::vector<int> lcms = Theirs(path, sixteen, grid, out);
  ASSERT_EQ(lcms.size(), want.size());

  ProfileHandle link = PX2OpenICCProfile(PX2_MODE_FILE, path.c_str(), 0);
  ASSERT_NE(link, nullptr) << PX2GetLastError();
  PX2Handle reopened = PX2CreateTransform(&link, 1, &intent, 1, nullptr, 0, sixteen ? 1 : 0);
  ASSERT_NE(reopened, nullptr) << PX2GetLastError();
  PX2CloseProfile(link);
  ASSERT_EQ(PX2GetOutputChannels(reopened), out);
  const std::vector<int> again = Ours(reopened, sixteen, grid, out);

  const Stats theirs = Difference(want, lcms, out, false);
  const Stats ours = Difference(want, again, out, false);
  const Stats swapped = Difference(want, lcms, out, true);
  std::printf(
      "[ measure ] %-22s Little CMS mean %.3f max %.0f | reopened mean %.3f max %.0f | "
      "swapped channels mean %.1f max %.0f (%s units)\n",
      c.name, theirs.mean, theirs.max, ours.mean, ours.max, swapped.mean, swapped.max,
      sixteen ? "16-bit" : "8-bit");
  EXPECT_LE(theirs.mean, c.lcms_mean);
  EXPECT_LE(theirs.max, c.lcms_max);
  EXPECT_LE(ours.mean, c.ours_mean);
  EXPECT_LE(ours.max, c.ours_max);
  EXPECT_GT(swapped.max, 4 * c.lcms_max) << "the bound must tell a swapped channel";
  EXPECT_GT(swapped.mean, 4 * c.lcms_mean);
}

// Bounds, in output code values (8-bit or 16-bit units): the measured figures (mean / max)
// with margin. RGB → CMYK lattices agree with Little CMS within 0.9 / 5 (16-bit), 0.5 / 1 and
// 0.6 / 2 (8-bit); our transform from the link alone is exact for the wl08 mft2 link (its 8-bit
// lattice survives the ×257 widening and back) and within 0.6 / 3 otherwise. The matrix-shapers
// carry linear light through the link's input tables and lattice: 16-bit 11 / 505 (an axis of 4096
// entries instead of 65536 near black), and 8-bit 0.8 / 10, where the mft1 input table holds the
// linear value in one byte and the darkest colours lose their steps. A swapped pair of channels
// gives 60 / 255 (8-bit) and 15000 / 65535 (16-bit).
const Case kCases[] = {
    {"wl16 RGB->CMYK as mft2", true, 1, PX2_LUT_MFT2, 2.0, 16, 1.5, 12},
    {"wl08 RGB->CMYK as mft2", true, 0, PX2_LUT_MFT2, 0.7, 2, 0.05, 1},
    {"wm16 RGB->RGB as mft2", false, 5, PX2_LUT_MFT2, 24, 900, 24, 1000},
    {"wl08 RGB->CMYK as mft1", true, 0, PX2_LUT_MFT1, 1.2, 4, 0.8, 4},
    {"wm08 RGB->RGB as mft1", false, 4, PX2_LUT_MFT1, 1.6, 16, 1.6, 16},
};

INSTANTIATE_TEST_SUITE_P(Links, DeviceLinkLcmsTest, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace novra

#else  // NOVRA_HAVE_LCMS

TEST(DeviceLinkLcmsTest, NeedsLittleCms) {
  GTEST_SKIP() << "no Little CMS is built for this target, so the comparison with it cannot run";
}

#endif  // NOVRA_HAVE_LCMS
