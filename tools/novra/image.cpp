#include "tools/novra/image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/novra/failure.h"

namespace novra_tool {

// 16 GiB of pixels: far past any page a printer takes, and a guard against a header's made-up
// dimensions asking for more memory than the machine has.
constexpr uint64_t kMaxPixelBytes = uint64_t(1) << 34;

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
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    for (size_t i = dot + 1; i < path.size(); ++i)
      ext += static_cast<char>(path[i] >= 'A' && path[i] <= 'Z' ? path[i] + 32 : path[i]);
  }
  if (ext == "tif" || ext == "tiff") return Format::kTiff;
  if (ext == "png") return Format::kPng;
  if (ext == "jpg" || ext == "jpeg") return Format::kJpeg;
  if (ext == "ppm" || ext == "pnm") return Format::kPnm;
  if (ext == "pam") return Format::kPam;
  FailUsage(path + ": unknown output format; name it .tif, .png, .jpg, .ppm or .pam");
}

bool FormatHolds(Format f, ColorModel m, int depth, std::string* why) {
  const char* problem = nullptr;
  switch (f) {
    case Format::kTiff:
      break;
    case Format::kPng:
      if (m != ColorModel::kRgb) problem = "PNG holds only RGB pixels (write .tif for CMYK or Lab)";
      break;
    case Format::kJpeg:
      if (m == ColorModel::kLab)
        problem = "JPEG holds RGB or CMYK pixels, not Lab";
      else if (depth != 8)
        problem = "JPEG holds only 8-bit samples";
      break;
    case Format::kPnm:
      if (m != ColorModel::kRgb) problem = "PPM holds only RGB pixels (use .pam for CMYK)";
      break;
    case Format::kPam:
      if (m == ColorModel::kLab) problem = "PAM has no Lab tuple type";
      break;
  }
  if (problem != nullptr && why != nullptr) *why = problem;
  return problem == nullptr;
}

Image ReadImage(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    const int e = errno;
    Fail(path + ": " + (e == ENOENT ? std::string("no such file") : std::strerror(e)));
  }
  uint8_t magic[8] = {};
  const size_t n = std::fread(magic, 1, sizeof magic, f);
  const bool failed = std::ferror(f) != 0;
  const int e = errno;
  std::fclose(f);
  if (failed) Fail(path + ": " + std::strerror(e));
  if (n >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && (magic[2] == 42 || magic[2] == 43) &&
                  magic[3] == 0) ||
                 (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 &&
                  (magic[3] == 42 || magic[3] == 43)))) {
    return ReadTiff(path);
  }
  if (n == 8 && std::memcmp(magic, "\x89PNG\r\n\x1a\n", 8) == 0) return ReadPng(path);
  if (n >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) return ReadJpeg(path);
  if (n >= 2 && magic[0] == 'P' && (magic[1] == '6' || magic[1] == '7')) return ReadPnm(path);
  if (n >= 2 && magic[0] == 'P' && (magic[1] == '5' || magic[1] == '2')) {
    Fail(path + ": a greyscale PNM image; novra converts RGB, CMYK and Lab images");
  }
  Fail(path + ": not an image novra reads (TIFF, PNG, JPEG, PPM or PAM)");
}

void WriteImage(const std::string& path, const std::string& display_name, Format f,
                const Image& image, const WriteOptions& options) {
  switch (f) {
    case Format::kTiff:
      return WriteTiff(path, display_name, image, options);
    case Format::kPng:
      return WritePng(path, display_name, image, options);
    case Format::kJpeg:
      return WriteJpeg(path, display_name, image, options);
    case Format::kPnm:
      return WritePnm(path, display_name, image, false);
    case Format::kPam:
      return WritePnm(path, display_name, image, true);
  }
}

}  // namespace novra_tool
