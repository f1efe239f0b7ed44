// Inputs that must not become outputs: files damaged so that the decoder would lose or make up
// pixels (cut short, a bad checksum, a short strip), headers claiming more pixels than their file
// can hold, images past --max-pixels. Each fails with exit 1, the file and the reason, and leaves
// no output. The command line and the profiles are judged before any pixel is decoded. An
// interrupted conversion removes its partial file and exits as the signal says.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <functional>

#include "tests/tools/tool_fixture.h"
#include "tools/novra/image.h"

namespace novra::tooltest {
namespace {

using novra_tool::Format;
using novra_tool::Image;

Image Smooth(uint32_t width, uint32_t height) {
  Image img;
  img.width = width, img.height = height;
  img.Allocate("smooth");
  for (size_t i = 0; i < img.pixels.size(); ++i)
    img.pixels[i] = static_cast<uint8_t>((i * 7 + i / 997) & 0xFF);
  return img;
}

std::string Written(const std::string& name, Format f, uint32_t width = 200,
                    uint32_t height = 150) {
  const std::string path = Scratch(name);
  novra_tool::WriteImage(path, path, f, Smooth(width, height), {});
  return path;
}

uint32_t Get32(const std::vector<uint8_t>& b, size_t at, bool big) {
  return big ? (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
                   b[at + 3]
             : uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16) |
                   (uint32_t(b[at + 3]) << 24);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i)
    b[at + size_t(i)] = static_cast<uint8_t>(big ? v >> (24 - 8 * i) : v >> (8 * i));
}

// Rewrites the value of one LONG or SHORT entry of a little-endian TIFF's first directory; for
// an array (StripByteCounts), its last element.
void PatchTiffTag(std::vector<uint8_t>& b, uint16_t tag, uint32_t value) {
  const size_t ifd = Get32(b, 4, false);
  const size_t n = size_t(b[ifd]) | size_t(b[ifd + 1]) << 8;
  for (size_t i = 0; i < n; ++i) {
    const size_t e = ifd + 2 + 12 * i;
    if ((size_t(b[e]) | size_t(b[e + 1]) << 8) != tag) continue;
    const uint16_t type = uint16_t(b[e + 2] | b[e + 3] << 8);
    const uint32_t count = Get32(b, e + 4, false);
    const size_t width = type == TIFF_SHORT ? 2 : 4;
    size_t at = e + 8;
    if (count * width > 4) at = Get32(b, e + 8, false) + (count - 1) * width;
    if (width == 2) {
      b[at] = uint8_t(value), b[at + 1] = uint8_t(value >> 8);
    } else {
      Put32(b, at, value, false);
    }
    return;
  }
  ADD_FAILURE() << "no tag " << tag;
}

// The offset of the first PNG chunk of this type (its length field).
size_t PngChunk(const std::vector<uint8_t>& b, const char* type) {
  for (size_t at = 8; at + 12 <= b.size(); at += 12 + Get32(b, at, true))
    if (std::memcmp(&b[at + 4], type, 4) == 0) return at;
  ADD_FAILURE() << "no chunk " << type;
  return 0;
}

void FixPngCrc(std::vector<uint8_t>& b, size_t chunk) {
  const uint32_t length = Get32(b, chunk, true);
  const uint32_t crc = uint32_t(crc32(0, &b[chunk + 4], length + 4));
  Put32(b, chunk + 8 + length, crc, true);
}

struct DamageCase {
  const char* name;
  std::function<std::string()> make;  // the damaged file
  std::vector<std::string> says;
};

const DamageCase kDamage[] = {
    {"JPEG cut in half",
     [] {
       const std::string p = Written("cut.jpg", Format::kJpeg);
       std::vector<uint8_t> b = FileBytes(p);
       b.resize(b.size() / 2);
       WriteBytes(p, b);
       return p;
     },
     {"damaged: Premature end of JPEG file"}},
    {"JPEG with a marker inside its coded data",
     [] {
       const std::string p = Written("marker.jpg", Format::kJpeg);
       std::vector<uint8_t> b = FileBytes(p);
       // A restart marker the file never declared, half way through the scan: the decoder
       // fills the rest of the segment in.
       size_t sos = 0;
       for (size_t i = 0; i + 1 < b.size() && sos == 0; ++i)
         if (b[i] == 0xFF && b[i + 1] == 0xDA) sos = i;
       const size_t mid = (sos + b.size()) / 2;
       b[mid] = 0xFF, b[mid + 1] = 0xD3;
       WriteBytes(p, b);
       return p;
     },
     {"damaged: Corrupt JPEG data"}},
    {"PNG with a bad checksum on its pixels",
     [] {
       const std::string p = Written("crc.png", Format::kPng);
       std::vector<uint8_t> b = FileBytes(p);
       const size_t idat = PngChunk(b, "IDAT");
       b[idat + 8 + Get32(b, idat, true)] ^= 0x55;
       WriteBytes(p, b);
       return p;
     },
     {"CRC error"}},
    {"PNG with a bad checksum on its resolution",
     [] {
       const std::string p = Scratch("crc_phys.png");
       Image img = Smooth(40, 30);
       img.x_dpi = img.y_dpi = 300;
       novra_tool::WriteImage(p, p, Format::kPng, img, {});
       std::vector<uint8_t> b = FileBytes(p);
       const size_t phys = PngChunk(b, "pHYs");
       b[phys + 8 + Get32(b, phys, true)] ^= 0x55;
       WriteBytes(p, b);
       return p;
     },
     {"CRC error"}},
    {"PNG cut in its pixels",
     [] {
       const std::string p = Written("cut.png", Format::kPng);
       std::vector<uint8_t> b = FileBytes(p);
       b.resize(PngChunk(b, "IDAT") + Get32(b, PngChunk(b, "IDAT"), true) / 2);
       WriteBytes(p, b);
       return p;
     },
     {"cannot read the pixels"}},
    {"TIFF with a short strip",
     [] {
       TiffLayout layout;
       const std::string p = Scratch("short.tif");
       WriteTiff(p, layout, TestPixels(layout));
       std::vector<uint8_t> b = FileBytes(p);
       // The last strip starts 100 bytes before the end of the file and says so.
       PatchTiffTag(b, TIFFTAG_STRIPOFFSETS, uint32_t(b.size() - 100));
       PatchTiffTag(b, TIFFTAG_STRIPBYTECOUNTS, 100);
       WriteBytes(p, b);
       return p;
     },
     {"cannot read strip 4"}},
    {"LZW TIFF with a short strip",
     [] {
       TiffLayout layout;
       layout.compression = COMPRESSION_LZW;
       const std::string p = Scratch("short_lzw.tif");
       WriteTiff(p, layout, TestPixels(layout));
       std::vector<uint8_t> b = FileBytes(p);
       PatchTiffTag(b, TIFFTAG_STRIPBYTECOUNTS, 40);
       WriteBytes(p, b);
       return p;
     },
     {"strip 4"}},
    {"JPEG claiming 40000 x 40000",
     [] {
       const std::string p = Written("bomb.jpg", Format::kJpeg, 16, 16);
       std::vector<uint8_t> b = FileBytes(p);
       for (size_t i = 2; i + 9 < b.size(); ++i) {
         if (b[i] == 0xFF && b[i + 1] == 0xC0) {  // SOF0: length, precision, height, width
           b[i + 5] = 40000 >> 8, b[i + 6] = 40000 & 0xFF, b[i + 7] = 40000 >> 8,
                 b[i + 8] = 40000 & 0xFF;
           break;
         }
       }
       WriteBytes(p, b);
       return p;
     },
     {"the header claims 40000 x 40000 pixels, more than a file of", "refused before decoding"}},
    {"PNG claiming 100000 x 100000",
     [] {
       const std::string p = Written("bomb.png", Format::kPng, 16, 16);
       std::vector<uint8_t> b = FileBytes(p);
       const size_t ihdr = PngChunk(b, "IHDR");
       Put32(b, ihdr + 8, 100000, true);
       Put32(b, ihdr + 12, 100000, true);
       FixPngCrc(b, ihdr);
       WriteBytes(p, b);
       return p;
     },
     {"the header claims 100000 x 100000 pixels"}},
    {"TIFF claiming more rows than it stores",
     [] {
       TiffLayout layout;
       layout.rows_per_strip = 1000000;
       const std::string p = Scratch("bomb.tif");
       WriteTiff(p, layout, TestPixels(layout));
       std::vector<uint8_t> b = FileBytes(p);
       PatchTiffTag(b, TIFFTAG_IMAGELENGTH, 60000);
       WriteBytes(p, b);
       return p;
     },
     {"the header claims 37 x 60000 pixels"}},
};

TEST(ConvertDamage, DamagedInputFailsAndWritesNothing) {
  for (const DamageCase& c : kDamage) {
    const std::string in = c.make();
    const std::string out = Scratch("damaged_out.tif");
    std::remove(out.c_str());
    const RunResult r = RunNovra({"convert", in, out, "-i", "builtin:srgb", "-o", "builtin:lab"});
    EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.rfind("novra: " + in + ": ", 0), 0u) << c.name << ": " << r.err;
    for (const std::string& s : c.says)
      EXPECT_NE(r.err.find(s), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(Exists(out)) << c.name;
    EXPECT_EQ(CountFilesStartingWith("damaged_out.tif.~novra"), 0) << c.name;
  }
}

// The same damaged file, with a command line that cannot run or a profile that cannot serve:
// that is what is reported, so nothing was decoded before it was judged.
TEST(ConvertDamage, OptionsAndProfilesAreJudgedFirst) {
  const std::string cut = kDamage[0].make();
  const std::string out = Scratch("first_out.tif");
  RunResult r = RunNovra({"convert", cut, out, "-i", "builtin:srgb"});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_NE(r.err.find("name the output profile with -o"), std::string::npos) << r.err;
  r = RunNovra({"convert", cut, out + ".png", "-i", "builtin:srgb", "-o", "builtin:lab"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("PNG holds only RGB"), std::string::npos) << r.err;
  r = RunNovra({"convert", cut, out, "-i", Scratch("no_profile.icc"), "-o", "builtin:lab"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("no_profile.icc: no such file"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(out));
}

TEST(ConvertDamage, SizeBoundsLetRealImagesThrough) {
  // A flat 4000 x 3000 PNG packs about a thousand to one, near deflate's best: still taken.
  const std::string flat = Scratch("flat.png");
  {
    std::FILE* f = std::fopen(flat.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, 4000, 3000, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(4000 * 3, 128);
    for (int y = 0; y < 3000; ++y) png_write_row(png, row.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
  }
  const std::string out = Scratch("flat_out.pam");
  RunResult r = RunNovra({"convert", flat, out, "-i", "builtin:srgb", "-o", "builtin:srgb"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_GT(FileBytes(out).size() / std::max<size_t>(1, FileBytes(flat).size()), 500u);

  // --max-pixels: the bound itself passes, one pixel less refuses.
  TiffLayout layout;  // 37 x 23 = 851 pixels
  const std::string small = Scratch("small.tif");
  WriteTiff(small, layout, TestPixels(layout));
  r = RunNovra(
      {"convert", small, Scratch("small_out.tif"), "-o", "builtin:lab", "--max-pixels", "851"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  r = RunNovra(
      {"convert", small, Scratch("small_out2.tif"), "-o", "builtin:lab", "--max-pixels", "850"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find(small + ": 37 x 23 is 851 pixels, more than --max-pixels 850"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(Exists(Scratch("small_out2.tif")));
}

// A long conversion stopped by a signal once its sibling exists: the sibling goes, no output
// appears, and the exit status is 128 + the signal.
TEST(ConvertSignals, InterruptRemovesThePartialFile) {
  std::string printer = SystemProfilePath("default_cmyk.icc");
  if (printer.empty()) printer = "builtin:lab";
  TiffLayout layout;
  layout.width = 2400, layout.height = 2400, layout.bits = 16, layout.rows_per_strip = 64;
  const std::string in = Scratch("slow.tif");
  WriteTiff(in, layout, TestPixels(layout));
  for (const auto& sig : {std::make_pair("INT", 130), std::make_pair("TERM", 143)}) {
    const std::string out = Scratch(std::string("slow_") + sig.first + ".tif");
    const std::string status = Scratch("slow_status");
    // A shell's background job starts with SIGINT ignored; env gives it the default back, as a
    // terminal's foreground job has it.
    const std::string script =
        "env --default-signal=INT " + Quote(NOVRA_TOOL_PATH) + " convert " + Quote(in) + " " +
        Quote(out) + " -i builtin:srgb -o " + Quote(printer) +
        " -j 1 --compression deflate 2>/dev/null & pid=$!; until ls " + Quote(out) +
        ".~novra.* >/dev/null 2>&1; do sleep 0.01; done; kill -" + sig.first +
        " $pid; wait $pid; echo $? > " + Quote(status);
    ASSERT_EQ(std::system(("sh -c " + Quote(script)).c_str()), 0);
    EXPECT_EQ(std::atoi(Slurp(status).c_str()), sig.second) << sig.first;
    EXPECT_FALSE(Exists(out)) << sig.first;
    EXPECT_EQ(CountFilesStartingWith(std::string("slow_") + sig.first + ".tif.~novra"), 0)
        << sig.first;
  }
}

}  // namespace
}  // namespace novra::tooltest
