/*
 * Stands between the tool and its codecs: chooses a codec for an image file, tells which pixels
 * each output format takes, and holds checks and failure reports that codecs call back into.
 * Reading goes by the file's first bytes, never its name, while the output format comes from the
 * name's extension. OpenImage and CreateImage hand back a codec object that the caller drives with
 * rows in order and then Finish. ReadImage and WriteImage run that same sequence with the whole
 * image as one band. Problems end in Fail or one of its variants, except in the two FormatHolds
 * functions, which return a reason for the caller to use.
 */
#include "tools/novra/image.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/novra/failure.h"
#include "tools/novra/library_error.h"

namespace novra_tool {

// 16 GiB of pixels: far past any page a printer takes, and a guard against a header's made-up
// dimensions asking for more memory than the machine has.
constexpr uint64_t kMaxPixelBytes = uint64_t(1) << 34;

// Width, height, channels, extra and depth must be set first, since PixelBytes derives from them:
// 10000 x 10000 CMYK at 16 bits is 8 bytes a pixel, 800,000,000 bytes in all. The buffer's
// allocator does not zero new bytes, so they must be written before they are read.
void Image::Allocate(const std::string& name) {
  const uint64_t bytes = uint64_t(width) * height * PixelBytes();
  if (width == 0 || height == 0) Fail(name + ": the image has no pixels");
  if (bytes > kMaxPixelBytes) {
    Fail(name + ": " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels is too large to convert in memory");
  }
  pixels.resize(static_cast<size_t>(bytes));
}

const char* ModelName(ColorModel m) {
  switch (m) {
    case ColorModel::kRgb:
      return "RGB";
    case ColorModel::kCmyk:
      return "CMYK";
    case ColorModel::kLab:
      return "Lab";
    case ColorModel::kGray:
      return "grey";
  }
  // Reached only by a value outside the enumerators, as each case above returns.
  return "?";
}

const char* AlphaName(Alpha a) {
  switch (a) {
    case Alpha::kNone:
      return "no alpha";
    case Alpha::kAssociated:
      return "associated (premultiplied) alpha";
    case Alpha::kUnassociated:
      return "unassociated alpha";
    case Alpha::kUnspecified:
      return "an unspecified extra channel";
  }
  return "?";
}

const char* FormatName(Format f) {
  switch (f) {
    case Format::kTiff:
      return "TIFF";
    case Format::kPng:
      return "PNG";
    case Format::kJpeg:
      return "JPEG";
    case Format::kPnm:
      return "PPM";
    case Format::kPam:
      return "PAM";
  }
  return "?";
}

Format FormatFromName(const std::string& path) {
  const size_t dot = path.find_last_of('.');
  const size_t slash = path.find_last_of('/');
  std::string ext;
  // A dot counts only after the last slash, so "out.d/page" has no extension and is refused
  // instead of being read as "d/page".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    // Lowercases ASCII letters by hand, independent of the locale: "scan.TIF" gives "tif".
    for (size_t i = dot + 1; i < path.size(); ++i)
      ext += static_cast<char>(path[i] >= 'A' && path[i] <= 'Z' ? path[i] + 32 : path[i]);
  }
  if (ext == "tif" || ext == "tiff") return Format::kTiff;
  if (ext == "png") return Format::kPng;
  if (ext == "jpg" || ext == "jpeg") return Format::kJpeg;
  if (ext == "ppm" || ext == "pnm" || ext == "pgm") return Format::kPnm;
  if (ext == "pam") return Format::kPam;
  FailUsage(path + ": unknown output format; name it .tif, .png, .jpg, .ppm, .pgm or .pam");
}

// `why` may be null, and it is written only on refusal, so a caller's string keeps its old content
// when the answer is true. TIFF takes every model and depth here.
bool FormatHolds(Format f, ColorModel m, int depth, std::string* why) {
  const char* problem = nullptr;
  switch (f) {
    case Format::kTiff:
      break;
    case Format::kPng:
      if (m != ColorModel::kRgb && m != ColorModel::kGray) {
        problem = "PNG holds only RGB and grey pixels (write .tif for CMYK or Lab)";
      }
      break;
    case Format::kJpeg:
      // Lab is tested before depth, so 16-bit Lab is reported as a Lab problem. Grey at 8 bits
      // passes.
      if (m == ColorModel::kLab)
        problem = "JPEG holds RGB or CMYK pixels, not Lab";
      else if (depth != 8)
        problem = "JPEG holds only 8-bit samples";
      break;
    case Format::kPnm:
      if (m != ColorModel::kRgb && m != ColorModel::kGray) {
        problem = "PPM holds only RGB and grey pixels (use .pam for CMYK)";
      }
      break;
    case Format::kPam:
      if (m == ColorModel::kLab) problem = "PAM has no Lab tuple type";
      break;
  }
  if (problem != nullptr && why != nullptr) *why = problem;
  return problem == nullptr;
}

bool FormatHoldsExtra(Format f, ColorModel m, int extra, Alpha alpha, std::string* why) {
  const char* problem = nullptr;
  // Without extra channels the kind of alpha is not looked at, and even JPEG and PPM accept.
  if (extra == 0) return true;
  switch (f) {
    case Format::kTiff:
      break;
    case Format::kPng:
      if (extra > 1) {
        problem = "PNG holds one alpha channel at most (write .tif for more extra channels)";
      } else if (alpha == Alpha::kAssociated) {
        problem = "PNG holds only unassociated alpha (write .tif to keep associated alpha)";
      }
      break;
    case Format::kJpeg:
      problem = "JPEG has no alpha or extra channels (write .tif or .png to keep them)";
      break;
    case Format::kPnm:
      problem = "PPM has no alpha channel (use .pam)";
      break;
    case Format::kPam:
      if (extra > 1) {
        problem = "PAM holds one alpha channel at most (write .tif for more extra channels)";
      } else if (alpha == Alpha::kAssociated) {
        problem = "PAM holds only unassociated alpha (write .tif to keep associated alpha)";
      } else if (m == ColorModel::kLab) {
        problem = "PAM has no Lab tuple type";
      }
      break;
  }
  if (problem != nullptr && why != nullptr) *why = problem;
  return problem == nullptr;
}

// Closes `f` whether or not the flush worked, so the caller must give up its pointer first, as
// JpegWriter::Finish does, or its destructor would close the file twice.
void CloseWritten(std::FILE* f, const std::string& name) {
  errno = 0;
  const bool ok = std::fflush(f) == 0 && !std::ferror(f);
  // Saved before fclose can change errno; the close's own error is taken only when the flush had
  // succeeded, so the first failure is the one reported.
  int err = errno;
  const bool closed = std::fclose(f) == 0;
  if (!closed && ok) err = errno;
  if (!closed || !ok) FailWrite(name, std::strerror(err), err);
}

void FailWrite(const std::string& name, const std::string& what, int err) {
  const std::string room = NoRoomReason(name, err);
  Fail(name + ": cannot write: " + (room.empty() ? what : room));
}

// For a JPEG without subsampling the bound is 512 pixels per byte, so a 1000-byte file may claim
// (1000 + 4096) * 512 = 2,609,152 pixels: 1600 x 1600 passes and 2000 x 2000 is refused.
void CheckClaimedSize(const std::string& path, const Image& header, double claimed,
                      uint64_t file_size, double per_file_byte) {
  if (header.width == 0 || header.height == 0) Fail(path + ": the image has no pixels");
  // Comes after the test for no pixels, so that one also covers codings without a bound, such as
  // arithmetic-coded JPEG.
  if (per_file_byte <= 0) return;
  // A few kilobytes of slack for headers, and the best ratio the coding allows.
  if (claimed > (double(file_size) + 4096.0) * per_file_byte) {
    Fail(path + ": the header claims " + std::to_string(header.width) + " x " +
         std::to_string(header.height) + " pixels, more than a file of " +
         std::to_string(file_size) + " bytes can hold; refused before decoding");
  }
}

// The file is opened here only to look at its start and size, then closed; the chosen codec gets
// the path and opens it for itself.
std::unique_ptr<ImageReader> OpenImage(const std::string& path, const ReadLimits& limits) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    const int e = errno;
    Fail(path + ": " + (e == ENOENT ? std::string("no such file") : std::strerror(e)));
  }
  uint8_t magic[8] = {};
  // A short read is not an error in itself: `n` guards each comparison below, so a tiny file falls
  // through to the "not an image" failure.
  const size_t n = std::fread(magic, 1, sizeof magic, f);
  const bool failed = std::ferror(f) != 0;
  // Kept now because fstat and fclose may overwrite errno before the failure is reported.
  const int e = errno;
  struct stat st;
  const uint64_t size = ::fstat(::fileno(f), &st) == 0 ? uint64_t(st.st_size) : 0;
  std::fclose(f);
  if (failed) Fail(path + ": " + std::strerror(e));
  std::unique_ptr<ImageReader> reader;
  // "II" marks little-endian and "MM" big-endian TIFF, so the version number's two bytes swap
  // places; 42 is classic TIFF and 43 BigTIFF.
  if (n >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) &&
                  magic[3] == 0) ||
                 (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 &&
                  (magic[3] == 42 || magic[3] == 43)))) {
    reader = OpenTiff(path, size);
  } else if (n == 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) {
    reader = OpenPng(path, size, limits.decode_progress);
  } else if (n >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
    reader = OpenJpeg(path, size, limits.decode_progress);
  } else if (n >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '7') {
    reader = OpenPnm(path, size);
  } else {
    Fail(path + ": not an image novra reads (TIFF, PNG, JPEG, PGM, PPM or PAM, raw or plain)");
  }
  const Image& h = reader->header();
  // The limit is inclusive: 4000 x 3000 passes with a limit of 12,000,000 and fails with
  // 11,999,999.
  if (limits.max_pixels != 0 && h.Pixels() > limits.max_pixels) {
    Fail(path + ": " + std::to_string(h.width) + " x " + std::to_string(h.height) + " is " +
         std::to_string(h.Pixels()) + " pixels, more than --max-pixels " +
         std::to_string(limits.max_pixels));
  }
  return reader;
}

std::unique_ptr<ImageWriter> CreateImage(const std::string& path, const std::string& display_name,
                                         Format f, const Image& header,
                                         const WriteOptions& options) {
  switch (f) {
    case Format::kTiff:
      return CreateTiff(path, display_name, header, options);
    case Format::kPng:
      return CreatePng(path, display_name, header, options);
    case Format::kJpeg:
      return CreateJpeg(path, display_name, header, options);
    case Format::kPnm:
      // PPM and PAM share a writer, told apart by the last argument; `options` is not passed on,
      // so embedding and compression settings have no effect here.
      return CreatePnm(path, display_name, header, false);
    case Format::kPam:
      return CreatePnm(path, display_name, header, true);
  }
  Fail(display_name + ": unknown output format");
}

// Opens with default limits, so no caller's pixel bound applies, only the one in Allocate. Copying
// the header also brings along the profile and metadata.
Image ReadImage(const std::string& path) {
  std::unique_ptr<ImageReader> reader = OpenImage(path);
  Image img = reader->header();
  img.Allocate(path);
  reader->ReadRows(img.pixels.data(), img.height);
  // Needed even though all rows are in: a JPEG's remaining data is checked here, and damage found
  // there fails the read.
  reader->Finish();
  return img;
}

// `image` serves as both header and pixel source, so its buffer must hold height * RowBytes()
// bytes. As the band is the whole image, writing a CMYK JPEG makes a second, inverted copy of all
// the pixels.
void WriteImage(const std::string& path, const std::string& display_name, Format f,
                const Image& image, const WriteOptions& options) {
  std::unique_ptr<ImageWriter> writer = CreateImage(path, display_name, f, image, options);
  writer->WriteRows(image.pixels.data(), image.height);
  // Must not be left out: the JPEG writer's destructor closes the file without finishing the
  // stream or reporting a failed write.
  writer->Finish();
}

}  // namespace novra_tool
