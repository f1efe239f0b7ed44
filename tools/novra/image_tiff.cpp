// TIFF through libtiff: RGB, CMYK (`separated`, CMYK ink set), Lab and min-is-black grey, 8 and
// 16 bits, with extra (alpha) samples, strips or tiles, contiguous samples, with the ICC profile
// tag read and written. Rows are read a strip or a row of tiles at a time and written a strip at
// a time.
//
// CIELab TIFFs store L* with 255 or 65535 as 100 and a*, b* as signed values; the library's
// encoding puts 100 at 0xFF (0xFF00 in 16 bits) and offsets a*, b* by half the range. The 8-bit
// forms differ only by the sign bit of a* and b*; the 16-bit L* is rescaled with rounding.
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/novra/exif.h"
#include "tools/novra/failure.h"
#include "tools/novra/image.h"

namespace novra_tool {
namespace {

// libtiff reports through process-wide handlers; the latest message becomes the reason shown.
// While pixels are decoded, a warning also counts: libtiff warns when it fills in what a strip or
// tile lacks, and such pixels were never in the file.
thread_local std::string tiff_message;
thread_local int tiff_errno = 0;  // the system's error when libtiff reported, for write failures
thread_local bool tiff_watching = false;
thread_local std::string tiff_warning;

void OnTiffError(const char* module, const char* fmt, va_list ap) {
  tiff_errno = errno;
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  tiff_message = buf;
  (void)module;
}

void OnTiffWarning(const char* module, const char* fmt, va_list ap) {
  if (!tiff_watching || !tiff_warning.empty()) return;
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  tiff_warning = buf;
  (void)module;
}

void QuietTiff() {
  TIFFSetErrorHandler(OnTiffError);
  TIFFSetWarningHandler(OnTiffWarning);
  tiff_message.clear();
  tiff_errno = 0;
}

std::string Reason(const char* fallback) { return tiff_message.empty() ? fallback : tiff_message; }

// Owns an open TIFF, so that one opened by a constructor that then fails is closed too.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// CIELab's signed a* and b* and the library's offset ones differ by their top bit.
void FlipAb8(uint8_t* data, size_t pixels, size_t step) {
  for (size_t p = 0; p < pixels; ++p) data[p * step + 1] ^= 0x80, data[p * step + 2] ^= 0x80;
}

// The library's Lab from the file's, in place, for `pixels` pixels of `stride` samples each.
void LabFromTiff(uint8_t* data, size_t pixels, int stride, int depth, bool cielab) {
  if (!cielab) return;  // ICC Lab is the library's encoding already, at both depths
  const size_t step = size_t(stride);
  if (depth == 8) return FlipAb8(data, pixels, step);
  for (size_t p = 0; p < pixels; ++p) {
    uint16_t s[3];
    std::memcpy(s, data + p * step * 2, sizeof s);
    s[0] = static_cast<uint16_t>((uint32_t(s[0]) * 0xFF00u + 32767u) / 65535u);
    s[1] ^= 0x8000, s[2] ^= 0x8000;
    std::memcpy(data + p * step * 2, s, sizeof s);
  }
}

void LabToCielab(uint8_t* data, size_t pixels, int stride, int depth) {
  const size_t step = size_t(stride);
  if (depth == 8) return FlipAb8(data, pixels, step);
  for (size_t p = 0; p < pixels; ++p) {
    uint16_t s[3];
    std::memcpy(s, data + p * step * 2, sizeof s);
    // L* codes past 0xFF00 mean more than 100: they stay at the top of the CIELab range.
    const uint32_t l = std::min<uint32_t>(s[0], 0xFF00u);
    s[0] = static_cast<uint16_t>((l * 65535u + 0x7F80u) / 0xFF00u);
    s[1] ^= 0x8000, s[2] ^= 0x8000;
    std::memcpy(data + p * step * 2, s, sizeof s);
  }
}

// The most bytes of samples one byte of a strip or tile can become under each coding: a PackBits
// run gives 128 bytes for 2, an LZW code of 12 bits at most 4094 bytes, a deflate stream about
// 1032:1. Other schemes have no bound worth checking.
double BestRatio(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 1.0;
    case COMPRESSION_PACKBITS:
      return 64.0;
    case COMPRESSION_LZW:
      return 2800.0;
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE:
      return 1100.0;
    default:
      return 0.0;
  }
}

// Strips up to this size are decoded whole; larger ones a row at a time, so a file of one huge
// strip streams too.
constexpr tmsize_t kWholeStripBytes = tmsize_t(4) << 20;

class TiffReader final : public ImageReader {
 public:
  TiffReader(const std::string& path, uint64_t file_size) : path_(path) {
    QuietTiff();
    // Read, not mapped: a mapped file's pages would count against the process like its memory,
    // all of them by the end.
    handle_.reset(TIFFOpen(path.c_str(), "rm"));
    t_ = handle_.get();
    if (t_ == nullptr) Fail(path + ": not a readable TIFF: " + Reason("libtiff cannot open it"));
    ReadHeader(file_size);
  }

  void ReadRows(uint8_t* out, uint32_t rows) override {
    const size_t row = header_.RowBytes();
    tiff_watching = true;
    tiff_warning.clear();
    for (uint32_t i = 0; i < rows; ++i) {
      const uint32_t y = next_row_++;
      if (scanline_) {
        if (TIFFReadScanline(t_, out + size_t(i) * row, y, 0) < 0) {
          Fail(path_ + ": cannot read row " + std::to_string(y) + ": " + Reason("damaged data"));
        }
      } else if (!tiled_ && y % rows_per_strip_ == 0 && rows - i >= rows_per_strip_ &&
                 (chunk_rows_ == 0 || y >= chunk_y0_ + chunk_rows_)) {
        // A whole strip wanted: decoded straight into the caller's rows.
        const uint32_t strip_rows = std::min(rows_per_strip_, header_.height - y);
        LoadStrip(y / rows_per_strip_, out + size_t(i) * row, strip_rows);
        i += strip_rows - 1, next_row_ += strip_rows - 1;
      } else {
        if (y >= chunk_y0_ + chunk_rows_ || chunk_rows_ == 0) Load(y);
        std::memcpy(out + size_t(i) * row, &chunk_[size_t(y - chunk_y0_) * row], row);
      }
      CheckWarning(y);
    }
    tiff_watching = false;
    if (header_.model == ColorModel::kLab) {
      LabFromTiff(out, size_t(rows) * header_.width, header_.Samples(), header_.depth, cielab_);
    }
  }

 private:
  void CheckWarning(uint32_t y) {
    if (tiff_warning.empty()) return;
    tiff_watching = false;
    Fail(path_ + ": damaged near row " + std::to_string(y) + ": " + tiff_warning);
  }

  void ReadHeader(uint64_t file_size) {
    Image& img = header_;
    uint16_t bps = 0, spp = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, format = 1;
    uint16_t extra_count = 0;
    uint16_t* extra = nullptr;
    TIFFGetField(t_, TIFFTAG_IMAGEWIDTH, &img.width);
    TIFFGetField(t_, TIFFTAG_IMAGELENGTH, &img.height);
    TIFFGetFieldDefaulted(t_, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t_, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t_, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t_, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(t_, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    TIFFGetFieldDefaulted(t_, TIFFTAG_COMPRESSION, &img.tiff_compression);
    if (!TIFFGetField(t_, TIFFTAG_PHOTOMETRIC, &photometric)) {
      Fail(path_ + ": the TIFF does not say how its samples are to be read (no photometric tag)");
    }
    switch (photometric) {
      case PHOTOMETRIC_RGB:
        img.model = ColorModel::kRgb, img.channels = 3;
        break;
      case PHOTOMETRIC_CIELAB:
        img.model = ColorModel::kLab, img.channels = 3, cielab_ = true;
        break;
      case PHOTOMETRIC_ICCLAB:
        img.model = ColorModel::kLab, img.channels = 3;
        break;
      case PHOTOMETRIC_SEPARATED: {
        uint16_t inkset = INKSET_CMYK;
        TIFFGetFieldDefaulted(t_, TIFFTAG_INKSET, &inkset);
        if (inkset != INKSET_CMYK || spp - extra_count != 4) {
          Fail(path_ +
               ": a separated TIFF whose inks are not CMYK; novra converts CMYK separations");
        }
        img.model = ColorModel::kCmyk, img.channels = 4;
        break;
      }
      case PHOTOMETRIC_MINISBLACK:
        img.model = ColorModel::kGray, img.channels = 1;
        break;
      case PHOTOMETRIC_MINISWHITE:
        Fail(path_ + ": a min-is-white greyscale TIFF; novra converts min-is-black grey");
      default:
        Fail(path_ + ": a TIFF of photometric interpretation " + std::to_string(photometric) +
             "; novra converts RGB, CMYK (separated), Lab and grey images");
    }
    if (spp != img.channels + extra_count) {
      Fail(path_ + ": " + std::to_string(spp) + " samples per pixel where " + ModelName(img.model) +
           " has " + std::to_string(img.channels) + " and the file names " +
           std::to_string(extra_count) + " extra");
    }
    img.extra = extra_count;
    if (extra_count > 0) {
      img.alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA   ? Alpha::kAssociated
                  : extra[0] == EXTRASAMPLE_UNASSALPHA ? Alpha::kUnassociated
                                                       : Alpha::kUnspecified;
    }
    if (bps != 8 && bps != 16) {
      Fail(path_ + ": " + std::to_string(bps) + " bits per sample; novra converts 8 and 16 bits");
    }
    if (format != SAMPLEFORMAT_UINT) Fail(path_ + ": samples are not unsigned integers");
    if (planar != PLANARCONFIG_CONTIG) {
      Fail(path_ + ": samples are stored in separate planes; novra reads interleaved TIFFs");
    }
    img.depth = bps;
    CheckClaimedSize(path_, img, double(img.Pixels()) * double(img.PixelBytes()), file_size,
                     BestRatio(img.tiff_compression));

    uint32_t icc_size = 0;
    void* icc = nullptr;
    if (TIFFGetField(t_, TIFFTAG_ICCPROFILE, &icc_size, &icc) && icc != nullptr && icc_size > 0) {
      img.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + icc_size);
    }
    ReadMetadata();
    float xres = 0, yres = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t_, TIFFTAG_RESOLUTIONUNIT, &unit);
    if (TIFFGetField(t_, TIFFTAG_XRESOLUTION, &xres) &&
        TIFFGetField(t_, TIFFTAG_YRESOLUTION, &yres)) {
      const double scale = unit == RESUNIT_CENTIMETER ? 2.54 : unit == RESUNIT_INCH ? 1.0 : 0.0;
      img.x_dpi = xres * scale, img.y_dpi = yres * scale;
    }

    const size_t px = img.PixelBytes();
    tiled_ = TIFFIsTiled(t_) != 0;
    if (tiled_) {
      TIFFGetField(t_, TIFFTAG_TILEWIDTH, &tw_);
      TIFFGetField(t_, TIFFTAG_TILELENGTH, &th_);
      const tmsize_t tile_bytes = TIFFTileSize(t_);
      if (tw_ == 0 || th_ == 0 || tile_bytes < tmsize_t(uint64_t(tw_) * th_ * px)) {
        Fail(path_ + ": malformed tile layout");
      }
    } else {
      rows_per_strip_ = img.height;
      TIFFGetFieldDefaulted(t_, TIFFTAG_ROWSPERSTRIP, &rows_per_strip_);
      rows_per_strip_ = std::max<uint32_t>(1, std::min(rows_per_strip_, img.height));
      scanline_ = tmsize_t(uint64_t(rows_per_strip_) * img.RowBytes()) > kWholeStripBytes;
    }
  }

  // The first directory's tags that EXIF also holds, as an EXIF block; the XMP packet.
  void ReadMetadata() {
    ExifFields f;
    uint16_t orientation = 0;
    if (TIFFGetField(t_, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 &&
        orientation <= 8) {
      f.orientation = orientation;
    }
    const struct {
      ttag_t tag;
      std::string ExifFields::*field;
    } texts[] = {{TIFFTAG_IMAGEDESCRIPTION, &ExifFields::description},
                 {TIFFTAG_MAKE, &ExifFields::make},
                 {TIFFTAG_MODEL, &ExifFields::model},
                 {TIFFTAG_SOFTWARE, &ExifFields::software},
                 {TIFFTAG_DATETIME, &ExifFields::date_time},
                 {TIFFTAG_ARTIST, &ExifFields::artist},
                 {TIFFTAG_COPYRIGHT, &ExifFields::copyright}};
    for (const auto& t : texts) {
      const char* s = nullptr;
      if (TIFFGetField(t_, t.tag, &s) && s != nullptr) f.*t.field = s;
    }
    header_.exif = MakeExif(f);
    uint32_t n = 0;
    void* xmp = nullptr;
    if (TIFFGetField(t_, TIFFTAG_XMLPACKET, &n, &xmp) && xmp != nullptr && n > 0) {
      header_.xmp.assign(static_cast<const char*>(xmp), n);
    }
  }

  // Decodes the strip or the row of tiles that holds row `y`.
  void Load(uint32_t y) {
    const size_t row = header_.RowBytes();
    const size_t px = header_.PixelBytes();
    if (tiled_) {
      chunk_y0_ = y - y % th_;
      chunk_rows_ = std::min(th_, header_.height - chunk_y0_);
      chunk_.resize(size_t(th_) * row);
      if (tile_.empty()) tile_.resize(static_cast<size_t>(TIFFTileSize(t_)));
      for (uint32_t x0 = 0; x0 < header_.width; x0 += tw_) {
        if (TIFFReadTile(t_, tile_.data(), x0, chunk_y0_, 0, 0) < 0) {
          Fail(path_ + ": cannot read the tile at " + std::to_string(x0) + ", " +
               std::to_string(chunk_y0_) + ": " + Reason("damaged data"));
        }
        CheckWarning(chunk_y0_);
        const uint32_t w = std::min(tw_, header_.width - x0);
        for (uint32_t r = 0; r < chunk_rows_; ++r) {
          std::memcpy(&chunk_[size_t(r) * row + size_t(x0) * px], &tile_[size_t(r) * tw_ * px],
                      size_t(w) * px);
        }
      }
      return;
    }
    const uint32_t strip = y / rows_per_strip_;
    chunk_y0_ = strip * rows_per_strip_;
    chunk_rows_ = std::min(rows_per_strip_, header_.height - chunk_y0_);
    chunk_.resize(size_t(rows_per_strip_) * row);
    LoadStrip(strip, chunk_.data(), chunk_rows_);
  }

  void LoadStrip(uint32_t strip, uint8_t* into, uint32_t rows) {
    const tmsize_t want = tmsize_t(uint64_t(rows) * header_.RowBytes());
    const tmsize_t got = TIFFReadEncodedStrip(t_, strip, into, want);
    if (got < 0) {
      Fail(path_ + ": cannot read strip " + std::to_string(strip) + ": " + Reason("damaged data"));
    }
    if (got < want) {
      Fail(path_ + ": strip " + std::to_string(strip) + " is short: " + std::to_string(got) +
           " of " + std::to_string(want) + " bytes");
    }
  }

  std::string path_;
  TiffHandle handle_;
  TIFF* t_ = nullptr;
  bool cielab_ = false, tiled_ = false, scanline_ = false;
  uint32_t tw_ = 0, th_ = 0, rows_per_strip_ = 1;
  std::vector<uint8_t> chunk_, tile_;
  uint32_t chunk_y0_ = 0, chunk_rows_ = 0, next_row_ = 0;
};

uint16_t ChooseCompression(const Image& img, TiffCompression choice, const std::string& name) {
  switch (choice) {
    case TiffCompression::kNone:
      return COMPRESSION_NONE;
    case TiffCompression::kLzw:
      return COMPRESSION_LZW;
    case TiffCompression::kDeflate:
      return COMPRESSION_ADOBE_DEFLATE;
    case TiffCompression::kZstd:
      if (!TIFFIsCODECConfigured(COMPRESSION_ZSTD)) {
        Fail(name + ": this libtiff was built without zstd; choose lzw or deflate");
      }
      return COMPRESSION_ZSTD;
    case TiffCompression::kInput:
      break;
  }
  // The input's scheme when libtiff can encode it, else none.
  const uint16_t c = img.tiff_compression;
  if (c == COMPRESSION_LZW || c == COMPRESSION_ADOBE_DEFLATE || c == COMPRESSION_DEFLATE ||
      c == COMPRESSION_PACKBITS || (c == COMPRESSION_ZSTD && TIFFIsCODECConfigured(c))) {
    return c;
  }
  return COMPRESSION_NONE;
}

class TiffWriter final : public ImageWriter {
 public:
  TiffWriter(const std::string& path, const std::string& name, const Image& img,
             const WriteOptions& options)
      : name_(name), header_(img) {
    header_.pixels.clear();
    QuietTiff();
    // BigTIFF only when the classic 4 GiB offsets cannot reach the end.
    const bool big =
        img.Pixels() * img.PixelBytes() + img.icc.size() > (uint64_t(1) << 32) - (1 << 24);
    handle_.reset(TIFFOpen(path.c_str(), big ? "w8" : "w"));
    t_ = handle_.get();
    if (t_ == nullptr) Fail(name + ": cannot create: " + Reason("libtiff cannot open it"));

    const uint16_t photometric = img.model == ColorModel::kRgb    ? PHOTOMETRIC_RGB
                                 : img.model == ColorModel::kCmyk ? PHOTOMETRIC_SEPARATED
                                 : img.model == ColorModel::kGray ? PHOTOMETRIC_MINISBLACK
                                                                  : PHOTOMETRIC_CIELAB;
    TIFFSetField(t_, TIFFTAG_IMAGEWIDTH, img.width);
    TIFFSetField(t_, TIFFTAG_IMAGELENGTH, img.height);
    TIFFSetField(t_, TIFFTAG_BITSPERSAMPLE, uint16_t(img.depth));
    TIFFSetField(t_, TIFFTAG_SAMPLESPERPIXEL, uint16_t(img.Samples()));
    TIFFSetField(t_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t_, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t_, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    if (img.extra > 0) {
      // The first extra channel says what kind of alpha it is; the rest are as they came.
      std::vector<uint16_t> kinds(size_t(img.extra), EXTRASAMPLE_UNSPECIFIED);
      kinds[0] = img.alpha == Alpha::kAssociated     ? EXTRASAMPLE_ASSOCALPHA
                 : img.alpha == Alpha::kUnassociated ? EXTRASAMPLE_UNASSALPHA
                                                     : EXTRASAMPLE_UNSPECIFIED;
      TIFFSetField(t_, TIFFTAG_EXTRASAMPLES, uint16_t(img.extra), kinds.data());
    }
    if (img.model == ColorModel::kCmyk) {
      TIFFSetField(t_, TIFFTAG_INKSET, INKSET_CMYK);
      // The ink set already says four inks. NumberOfInks is read against SamplesPerPixel, so
      // with extra channels beside the inks it is left out: readers (libtiff warns, others then
      // give up) take 4 inks in 5 samples for a broken file.
      if (img.extra == 0) TIFFSetField(t_, TIFFTAG_NUMBEROFINKS, uint16_t(4));
    }
    const uint16_t compression = ChooseCompression(img, options.compression, name);
    TIFFSetField(t_, TIFFTAG_COMPRESSION, compression);
    raw_ = compression == COMPRESSION_NONE && img.model != ColorModel::kLab;
    if (compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
        compression == COMPRESSION_DEFLATE || compression == COMPRESSION_ZSTD) {
      TIFFSetField(t_, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    }
    if (img.x_dpi > 0 && img.y_dpi > 0) {
      TIFFSetField(t_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
      TIFFSetField(t_, TIFFTAG_XRESOLUTION, float(img.x_dpi));
      TIFFSetField(t_, TIFFTAG_YRESOLUTION, float(img.y_dpi));
    }
    if (options.embed && !img.icc.empty()) {
      TIFFSetField(t_, TIFFTAG_ICCPROFILE, uint32_t(img.icc.size()), img.icc.data());
    }
    // EXIF's first-directory facts become the TIFF's own tags.
    const ExifFields f = ParseExif(img.exif);
    if (f.orientation != 0) TIFFSetField(t_, TIFFTAG_ORIENTATION, f.orientation);
    const struct {
      ttag_t tag;
      const std::string& text;
    } texts[] = {{TIFFTAG_IMAGEDESCRIPTION, f.description},
                 {TIFFTAG_MAKE, f.make},
                 {TIFFTAG_MODEL, f.model},
                 {TIFFTAG_SOFTWARE, f.software},
                 {TIFFTAG_DATETIME, f.date_time},
                 {TIFFTAG_ARTIST, f.artist},
                 {TIFFTAG_COPYRIGHT, f.copyright}};
    for (const auto& t : texts)
      if (!t.text.empty()) TIFFSetField(t_, t.tag, t.text.c_str());
    if (!img.xmp.empty()) {
      TIFFSetField(t_, TIFFTAG_XMLPACKET, uint32_t(img.xmp.size()), img.xmp.data());
    }
    // Strips of about 256 KiB: large enough for the codecs, small enough to stream.
    const size_t row = img.RowBytes();
    rows_per_strip_ = static_cast<uint32_t>(
        std::max<size_t>(1, std::min<size_t>(img.height, (256u << 10) / row)));
    TIFFSetField(t_, TIFFTAG_ROWSPERSTRIP, rows_per_strip_);
    buffer_.resize(size_t(rows_per_strip_) * row);
  }

  void WriteRows(const uint8_t* rows, uint32_t count) override {
    const size_t row = header_.RowBytes();
    while (count > 0) {
      const uint32_t strip_rows =
          std::min(rows_per_strip_, header_.height - written_ * rows_per_strip_);
      if (raw_ && filled_ == 0 && count >= strip_rows) {
        // Samples stored as they are: a whole strip goes from the caller's rows to the file,
        // the same bytes libtiff would have copied there itself.
        if (TIFFWriteRawStrip(t_, written_, const_cast<uint8_t*>(rows),
                              tmsize_t(size_t(strip_rows) * row)) < 0) {
          FailWrite(name_, Reason("write failed"), tiff_errno);
        }
        ++written_;
        rows += size_t(strip_rows) * row, count -= strip_rows;
        continue;
      }
      const uint32_t take = std::min(count, strip_rows - filled_);
      std::memcpy(&buffer_[size_t(filled_) * row], rows, size_t(take) * row);
      filled_ += take, rows += size_t(take) * row, count -= take;
      if (filled_ == strip_rows) Flush(strip_rows);
    }
  }

  void Finish() override {
    if (!TIFFFlush(t_)) FailWrite(name_, Reason("write failed"), tiff_errno);
    t_ = nullptr;
    handle_.reset();
  }

 private:
  // libtiff encodes in place for some schemes (the predictor): the strip is ours to spoil.
  void Flush(uint32_t rows) {
    const size_t row = header_.RowBytes();
    if (header_.model == ColorModel::kLab) {
      LabToCielab(buffer_.data(), size_t(rows) * header_.width, header_.Samples(), header_.depth);
    }
    if (TIFFWriteEncodedStrip(t_, written_, buffer_.data(), tmsize_t(size_t(rows) * row)) < 0) {
      FailWrite(name_, Reason("write failed"), tiff_errno);
    }
    ++written_;
    filled_ = 0;
  }

  std::string name_;
  Image header_;
  TiffHandle handle_;
  TIFF* t_ = nullptr;
  bool raw_ = false;  // uncompressed samples the file stores as they come
  uint32_t rows_per_strip_ = 1, written_ = 0, filled_ = 0;  // strips written, rows of the next
  std::vector<uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<ImageReader> OpenTiff(const std::string& path, uint64_t file_size) {
  return std::make_unique<TiffReader>(path, file_size);
}

std::unique_ptr<ImageWriter> CreateTiff(const std::string& path, const std::string& name,
                                        const Image& header, const WriteOptions& options) {
  return std::make_unique<TiffWriter>(path, name, header, options);
}

}  // namespace novra_tool
