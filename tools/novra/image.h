// Images in memory while the tool converts them, and the file formats it reads and writes.
// Pixels are interleaved, packed rows, 16-bit samples in native byte order, exactly the buffers
// the library translates; Lab pixels are held in the library's own Lab encoding (L* 0xFF00 = 100,
// a* and b* offset by 0x8000), and each codec converts from and to its file's encoding.
#ifndef NOVRA_TOOLS_NOVRA_IMAGE_H_
#define NOVRA_TOOLS_NOVRA_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace novra_tool {

// Sizing a pixel buffer leaves its bytes as they come: every byte is then written by a codec or
// by the translation, and pages left untouched are first touched by the translating threads in
// parallel instead of being zeroed by one.
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using PixelBuffer = std::vector<uint8_t, UninitializedAllocator<uint8_t>>;

enum class ColorModel { kRgb, kCmyk, kLab };
enum class Format { kTiff, kPng, kJpeg, kPnm, kPam };

struct Image {
  uint32_t width = 0, height = 0;
  int channels = 3;  // 3 (RGB, Lab) or 4 (CMYK)
  int depth = 8;     // bits per sample: 8 or 16
  ColorModel model = ColorModel::kRgb;
  PixelBuffer pixels;
  std::vector<uint8_t> icc;  // the embedded profile, empty without one
  // Resolution carried from input to output when both formats know it (TIFF, PNG, JPEG).
  double x_dpi = 0, y_dpi = 0;
  // TIFF compression scheme of the input, reused for TIFF output when libtiff can write it.
  uint16_t tiff_compression = 1;

  size_t PixelBytes() const { return size_t(channels) * size_t(depth / 8); }
  size_t RowBytes() const { return size_t(width) * PixelBytes(); }
  // Sizes the pixel buffer, refusing dimensions whose bytes would not fit in memory sensibly.
  void Allocate(const std::string& name);
};

struct WriteOptions {
  bool embed = false;  // write `icc` into the file
  int jpeg_quality = 92;
};

const char* ModelName(ColorModel m);  // "RGB", "CMYK", "Lab"
const char* FormatName(Format f);     // "TIFF", "PNG", ...

// The output format chosen by the name's extension; usage failure for an unknown one.
Format FormatFromName(const std::string& path);

// Whether a format can hold pixels of this model and depth; the reason in words when not.
bool FormatHolds(Format f, ColorModel m, int depth, std::string* why);

// Reads any supported file, recognised by its first bytes; fails naming the file and the reason.
Image ReadImage(const std::string& path);

// Writes `image` to `path` in format `f`. `display_name` is the name errors should show (the
// final output name, while `path` is the temporary beside it).
void WriteImage(const std::string& path, const std::string& display_name, Format f,
                const Image& image, const WriteOptions& options);

// The codecs, one per file family.
Image ReadTiff(const std::string& path);
Image ReadPng(const std::string& path);
Image ReadJpeg(const std::string& path);
Image ReadPnm(const std::string& path);
void WriteTiff(const std::string& path, const std::string& name, const Image& image,
               const WriteOptions& options);
void WritePng(const std::string& path, const std::string& name, const Image& image,
              const WriteOptions& options);
void WriteJpeg(const std::string& path, const std::string& name, const Image& image,
               const WriteOptions& options);
void WritePnm(const std::string& path, const std::string& name, const Image& image, bool pam);

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_IMAGE_H_
