// Base fixture of the slot suites: every test starts and ends with an empty slot table, no open
// profile, no live transform and clean error values. Descriptors for built images keep a copy of
// the bytes (memory kind) or a scratch file (file kind) alive for the whole test.
#ifndef NOVRA_TESTS_SLOTS_SLOT_TEST_BASE_H_
#define NOVRA_TESTS_SLOTS_SLOT_TEST_BASE_H_

#include <gtest/gtest.h>
#if NOVRA_HAVE_LCMS
#include <lcms2.h>
#endif

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/transform_registry.h"
#include "novra/cmp.h"
#include "profile/profile.h"
#include "slots/slot_table.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/icc_builder.h"
#include "tests/support/printer_fixture.h"
#include "tests/support/profile_test_base.h"

namespace novra::testkit {

class SlotTestBase : public ProfileTestBase {
 protected:
  void SetUp() override {
    ResetSlotTableForTest();
    ProfileTestBase::SetUp();
  }
  void TearDown() override {
    ResetSlotTableForTest();
    ProfileTestBase::TearDown();
  }

  CMPProfileDescriptor Memory(const Bytes& bytes) {
    images_.push_back(bytes);
    return {CMP_PROFILE_MEMORY, static_cast<int32_t>(images_.back().size()), images_.back().data()};
  }
  CMPProfileDescriptor Memory(const ProfileImage& image) { return Memory(image.bytes); }
  CMPProfileDescriptor File(const Bytes& bytes, const std::string& name) {
    paths_.push_back(Scratch(name));
    std::FILE* f = std::fopen(paths_.back().c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return {CMP_PROFILE_FILE, 0, paths_.back().c_str()};
  }
  CMPProfileDescriptor File(const ProfileImage& image, const std::string& name) {
    return File(image.bytes, name);
  }
  static CMPProfileDescriptor Standard(int32_t slot_id) {
    return {CMP_PROFILE_STANDARD, slot_id, nullptr};
  }
  static std::string Scratch(const std::string& name) {
    return std::string(ScratchDir()) + "/" + name;
  }

  // The bytes of a live transform's record.
  static std::vector<uint8_t> RecordOf(PX2Handle h) {
    const TransformRecord* r = h ? HandleRecordOf(h)->record : nullptr;
    if (r == nullptr) return {};
    const auto* p = reinterpret_cast<const uint8_t*>(r);
    return std::vector<uint8_t>(p, p + r->totalSize);
  }
  static std::vector<uint8_t> SlotRecord(int32_t slot) { return RecordOf(SlotTransform(slot)); }

  // Fixtures: an sRGB-like matrix/TRC display, a CMYK printer with lattice tags (16-bit tags,
  // Lab connection space) and an RGB to CMYK device link.
  static const ProfileImage& Display() {
    static const ProfileImage image = MatrixTrcDisplay(2.2).Build();
    return image;
  }
  static const ProfileImage& Printer() {
    static const ProfileImage image = SyntheticCmykPrinter().Build();
    return image;
  }
  static const ProfileImage& RgbToCmykLink() {
    static const ProfileImage image = [] {
      LutContents lut;
      lut.in = 3;
      lut.out = 4;
      lut.grid = 5;
      return DeviceLink(kSpaceRGB, kSpaceCMYK, lut).Build();
    }();
    return image;
  }

 private:
  std::deque<Bytes> images_;  // a deque never moves what it holds
  std::deque<std::string> paths_;
};

// Little CMS reads the file as an RGB to CMYK device link whose A2B0 has the LUT type given
// ("mft1" or "mft2"); with `transform`, it also builds an 8-bit transform from it.
inline void ExpectLcmsReadsRgbToCmykLink(const std::string& path, const char* lut_type,
                                         bool transform) {
#if NOVRA_HAVE_LCMS
  cmsHPROFILE link = cmsOpenProfileFromFile(path.c_str(), "r");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(cmsGetDeviceClass(link), cmsSigLinkClass);
  EXPECT_EQ(cmsGetColorSpace(link), cmsSigRgbData);
  EXPECT_EQ(cmsGetPCS(link), cmsSigCmykData);
  uint8_t type[4] = {};
  EXPECT_GE(cmsReadRawTag(link, cmsSigAToB0Tag, type, 4), 4u);
  EXPECT_EQ(std::memcmp(type, lut_type, 4), 0);
  if (transform) {
    cmsHTRANSFORM t = cmsCreateTransform(link, TYPE_RGB_8, nullptr, TYPE_CMYK_8, 0, 0);
    EXPECT_NE(t, nullptr);
    if (t != nullptr) cmsDeleteTransform(t);
  }
  cmsCloseProfile(link);
#else
  // The rest of the calling test still runs; only this reading by another system is left out.
  (void)lut_type;
  (void)transform;
  std::printf("[   NOTE   ] %s: no Little CMS in this build, so it does not read the link back\n",
              path.c_str());
#endif
}

}  // namespace novra::testkit

#endif  // NOVRA_TESTS_SLOTS_SLOT_TEST_BASE_H_
