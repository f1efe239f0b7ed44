// Progress on standard error, asked for with --progress: one percentage that rises to 100, and
// for readers that decode the whole image before its first row (progressive JPEG, interlaced
// PNG) the decoding is part of it. Without the option and off a terminal nothing is shown. The
// thread default follows the CPUs the process may use.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <sstream>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "tests/tools/tool_fixture.h"

namespace novra::tooltest {
namespace {

std::vector<uint8_t> Noise(size_t n) {
  std::vector<uint8_t> v(n);
  uint32_t s = 99;
  for (uint8_t& b : v) b = uint8_t((s = s * 1103515245u + 12345u) >> 24);
  return v;
}

void WriteProgressiveJpeg(const std::string& path, uint32_t w, uint32_t h) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = w, c.image_height = h, c.input_components = 3, c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  const std::vector<uint8_t> px = Noise(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(&px[size_t(y) * w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

void WriteInterlacedPng(const std::string& path, uint32_t w, uint32_t h) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::vector<uint8_t> px = Noise(size_t(w) * h * 3);
  std::vector<png_bytep> rows(h);
  for (uint32_t y = 0; y < h; ++y) rows[y] = const_cast<png_bytep>(&px[size_t(y) * w * 3]);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// The percentages of "novra: IN: N%" lines, in order.
std::vector<int> Percentages(const std::string& err, const std::string& in) {
  std::vector<int> out;
  std::istringstream lines(err);
  const std::string head = "novra: " + in + ": ";
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(head, 0) == 0 && !line.empty() && line.back() == '%') {
      out.push_back(std::atoi(line.c_str() + head.size()));
    }
  }
  return out;
}

TEST(ConvertProgress, OnePercentageThatIncludesDecoding) {
  const std::string tif = Scratch("progress.tif"), jpg = Scratch("progress.jpg");
  const std::string png = Scratch("progress.png");
  TiffLayout layout;
  layout.width = 300, layout.height = 2000;
  WriteTiff(tif, layout, TestPixels(layout));
  WriteProgressiveJpeg(jpg, 300, 2000);
  WriteInterlacedPng(png, 300, 2000);
  for (const std::string* in : {&tif, &jpg, &png}) {
    const RunResult r =
        RunNovra({"convert", *in, Scratch("progress_out.tif"), "-o", "builtin:lab", "--progress"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<int> p = Percentages(r.err, *in);
    ASSERT_FALSE(p.empty()) << r.err;
    EXPECT_EQ(p.back(), 100) << r.err;
    for (size_t i = 1; i < p.size(); ++i) EXPECT_LT(p[i - 1], p[i]) << r.err;
    // Decoding the whole image first shows, as the first half, before a row is converted.
    if (in != &tif) {
      EXPECT_GE(std::count_if(p.begin(), p.end(), [](int v) { return v > 0 && v < 50; }), 2)
          << *in << ": " << r.err;
    }
    // Not asked for, and standard error no terminal: nothing.
    const RunResult quiet =
        RunNovra({"convert", *in, Scratch("progress_out.tif"), "-o", "builtin:lab"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err.find('%'), std::string::npos) << quiet.err;
  }
}

TEST(ConvertProgress, ThreadDefaultFollowsTheAffinity) {
  if (std::system("command -v taskset >/dev/null 2>&1") != 0) GTEST_SKIP() << "no taskset";
  TiffLayout layout;
  const std::string in = Scratch("affinity.tif");
  WriteTiff(in, layout, TestPixels(layout));
  const RunResult r = RunNovra(
      {"convert", in, Scratch("affinity_out.tif"), "-o", "builtin:lab", "-v"}, "", "taskset -c 0");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("on 1 translating thread "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace novra::tooltest
