// Version-4 profiles through the slots: a real version-4 display profile with a version-4
// printer profile, and a version-4 device link, each opened by every opener that takes it, and
// converting as the engine exports do (the slot's transform is the engine's, byte for byte).
#include <gtest/gtest.h>

#if NOVRA_HAVE_LCMS

#include <string>
#include <vector>

#include "novra/cmp.h"
#include "novra/px2.h"
#include "tests/slots/slot_test_base.h"
#include "tests/support/lcms_v4.h"
#include "tests/support/system_profiles.h"

namespace novra {
namespace {

// Checks that slots opened from version-4 images hold the same record as a transform built
// directly through the PX2 exports. Engine builds that reference from a list of images, and the
// tests compare it with SlotRecord for the 8-bit and the 16-bit openings. Pixels follow: the
// colour grid from Rgb8 is converted through slot 0 and judged by its ink sums in one test and
// against Little CMS in the other. Both tests skip when their profiles are not available.
class V4ProfilesSlotsTest : public testkit::SlotTestBase {
 protected:
  // The record the engine exports build from these images, 8-bit or 16-bit.
  std::vector<uint8_t> Engine(const std::vector<testkit::Bytes*>& images, int32_t intent,
                              int sixteen) {
    std::vector<ProfileHandle> handles;
    for (testkit::Bytes* b : images) {
      handles.push_back(
          PX2OpenICCProfile(PX2_MODE_MEMORY, b->data(), static_cast<uint32_t>(b->size())));
      EXPECT_NE(handles.back(), nullptr);
    }
    PX2Handle t = PX2CreateTransform(handles.data(), static_cast<uint32_t>(handles.size()), &intent,
                                     1, nullptr, 0, sixteen);
    EXPECT_NE(t, nullptr) << "last error " << PX2GetLastError();
    // The record is copied out before the transform is deleted, because RecordOf reads through the
    // live handle. A null handle gives an empty vector.
    std::vector<uint8_t> record = RecordOf(t);
    if (t != nullptr) PX2DeleteTransform(t);
    for (ProfileHandle h : handles) PX2CloseProfile(h);
    return record;
  }
};

// A 5 x 5 x 5 grid with red changing fastest and levels 0, 63, 126, 189 and 252. Patch 0 is black,
// and patch 124 is (252, 252, 252), the lightest one.
std::vector<uint8_t> Rgb8() {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 125; ++i) {
    rgb.push_back(static_cast<uint8_t>((i % 5) * 63));
    rgb.push_back(static_cast<uint8_t>((i / 5 % 5) * 63));
    rgb.push_back(static_cast<uint8_t>((i / 25) * 63));
  }
  return rgb;
}

TEST_F(V4ProfilesSlotsTest, V4DisplayAndV4PrinterOpenASlotAndConvert) {
  const std::string display_path = testkit::FindSystemProfilePath("sRGB.icc");
  testkit::Bytes printer = testkit::LcmsV4Printer();
  const testkit::SystemProfile* display = nullptr;
  for (const testkit::SystemProfile& p : testkit::SystemProfiles()) {
    // The top byte of the version is the major number: 0x04200000 >> 24 is 4. A version-2 file of
    // the same name is passed over.
    if ((p.version >> 24) == 4 && p.file_name == "sRGB.icc") display = &p;
  }
  if (display == nullptr || printer.empty()) GTEST_SKIP() << "colord's sRGB.icc not installed";
  testkit::Bytes display_bytes = testkit::ReadWholeFile(display->path);
  const CMPProfileDescriptor src = File(display_bytes, "v4_display.icc");
  const CMPProfileDescriptor dst = Memory(printer);
  ASSERT_EQ(CMPColorMatching_init(0, 1, &src, &dst), 0);
  ASSERT_EQ(CMPColorMatching_init16(1, 1, &src, &dst), 0);
  EXPECT_EQ(SlotRecord(0), Engine({&display_bytes, &printer}, 1, 0));
  EXPECT_EQ(SlotRecord(1), Engine({&display_bytes, &printer}, 1, 1));
  const std::vector<uint8_t> rgb = Rgb8();
  std::vector<uint8_t> cmyk(125 * 4, 0xEE);
  ASSERT_EQ(CMPColorMatching_exec(0, rgb.data(), cmyk.data(), 125), 0);
  // White takes no ink, black much of every ink.
  const size_t white = 124 * 4;
  EXPECT_EQ(cmyk[white] + cmyk[white + 1] + cmyk[white + 2] + cmyk[white + 3], 0);
  // One ink reaches 255 at most, so a sum above 500 needs at least two.
  EXPECT_GT(cmyk[0] + cmyk[1] + cmyk[2] + cmyk[3], 500);
  // The verdict names both usable.
  for (const CMPProfileDescriptor* d : {&src, &dst}) {
    CMPValidityResult r{};
    ASSERT_EQ(CMPCheckProfileValid(nullptr, d, &r), 0);
    EXPECT_EQ(r.validity, CMP_VALID);
  }
}

TEST_F(V4ProfilesSlotsTest, V4DeviceLinkOpensThroughEveryLinkOpener) {
  testkit::Bytes link = testkit::LcmsV4Link(0);
  if (link.empty()) GTEST_SKIP() << "srgb.icc or default_cmyk.icc not installed";
  const CMPProfileDescriptor memory = Memory(link);
  const CMPProfileDescriptor file = File(link, "v4_link.icc");
  const char* path = static_cast<const char*>(file.pointer);
  // The four openings pair memory with file and 8-bit with 16-bit; slots 0 and 1 must match one
  // record, slots 2 and 3 the other.
  ASSERT_EQ(CMPColorMatching_Linkinit(0, &memory), 0);
  ASSERT_EQ(CMPLoadDeviceLinkProfile(1, path), 0);
  ASSERT_EQ(CMPColorMatching_Linkinit16(2, &file), 0);
  ASSERT_EQ(CMPLoadDeviceLinkProfile16(3, path), 0);
  const std::vector<uint8_t> eight = Engine({&link}, 0, 0);
  const std::vector<uint8_t> wide = Engine({&link}, 0, 1);
  // RecordOf returns an empty vector on failure, and two empty vectors would compare equal.
  ASSERT_FALSE(eight.empty());
  EXPECT_EQ(SlotRecord(0), eight);
  EXPECT_EQ(SlotRecord(1), eight);
  EXPECT_EQ(SlotRecord(2), wide);
  EXPECT_EQ(SlotRecord(3), wide);
  const std::vector<uint8_t> rgb = Rgb8();
  std::vector<uint8_t> cmyk(125 * 4, 0xEE);
  ASSERT_EQ(CMPColorMatching_exec(0, rgb.data(), cmyk.data(), 125), 0);
  // Little CMS through the same link: the 17-point lattice stays within a few codes of it.
  cmsHPROFILE theirs =
      cmsOpenProfileFromMem(link.data(), static_cast<cmsUInt32Number>(link.size()));
  ASSERT_NE(theirs, nullptr);
  // The output profile is null because a device link already holds both ends of the conversion.
  cmsHTRANSFORM t = cmsCreateTransform(theirs, TYPE_RGB_8, nullptr, TYPE_CMYK_8, 0, 0);
  ASSERT_NE(t, nullptr);
  std::vector<uint8_t> want(125 * 4);
  cmsDoTransform(t, rgb.data(), want.data(), 125);
  cmsDeleteTransform(t);
  cmsCloseProfile(theirs);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(cmyk[i], want[i], 4) << "sample " << i;
  CMPValidityResult r{};
  ASSERT_EQ(CMPCheckProfileValid(nullptr, &memory, &r), 0);
  EXPECT_EQ(r.validity, CMP_VALID);
}

}  // namespace
}  // namespace novra

#else  // NOVRA_HAVE_LCMS

// A plain TEST, since the fixture class exists only in the other branch; the suite still reports a
// skip here.
TEST(V4ProfilesSlotsTest, NeedsLittleCms) {
  GTEST_SKIP()
      << "no Little CMS is built for this target: these profiles are made and checked with it";
}

#endif  // NOVRA_HAVE_LCMS
