// The profile fuzzer's seeds: small images made with the test builder and by the library itself.
// Run with NOVRA_WRITE_FUZZ_SEEDS=1 to (re)write them into fuzz/seeds/profile; otherwise each seed
// on disk must still be what its maker gives and must open and load.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "novra/px2.h"
#include "profile/profile_writer.h"
#include "tests/profile/store_test_env.h"
#include "tests/support/system_profiles.h"

namespace novra {
namespace {

using testkit::Bytes;
using testkit::LutContents;

std::vector<std::pair<std::string, Bytes>> MakeSeeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  seeds.emplace_back("matrix_trc_gamma", testkit::MatrixTrcDisplay(2.2).Build().bytes);
  seeds.emplace_back("matrix_trc_sampled", testkit::MatrixTrcDisplay()
                                               .Curve(Sig("rTRC"), {0, 4096, 16384, 65535})
                                               .Curve(Sig("iTRC"), {0, 65535})
                                               .XYZ(Sig("bkpt"), 0, 0, 0)
                                               .Build()
                                               .bytes);
  LutContents a2b;
  a2b.in = 4;
  a2b.input_entries = a2b.output_entries = 2;
  LutContents b2a;
  b2a.out = 4;
  b2a.input_entries = b2a.output_entries = 3;
  seeds.emplace_back("printer_mft2",
                     testkit::LutPrinter(kSpaceCMYK, kSpaceLab, a2b, b2a).Build().bytes);
  LutContents rgb;
  seeds.emplace_back("printer_mft1_xyz",
                     testkit::LutPrinter(kSpaceCMY, kSpaceXYZ, rgb, rgb, false).Build().bytes);
  LutContents link;
  link.out = 4;
  link.input_entries = link.output_entries = 2;
  seeds.emplace_back("device_link", testkit::DeviceLink(kSpaceRGB, kSpaceCMYK, link).Build().bytes);
  // The library's own image of its sRGB profile.
  ProfileHandle h = PX2CreateStandardProfile(0x40008);
  size_t length = 0;
  Owned<uint8_t> image = SerializeProfile(ProfileOf(h), &length);
  seeds.emplace_back("standard_srgb", Bytes(image.get(), image.get() + length));
  PX2CloseProfile(h);
  return seeds;
}

using FuzzSeedsTest = StoreTest;

TEST_F(FuzzSeedsTest, SeedsAreCurrentAndLoad) {
  const std::string dir = std::string(NOVRA_SOURCE_DIR) + "/fuzz/seeds/profile/";
  const bool write = std::getenv("NOVRA_WRITE_FUZZ_SEEDS") != nullptr;
  for (const auto& [name, bytes] : MakeSeeds()) {
    SCOPED_TRACE(name);
    if (write) {
      std::FILE* f = std::fopen((dir + name + ".icc").c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    const Bytes on_disk = testkit::ReadWholeFile(dir + name + ".icc");
    // The standard profile's seed carries the date it was made on.
    if (name == "standard_srgb") {
      ASSERT_EQ(on_disk.size(), bytes.size());
    } else {
      EXPECT_EQ(on_disk, bytes);
    }
    ProfileHandle h =
        PX2OpenICCProfile(PX2_MODE_MEMORY, on_disk.data(), static_cast<uint32_t>(on_disk.size()));
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(LoadProfileTags(h, -1), 1);
    PX2CloseProfile(h);
  }
}

}  // namespace
}  // namespace novra
