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

// Each pair's name becomes the file stem the test below reads and writes, so renaming a seed
// leaves its old file behind and needs the seeds written again.
std::vector<std::pair<std::string, Bytes>> MakeSeeds() {
  std::vector<std::pair<std::string, Bytes>> seeds;
  seeds.emplace_back("matrix_trc_gamma", testkit::MatrixTrcDisplay(2.2).Build().bytes);
  // Two table lengths in one image: a curve of four samples and one of just its two end points,
  // with iTRC and bkpt as tags beyond the three primaries.
  seeds.emplace_back("matrix_trc_sampled", testkit::MatrixTrcDisplay()
                                               .Curve(Sig("rTRC"), {0, 4096, 16384, 65535})
                                               .Curve(Sig("iTRC"), {0, 65535})
                                               .XYZ(Sig("bkpt"), 0, 0, 0)
                                               .Build()
                                               .bytes);
  // The four device channels are the input of the A2B table but the output of the B2A table, so
  // each direction sets a different count. Table lengths of 2 and 3 keep the two directions from
  // looking alike.
  LutContents a2b;
  a2b.in = 4;
  a2b.input_entries = a2b.output_entries = 2;
  LutContents b2a;
  b2a.out = 4;
  b2a.input_entries = b2a.output_entries = 3;
  seeds.emplace_back("printer_mft2",
                     testkit::LutPrinter(kSpaceCMYK, kSpaceLab, a2b, b2a).Build().bytes);
  // One description serves both directions because CMY and XYZ have three channels each, so input
  // and output counts agree either way.
  LutContents rgb;
  seeds.emplace_back("printer_mft1_xyz",
                     testkit::LutPrinter(kSpaceCMY, kSpaceXYZ, rgb, rgb, false).Build().bytes);
  LutContents link;
  link.out = 4;
  link.input_entries = link.output_entries = 2;
  seeds.emplace_back("device_link", testkit::DeviceLink(kSpaceRGB, kSpaceCMYK, link).Build().bytes);
  // Version-4 tags: parametric curves, localized texts and an adaptation matrix in a display;
  // element pipelines of every element, both lattice precisions and mixed curve types in a printer
  // and a device link.
  const Bytes srgb_curve =
      testkit::ParaTagData(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045});
  // ReplaceTag swaps out what the version-2 builder put in. The three curves use function types 0,
  // 3 and 4, with 1, 5 and 7 parameters. The type 3 pieces meet: at 0.04045 both give about
  // 0.00313. The type 4 pieces do not: the line reaches 0.05 at 0.1, where the power piece starts
  // near 0.006, so this seed also holds a curve that is not monotonic.
  seeds.emplace_back(
      "v4_display",
      testkit::MatrixTrcDisplay()
          .Version(0x04300000)
          .ReplaceTag(Sig("desc"), testkit::MlucTagData({{"enUS", "v4"}, {"deDE", "x"}}))
          .ReplaceTag(Sig("rTRC"), srgb_curve)
          .ReplaceTag(Sig("gTRC"), testkit::ParaTagData(0, {2.2}))
          .ReplaceTag(Sig("bTRC"), testkit::ParaTagData(4, {2.2, 1, 0, 0.5, 0.1, 0, 0}))
          .Tag(Sig("chad"), testkit::Sf32TagData({1, 0, 0, 0, 1, 0, 0, 0, 1}))
          .Build()
          .bytes);
  testkit::PipelineContents to_pcs;
  to_pcs.in = 4;
  to_pcs.a = testkit::IdentityCurves(4, true);
  // One grid size per input channel, so the list must have `in` entries. Here 2 × 3 × 2 × 2 = 24
  // nodes of three outputs make 72 values, and the odd axis catches code that takes the lattice
  // for a cube.
  to_pcs.grid = {2, 3, 2, 2};
  to_pcs.m = testkit::IdentityCurves(3);
  to_pcs.matrix = true;
  // One curve per output channel, each of another kind: parametric, sampled and plain gamma. Their
  // encoded lengths differ, so a reader must find each curve's end before it can find the next.
  to_pcs.b = {srgb_curve, testkit::CurveTagData({0, 65535}), testkit::GammaTagData(1.0)};
  testkit::PipelineContents from_pcs;
  from_pcs.a_to_b = false;
  from_pcs.out = 4;
  from_pcs.b = testkit::IdentityCurves(3);
  from_pcs.matrix = true;
  from_pcs.m = testkit::IdentityCurves(3, true);
  // Three inputs this time: 3 × 2 × 2 = 12 nodes of four outputs, 48 values, stored in one byte
  // each by the precision below.
  from_pcs.grid = {3, 2, 2};
  from_pcs.precision = 1;
  from_pcs.a = testkit::IdentityCurves(4);
  seeds.emplace_back("v4_printer_pipelines", testkit::IccBuilder()
                                                 .Version(0x04300000)
                                                 .DeviceClass(Sig("prtr"))
                                                 .ColorSpace(kSpaceCMYK)
                                                 .Pcs(kSpaceLab)
                                                 .Tag(Sig("desc"), testkit::MlucTagData({}))
                                                 .XYZ(Sig("wtpt"), 0xF6D6, 0x10000, 0xD32D)
                                                 .Tag(Sig("A2B0"), PipelineTagData(to_pcs))
                                                 .Tag(Sig("B2A0"), PipelineTagData(from_pcs))
                                                 .Build()
                                                 .bytes);
  // No matrix and no M curves are set, so this pipeline is just A curves, lattice and B curves.
  // The B side has four curves because a link's output is the device space named in the PCS field.
  testkit::PipelineContents rgb_to_cmyk;
  rgb_to_cmyk.out = 4;
  rgb_to_cmyk.a = testkit::IdentityCurves(3);
  rgb_to_cmyk.grid = {3, 3, 3};
  rgb_to_cmyk.b = testkit::IdentityCurves(4, true);
  seeds.emplace_back("v4_link", testkit::IccBuilder()
                                    .Version(0x04300000)
                                    .DeviceClass(Sig("link"))
                                    .ColorSpace(kSpaceRGB)
                                    .Pcs(kSpaceCMYK)
                                    .Tag(Sig("A2B0"), PipelineTagData(rgb_to_cmyk))
                                    .Build()
                                    .bytes);
  // The library's own image of its sRGB profile.
  ProfileHandle h = PX2CreateStandardProfile(0x40008);
  size_t length = 0;
  // The serializer returns the block and sets its length separately; the bytes are copied into the
  // seed before the owner frees the block at the end of this function.
  Owned<uint8_t> image = SerializeProfile(ProfileOf(h), &length);
  seeds.emplace_back("standard_srgb", Bytes(image.get(), image.get() + length));
  PX2CloseProfile(h);
  return seeds;
}

using FuzzSeedsTest = StoreTest;

TEST_F(FuzzSeedsTest, SeedsAreCurrentAndLoad) {
  const std::string dir = std::string(NOVRA_SOURCE_DIR) + "/fuzz/seeds/profile/";
  // Only the variable's presence counts, so setting it to 0 also writes the seeds.
  const bool write = std::getenv("NOVRA_WRITE_FUZZ_SEEDS") != nullptr;
  for (const auto& [name, bytes] : MakeSeeds()) {
    SCOPED_TRACE(name);
    if (write) {
      // The directory must exist already, since fopen does not create one. After writing, the loop
      // goes on to the same checks, so a rewrite also proves that the new files load.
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
    // The mask -1 selects every tag, so all elements of the seed are decoded, not just its header
    // and tag table.
    EXPECT_EQ(LoadProfileTags(h, -1), 1);
    PX2CloseProfile(h);
  }
}

}  // namespace
}  // namespace novra
