// TIFF through libtiff: RGB, CMYK (`separated`, CMYK ink set) and Lab, 8 and 16 bits, strips or
// tiles, contiguous samples, with the ICC profile tag read and written.
//
// CIELab TIFFs store L* with 255 or 65535 as 100 and a*, b* as signed values; the library's
// encoding puts 100 at 0xFF (0xFF00 in 16 bits) and offsets a*, b* by half the range. The 8-bit
// forms differ only by the sign bit of a* and b*; the 16-bit L* is rescaled with rounding.
#include <tiffio.h>

#include <algorithm>
#include <cstring>

#include "tools/novra/failure.h"
#include "tools/novra/image.h"

namespace novra_tool {
namespace {

// libtiff reports through process-wide handlers; the latest message becomes the reason shown.
thread_local std::string tiff_message;

void OnTiffError(const char* module, const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  tiff_message = buf;
  (void)module;
}

void QuietTiff() {
  TIFFSetErrorHandler(OnTiffError);
  TIFFSetWarningHandler(nullptr);
  tiff_message.clear();
}

std::string Reason(const char* fallback) { return tiff_message.empty() ? fallback : tiff_message; }

struct TiffCloser {
  TIFF* t;
  ~TiffCloser() {
    if (t != nullptr) TIFFClose(t);
  }
};

void LabFromTiff(Image& img, bool cielab) {
  const size_t samples = img.pixels.size() / size_t(img.depth / 8);
  if (img.depth == 8) {
    if (!cielab) return;  // ICC Lab is the library's 8-bit encoding already
    for (size_t i = 0; i < samples; ++i)
      if (i % 3 != 0) img.pixels[i] ^= 0x80;
    return;
  }
  uint16_t* s = reinterpret_cast<uint16_t*>(img.pixels.data());
  for (size_t i = 0; i < samples; i += 3) {
    if (cielab) s[i] = static_cast<uint16_t>((uint32_t(s[i]) * 0xFF00u + 32767u) / 65535u);
    if (cielab) s[i + 1] ^= 0x8000, s[i + 2] ^= 0x8000;
  }
}

PixelBuffer LabToCielab(const Image& img) {
  PixelBuffer out = img.pixels;
  const size_t samples = out.size() / size_t(img.depth / 8);
  if (img.depth == 8) {
    for (size_t i = 0; i < samples; ++i)
      if (i % 3 != 0) out[i] ^= 0x80;
    return out;
  }
  uint16_t* s = reinterpret_cast<uint16_t*>(out.data());
  for (size_t i = 0; i < samples; i += 3) {
    // L* codes past 0xFF00 mean more than 100: they stay at the top of the CIELab range.
    const uint32_t l = std::min<uint32_t>(s[i], 0xFF00u);
    s[i] = static_cast<uint16_t>((l * 65535u + 0x7F80u) / 0xFF00u);
    s[i + 1] ^= 0x8000, s[i + 2] ^= 0x8000;
  }
  return out;
}

}  // namespace

Image ReadTiff(const std::string& path) {
  QuietTiff();
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr) Fail(path + ": not a readable TIFF: " + Reason("libtiff cannot open it"));
  TiffCloser closer{t};

  Image img;
  uint16_t bps = 0, spp = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, format = 1;
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &img.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &img.height);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
  TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &img.tiff_compression);
  if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) {
    Fail(path + ": the TIFF does not say how its samples are to be read (no photometric tag)");
  }
  bool cielab = false;
  switch (photometric) {
    case PHOTOMETRIC_RGB:
      img.model = ColorModel::kRgb, img.channels = 3;
      break;
    case PHOTOMETRIC_CIELAB:
      img.model = ColorModel::kLab, img.channels = 3, cielab = true;
      break;
    case PHOTOMETRIC_ICCLAB:
      img.model = ColorModel::kLab, img.channels = 3;
      break;
    case PHOTOMETRIC_SEPARATED: {
      uint16_t inkset = INKSET_CMYK;
      TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &inkset);
      if (inkset != INKSET_CMYK || spp - extra_count != 4) {
        Fail(path + ": a separated TIFF whose inks are not CMYK; novra converts CMYK separations");
      }
      img.model = ColorModel::kCmyk, img.channels = 4;
      break;
    }
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE:
      Fail(path + ": a greyscale TIFF; novra converts RGB, CMYK and Lab images");
    default:
      Fail(path + ": a TIFF of photometric interpretation " + std::to_string(photometric) +
           "; novra converts RGB, CMYK (separated) and Lab images");
  }
  if (spp != img.channels) {
    Fail(path + ": " + std::to_string(spp) + " samples per pixel where " + ModelName(img.model) +
         " has " + std::to_string(img.channels) +
         "; extra (alpha) channels are not carried through");
  }
  if (bps != 8 && bps != 16) {
    Fail(path + ": " + std::to_string(bps) + " bits per sample; novra converts 8 and 16 bits");
  }
  if (format != SAMPLEFORMAT_UINT) Fail(path + ": samples are not unsigned integers");
  if (planar != PLANARCONFIG_CONTIG) {
    Fail(path + ": samples are stored in separate planes; novra reads interleaved TIFFs");
  }
  img.depth = bps;
  img.Allocate(path);

  uint32_t icc_size = 0;
  void* icc = nullptr;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &icc_size, &icc) && icc != nullptr && icc_size > 0) {
    img.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + icc_size);
  }
  float xres = 0, yres = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres) && TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres)) {
    const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_INCH ? 1.0 : 0.0;
    img.x_dpi = xres * scale, img.y_dpi = yres * scale;
  }

  const size_t row = img.RowBytes();
  const size_t px = img.PixelBytes();
  if (TIFFIsTiled(t)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    const tmsize_t tile_bytes = TIFFTileSize(t);
    if (tw == 0 || th == 0 || tile_bytes < tmsize_t(uint64_t(tw) * th * px)) {
      Fail(path + ": malformed tile layout");
    }
    std::vector<uint8_t> tile(static_cast<size_t>(tile_bytes));
    for (uint32_t y0 = 0; y0 < img.height; y0 += th) {
      for (uint32_t x0 = 0; x0 < img.width; x0 += tw) {
        if (TIFFReadTile(t, tile.data(), x0, y0, 0, 0) < 0) {
          Fail(path + ": cannot read the tile at " + std::to_string(x0) + ", " +
               std::to_string(y0) + ": " + Reason("damaged data"));
        }
        const uint32_t w = std::min(tw, img.width - x0), h = std::min(th, img.height - y0);
        for (uint32_t y = 0; y < h; ++y) {
          std::memcpy(&img.pixels[size_t(y0 + y) * row + size_t(x0) * px],
                      &tile[size_t(y) * tw * px], size_t(w) * px);
        }
      }
    }
  } else {
    uint32_t rows_per_strip = img.height;
    TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
    rows_per_strip = std::max<uint32_t>(1, std::min(rows_per_strip, img.height));
    const uint32_t strips = TIFFNumberOfStrips(t);
    for (uint32_t s = 0; s < strips; ++s) {
      const uint64_t y0 = uint64_t(s) * rows_per_strip;
      if (y0 >= img.height) break;
      const uint64_t rows = std::min<uint64_t>(rows_per_strip, img.height - y0);
      if (TIFFReadEncodedStrip(t, s, &img.pixels[size_t(y0) * row], tmsize_t(rows * row)) < 0) {
        Fail(path + ": cannot read strip " + std::to_string(s) + ": " + Reason("damaged data"));
      }
    }
  }
  if (img.model == ColorModel::kLab) LabFromTiff(img, cielab);
  return img;
}

void WriteTiff(const std::string& path, const std::string& name, const Image& img,
               const WriteOptions& options) {
  QuietTiff();
  // BigTIFF only when the classic 4 GiB offsets cannot reach the end.
  const bool big = uint64_t(img.pixels.size()) + img.icc.size() > (uint64_t(1) << 32) - (1 << 24);
  TIFF* t = TIFFOpen(path.c_str(), big ? "w8" : "w");
  if (t == nullptr) Fail(name + ": cannot create: " + Reason("libtiff cannot open it"));
  TiffCloser closer{t};

  const uint16_t photometric = img.model == ColorModel::kRgb    ? PHOTOMETRIC_RGB
                               : img.model == ColorModel::kCmyk ? PHOTOMETRIC_SEPARATED
                                                                : PHOTOMETRIC_CIELAB;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, img.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, img.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(img.depth));
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(img.channels));
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  if (img.model == ColorModel::kCmyk) {
    TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
    TIFFSetField(t, TIFFTAG_NUMBEROFINKS, uint16_t(4));
  }
  // The input's scheme when libtiff can encode it, else none.
  uint16_t compression = img.tiff_compression;
  if (compression != COMPRESSION_LZW && compression != COMPRESSION_ADOBE_DEFLATE &&
      compression != COMPRESSION_DEFLATE && compression != COMPRESSION_PACKBITS) {
    compression = COMPRESSION_NONE;
  }
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
      compression == COMPRESSION_DEFLATE) {
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  }
  if (img.x_dpi > 0 && img.y_dpi > 0) {
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, float(img.x_dpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, float(img.y_dpi));
  }
  if (options.embed && !img.icc.empty()) {
    TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(img.icc.size()), img.icc.data());
  }
  // Strips of about 256 KiB: large enough for the codecs, small enough to stream.
  const size_t row = img.RowBytes();
  const uint32_t rows_per_strip =
      static_cast<uint32_t>(std::max<size_t>(1, std::min<size_t>(img.height, (256u << 10) / row)));
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);

  PixelBuffer lab;
  const uint8_t* pixels = img.pixels.data();
  if (img.model == ColorModel::kLab) {
    lab = LabToCielab(img);
    pixels = lab.data();
  }
  // libtiff encodes in place for some schemes (the predictor): hand it a copy of each strip.
  std::vector<uint8_t> strip(size_t(rows_per_strip) * row);
  for (uint32_t s = 0, y0 = 0; y0 < img.height; ++s, y0 += rows_per_strip) {
    const size_t rows = std::min<size_t>(rows_per_strip, img.height - y0);
    std::memcpy(strip.data(), pixels + size_t(y0) * row, rows * row);
    if (TIFFWriteEncodedStrip(t, s, strip.data(), tmsize_t(rows * row)) < 0) {
      Fail(name + ": cannot write: " + Reason("write failed"));
    }
  }
  if (!TIFFFlush(t)) Fail(name + ": cannot write: " + Reason("write failed"));
  closer.t = nullptr;
  TIFFClose(t);
}

}  // namespace novra_tool
