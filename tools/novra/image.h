// Images in memory while the tool converts them, and the file formats it reads and writes.
// Pixels are interleaved, packed rows, 16-bit samples in native byte order, exactly the buffers
// the library translates; Lab pixels are held in the library's own Lab encoding (L* 0xFF00 = 100,
// a* and b* offset by 0x8000), and each codec converts from and to its file's encoding.
#ifndef NOVRA_TOOLS_NOVRA_IMAGE_H_
#define NOVRA_TOOLS_NOVRA_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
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

enum class ColorModel { kRgb, kCmyk, kLab, kGray };
enum class Format { kTiff, kPng, kJpeg, kPnm, kPam };

// What the first extra channel after the colour channels means: opacity that has already been
// multiplied into the colour values (associated), opacity on its own (unassociated), or nothing
// the file says. Further extra channels are always of the unspecified kind.
enum class Alpha { kNone, kAssociated, kUnassociated, kUnspecified };

struct Image {
  uint32_t width = 0, height = 0;
  int channels = 3;            // colour channels: 1 (grey), 3 (RGB, Lab) or 4 (CMYK)
  int extra = 0;               // channels after the colour ones, carried through as they are
  Alpha alpha = Alpha::kNone;  // the kind of the first extra channel
  int depth = 8;               // bits per sample: 8 or 16
  ColorModel model = ColorModel::kRgb;
  PixelBuffer pixels;        // empty while only the header is known
  std::vector<uint8_t> icc;  // the embedded profile, empty without one
  // When the file holds a profile that cannot be read (a chunk missing or repeated, too large,
  // damaged), what is wrong, and `icc` is empty: a conversion stops unless told to ignore it.
  std::string icc_problem;
  // When the profile was read although a field of its container was odd, what was odd.
  std::string icc_note;
  // Metadata carried to the output where its format holds it: the EXIF block (TIFF structured,
  // as JPEG's APP1 and PNG's eXIf hold it; a TIFF's own tags are turned into one) and the XMP
  // packet.
  std::vector<uint8_t> exif;
  std::string xmp;
  // Resolution carried from input to output when both formats know it (TIFF, PNG, JPEG).
  double x_dpi = 0, y_dpi = 0;
  // TIFF compression scheme of the input, reused for TIFF output when libtiff can write it.
  uint16_t tiff_compression = 1;
  // The reader decodes the whole image before its first row (progressive JPEG, interlaced PNG).
  bool decoded_whole = false;

  int Samples() const { return channels + extra; }
  size_t PixelBytes() const { return size_t(Samples()) * size_t(depth / 8); }
  size_t RowBytes() const { return size_t(width) * PixelBytes(); }
  uint64_t Pixels() const { return uint64_t(width) * height; }
  // Sizes the pixel buffer, refusing dimensions whose bytes would not fit in memory sensibly.
  void Allocate(const std::string& name);
};

// The tiff compression a writer chooses for --compression: the input's, or a scheme by name.
enum class TiffCompression { kInput, kNone, kLzw, kDeflate, kZstd };

struct WriteOptions {
  bool embed = false;  // write `icc` into the file
  int jpeg_quality = 92;
  TiffCompression compression = TiffCompression::kInput;
};

// How far a reader trusts a header before it decodes a pixel.
struct ReadLimits {
  uint64_t max_pixels = 0;  // 0: no bound of the caller's
  // Called now and then with the fraction decoded (0 to 1) by readers that decode the whole image
  // before the first row (progressive JPEG, interlaced PNG), when set.
  std::function<void(double)> decode_progress;
};

const char* ModelName(ColorModel m);  // "RGB", "CMYK", "Lab", "grey"
const char* FormatName(Format f);     // "TIFF", "PNG", ...
const char* AlphaName(Alpha a);       // "associated alpha", ...

// The output format chosen by the name's extension; usage failure for an unknown one.
Format FormatFromName(const std::string& path);

// Whether a format can hold pixels of this model and depth with these extra channels; the
// reason in words when not.
bool FormatHolds(Format f, ColorModel m, int depth, std::string* why);
bool FormatHoldsExtra(Format f, ColorModel m, int extra, Alpha alpha, std::string* why);

// An image file open for reading: its header is known at once, its rows come in order, a band
// at a time, so no more than a band (and what the codec keeps) is ever in memory.
class ImageReader {
 public:
  virtual ~ImageReader() = default;
  const Image& header() const { return header_; }
  // The next `rows` rows, `header().RowBytes()` each, in the layout `Image` describes. Fails
  // naming the file and the reason, also for damage the decoder could have papered over.
  virtual void ReadRows(uint8_t* out, uint32_t rows) = 0;
  // After the last row: what follows the pixels is read and checked.
  virtual void Finish() {}

 protected:
  Image header_;
};

// An image file being written: rows go out in order, a band at a time.
class ImageWriter {
 public:
  virtual ~ImageWriter() = default;
  virtual void WriteRows(const uint8_t* rows, uint32_t count) = 0;
  // After the last row: trailers written, the file flushed and closed, failures reported.
  virtual void Finish() = 0;
};

// Opens any supported file, recognised by its first bytes, and reads its header; fails naming
// the file and the reason. Headers that claim more pixels than the file could hold, or than
// `limits` allows, are refused here, before anything is decoded.
std::unique_ptr<ImageReader> OpenImage(const std::string& path, const ReadLimits& limits = {});

// Starts writing an image described by `header` (its pixels unused) to `path` in format `f`.
// `display_name` is the name errors should show (the final output name, while `path` is the
// temporary beside it).
std::unique_ptr<ImageWriter> CreateImage(const std::string& path, const std::string& display_name,
                                         Format f, const Image& header,
                                         const WriteOptions& options);

// The whole image at once, through the same readers and writers.
Image ReadImage(const std::string& path);
void WriteImage(const std::string& path, const std::string& display_name, Format f,
                const Image& image, const WriteOptions& options);

// The codecs, one per file family.
std::unique_ptr<ImageReader> OpenTiff(const std::string& path, uint64_t file_size);
std::unique_ptr<ImageReader> OpenPng(const std::string& path, uint64_t file_size,
                                     const std::function<void(double)>& progress);
std::unique_ptr<ImageReader> OpenJpeg(const std::string& path, uint64_t file_size,
                                      const std::function<void(double)>& progress);
std::unique_ptr<ImageReader> OpenPnm(const std::string& path, uint64_t file_size);
std::unique_ptr<ImageWriter> CreateTiff(const std::string& path, const std::string& name,
                                        const Image& header, const WriteOptions& options);
std::unique_ptr<ImageWriter> CreatePng(const std::string& path, const std::string& name,
                                       const Image& header, const WriteOptions& options);
std::unique_ptr<ImageWriter> CreateJpeg(const std::string& path, const std::string& name,
                                        const Image& header, const WriteOptions& options);
std::unique_ptr<ImageWriter> CreatePnm(const std::string& path, const std::string& name,
                                       const Image& header, bool pam);

// Flushes and closes a file a writer filled; fails naming `name` when anything did not reach it.
void CloseWritten(std::FILE* f, const std::string& name);

// Fails naming `name`: "cannot write: " and the cause, which is the want of room when `err` (the
// errno of the failed write) or the file system of `name` says so, else `what` (the codec's words).
[[noreturn]] void FailWrite(const std::string& name, const std::string& what, int err);

// Refuses a header whose `claimed` units (coded bytes, or pixels) could not come from a file of
// `file_size` bytes even at the best ratio its coding reaches (`per_file_byte` units per byte of
// file, 0 for no known bound), and a header of no pixels.
void CheckClaimedSize(const std::string& path, const Image& header, double claimed,
                      uint64_t file_size, double per_file_byte);

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_IMAGE_H_
