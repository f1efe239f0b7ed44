// Version-4 sources whose `mAB ` A curves bend strongly. A scanner profile built here holds
// sRGB's decoding curve as its A curves ahead of a lattice that is linear in light; taken into Lab
// at relative colorimetric, a lattice spaced by those curves would sit in linear light, where the
// lightness of the result bends most, and lose the shadows. Its results are compared with Little
// CMS's (ΔE2000 on greys and on pseudo-random colours). Profiles whose A curves are near straight,
// or open the shadows rather than close them, must keep the bytes they had before bent curves
// were folded into the lattice: those are pinned by hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/sig.h"
#include "novra/px2.h"
#include "tests/support/icc_builder.h"
#include "tests/support/reset_state.h"

#if NOVRA_HAVE_LCMS
#include <lcms2.h>
#endif

namespace novra {
namespace {

using testkit::Bytes;
using testkit::ProfileImage;

class V4BentCurvesTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::ResetAllStateForTest(); }
  void TearDown() override { testkit::ResetAllStateForTest(); }
};

std::vector<Bytes> Three(const Bytes& curve) { return std::vector<Bytes>(3, curve); }

// A transform from the profile image to the engine's Lab at relative colorimetric.
PX2Handle ToLab(const ProfileImage& image, int32_t type) {
  ProfileHandle pair[2] = {
      PX2OpenICCProfile(PX2_MODE_MEMORY, const_cast<uint8_t*>(image.data()), image.size()),
      PX2CreateStandardProfile(PX2_STD_LAB)};
  EXPECT_NE(pair[0], nullptr) << "last error " << PX2GetLastError();
  const int32_t intents[2] = {1, 1};
  PX2Handle h = pair[0] ? PX2CreateTransform(pair, 2, intents, 2, nullptr, 0, type) : nullptr;
  if (pair[0]) PX2CloseProfile(pair[0]);
  PX2CloseProfile(pair[1]);
  EXPECT_NE(h, nullptr) << "last error " << PX2GetLastError();
  return h;
}

// 16-bit RGB samples: `greys` evenly spaced greys from black to white, then `colours` values of a
// fixed 32-bit LCG walk (no library's generator involved).
std::vector<uint16_t> Samples(int greys, int colours) {
  std::vector<uint16_t> s;
  for (int k = 0; k < greys; ++k)
    s.insert(s.end(), 3, static_cast<uint16_t>(k * 65535 / (greys - 1)));
  uint32_t state = 12345u;
  for (int i = 0; i < 3 * colours; ++i) {
    state = state * 1664525u + 1013904223u;
    s.push_back(static_cast<uint16_t>(state >> 16));
  }
  return s;
}

#if NOVRA_HAVE_LCMS

struct Measure {
  double mean = 0, max = 0;
};

struct Comparison {
  Measure greys, colours;
  double grey_l[2][2] = {};  // L* of 8-bit greys 32 and 48: [grey][0 novra, 1 Little CMS]
};

cmsCIELab EngineLab(const uint16_t* v) {
  return cmsCIELab{v[0] / 652.8, (v[1] - 32768) / 256.0, (v[2] - 32768) / 256.0};
}

// The profile into Lab, 16-bit, relative colorimetric, through novra and through Little CMS.
Comparison Compare(const ProfileImage& image) {
  constexpr int kGreys = 32, kColours = 300;
  std::vector<uint16_t> in = Samples(kGreys, kColours);
  for (int v8 : {32, 48}) in.insert(in.end(), 3, static_cast<uint16_t>(v8 * 257));
  const size_t count = in.size() / 3;
  Comparison c;
  PX2Handle ours = ToLab(image, PX2_TYPE_16BIT);
  cmsHPROFILE source = cmsOpenProfileFromMem(image.data(), image.size());
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM theirs = source ? cmsCreateTransform(source, TYPE_RGB_16, lab, TYPE_Lab_DBL,
                                                     INTENT_RELATIVE_COLORIMETRIC, 0)
                                : nullptr;
  EXPECT_NE(theirs, nullptr);
  if (ours != nullptr && theirs != nullptr) {
    std::vector<uint16_t> out(in.size());
    EXPECT_EQ(PX2TranslateColors16(ours, in.data(), static_cast<int32_t>(count), out.data()), 1);
    std::vector<cmsCIELab> ref(count);
    cmsDoTransform(theirs, in.data(), ref.data(), static_cast<cmsUInt32Number>(count));
    double sum[2] = {0, 0};
    for (size_t i = 0; i < count; ++i) {
      const cmsCIELab got = EngineLab(&out[3 * i]);
      if (i >= kGreys + kColours) {
        const size_t g = i - kGreys - kColours;
        c.grey_l[g][0] = got.L;
        c.grey_l[g][1] = ref[i].L;
        continue;
      }
      const double d = cmsCIE2000DeltaE(&got, &ref[i], 1, 1, 1);
      Measure& m = i < kGreys ? c.greys : c.colours;
      sum[i < kGreys ? 0 : 1] += d;
      m.max = std::max(m.max, d);
    }
    c.greys.mean = sum[0] / kGreys;
    c.colours.mean = sum[1] / kColours;
  }
  if (theirs != nullptr) cmsDeleteTransform(theirs);
  cmsCloseProfile(lab);
  if (source != nullptr) cmsCloseProfile(source);
  if (ours != nullptr) PX2DeleteTransform(ours);
  return c;
}

TEST_F(V4BentCurvesTest, DecodingCurvesAheadOfALinearLatticeKeepTheShadows) {
  // Measured on this fixture: greys and colours within mean 0.04, max 0.25 (the sampled curve
  // in the 9-point lattice); grey 32 at L* 12.24 to 12.26 against 12.26, grey 48 at 19.86 to 19.87
  // against 19.87. With the decoding curves as the lattice's input curves the figures were mean
  // 0.44, max 6.0, and greys 32 and 48 came out at L* 6.94 and 14.20.
  struct Case {
    const char* name;
    Bytes curve;
    int grid;
  };
  const Case cases[] = {
      {"para type 3, 9-point lattice", testkit::SrgbDecodingPara(), 9},
      {"para type 3, 2-point lattice", testkit::SrgbDecodingPara(), 2},
      {"sampled curv, 9-point lattice", testkit::SrgbDecodingCurve(1024), 9},
      {"sampled curv, 2-point lattice", testkit::SrgbDecodingCurve(1024), 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Comparison c = Compare(testkit::V4LinearLatticeScanner(Three(k.curve), k.grid).Build());
    std::printf(
        "[ measure ] %-30s greys mean %.3f max %.3f  colours mean %.3f max %.3f  "
        "L* 32: %.2f (%.2f)  48: %.2f (%.2f)\n",
        k.name, c.greys.mean, c.greys.max, c.colours.mean, c.colours.max, c.grey_l[0][0],
        c.grey_l[0][1], c.grey_l[1][0], c.grey_l[1][1]);
    for (const Measure& m : {c.greys, c.colours}) {
      EXPECT_LE(m.mean, 0.1);
      EXPECT_LE(m.max, 0.5);
    }
    EXPECT_NEAR(c.grey_l[0][0], c.grey_l[0][1], 0.1) << "grey 32";
    EXPECT_NEAR(c.grey_l[1][0], c.grey_l[1][1], 0.1) << "grey 48";
  }
}

#endif  // NOVRA_HAVE_LCMS

// 64-bit FNV-1a.
uint64_t Fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 0xCBF29CE484222325u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3u;
  return h;
}

std::string Hex(uint64_t h) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(h));
  return text;
}

// The transform file image and the translated samples of a transform, hashed.
void HashTransform(PX2Handle h, uint64_t* record, uint64_t* pixels) {
  std::vector<uint8_t> image(PX2GetTransformSize(h));
  ASSERT_EQ(PX2SaveTransform(h, PX2_MODE_MEMORY, image.data(), static_cast<uint32_t>(image.size())),
            1);
  *record = Fnv1a(image.data(), image.size());
  const std::vector<uint16_t> in = Samples(32, 2000);
  const size_t count = in.size() / 3;
  std::vector<uint16_t> out(count * static_cast<size_t>(PX2GetOutputChannels(h)));
  ASSERT_EQ(PX2TranslateColors16(h, in.data(), static_cast<int32_t>(count), out.data()), 1);
  std::vector<uint8_t> bytes;  // little-endian, whatever the machine
  for (uint16_t v : out) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  *pixels = Fnv1a(bytes.data(), bytes.size());
}

TEST_F(V4BentCurvesTest, CurvesThatStayInputCurvesKeepTheirBytes) {
  // Hashes taken before bent curves were folded into the lattice. Gamma 1.25 moves 4870 over the
  // darkest 8192 device values, more than one node spacing: near straight. Gamma 1/2.2 opens the
  // shadows. A device link gives no lightness to find a dark end by, so its curves stay.
  testkit::PipelineContents link;
  link.a = Three(testkit::SrgbDecodingPara());
  link.b = testkit::IdentityCurves(3);
  link.grid = {9, 9, 9};
  struct Case {
    const char* name;
    ProfileImage image;
    bool to_lab;
    uint64_t record, pixels;
  };
  const Case cases[] = {
      {"gamma 1.25",
       testkit::V4LinearLatticeScanner(Three(testkit::ParaTagData(0, {1.25})), 9).Build(), true,
       0x881DB4195E001280, 0x5EFC918522B35417},
      {"gamma 1/2.2",
       testkit::V4LinearLatticeScanner(Three(testkit::ParaTagData(0, {1 / 2.2})), 9).Build(), true,
       0x6FDA4AAD24B26D19, 0x243ECB0137C912A2},
      {"identity curves", testkit::V4LinearLatticeScanner(testkit::IdentityCurves(3), 2).Build(),
       true, 0xC1EC4EE5BEF86FEB, 0x34A8D246D9D666AA},
      {"device link, decoding curves",
       testkit::IccBuilder()
           .Version(0x04300000)
           .DeviceClass(Sig("link"))
           .ColorSpace(Sig("RGB "))
           .Pcs(Sig("RGB "))
           .Tag(Sig("A2B0"), testkit::PipelineTagData(link))
           .Build(),
       false, 0xE3F32CB6D702B9E9, 0xD6FE3F5CDFEB3A55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PX2Handle h = nullptr;
    if (c.to_lab) {
      h = ToLab(c.image, PX2_TYPE_16BIT);
    } else {
      ProfileHandle p =
          PX2OpenICCProfile(PX2_MODE_MEMORY, const_cast<uint8_t*>(c.image.data()), c.image.size());
      ASSERT_NE(p, nullptr) << "last error " << PX2GetLastError();
      const int32_t intent = 0;
      h = PX2CreateTransform(&p, 1, &intent, 1, nullptr, 0, PX2_TYPE_16BIT);
      PX2CloseProfile(p);
    }
    ASSERT_NE(h, nullptr) << "last error " << PX2GetLastError();
    uint64_t record = 0, pixels = 0;
    HashTransform(h, &record, &pixels);
    EXPECT_EQ(PX2DeleteTransform(h), 1);
    EXPECT_EQ(Hex(record), Hex(c.record)) << "transform";
    EXPECT_EQ(Hex(pixels), Hex(c.pixels)) << "translated samples";
  }
}

}  // namespace
}  // namespace novra
