// The tool's image codecs: every format it writes reads back as the same pixels (JPEG within its
// loss), with its profile and resolution; CMYK JPEGs follow the inverted Adobe convention; Lab
// TIFFs are converted from and to the library's Lab encoding; what a format cannot hold is
// refused before anything is written.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "tests/support/icc_builder.h"
#include "tests/tools/tool_fixture.h"
#include "tools/novra/failure.h"
#include "tools/novra/image.h"

namespace novra::tooltest {
namespace {

using novra_tool::ColorModel;
using novra_tool::Format;
using novra_tool::Image;

Image Sample(ColorModel model, int depth) {
  Image img;
  img.width = 19, img.height = 7;
  img.model = model;
  img.channels = model == ColorModel::kCmyk ? 4 : 3;
  img.depth = depth;
  img.x_dpi = img.y_dpi = 300;
  // libpng checks the profile it embeds: a real one.
  img.icc = testkit::MatrixTrcDisplay().Build().bytes;
  img.Allocate("sample");
  // Smooth ramps, so JPEG's loss stays small, with a different slope per channel so a swapped
  // channel or byte shows.
  for (uint32_t y = 0; y < img.height; ++y) {
    for (uint32_t x = 0; x < img.width; ++x) {
      for (int k = 0; k < img.channels; ++k) {
        const size_t i = (size_t(y) * img.width + x) * size_t(img.channels) + size_t(k);
        if (depth == 8) {
          img.pixels[i] = static_cast<uint8_t>(x * 8 + y * 4 + uint32_t(k) * 20);
        } else {
          const uint16_t v = static_cast<uint16_t>(x * 3001 + y * 1703 + uint32_t(k) * 5000);
          std::memcpy(&img.pixels[2 * i], &v, 2);
        }
      }
    }
  }
  return img;
}

struct CodecCase {
  Format format;
  const char* file;
  ColorModel model;
  int depth;
  int tolerance;  // per sample; 0 for the lossless formats
  bool keeps_profile;
};

const CodecCase kCodecs[] = {
    {Format::kTiff, "c.tif", ColorModel::kRgb, 8, 0, true},
    {Format::kTiff, "c.tif", ColorModel::kRgb, 16, 0, true},
    {Format::kTiff, "c.tif", ColorModel::kCmyk, 8, 0, true},
    {Format::kTiff, "c.tif", ColorModel::kCmyk, 16, 0, true},
    {Format::kTiff, "c.tif", ColorModel::kLab, 8, 0, true},
    {Format::kTiff, "c.tif", ColorModel::kLab, 16, 0, true},
    {Format::kPng, "c.png", ColorModel::kRgb, 8, 0, true},
    {Format::kPng, "c.png", ColorModel::kRgb, 16, 0, true},
    {Format::kJpeg, "c.jpg", ColorModel::kRgb, 8, 24, true},
    {Format::kJpeg, "c.jpg", ColorModel::kCmyk, 8, 24, true},
    {Format::kPnm, "c.ppm", ColorModel::kRgb, 8, 0, false},
    {Format::kPnm, "c.ppm", ColorModel::kRgb, 16, 0, false},
    {Format::kPam, "c.pam", ColorModel::kCmyk, 8, 0, false},
    {Format::kPam, "c.pam", ColorModel::kRgb, 16, 0, false},
};

TEST(ImageCodecs, EveryFormatReadsBackWhatItWrote) {
  for (const CodecCase& c : kCodecs) {
    const std::string what =
        std::string(c.file) + " " + novra_tool::ModelName(c.model) + " " + std::to_string(c.depth);
    Image img = Sample(c.model, c.depth);
    if (c.model == ColorModel::kLab && c.depth == 16) {
      // L* codes past 0xFF00 mean more than 100 and are clipped: stay inside.
      uint16_t* s = reinterpret_cast<uint16_t*>(img.pixels.data());
      for (size_t i = 0; i < img.pixels.size() / 2; i += 3) s[i] = std::min<uint16_t>(s[i], 0xFF00);
    }
    const std::string path = Scratch(c.file);
    novra_tool::WriteOptions w;
    w.embed = true;
    Image back;
    try {
      novra_tool::WriteImage(path, path, c.format, img, w);
      back = novra_tool::ReadImage(path);
    } catch (const novra_tool::Failure& f) {
      ADD_FAILURE() << what << ": " << f.message;
      continue;
    }
    EXPECT_EQ(novra_tool::FormatFromName(path), c.format) << what;
    EXPECT_EQ(back.width, img.width) << what;
    EXPECT_EQ(back.height, img.height) << what;
    EXPECT_EQ(back.model, img.model) << what;
    EXPECT_EQ(back.depth, img.depth) << what;
    EXPECT_EQ(back.icc.empty(), !c.keeps_profile) << what;
    if (c.keeps_profile) {
      EXPECT_EQ(back.icc, img.icc) << what;
    }
    ASSERT_EQ(back.pixels.size(), img.pixels.size()) << what;
    int worst = 0;
    for (size_t i = 0; i < img.pixels.size(); ++i)
      worst = std::max(worst, std::abs(int(back.pixels[i]) - int(img.pixels[i])));
    EXPECT_LE(worst, c.tolerance) << what;
    // PNM has no resolution, nor has a CMYK JPEG (no JFIF header).
    if (c.format != Format::kPnm && c.format != Format::kPam &&
        !(c.format == Format::kJpeg && c.model == ColorModel::kCmyk)) {
      EXPECT_NEAR(back.x_dpi, 300, 0.5) << what;
    }
  }
}

// A CMYK JPEG as every other program writes it: inverted samples under an Adobe marker. A file of
// all-zero ink stores 255 in every sample.
TEST(ImageCodecs, CmykJpegIsStoredInverted) {
  Image img = Sample(ColorModel::kCmyk, 8);
  std::fill(img.pixels.begin(), img.pixels.end(), 0);
  const std::string path = Scratch("inverted.jpg");
  novra_tool::WriteImage(path, path, Format::kJpeg, img, {});
  // Adobe APP14 marker present.
  const std::string bytes = Slurp(path);
  EXPECT_NE(bytes.find(std::string("\xFF\xEE", 2)), std::string::npos);
  EXPECT_NE(bytes.find("Adobe"), std::string::npos);
  const Image back = novra_tool::ReadImage(path);
  for (uint8_t v : back.pixels) ASSERT_LE(v, 2);
}

// CMYK goes out in the Adobe YCCK form (colour transform 2), which libjpeg decodes to the same
// CMYK, within what the coding loses.
TEST(ImageCodecs, CmykJpegIsYcck) {
  Image img = Sample(ColorModel::kCmyk, 8);
  // A smooth picture, as photographs are: chroma subsampling is where the bytes are saved.
  for (uint32_t y = 0; y < img.height; ++y)
    for (uint32_t x = 0; x < img.width; ++x)
      for (int c = 0; c < 4; ++c)
        img.pixels[(size_t(y) * img.width + x) * 4 + size_t(c)] =
            uint8_t((x * (c + 1) * 3 + y * (4 - c) * 2) & 0xFF);
  const std::string path = Scratch("ycck.jpg");
  novra_tool::WriteImage(path, path, Format::kJpeg, img, {});
  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_stdio_src(&c, f);
  ASSERT_EQ(jpeg_read_header(&c, TRUE), JPEG_HEADER_OK);
  EXPECT_EQ(c.jpeg_color_space, JCS_YCCK);
  EXPECT_TRUE(c.saw_Adobe_marker);
  EXPECT_EQ(c.Adobe_transform, 2);
  jpeg_destroy_decompress(&c);
  std::fclose(f);
  const Image back = novra_tool::ReadImage(path);
  ASSERT_EQ(back.model, ColorModel::kCmyk);
  double sum = 0;
  for (size_t i = 0; i < img.pixels.size(); ++i)
    sum += std::abs(int(back.pixels[i]) - img.pixels[i]);
  EXPECT_LT(sum / double(img.pixels.size()), 4.0);
}

// Lab TIFFs written by another program: CIELab (signed a*, b*; L* 65535 = 100) and ICC Lab
// (the library's own encoding) both arrive in the library's encoding.
TEST(ImageCodecs, LabTiffEncodings) {
  struct LabCase {
    uint16_t photometric, bits;
    std::vector<uint16_t> file;  // L*, a*, b* as stored: 100, -128, 127
    std::vector<uint16_t> library;
  };
  const LabCase cases[] = {
      {PHOTOMETRIC_CIELAB, 8, {255, 0x80, 0x7F}, {0xFF, 0x00, 0xFF}},
      {PHOTOMETRIC_ICCLAB, 8, {255, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}},
      {PHOTOMETRIC_CIELAB, 16, {65535, 0x8000, 0x7F00}, {0xFF00, 0x0000, 0xFF00}},
      {PHOTOMETRIC_CIELAB, 16, {32768, 0, 0}, {0x7F80, 0x8000, 0x8000}},
  };
  for (const LabCase& c : cases) {
    TiffLayout layout;
    layout.width = 1, layout.height = 1, layout.photometric = c.photometric, layout.bits = c.bits;
    std::vector<uint8_t> px(3 * c.bits / 8);
    for (int k = 0; k < 3; ++k) {
      if (c.bits == 8) {
        px[k] = static_cast<uint8_t>(c.file[k]);
      } else {
        std::memcpy(&px[2 * k], &c.file[k], 2);
      }
    }
    const std::string path = Scratch("lab.tif");
    WriteTiff(path, layout, px);
    const Image img = novra_tool::ReadImage(path);
    ASSERT_EQ(img.model, ColorModel::kLab);
    for (int k = 0; k < 3; ++k) {
      uint16_t v;
      if (c.bits == 8) {
        v = img.pixels[k];
      } else {
        std::memcpy(&v, &img.pixels[2 * k], 2);
      }
      EXPECT_EQ(v, c.library[k]) << c.photometric << " " << c.bits << " channel " << k;
    }
  }
}

TEST(ImageCodecs, FormatsRefuseWhatTheyCannotHold) {
  const struct {
    Format format;
    ColorModel model;
    int depth;
    bool holds;
  } cases[] = {
      {Format::kPng, ColorModel::kCmyk, 8, false}, {Format::kPng, ColorModel::kLab, 16, false},
      {Format::kJpeg, ColorModel::kLab, 8, false}, {Format::kJpeg, ColorModel::kRgb, 16, false},
      {Format::kJpeg, ColorModel::kCmyk, 8, true}, {Format::kPnm, ColorModel::kCmyk, 8, false},
      {Format::kPam, ColorModel::kCmyk, 16, true}, {Format::kPam, ColorModel::kLab, 8, false},
      {Format::kTiff, ColorModel::kLab, 16, true},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(novra_tool::FormatHolds(c.format, c.model, c.depth, &why), c.holds)
        << novra_tool::FormatName(c.format) << " " << novra_tool::ModelName(c.model);
    EXPECT_EQ(why.empty(), c.holds);
  }
}

// Inputs the tool does not convert are named as such, not misread.
TEST(ImageCodecs, RefusedInputs) {
  const struct {
    uint16_t photometric, samples, bits;
    const char* says;
  } cases[] = {
      {PHOTOMETRIC_MINISWHITE, 1, 8, "a min-is-white greyscale TIFF"},
      {PHOTOMETRIC_SEPARATED, 3, 8, "a separated TIFF whose inks are not CMYK"},
      {PHOTOMETRIC_RGB, 3, 32, "32 bits per sample"},
  };
  for (const auto& c : cases) {
    TiffLayout layout;
    layout.photometric = c.photometric, layout.samples = c.samples, layout.bits = c.bits;
    const std::string path = Scratch("refused.tif");
    std::vector<uint8_t> px(size_t(layout.width) * layout.height * c.samples * 4);
    WriteTiff(path, layout, px);
    try {
      novra_tool::ReadImage(path);
      ADD_FAILURE() << c.says << ": read";
    } catch (const novra_tool::Failure& f) {
      EXPECT_NE(f.message.find(c.says), std::string::npos) << f.message;
    }
  }
}

}  // namespace
}  // namespace novra::tooltest
