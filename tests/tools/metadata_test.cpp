// Metadata that travels with the picture: EXIF (how to show it, what took it, when) from JPEG,
// PNG and TIFF into every output that holds it, XMP between all three, and the resolution into
// JPEG (also CMYK ones) and PNG as TIFF keeps it. After conversion the EXIF colour space no
// longer claims sRGB.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/tools/tool_fixture.h"
#include "tools/novra/exif.h"
#include "tools/novra/image.h"

namespace novra::tooltest {
namespace {

using novra_tool::ExifFields;
using novra_tool::Format;
using novra_tool::Image;
using novra_tool::ParseExif;

// A camera's block, big-endian: IFD0 with Make, Orientation 6 and DateTime and a pointer to the
// EXIF directory, which says ColorSpace 1 (sRGB).
std::vector<uint8_t> CameraExif() {
  std::vector<uint8_t> b = {'M', 'M', 0, 42, 0, 0, 0, 8};
  auto p16 = [&b](uint32_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); };
  auto p32 = [&](uint32_t v) { p16(v >> 16), p16(v & 0xFFFF); };
  const std::string make = "Camera Co.", date = "2024:05:06 07:08:09";
  const uint32_t ifd0_end = 8 + 2 + 4 * 12 + 4;
  const uint32_t make_at = ifd0_end, date_at = make_at + 12, exif_at = date_at + 20;
  p16(4);
  p16(271), p16(2), p32(uint32_t(make.size() + 1)), p32(make_at);
  p16(274), p16(3), p32(1), p16(6), p16(0);
  p16(306), p16(2), p32(uint32_t(date.size() + 1)), p32(date_at);
  p16(34665), p16(4), p32(1), p32(exif_at);
  p32(0);
  b.insert(b.end(), make.begin(), make.end());
  b.resize(date_at, 0);
  b.insert(b.end(), date.begin(), date.end());
  b.resize(exif_at, 0);
  p16(1);
  p16(0xA001), p16(3), p32(1), p16(1), p16(0);
  p32(0);
  return b;
}

uint32_t ExifColourSpace(const std::vector<uint8_t>& b) {
  // Where CameraExif put it: the one entry of the EXIF directory.
  const size_t at = 8 + 2 + 4 * 12 + 4 + 12 + 20 + 2 + 8;
  return b.size() > at + 1 ? uint32_t(b[at]) << 8 | b[at + 1] : 0;
}

Image Picture() {
  Image img;
  img.width = 33, img.height = 21;
  img.Allocate("picture");
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = uint8_t(i * 13 + i / 7);
  return img;
}

TEST(ConvertMetadata, ExifXmpAndResolutionReachEveryFormatThatHoldsThem) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF/></x:xmpmeta>";
  Image photo = Picture();
  photo.exif = CameraExif();
  photo.xmp = xmp;
  photo.x_dpi = photo.y_dpi = 300;
  for (const Format in_format : {Format::kJpeg, Format::kPng}) {
    const std::string in = Scratch(in_format == Format::kJpeg ? "meta_in.jpg" : "meta_in.png");
    novra_tool::WriteImage(in, in, in_format, photo, {});
    ASSERT_EQ(novra_tool::ReadImage(in).exif, photo.exif);
    for (const char* name : {"meta_out.jpg", "meta_out.png", "meta_out.tif"}) {
      const std::string out = Scratch(name);
      const bool png = std::string(name).find(".png") != std::string::npos;
      const RunResult r = RunNovra({"convert", in, out, "-o", png ? srgb : cmyk});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const Image got = novra_tool::ReadImage(out);
      EXPECT_EQ(got.xmp, xmp) << in << " -> " << name;
      EXPECT_NEAR(got.x_dpi, 300, 0.01) << in << " -> " << name;
      EXPECT_NEAR(got.y_dpi, 300, 0.01) << in << " -> " << name;
      const ExifFields f = ParseExif(got.exif);
      EXPECT_EQ(f.orientation, 6) << in << " -> " << name;
      EXPECT_EQ(f.make, "Camera Co.") << in << " -> " << name;
      EXPECT_EQ(f.date_time, "2024:05:06 07:08:09") << in << " -> " << name;
      if (std::string(name).find(".tif") != std::string::npos) {
        // TIFF holds the same facts as its own tags, which other readers see.
        TIFF* t = TIFFOpen(out.c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint16_t orientation = 0;
        EXPECT_EQ(TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation), 1);
        EXPECT_EQ(orientation, 6);
        TIFFClose(t);
      } else {
        // The block itself, but for the colour space, now uncalibrated (0xFFFF).
        std::vector<uint8_t> expected = photo.exif;
        ASSERT_EQ(ExifColourSpace(expected), 1u);
        const size_t at = expected.size() - 8;  // the colour space's value
        expected[at] = expected[at + 1] = 0xFF;
        EXPECT_EQ(ExifColourSpace(expected), 0xFFFFu);
        EXPECT_EQ(got.exif, expected) << in << " -> " << name;
      }
    }
  }
  // And from a TIFF's own tags to a JPEG's EXIF and back.
  TiffLayout layout;
  const std::string tif = Scratch("meta_in.tif");
  WriteTiff(tif, layout, TestPixels(layout));
  TIFF* t = TIFFOpen(tif.c_str(), "r+");
  ASSERT_NE(t, nullptr);
  TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(8));
  TIFFSetField(t, TIFFTAG_ARTIST, "A. Photographer");
  TIFFSetField(t, TIFFTAG_XMLPACKET, uint32_t(xmp.size()), xmp.data());
  TIFFRewriteDirectory(t);
  TIFFClose(t);
  const std::string jpg = Scratch("meta_from_tif.jpg");
  ASSERT_EQ(RunNovra({"convert", tif, jpg, "-o", cmyk}).exit_code, 0);
  const Image got = novra_tool::ReadImage(jpg);
  EXPECT_EQ(ParseExif(got.exif).orientation, 8);
  EXPECT_EQ(ParseExif(got.exif).artist, "A. Photographer");
  EXPECT_EQ(got.xmp, xmp);
}

// A block is untrusted: entries that point outside it are passed over, whatever their count.
TEST(ConvertMetadata, DamagedExifGivesNoFieldsAndNoFault) {
  std::vector<uint8_t> b = CameraExif();
  EXPECT_EQ(ParseExif(b).make, "Camera Co.");
  for (size_t cut = 0; cut < b.size(); ++cut) {
    const std::vector<uint8_t> part(b.begin(), b.begin() + long(cut));
    const ExifFields f = ParseExif(part);
    // The make's eleven bytes follow the first directory, at 62.
    if (cut < 62 + 11) {
      EXPECT_TRUE(f.make.empty()) << cut;
    }
    std::vector<uint8_t> copy = part;
    novra_tool::MarkUncalibrated(&copy);
  }
  b[9] = 0xFF;  // 0xFF04 entries claimed
  EXPECT_EQ(ParseExif(b).orientation, 6);
  // Orientation as a LONG or SLONG, as some cameras write it; a count of two is no orientation.
  b = CameraExif();
  const size_t entry = 8 + 2 + 12;  // the second entry, Orientation
  for (const uint8_t type : {uint8_t(4), uint8_t(9)}) {
    b[entry + 3] = type;
    b[entry + 8] = 0, b[entry + 9] = 0, b[entry + 10] = 0, b[entry + 11] = 6;
    EXPECT_EQ(ParseExif(b).orientation, 6) << int(type);
  }
  b[entry + 7] = 2;
  EXPECT_EQ(ParseExif(b).orientation, 0);
  const ExifFields none = ParseExif({'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  EXPECT_TRUE(none.Empty());
}

}  // namespace
}  // namespace novra::tooltest
