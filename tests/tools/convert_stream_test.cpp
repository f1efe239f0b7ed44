// `novra convert` streams the image in bands, and the files it writes are those of the
// whole-image conversion: the input read whole, translated in one call through the transform it
// saved, written whole by the same format's writer; byte for byte, for every input and output
// format, on images of several bands, at one thread and at many. Then the options that change
// the result on purpose: --precise, --quality and --compression.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "novra/px2.h"
#include "tests/tools/tool_fixture.h"
#include "tools/novra/failure.h"
#include "tools/novra/image.h"
#include "tools/novra/parallel_translate.h"

namespace novra::tooltest {
namespace {

using novra_tool::ColorModel;
using novra_tool::Format;
using novra_tool::Image;

// Several bands (a band is about a quarter of a megapixel), odd sizes so neither a band nor a
// strip divides them.
constexpr uint32_t kWidth = 611, kHeight = 977;

// What the tool should have written: `in` through the saved transform, whole.
Image WholeResult(const std::string& in, const std::string& saved, int out_channels,
                  ColorModel out_model, int out_depth, int transform_depth = 8) {
  const Image source = novra_tool::ReadImage(in);
  Image out;
  out.width = source.width, out.height = source.height;
  out.channels = out_channels, out.model = out_model, out.depth = out_depth;
  out.x_dpi = source.x_dpi, out.y_dpi = source.y_dpi;
  out.tiff_compression = source.tiff_compression;
  out.Allocate("expected");
  PX2Handle t = PX2LoadTransform(PX2_MODE_FILE, saved.c_str());
  EXPECT_NE(t, nullptr);
  const int32_t count = int32_t(source.Pixels());
  if (source.depth == 8 && out_depth == 8 && transform_depth == 8) {
    EXPECT_EQ(PX2TranslateColors8(t, source.pixels.data(), count, out.pixels.data()), 1);
  } else {
    std::vector<uint16_t> in16(size_t(count) * size_t(source.channels));
    for (size_t i = 0; i < in16.size(); ++i) {
      if (source.depth == 8) {
        in16[i] = novra_tool::Widen(source.pixels[i]);
      } else {
        std::memcpy(&in16[i], &source.pixels[2 * i], 2);
      }
    }
    std::vector<uint16_t> out16(size_t(count) * size_t(out_channels));
    EXPECT_EQ(PX2TranslateColors16(t, in16.data(), count, out16.data()), 1);
    for (size_t i = 0; i < out16.size(); ++i) {
      if (out_depth == 8) {
        out.pixels[i] = novra_tool::Narrow(out16[i]);
      } else {
        std::memcpy(&out.pixels[2 * i], &out16[i], 2);
      }
    }
  }
  PX2DeleteTransform(t);
  return out;
}

struct Input {
  const char* name;
  std::function<void(const std::string& path)> make;
};

void MakeRgbTiff(const std::string& path, bool tiled, uint16_t bits, uint16_t compression,
                 uint32_t rows_per_strip = 7, uint32_t width = kWidth) {
  TiffLayout layout;
  layout.width = width, layout.height = kHeight, layout.bits = bits;
  layout.tiled = tiled, layout.compression = compression, layout.rows_per_strip = rows_per_strip;
  WriteTiff(path, layout, TestPixels(layout));
}

void MakeWithWriter(const std::string& path, Format f) {
  TiffLayout layout;
  layout.width = kWidth, layout.height = kHeight;
  Image img;
  img.width = kWidth, img.height = kHeight, img.x_dpi = img.y_dpi = 150;
  img.Allocate(path);
  const std::vector<uint8_t> px = TestPixels(layout);
  std::copy(px.begin(), px.end(), img.pixels.begin());
  novra_tool::WriteImage(path, path, f, img, {});
}

TEST(ConvertStreams, EveryFormatWritesTheWholeImageResult) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  const Input inputs[] = {
      {"strips.tif", [](const std::string& p) { MakeRgbTiff(p, false, 8, COMPRESSION_NONE); }},
      {"tiles.tif", [](const std::string& p) { MakeRgbTiff(p, true, 8, COMPRESSION_NONE); }},
      {"lzw.tif", [](const std::string& p) { MakeRgbTiff(p, false, 8, COMPRESSION_LZW); }},
      {"deep.tif", [](const std::string& p) { MakeRgbTiff(p, false, 16, COMPRESSION_NONE); }},
      // One strip of several megabytes, which is read a row at a time.
      {"onestrip.tif",
       [](const std::string& p) { MakeRgbTiff(p, false, 8, COMPRESSION_NONE, kHeight, 1600); }},
      {"in.png", [](const std::string& p) { MakeWithWriter(p, Format::kPng); }},
      {"in.jpg", [](const std::string& p) { MakeWithWriter(p, Format::kJpeg); }},
      {"in.ppm", [](const std::string& p) { MakeWithWriter(p, Format::kPnm); }},
  };
  const struct {
    const char* name;
    Format format;
    const std::string* profile;
    ColorModel model;
    int channels;
  } outputs[] = {
      {"out.tif", Format::kTiff, &cmyk, ColorModel::kCmyk, 4},
      {"out.jpg", Format::kJpeg, &cmyk, ColorModel::kCmyk, 4},
      {"out.pam", Format::kPam, &cmyk, ColorModel::kCmyk, 4},
      {"out.png", Format::kPng, &srgb, ColorModel::kRgb, 3},
      {"out.ppm", Format::kPnm, &srgb, ColorModel::kRgb, 3},
  };
  for (const Input& in : inputs) {
    const std::string in_path = Scratch(std::string("stream_") + in.name);
    in.make(in_path);
    for (const auto& out : outputs) {
      const std::string out_path = Scratch(std::string("stream_") + out.name);
      const std::string saved = Scratch("stream.nvt");
      const std::string expected_path = Scratch(std::string("expected_") + out.name);
      // One thread and many on the first input; a few on the rest.
      const std::vector<const char*> thread_counts =
          &in == &inputs[0] ? std::vector<const char*>{"1", "5"} : std::vector<const char*>{"3"};
      for (const char* threads : thread_counts) {
        const std::string what = std::string(in.name) + " -> " + out.name + " -j " + threads;
        std::remove(saved.c_str());
        const RunResult r = RunNovra({"convert", in_path, out_path, "-i", srgb, "-o", *out.profile,
                                      "-j", threads, "--save-transform", saved});
        ASSERT_EQ(r.exit_code, 0) << what << ": " << r.err;
        const Image source = novra_tool::ReadImage(in_path);
        const int out_depth = out.format == Format::kJpeg ? 8 : source.depth;
        // The output profile is embedded by default wherever the format holds one.
        Image whole = WholeResult(in_path, saved, out.channels, out.model, out_depth);
        whole.icc = FileBytes(*out.profile);
        novra_tool::WriteOptions embed;
        embed.embed = true;
        novra_tool::WriteImage(expected_path, expected_path, out.format, whole, embed);
        EXPECT_TRUE(Slurp(out_path) == Slurp(expected_path)) << what;
      }
    }
  }
}

// --precise takes 8-bit pixels through the 16-bit transform and rounds to 8 bits; without it the
// 8-bit path serves them, and the two differ somewhere on a varied image.
TEST(ConvertStreams, PreciseUsesTheSixteenBitTransform) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  const std::string in = Scratch("precise_in.tif"), out = Scratch("precise.tif");
  const std::string fast = Scratch("fast.tif"), saved = Scratch("precise.nvt");
  MakeRgbTiff(in, false, 8, COMPRESSION_NONE);
  std::remove(saved.c_str());
  RunResult r = RunNovra(
      {"convert", in, out, "-i", srgb, "-o", cmyk, "--precise", "--save-transform", saved});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunNovra({"convert", in, fast, "-i", srgb, "-o", cmyk});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Image whole = WholeResult(in, saved, 4, ColorModel::kCmyk, 8, 16);
  const TiffContents got = ReadTiff(out);
  EXPECT_EQ(got.bits, 8);
  EXPECT_TRUE(got.pixels == std::vector<uint8_t>(whole.pixels.begin(), whole.pixels.end()));
  EXPECT_NE(ReadTiff(fast).pixels, got.pixels);
  // A saved 8-bit transform cannot serve --precise.
  const std::string saved8 = Scratch("fast.nvt");
  ASSERT_EQ(
      RunNovra({"convert", in, fast, "-i", srgb, "-o", cmyk, "--save-transform", saved8}).exit_code,
      0);
  r = RunNovra({"convert", in, Scratch("never.tif"), "--transform", saved8, "--precise"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("--precise needs a 16-bit transform"), std::string::npos) << r.err;
}

TEST(ConvertStreams, CompressionAndQualityOptions) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  const std::string lzw_in = Scratch("comp_in.tif");
  MakeRgbTiff(lzw_in, false, 8, COMPRESSION_LZW);
  const struct {
    std::vector<std::string> args;
    uint16_t compression;
  } cases[] = {
      {{}, COMPRESSION_LZW},  // the input's
      {{"--compression", "none"}, COMPRESSION_NONE},
      {{"--compression", "lzw"}, COMPRESSION_LZW},
      {{"--compression", "deflate"}, COMPRESSION_ADOBE_DEFLATE},
      {{"--compression", "zstd"}, COMPRESSION_ZSTD},
  };
  std::vector<uint8_t> first;
  for (const auto& c : cases) {
    if (c.compression == COMPRESSION_ZSTD && !TIFFIsCODECConfigured(COMPRESSION_ZSTD)) continue;
    const std::string out = Scratch("comp_out.tif");
    std::vector<std::string> args = {"convert", lzw_in, out, "-i", srgb, "-o", cmyk};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = RunNovra(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const TiffContents got = ReadTiff(out);
    EXPECT_EQ(got.compression, c.compression);
    if (first.empty()) first = got.pixels;
    EXPECT_EQ(got.pixels, first) << "compression " << c.compression;
  }
  EXPECT_EQ(RunNovra({"convert", lzw_in, Scratch("x.tif"), "-i", srgb, "-o", cmyk, "--compression",
                      "jpeg"})
                .exit_code,
            2);

  // Quality goes to the encoder: a JPEG of the same pixels written at that quality.
  const std::string saved = Scratch("quality.nvt");
  std::remove(saved.c_str());
  const std::string out = Scratch("quality.jpg"), expected = Scratch("quality_expected.jpg");
  const RunResult r = RunNovra({"convert", lzw_in, out, "-i", srgb, "-o", cmyk, "--quality", "40",
                                "--save-transform", saved});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  novra_tool::WriteOptions w;
  w.jpeg_quality = 40;
  w.embed = true;
  Image whole = WholeResult(lzw_in, saved, 4, ColorModel::kCmyk, 8);
  whole.icc = FileBytes(cmyk);
  novra_tool::WriteImage(expected, expected, Format::kJpeg, whole, w);
  EXPECT_TRUE(Slurp(out) == Slurp(expected));
  const RunResult best = RunNovra({"convert", lzw_in, out, "-i", srgb, "-o", cmyk});
  ASSERT_EQ(best.exit_code, 0) << best.err;
  EXPECT_GT(Slurp(out).size(), Slurp(expected).size());
  EXPECT_EQ(RunNovra({"convert", lzw_in, out, "-i", srgb, "-o", cmyk, "--quality", "0"}).exit_code,
            2);
}

// The peak resident size of one run of the tool, in KiB, from the kernel's account of that child.
long PeakKib(const std::vector<std::string>& args, int* exit_code) {
  std::vector<char*> argv = {const_cast<char*>(NOVRA_TOOL_PATH)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(NOVRA_TOOL_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return usage.ru_maxrss;
}

// 24 megapixels, 72 MB of samples each way, from a PNG of a few dozen kilobytes: converted in
// bands, the run stays far below what holding either image would take.
TEST(ConvertStreams, MemoryIsBoundedByTheBandsNotTheImage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own memory hides the tool's";
#elif defined(NOVRA_TOOL_EMULATED)
  GTEST_SKIP() << "the emulator's own memory hides the tool's";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the sanitizers' own memory hides the tool's";
#endif
#endif
  const uint32_t w = 6000, h = 4000;
  const std::string in = Scratch("big_flat.png"), out = Scratch("big_flat.pam");
  {
    std::FILE* f = std::fopen(in.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(size_t(w) * 3);
    for (uint32_t y = 0; y < h; ++y) {
      for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i / 3 + y);
      png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
  }
  int code = -1;
  const long kib =
      PeakKib({"convert", in, out, "-i", "builtin:srgb", "-o", "builtin:srgb", "-j", "4"}, &code);
  EXPECT_EQ(code, 0);
  std::printf("[ measure ] %u x %u PNG -> PAM at -j 4: peak %.1f MB\n", w, h, double(kib) / 1024.0);
  EXPECT_GT(kib, 0);
  EXPECT_LT(kib, 64 * 1024);
  std::remove(out.c_str());
  std::remove(in.c_str());
}

}  // namespace
}  // namespace novra::tooltest
