// Helpers of the suites that compare with Little CMS: a grid of device values, and version-4
// profiles written by Little CMS: Ghostscript's CMYK
// printer profile saved again as version 4.3 (its lattice tags become `mAB `/`mBA `), and a
// version-4.3 device link from sRGB to that printer. Header-only: only suites linking Little CMS
// include it. Empty results when the source profiles are not installed.
#ifndef NOVRA_TESTS_SUPPORT_LCMS_V4_H_
#define NOVRA_TESTS_SUPPORT_LCMS_V4_H_

#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/system_profiles.h"

namespace novra::testkit {

// Device values to compare engines on: 9 steps per channel for three channels, 6 for four, the
// first channel fastest.
inline std::vector<uint16_t> DeviceGrid(int channels) {
  const int steps = channels == 3 ? 9 : 6;
  std::vector<uint16_t> grid;
  int total = 1;
  for (int c = 0; c < channels; ++c) total *= steps;
  for (int i = 0; i < total; ++i) {
    int rest = i;
    for (int c = 0; c < channels; ++c) {
      grid.push_back(static_cast<uint16_t>((rest % steps) * 65535 / (steps - 1)));
      rest /= steps;
    }
  }
  return grid;
}

// The mean and the largest ΔE2000 (Little CMS's, unit weights) between two lists of colours, pair
// by pair; both 0 for empty lists.
struct DeltaE2000Summary {
  double mean = 0, max = 0;
};

inline DeltaE2000Summary DeltaE2000Of(const std::vector<cmsCIELab>& a,
                                      const std::vector<cmsCIELab>& b) {
  DeltaE2000Summary f;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = cmsCIE2000DeltaE(&a[i], &b[i], 1, 1, 1);
    sum += d;
    f.max = d > f.max ? d : f.max;
  }
  f.mean = a.empty() ? 0 : sum / static_cast<double>(a.size());
  return f;
}

inline std::vector<uint8_t> SaveWithLcms(cmsHPROFILE p) {
  std::vector<uint8_t> bytes;
  cmsUInt32Number size = 0;
  if (p == nullptr || !cmsSaveProfileToMem(p, nullptr, &size) || size == 0) return bytes;
  bytes.resize(size);
  if (!cmsSaveProfileToMem(p, bytes.data(), &size)) bytes.clear();
  return bytes;
}

// default_cmyk.icc as version 4.3.
inline std::vector<uint8_t> LcmsV4Printer() {
  const std::string path = FindSystemProfilePath("default_cmyk.icc");
  if (path.empty()) return {};
  cmsHPROFILE p = cmsOpenProfileFromFile(path.c_str(), "r");
  if (p == nullptr) return {};
  cmsSetProfileVersion(p, 4.3);
  // Tags read and written again are encoded for the profile's version: pipelines as `mAB `/`mBA `,
  // texts as `mluc`. Tags left unread would be copied as they are.
  for (cmsTagSignature tag : {cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigBToA0Tag,
                              cmsSigBToA1Tag, cmsSigBToA2Tag}) {
    const auto* lut = static_cast<const cmsPipeline*>(cmsReadTag(p, tag));
    if (lut == nullptr) continue;
    cmsPipeline* copy = cmsPipelineDup(lut);
    cmsWriteTag(p, tag, copy);
    cmsPipelineFree(copy);
  }
  for (cmsTagSignature tag : {cmsSigProfileDescriptionTag, cmsSigCopyrightTag}) {
    const auto* text = static_cast<const cmsMLU*>(cmsReadTag(p, tag));
    if (text == nullptr) continue;
    cmsMLU* copy = cmsMLUdup(text);
    cmsWriteTag(p, tag, copy);
    cmsMLUfree(copy);
  }
  std::vector<uint8_t> bytes = SaveWithLcms(p);
  cmsCloseProfile(p);
  return bytes;
}

// A version-4.3 device link from Ghostscript's sRGB to the version-4 printer at `intent`.
inline std::vector<uint8_t> LcmsV4Link(int intent) {
  const std::string srgb = FindSystemProfilePath("srgb.icc");
  const std::vector<uint8_t> printer = LcmsV4Printer();
  if (srgb.empty() || printer.empty()) return {};
  cmsHPROFILE in = cmsOpenProfileFromFile(srgb.c_str(), "r");
  cmsHPROFILE out =
      cmsOpenProfileFromMem(printer.data(), static_cast<cmsUInt32Number>(printer.size()));
  std::vector<uint8_t> bytes;
  if (in != nullptr && out != nullptr) {
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_16, out, TYPE_CMYK_16,
                                         static_cast<cmsUInt32Number>(intent), 0);
    if (t != nullptr) {
      cmsHPROFILE link = cmsTransform2DeviceLink(t, 4.3, 0);
      bytes = SaveWithLcms(link);
      if (link != nullptr) cmsCloseProfile(link);
      cmsDeleteTransform(t);
    }
  }
  if (in != nullptr) cmsCloseProfile(in);
  if (out != nullptr) cmsCloseProfile(out);
  return bytes;
}

}  // namespace novra::testkit

#endif  // NOVRA_TESTS_SUPPORT_LCMS_V4_H_
