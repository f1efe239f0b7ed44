// The images people have, beyond plain RGB and CMYK with a profile: alpha and other extra
// channels travel beside the converted colour channels unchanged, and the output says which kind
// of alpha it holds (or the conversion is refused when the format cannot say it); grey images
// convert through their grey profile as that profile means them; untagged RGB is taken as sRGB,
// untagged Lab as Lab; a device link given with -i is used alone.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <png.h>

#include <cmath>

#include "novra/px2.h"
#include "tests/tools/tool_fixture.h"
#include "tools/novra/failure.h"
#include "tools/novra/grey_source.h"
#include "tools/novra/icc_file.h"
#include "tools/novra/image.h"

namespace novra::tooltest {
namespace {

using novra_tool::Alpha;
using novra_tool::Image;

// A PNG written with libpng directly: `channels` 1 to 4 (grey, grey + alpha, RGB, RGBA).
void WritePngFile(const std::string& path, uint32_t width, uint32_t height, int channels, int bits,
                  const std::vector<uint8_t>& native, const std::vector<uint8_t>& icc) {
  // A failed open ends only this helper, since the ASSERT macros return from the function they
  // stand in; the calling test runs on and meets the missing file later.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  // Indexed by channels - 1, so 3 channels pick PNG_COLOR_TYPE_RGB at index 2. A count outside 1
  // to 4 would index past the table.
  const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                       PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_IHDR(png, info, width, height, bits, types[channels - 1], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // An empty `icc` writes no iCCP chunk, which is how a caller gets an untagged PNG. The chunk has
  // to be set before png_write_info, which writes the header chunks.
  if (!icc.empty()) {
    png_set_iCCP(png, info, "icc", PNG_COMPRESSION_TYPE_BASE, icc.data(), png_uint_32(icc.size()));
  }
  png_write_info(png, info);
  // PNG stores 16-bit samples high byte first, while `native` holds them in the machine's order,
  // so libpng swaps each pair on a little-endian host. The swap is asked for after png_write_info
  // and before the first row, where libpng expects write transformations.
  if (bits == 16) png_set_swap(png);
  // Rows are packed without padding: 10 RGBA pixels at 16 bits take 10 * 4 * 2 = 80 bytes.
  // `native` must hold `height` such rows.
  const size_t row = size_t(width) * size_t(channels) * size_t(bits / 8);
  for (uint32_t y = 0; y < height; ++y) png_write_row(png, &native[y * row]);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// Samples `first` to `first + count` of every pixel, as 16-bit values.
std::vector<uint16_t> Channels(const Image& img, int first, int count) {
  std::vector<uint16_t> out;
  // The stride covers the extra channels too, so the loop lands on the same channel of the next
  // pixel however many of them the caller asked for.
  const size_t stride = size_t(img.Samples());
  for (size_t p = 0; p < img.Pixels(); ++p) {
    for (int c = first; c < first + count; ++c) {
      const size_t i = p * stride + size_t(c);
      // `i` counts samples, not bytes. At 8 bits the sample is the byte at `i`; at 16 bits that
      // first value is replaced by the two bytes at 2 * i, so pixel 2, channel 3 of a four-sample
      // image is sample 11, bytes 22 and 23. The memcpy needs no alignment from the byte buffer.
      uint16_t v = img.pixels[i];
      if (img.depth == 16) std::memcpy(&v, &img.pixels[2 * i], 2);
      out.push_back(v);
    }
  }
  return out;
}

// The colour channels of `in` through the saved transform, at the image's depth.
std::vector<uint16_t> Translated(const Image& in, const std::string& saved, int out_channels) {
  // The transform knows colour channels alone, so the extras are dropped here and the colours
  // packed together before the call.
  const std::vector<uint16_t> colour = Channels(in, 0, in.channels);
  const int32_t n = int32_t(in.Pixels());
  PX2Handle t = PX2LoadTransform(PX2_MODE_FILE, saved.c_str());
  // EXPECT rather than ASSERT because this function returns a value, and a fatal assertion
  // compiles only where a plain return does.
  EXPECT_NE(t, nullptr);
  std::vector<uint16_t> out(size_t(n) * size_t(out_channels));
  if (in.depth == 8) {
    // Channels widened these samples from bytes, so narrowing them back loses nothing. The
    // library's 8-bit entry point is used here because it can round differently from the 16-bit
    // one, and the caller compares for exact equality.
    std::vector<uint8_t> in8(colour.begin(), colour.end()), out8(out.size());
    EXPECT_EQ(PX2TranslateColors8(t, in8.data(), n, out8.data()), 1);
    out.assign(out8.begin(), out8.end());
  } else {
    EXPECT_EQ(PX2TranslateColors16(t, colour.data(), n, out.data()), 1);
  }
  PX2DeleteTransform(t);
  return out;
}

// One conversion and what its output must say. The input side describes the file to write, the
// output side what reading the result back should give.
struct AlphaCase {
  const char* name;
  const char* input;  // file name: its extension picks the writer
  // `samples` counts colour and extra channels together: CMYK with one alpha is 4 + 1 = 5, and RGB
  // with alpha and a spot channel is 3 + 2 = 5.
  uint16_t photometric, samples, bits;
  std::vector<uint16_t> extra;  // TIFF ExtraSamples; PNG: one unassociated alpha
  bool cmyk_source;
  const char* output;
  Alpha alpha_out;
  std::vector<uint16_t> tiff_extra_out;  // what the TIFF output says, when a TIFF
};

// Each case is checked against two references: the extra channels against the source file itself,
// and the colour channels against the library run directly with the transform the tool saved. The
// profiles' own accuracy therefore plays no part.
TEST(ConvertAlpha, ExtraChannelsTravelUnchanged) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  // SystemProfilePath gives an empty string for a profile that is not installed, and the test is
  // skipped rather than failed.
  if (srgb.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  const AlphaCase cases[] = {
      {"rgba8 unassociated",
       "a.tif",
       PHOTOMETRIC_RGB,
       4,
       8,
       {EXTRASAMPLE_UNASSALPHA},
       false,
       "a_out.tif",
       Alpha::kUnassociated,
       {EXTRASAMPLE_UNASSALPHA}},
      {"rgba16 associated",
       "a.tif",
       PHOTOMETRIC_RGB,
       4,
       16,
       {EXTRASAMPLE_ASSOCALPHA},
       false,
       "a_out.tif",
       Alpha::kAssociated,
       {EXTRASAMPLE_ASSOCALPHA}},
      {"rgb + alpha + spot",
       "a.tif",
       PHOTOMETRIC_RGB,
       5,
       8,
       {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED},
       false,
       "a_out.tif",
       Alpha::kUnassociated,
       {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED}},
      {"cmyk + associated alpha",
       "a.tif",
       PHOTOMETRIC_SEPARATED,
       5,
       8,
       {EXTRASAMPLE_ASSOCALPHA},
       true,
       "a_out.tif",
       Alpha::kAssociated,
       {EXTRASAMPLE_ASSOCALPHA}},
      {"png rgba8 to tiff",
       "a.png",
       PHOTOMETRIC_RGB,
       4,
       8,
       {},
       false,
       "a_out.tif",
       Alpha::kUnassociated,
       {EXTRASAMPLE_UNASSALPHA}},
      {"png rgba16 to png",
       "a.png",
       PHOTOMETRIC_RGB,
       4,
       16,
       {},
       false,
       "a_out.png",
       Alpha::kUnassociated,
       {}},
      {"tiff unassociated to pam",
       "a.tif",
       PHOTOMETRIC_RGB,
       4,
       8,
       {EXTRASAMPLE_UNASSALPHA},
       false,
       "a_out.pam",
       Alpha::kUnassociated,
       {}},
  };
  for (const AlphaCase& c : cases) {
    TiffLayout layout;
    layout.photometric = c.photometric, layout.samples = c.samples, layout.bits = c.bits;
    layout.extra = c.extra;
    const std::vector<uint8_t> px = TestPixels(layout);
    const std::string in = Scratch(c.input), out = Scratch(c.output);
    if (std::string(c.input).find(".png") != std::string::npos) {
      // The PNG gets no profile, so its source is the one named with -i in the run below.
      WritePngFile(in, layout.width, layout.height, c.samples, c.bits, px, {});
    } else {
      WriteTiff(in, layout, px);
    }
    // CMYK goes to sRGB; RGB goes to the printer, or to sRGB when the output holds RGB only.
    const bool rgb_out = c.cmyk_source || std::string(c.output).find(".png") != std::string::npos;
    const std::string saved = Scratch("alpha.nvt");
    // The cases share one path for the saved transform. Removing it first means that a run which
    // saves nothing leaves no file, instead of letting the previous case's transform pass for its
    // own.
    std::remove(saved.c_str());
    const RunResult r = RunNovra({"convert", in, out, "-i", c.cmyk_source ? cmyk : srgb, "-o",
                                  rgb_out ? srgb : cmyk, "--save-transform", saved});
    ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
    const Image source = novra_tool::ReadImage(in);
    const Image got = novra_tool::ReadImage(out);
    // Fatal, because both sides of the next comparison are sized by these counts and a mismatch
    // would make it meaningless.
    ASSERT_EQ(got.extra, source.extra) << c.name;
    EXPECT_EQ(got.alpha, c.alpha_out) << c.name;
    EXPECT_EQ(got.depth, source.depth) << c.name;
    // Each side starts at its own colour count, since the extras move when that count changes:
    // from RGB to CMYK the alpha goes from sample 3 to sample 4. Comparing inside EXPECT_TRUE
    // keeps a failure from printing whole images.
    EXPECT_TRUE(Channels(got, got.channels, got.extra) ==
                Channels(source, source.channels, source.extra))
        << c.name << ": extra channels changed";
    EXPECT_TRUE(Channels(got, 0, got.channels) == Translated(source, saved, got.channels))
        << c.name << ": colour channels differ from the library's";
    // An empty list marks an output that is not a TIFF. Image carries one alpha kind for the whole
    // picture, so the TIFF tag is read separately to check every extra channel's declared type, as
    // in the alpha and spot case.
    if (!c.tiff_extra_out.empty()) {
      EXPECT_EQ(ReadTiff(out).extra, c.tiff_extra_out) << c.name;
    }
  }
}

// libtiff's warnings while a file is opened and read, through a handler of its own.
std::vector<std::string> tiff_warnings;
// libtiff's handler takes no user pointer, hence the list at namespace scope. A message longer
// than 511 characters is cut by vsnprintf, which still ends it with a zero.
void CollectTiffWarning(const char*, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  tiff_warnings.push_back(buf);
}

// A CMYK TIFF with an alpha channel opens in other readers without a complaint: libtiff warns
// when NumberOfInks disagrees with the samples, and readers built on it then refuse the file.
TEST(ConvertAlpha, CmykWithAlphaIsReadWithoutAWarning) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  // Three samples are plain RGB and serve as the control; four add an alpha. The outputs should
  // then have 4 and 5 samples.
  for (const uint16_t samples : {uint16_t(3), uint16_t(4)}) {
    TiffLayout layout;
    layout.samples = samples;
    if (samples == 4) layout.extra = {EXTRASAMPLE_UNASSALPHA};
    const std::string in = Scratch("inks_in.tif"), out = Scratch("inks_out.tif");
    WriteTiff(in, layout, TestPixels(layout));
    const RunResult r = RunNovra({"convert", in, out, "-i", srgb, "-o", cmyk});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The list outlives an iteration, so it is emptied before the handler goes in; otherwise a
    // warning from the first image would be counted against the second.
    tiff_warnings.clear();
    const TIFFErrorHandler former = TIFFSetWarningHandler(CollectTiffWarning);
    TIFF* t = TIFFOpen(out.c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint16_t spp = 0, inkset = 0, inks = 0;
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_INKSET, &inkset);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    // Opening the file reads the directory, but decoding can warn as well, so each row is read
    // while the handler is in place.
    for (uint32_t y = 0; y < layout.height; ++y)
      ASSERT_GE(TIFFReadScanline(t, row.data(), y, 0), 0);
    // Where the tag is written, it counts the inks and agrees with the samples.
    if (TIFFGetField(t, TIFFTAG_NUMBEROFINKS, &inks)) {
      EXPECT_EQ(inks, spp);
    }
    TIFFClose(t);
    // The handler is global to the process, so the former one goes back before later code uses
    // libtiff.
    TIFFSetWarningHandler(former);
    // RGB to CMYK adds one colour channel and keeps the alpha: 3 becomes 4, and 4 becomes 5.
    EXPECT_EQ(spp, samples + 1u);
    EXPECT_EQ(inkset, INKSET_CMYK);
    // The message after << is evaluated only when the check fails, and then the list has a first
    // element; with an empty list tiff_warnings[0] is not reached.
    EXPECT_TRUE(tiff_warnings.empty()) << samples << " samples in: " << tiff_warnings[0];
  }
}

// Two inputs that differ only in the declared kind of alpha go to formats unable to hold it. A
// refusal must exit with 1, name the output path with the reason, and leave no output file behind.
TEST(ConvertAlpha, FormatsThatCannotSayTheAlphaRefuse) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  TiffLayout layout;
  layout.samples = 4, layout.extra = {EXTRASAMPLE_ASSOCALPHA};
  const std::string assoc = Scratch("assoc.tif");
  WriteTiff(assoc, layout, TestPixels(layout));
  // The same layout is reused with a different tag, so what separates the two files is the meaning
  // of the fourth sample.
  layout.extra = {EXTRASAMPLE_UNASSALPHA};
  const std::string unassoc = Scratch("unassoc.tif");
  WriteTiff(unassoc, layout, TestPixels(layout));
  const struct {
    const std::string* in;
    const char* out;
    const std::string* profile;
    const char* says;
  } cases[] = {
      {&assoc, "refused.png", &srgb, "PNG holds only unassociated alpha"},
      {&assoc, "refused.pam", &srgb, "PAM holds only unassociated alpha"},
      {&unassoc, "refused.jpg", &cmyk, "JPEG has no alpha"},
      {&unassoc, "refused.ppm", &srgb, "PPM has no alpha channel (use .pam)"},
  };
  for (const auto& c : cases) {
    const std::string out = Scratch(c.out);
    // The output profile is chosen to suit the format, CMYK for JPEG and sRGB for the others, so
    // that the alpha is the reason for the refusal and not the colour model.
    const RunResult r = RunNovra({"convert", *c.in, out, "-i", srgb, "-o", *c.profile});
    EXPECT_EQ(r.exit_code, 1) << c.out << ": " << r.err;
    EXPECT_NE(r.err.find(out + ": " + c.says), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(out)) << c.out;
  }
}

// The stand-in means what the grey profile means: Little CMS takes both to Lab, grey v against
// R = G = B = v, and they agree to within the rounding of 16-bit Lab.
TEST(ConvertGrey, StandInMeansWhatTheGreyProfileMeans) {
  // A profile that is not installed is passed over, and the others are still compared.
  for (const char* name : {"sgray.icc", "Gray.icc", "default_gray.icc"}) {
    const std::string path = SystemProfilePath(name);
    if (path.empty()) continue;
    // GreyAsRgb returns the bytes of an RGB profile, which Little CMS then opens from memory.
    // `rgb` is declared before the handle and outlives it.
    const std::vector<uint8_t> rgb = novra_tool::GreyAsRgb(novra_tool::ReadIccFile(path));
    cmsHPROFILE grey = cmsOpenProfileFromFile(path.c_str(), "r");
    cmsHPROFILE stand_in = cmsOpenProfileFromMem(rgb.data(), cmsUInt32Number(rgb.size()));
    ASSERT_NE(stand_in, nullptr) << name;
    // A null white point gives Little CMS's default, D50, for both transforms, so any difference
    // comes from the source profiles.
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM from_grey = cmsCreateTransform(grey, TYPE_GRAY_8, lab, TYPE_Lab_DBL,
                                                 INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    cmsHTRANSFORM from_rgb = cmsCreateTransform(stand_in, TYPE_RGB_8, lab, TYPE_Lab_DBL,
                                                INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
    ASSERT_NE(from_grey, nullptr);
    ASSERT_NE(from_rgb, nullptr);
    double worst = 0;
    // All 256 grey levels are tried and the largest colour difference is kept, so a deviation
    // confined to a few dark levels is not averaged away.
    for (int v = 0; v < 256; ++v) {
      const uint8_t g = uint8_t(v), rgb_v[3] = {g, g, g};
      cmsCIELab a, b;
      cmsDoTransform(from_grey, &g, &a, 1);
      cmsDoTransform(from_rgb, rgb_v, &b, 1);
      worst = std::max(worst, cmsDeltaE(&a, &b));
    }
    EXPECT_LE(worst, 0.05) << name;
    cmsDeleteTransform(from_grey);
    cmsDeleteTransform(from_rgb);
    cmsCloseProfile(lab);
    cmsCloseProfile(stand_in);
    cmsCloseProfile(grey);
  }
  // What the stand-in cannot carry is named.
  const std::string cie_l = SystemProfilePath("Gray-CIE_L.icc");
  // A refusal arrives as a thrown Failure. ADD_FAILURE is reached only if GreyAsRgb returns
  // normally, which would mean the profile was accepted.
  if (!cie_l.empty()) {
    try {
      novra_tool::GreyAsRgb(novra_tool::ReadIccFile(cie_l));
      ADD_FAILURE() << "a Lab grey profile taken";
    } catch (const novra_tool::Failure& f) {
      EXPECT_NE(f.message.find("a grey profile over Lab"), std::string::npos) << f.message;
    }
  }
}

// A grey TIFF with Ghostscript's grey profile embedded, to sRGB, against tificc.
TEST(ConvertGrey, AgreesWithTificc) {
  const std::string sgray = SystemProfilePath("sgray.icc");
  const std::string srgb = SystemProfilePath("srgb.icc");
  if (sgray.empty() || srgb.empty()) GTEST_SKIP() << "profiles not installed";
  // The shell's `command -v` gives a nonzero status when tificc is not on the path, and the
  // comparison is skipped.
  if (std::system("command -v tificc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tificc";
  TiffLayout layout;
  layout.photometric = PHOTOMETRIC_MINISBLACK, layout.samples = 1;
  layout.width = 256, layout.height = 3;
  // With the profile embedded, both tools find the source profile in the file and neither needs it
  // named.
  layout.icc = FileBytes(sgray);
  const std::string in = Scratch("grey_in.tif"), ours = Scratch("grey_ours.tif"),
                    theirs = Scratch("grey_theirs.tif");
  WriteTiff(in, layout, TestPixels(layout));
  for (const char* intent : {"perceptual", "relative"}) {
    const RunResult r = RunNovra({"convert", in, ours, "-o", srgb, "-t", intent});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // tificc takes the ICC intent number: 0 is perceptual, 1 is relative colorimetric.
    const std::string t = std::string(intent) == "relative" ? "1" : "0";
    ASSERT_EQ(std::system(("tificc -t " + t + " -o " + Quote(srgb) + " " + Quote(in) + " " +
                           Quote(theirs) + " >/dev/null 2>&1")
                              .c_str()),
              0);
    const TiffContents a = ReadTiff(ours), b = ReadTiff(theirs);
    ASSERT_EQ(a.samples, 3);
    ASSERT_EQ(b.samples, 3);
    // The sizes must match before the pixels are compared pairwise; the sample counts above have
    // already fixed both outputs as RGB.
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    const DeltaE d = CompareThrough(srgb, TYPE_RGB_8, 3, a.pixels, b.pixels);
    std::printf("[ measure ] grey sgray.icc -> sRGB %s vs tificc: mean %.3f  max %.3f\n", intent,
                d.mean, d.worst);
    // A matrix/TRC pair either way: the 8-bit lattice's interpolation is all that differs.
    EXPECT_LE(d.mean, 1.0) << intent;
    EXPECT_LE(d.worst, 3.0) << intent;
  }
}

// Grey output: an sRGB image to Ghostscript's grey profile, through Lab and the profile's
// inverse kTRC, against tificc at relative colorimetric, 8 and 16 bits, and into every format
// that holds grey; the grey profile is embedded.
TEST(ConvertGrey, GreyOutputAgreesWithTificc) {
  const std::string sgray = SystemProfilePath("sgray.icc");
  const std::string srgb = SystemProfilePath("srgb.icc");
  if (sgray.empty() || srgb.empty()) GTEST_SKIP() << "profiles not installed";
  if (std::system("command -v tificc >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tificc";
  // At each depth the input and both outputs have the same width, so the 8-bit and 16-bit paths
  // are measured separately.
  for (const uint16_t bits : {uint16_t(8), uint16_t(16)}) {
    TiffLayout layout;
    layout.width = 256, layout.height = 40, layout.bits = bits;
    layout.icc = FileBytes(srgb);
    const std::string in = Scratch("to_grey.tif"), ours = Scratch("to_grey_ours.tif"),
                      theirs = Scratch("to_grey_theirs.tif");
    WriteTiff(in, layout, TestPixels(layout));
    const RunResult r = RunNovra({"convert", in, ours, "-o", sgray, "-t", "relative"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // -w sets tificc's output depth, which keeps its file the same size as ours at 16 bits.
    ASSERT_EQ(std::system(("tificc -t 1 -w " + std::to_string(bits) + " -o " + Quote(sgray) + " " +
                           Quote(in) + " " + Quote(theirs) + " >/dev/null 2>&1")
                              .c_str()),
              0);
    const TiffContents a = ReadTiff(ours), b = ReadTiff(theirs);
    ASSERT_EQ(a.samples, 1);
    ASSERT_EQ(a.photometric, PHOTOMETRIC_MINISBLACK);
    ASSERT_EQ(a.bits, bits);
    ASSERT_EQ(a.pixels.size(), b.pixels.size());
    EXPECT_EQ(a.icc, FileBytes(sgray));
    double sum = 0, worst = 0;
    // Bytes become samples: bits / 8 is 1 or 2, and the output has one channel, so this is also
    // the pixel count.
    const size_t n = a.pixels.size() / (bits / 8);
    for (size_t i = 0; i < n; ++i) {
      double va, vb;
      if (bits == 8) {
        va = a.pixels[i], vb = b.pixels[i];
      } else {
        uint16_t x, y;
        std::memcpy(&x, &a.pixels[2 * i], 2);
        std::memcpy(&y, &b.pixels[2 * i], 2);
        // 65535 / 257 is exactly 255, so both depths share the limits below. A 16-bit difference
        // of 1028 counts as 4.0, the largest allowed.
        va = x / 257.0, vb = y / 257.0;  // in 8-bit units
      }
      sum += std::fabs(va - vb);
      worst = std::max(worst, std::fabs(va - vb));
    }
    std::printf(
        "[ measure ] sRGB -> sgray.icc %d-bit relative vs tificc: mean |d| %.3f  max %.3f "
        "(8-bit units)\n",
        bits, sum / double(n), worst);
    EXPECT_LE(sum / double(n), 1.0) << bits;
    EXPECT_LE(worst, 4.0) << bits;
  }
  // Every format that holds grey takes it; JPEG at 8 bits.
  TiffLayout layout;
  const std::string in = Scratch("to_grey_any.tif");
  WriteTiff(in, layout, TestPixels(layout));
  for (const char* name : {"grey.png", "grey.jpg", "grey.pgm", "grey.pam"}) {
    const std::string out = Scratch(name);
    // This input has no embedded profile, so the source is named with -i. The extension of `out`
    // selects the writer.
    const RunResult r = RunNovra({"convert", in, out, "-i", srgb, "-o", sgray});
    ASSERT_EQ(r.exit_code, 0) << name << ": " << r.err;
    // Reading the file back through the tool's own reader shows that it is stored as
    // single-channel grey, not as three equal channels.
    const Image got = novra_tool::ReadImage(out);
    EXPECT_EQ(got.model, novra_tool::ColorModel::kGray) << name;
    EXPECT_EQ(got.channels, 1) << name;
  }
}

// Grey from every reader, with the profile embedded or named, reaches the printer.
TEST(ConvertGrey, EveryReaderAndBothWaysOfNamingTheProfile) {
  const std::string gray = SystemProfilePath("Gray.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (gray.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  TiffLayout layout;
  layout.photometric = PHOTOMETRIC_MINISBLACK, layout.samples = 1, layout.bits = 16;
  // One set of 16-bit samples goes into both files, so the two conversions can be held to
  // identical pixels instead of a tolerance.
  const std::vector<uint8_t> px16 = TestPixels(layout);
  const std::string tif = Scratch("g16.tif"), png = Scratch("g16.png");
  WriteTiff(tif, layout, px16);
  WritePngFile(png, layout.width, layout.height, 1, 16, px16, FileBytes(gray));
  const RunResult a = RunNovra({"convert", tif, Scratch("g_a.tif"), "-i", gray, "-o", cmyk});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  const RunResult b = RunNovra({"convert", png, Scratch("g_b.tif"), "-o", cmyk, "-v"});
  ASSERT_EQ(b.exit_code, 0) << b.err;
  EXPECT_NE(b.err.find("R = G = B"), std::string::npos) << b.err;
  EXPECT_EQ(ReadTiff(Scratch("g_a.tif")).pixels, ReadTiff(Scratch("g_b.tif")).pixels);
  EXPECT_EQ(ReadTiff(Scratch("g_a.tif")).samples, 4);
  // Untagged grey needs its profile; an RGB profile does not describe it.
  RunResult r = RunNovra({"convert", tif, Scratch("g_c.tif"), "-o", cmyk});
  // The two refusals have different exit codes: 2 when the command line lacks a profile the image
  // needs, 1 when the profile given does not fit the pixels.
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find(tif + " has no embedded profile; name its profile with -i"),
            std::string::npos)
      << r.err;
  r = RunNovra({"convert", tif, Scratch("g_c.tif"), "-i", "builtin:srgb", "-o", cmyk});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find(tif + " holds grey pixels, but builtin:srgb is a RGB profile"),
            std::string::npos)
      << r.err;
}

// Each assumption is tested by running the conversion twice, once relying on it and once with the
// profile spelled out, and requiring identical pixels. The messages on stderr show which route was
// taken.
TEST(ConvertUntagged, RgbIsSrgbLabIsLabAndALinkStandsAlone) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  TiffLayout layout;
  const std::string plain = Scratch("untagged.tif");
  WriteTiff(plain, layout, TestPixels(layout));
  const std::string a = Scratch("u_a.tif"), b = Scratch("u_b.tif");
  RunResult r = RunNovra({"convert", plain, a, "-o", cmyk});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The whole of stderr is compared, so an additional message would fail the test too.
  EXPECT_EQ(r.err,
            "novra: " + plain + " has no embedded profile; taking it as sRGB (-i names another)\n");
  r = RunNovra({"convert", plain, b, "-i", "builtin:srgb", "-o", cmyk});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Naming the profile silences the notice, even though it is the same one the tool would have
  // assumed.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadTiff(a).pixels, ReadTiff(b).pixels);
  // -i overrides the assumption.
  r = RunNovra({"convert", plain, b, "-i", srgb, "-o", cmyk});
  EXPECT_EQ(r.err, "");

  // A CIELab TIFF says what it holds.
  TiffLayout lab = layout;
  lab.photometric = PHOTOMETRIC_CIELAB;
  const std::string lab_tif = Scratch("untagged_lab.tif");
  WriteTiff(lab_tif, lab, TestPixels(lab));
  // Only the exit code is checked here, not stderr, before the result is compared with that of
  // builtin:lab.
  r = RunNovra({"convert", lab_tif, a, "-o", srgb});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  r = RunNovra({"convert", lab_tif, b, "-i", "builtin:lab", "-o", srgb});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadTiff(a).pixels, ReadTiff(b).pixels);

  // A device link with -i, on an image that embeds a profile: the link alone.
  const std::string link = Scratch("u_link.icc");
  // The link already contains both ends, sRGB to CMYK, which is why the conversions using it give
  // no -o.
  ASSERT_EQ(RunNovra({"link", "-i", srgb, "-o", cmyk, link}).exit_code, 0);
  TiffLayout tagged = layout;
  tagged.icc = FileBytes(cmyk);  // a wrong profile, which the link must not be chained to
  tagged.photometric = PHOTOMETRIC_RGB;
  const std::string tagged_tif = Scratch("u_tagged.tif");
  WriteTiff(tagged_tif, tagged, TestPixels(tagged));
  r = RunNovra({"convert", tagged_tif, a, "-i", link, "-v"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("source: device link " + link + " (the embedded profile unused)"),
            std::string::npos)
      << r.err;
  // The untagged image through the same link is the reference. If the embedded CMYK profile had
  // any influence on the tagged run, the pixels would differ.
  r = RunNovra({"convert", plain, b, "-i", link});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ReadTiff(a).pixels, ReadTiff(b).pixels);
}

}  // namespace
}  // namespace novra::tooltest

namespace novra::tooltest {
namespace {

// PNG layouts the reader expands or gathers: an interlaced file (decoded whole, then banded), a
// palette with a transparency table (colour plus unassociated alpha). Each converts like the same
// pixels stored plainly.
TEST(ConvertPngLayouts, InterlacedAndPaletteFilesConvertLikePlainOnes) {
  const uint32_t w = 61, h = 45;
  std::vector<uint8_t> rgba(size_t(w) * h * 4), index(size_t(w) * h);
  std::vector<png_color> palette(16);
  std::vector<png_byte> alpha(16);
  // Sixteen distinct colours with alpha from 0 to 255 in steps of 17. Entry 15 is red 240, green
  // 255 - 195 = 60, blue 105, alpha 255, so every value fits in a byte.
  for (int i = 0; i < 16; ++i) {
    palette[size_t(i)] = {png_byte(i * 16), png_byte(255 - i * 13), png_byte(i * 7)};
    alpha[size_t(i)] = png_byte(i * 17);
  }
  for (size_t p = 0; p < index.size(); ++p) {
    // Stepping by 7, which shares no factor with 16, visits all the entries within 16 neighbouring
    // pixels: 0, 7, 14, 5 and so on. Adding the row number p / w shifts the pattern from row to
    // row, so misplaced rows would show.
    index[p] = uint8_t((p * 7 + p / w) % 16);
    const png_color& c = palette[index[p]];
    // The palette is expanded by hand into RGBA, so the paletted file and the plain one describe
    // the same pixels.
    rgba[4 * p] = c.red, rgba[4 * p + 1] = c.green, rgba[4 * p + 2] = c.blue;
    rgba[4 * p + 3] = alpha[index[p]];
  }
  const auto write = [&](const std::string& path, bool interlaced, bool paletted) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, 8, paletted ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB_ALPHA,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (paletted) {
      // The transparency table gives one alpha per palette entry, in the same order. The last
      // argument is null because a single transparent colour applies to the other PNG colour
      // types, not to palettes.
      png_set_PLTE(png, info, palette.data(), 16);
      png_set_tRNS(png, info, alpha.data(), 16, nullptr);
    }
    png_write_info(png, info);
    // A palette row is one index byte per pixel, 61 bytes; an RGBA row is four, 244 bytes.
    const size_t row = paletted ? w : size_t(w) * 4;
    std::vector<png_bytep> rows(h);
    for (uint32_t y = 0; y < h; ++y) rows[y] = paletted ? &index[y * row] : &rgba[y * row];
    // png_write_image takes pointers to all the rows and makes the seven Adam7 passes itself.
    // Row-by-row writing, as in WritePngFile, would need the passes driven by hand.
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
  };
  const std::string plain = Scratch("plain.png"), interlaced = Scratch("adam7.png"),
                    paletted = Scratch("palette.png");
  write(plain, false, false);
  write(interlaced, true, false);
  write(paletted, false, true);
  std::vector<uint8_t> want;
  for (const std::string* in : {&plain, &interlaced, &paletted}) {
    const std::string out = Scratch("layout_out.tif");
    // None of the three files has a profile and no -i is given, so each is taken as sRGB on its
    // way to Lab.
    const RunResult r = RunNovra({"convert", *in, out, "-o", "builtin:lab"});
    ASSERT_EQ(r.exit_code, 0) << *in << ": " << r.err;
    const TiffContents got = ReadTiff(out);
    EXPECT_EQ(got.extra, std::vector<uint16_t>{EXTRASAMPLE_UNASSALPHA}) << *in;
    // The plain file comes first in the list, so its pixels become the reference for the
    // interlaced and paletted ones. Its own comparison below holds trivially.
    if (want.empty()) want = got.pixels;
    EXPECT_EQ(got.pixels, want) << *in;
  }
}

}  // namespace
}  // namespace novra::tooltest
