// PNG through libpng: 8- and 16-bit RGB and grey, with or without alpha (palettes and
// transparency keys expanded to colour and alpha), the `iCCP` chunk read and written, rows read
// and written one at a time. libpng reports errors by long jump; every jump stays inside one of
// the small functions below that set it, whose frames hold no C++ object a jump could skip.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tools/novra/failure.h"
#include "tools/novra/image.h"

namespace novra_tool {
namespace {

// True where the machine stores the low byte first. PNG keeps the high byte of a 16-bit sample
// first, so on such machines StartRows and WriteHeader ask libpng to swap.
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* file = nullptr;
  bool writing = false;
  // While pixels are read, a warning means damage (data missing, extra or mended).
  bool watching = false;
  char message[256] = "";
  int error_errno = 0;  // the system's error when libpng gave up, for write failures
  char warning[256] = "";
  char header_warning[256] = "";  // the first warning while the header was read
  // Rows of the seven passes of an interlaced image, reported while it is decoded whole.
  std::function<void(double)> progress;
  uint64_t pass_rows = 1;  // the rows of all seven passes together
  uint64_t rows_done = 0;
  ~PngState() {
    if (writing) {
      png_destroy_write_struct(&png, &info);
    } else {
      png_destroy_read_struct(&png, &info, nullptr);
    }
    if (file != nullptr) std::fclose(file);
  }
};

void OnPngError(png_structp png, png_const_charp text) {
  PngState* s = static_cast<PngState*>(png_get_error_ptr(png));
  s->error_errno = errno;
  std::snprintf(s->message, sizeof s->message, "%s", text);
  png_longjmp(png, 1);
}
void OnPngWarning(png_structp png, png_const_charp text) {
  PngState* s = static_cast<PngState*>(png_get_error_ptr(png));
  if (s->watching && s->warning[0] == '\0')
    std::snprintf(s->warning, sizeof s->warning, "%s", text);
  if (!s->watching && !s->writing && s->header_warning[0] == '\0')
    std::snprintf(s->header_warning, sizeof s->header_warning, "%s", text);
}

// What the header says, before any pixel is read.
struct PngLayout {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0;
  // Kept apart from color_type, whose alpha bit does not tell of a tRNS chunk.
  bool has_trns = false;
  // Zero when the file gives no resolution in metres.
  double x_dpi = 0, y_dpi = 0;
};

// The largest profile read from an iCCP chunk: libpng's own bound on what one chunk may become.
constexpr size_t kMaxIccp = 8000000;

uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The iCCP chunk read from the file itself, for when libpng has refused it: libpng drops the whole
// chunk over a header field it dislikes (a rendering intent out of range), and the image's colours
// then depend on telling a profile that is merely odd from one that is lost. Returns false when the
// file has no iCCP before its pixels; otherwise either `profile` or `problem` is filled.
bool ReadIccpChunk(const std::string& path, std::vector<uint8_t>* profile, std::string* problem) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  uint8_t head[8];
  if (std::fread(head, 1, 8, f) != 8) return false;
  for (;;) {
    if (std::fread(head, 1, 8, f) != 8) return false;
    const uint32_t length = Be32(head);
    if (std::memcmp(head + 4, "IDAT", 4) == 0 || std::memcmp(head + 4, "IEND", 4) == 0) {
      return false;
    }
    if (std::memcmp(head + 4, "iCCP", 4) != 0) {
      if (length > 0x7FFFFFFFu || std::fseek(f, long(length) + 4, SEEK_CUR) != 0) return false;
      continue;
    }
    // A name of 1 to 79 bytes, its NUL, the compression method, then the deflated profile; the
    // compressed bytes are bounded by what deflate could make of the largest profile taken.
    if (length < 3 || length > kMaxIccp + (kMaxIccp >> 3) + 1024) {
      *problem = "its iCCP chunk is " + std::to_string(length) + " bytes long, more than any " +
                 "profile of up to " + std::to_string(kMaxIccp) + " bytes needs";
      return true;
    }
    std::vector<uint8_t> data(length);
    if (std::fread(data.data(), 1, length, f) != length) {
      *problem = "its iCCP chunk is cut short";
      return true;
    }
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data.data(), 0, data.size()));
    if (nul == nullptr || nul == data.data() || size_t(nul - data.data()) + 2 > data.size() ||
        nul[1] != 0) {
      *problem = "its iCCP chunk has no name or an unknown compression method";
      return true;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
      *problem = "out of memory";
      return true;
    }
    z.next_in = const_cast<Bytef*>(nul + 2);
    z.avail_in = static_cast<uInt>(data.size() - size_t(nul + 2 - data.data()));
    profile->resize(kMaxIccp + 1);
    z.next_out = profile->data();
    z.avail_out = static_cast<uInt>(profile->size());
    const int rc = inflate(&z, Z_FINISH);
    const size_t made = profile->size() - z.avail_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
      profile->clear();
      *problem = made > kMaxIccp ? "its iCCP chunk holds a profile of more than " +
                                       std::to_string(kMaxIccp) + " bytes, too large to read"
                                 : "its iCCP chunk's compressed profile is damaged";
      return true;
    }
    profile->resize(made);
    return true;
  }
}

// XMP travels in an iTXt chunk of this keyword.
constexpr char kXmpKey[] = "XML:com.adobe.xmp";

bool ReadHeader(PngState& s, PngLayout* layout, std::vector<uint8_t>* icc,
                std::vector<uint8_t>* exif, std::string* xmp) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_init_io(s.png, s.file);
  png_read_info(s.png, s.info);
  png_get_IHDR(s.png, s.info, &layout->width, &layout->height, &layout->bit_depth,
               &layout->color_type, &layout->interlace, nullptr, nullptr);
  layout->has_trns = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
  png_uint_32 xres = 0, yres = 0;
  int unit = 0;
  if (png_get_pHYs(s.png, s.info, &xres, &yres, &unit) && unit == PNG_RESOLUTION_METER) {
    layout->x_dpi = xres * 0.0254, layout->y_dpi = yres * 0.0254;
  }
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 length = 0;
  if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &length) && length > 0) {
    icc->resize(length);
    std::memcpy(icc->data(), profile, length);
  }
  png_bytep exif_data = nullptr;
  png_uint_32 exif_length = 0;
  if (png_get_eXIf_1(s.png, s.info, &exif_length, &exif_data) && exif_length > 0) {
    exif->resize(exif_length);
    std::memcpy(exif->data(), exif_data, exif_length);
  }
  png_textp text = nullptr;
  int texts = 0;
  png_get_text(s.png, s.info, &text, &texts);
  for (int i = 0; i < texts; ++i) {
    if (std::strcmp(text[i].key, kXmpKey) == 0 && text[i].text != nullptr) {
      const size_t n = text[i].compression >= PNG_ITXT_COMPRESSION_NONE ? text[i].itxt_length
                                                                        : text[i].text_length;
      xmp->assign(text[i].text, n);
      break;
    }
  }
  return true;
}

// Brings the rows to the layout the constructor put in header_: a 4-bit palette image with tRNS
// comes out as four 8-bit samples a pixel, matching 3 channels and 1 extra. The requests must
// precede png_read_update_info, which fixes the row format.
bool StartRows(PngState& s, int bit_depth, bool interlaced) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_palette_to_rgb(s.png);
  png_set_expand_gray_1_2_4_to_8(s.png);
  png_set_tRNS_to_alpha(s.png);
  png_set_packing(s.png);
  // PNG samples are big-endian; the library wants native order.
  if (bit_depth == 16 && kLittleEndian) png_set_swap(s.png);
  // png_read_image expects this to be on already once png_read_update_info has run.
  if (interlaced) png_set_interlace_handling(s.png);
  png_read_update_info(s.png, s.info);
  return true;
}

// libpng keeps its own place in the image, so successive calls continue where the last one
// stopped.
bool ReadRowsAt(PngState& s, png_bytep first, size_t row_bytes, uint32_t rows) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  for (uint32_t i = 0; i < rows; ++i) png_read_row(s.png, first + size_t(i) * row_bytes, nullptr);
  return true;
}

void OnPngRow(png_structp png, png_uint_32, int) {
  PngState* s = static_cast<PngState*>(png_get_error_ptr(png));
  if (++s->rows_done % 64 == 0 && s->progress) {
    s->progress(std::min(1.0, double(s->rows_done) / double(s->pass_rows)));
  }
}

bool ReadWhole(PngState& s, png_bytep* rows) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  if (s.progress) png_set_read_status_fn(s.png, OnPngRow);
  png_read_image(s.png, rows);
  return true;
}

// Reads the chunks after the pixels up to the end marker, so that damage there is found too. Their
// contents are dropped, hence the null info.
bool ReadEnd(PngState& s) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_read_end(s.png, nullptr);
  return true;
}

class PngReader final : public ImageReader {
 public:
  PngReader(const std::string& path, uint64_t file_size,
            const std::function<void(double)>& progress)
      : path_(path) {
    s_.progress = progress;
    s_.file = std::fopen(path.c_str(), "rb");
    if (s_.file == nullptr) Fail(path + ": " + std::strerror(errno));
    s_.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s_, OnPngError, OnPngWarning);
    if (s_.png == nullptr) Fail(path + ": out of memory");
    s_.info = png_create_info_struct(s_.png);
    if (s_.info == nullptr) Fail(path + ": out of memory");
    png_set_user_limits(s_.png, 1u << 20, 1u << 20);
    // A chunk whose checksum is wrong is damage, whatever the chunk: an ancillary one dropped
    // in silence could be the profile the colours depend on.
    png_set_crc_action(s_.png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);

    Image& img = header_;
    PngLayout layout;
    if (!ReadHeader(s_, &layout, &img.icc, &img.exif, &img.xmp))
      Fail(path + ": not a readable PNG: " + Why());
    if (img.icc.empty()) {
      std::vector<uint8_t> profile;
      std::string problem;
      if (ReadIccpChunk(path, &profile, &problem)) {
        const std::string said = s_.header_warning[0] != '\0'
                                     ? std::string(" (libpng: ") + s_.header_warning + ")"
                                     : std::string();
        if (!problem.empty()) {
          img.icc_problem = problem + said;
        } else {
          img.icc = std::move(profile);
          img.icc_note = "libpng refused its iCCP chunk" + said;
          if (img.icc.size() >= 68) {
            const uint32_t intent = Be32(&img.icc[64]);
            if (intent > 3) {
              char hex[16];
              std::snprintf(hex, sizeof hex, "0x%08X", intent);
              img.icc_note = std::string("its embedded profile's rendering-intent field is ") +
                             hex + ", not 0 to 3" + said;
            }
          }
        }
      }
    }
    const int type = layout.color_type;
    const bool gray = type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA;
    img.width = layout.width, img.height = layout.height;
    img.x_dpi = layout.x_dpi, img.y_dpi = layout.y_dpi;
    img.depth = layout.bit_depth == 16 ? 16 : 8;
    img.channels = gray ? 1 : 3;
    img.model = gray ? ColorModel::kGray : ColorModel::kRgb;
    if ((type & PNG_COLOR_MASK_ALPHA) || layout.has_trns) {
      img.extra = 1;
      img.alpha = Alpha::kUnassociated;  // the only alpha PNG knows
    }
    // Samples as coded (a palette index, a sub-byte grey), each row behind its filter byte,
    // through deflate at best about 1032:1.
    const int coded = type == PNG_COLOR_TYPE_PALETTE ? 1
                      : gray                         ? 1 + ((type & PNG_COLOR_MASK_ALPHA) ? 1 : 0)
                                                     : 3 + ((type & PNG_COLOR_MASK_ALPHA) ? 1 : 0);
    const double row_bits = double(img.width) * coded * layout.bit_depth;
    CheckClaimedSize(path, img, double(img.height) * (1.0 + std::ceil(row_bits / 8)), file_size,
                     1100.0);
    interlaced_ = layout.interlace != PNG_INTERLACE_NONE;
    img.decoded_whole = interlaced_;
    // Adam7's passes start at these rows and step by these many.
    static const uint32_t kStart[7] = {0, 0, 4, 0, 2, 0, 1}, kStep[7] = {8, 8, 8, 4, 4, 2, 2};
    s_.pass_rows = 0;
    for (int p = 0; p < 7; ++p) {
      if (img.height > kStart[p])
        s_.pass_rows += (img.height - kStart[p] + kStep[p] - 1) / kStep[p];
    }
    s_.pass_rows = std::max<uint64_t>(1, s_.pass_rows);
    if (!StartRows(s_, layout.bit_depth, interlaced_)) {
      Fail(path + ": cannot read the pixels: " + Why());
    }
  }

  void ReadRows(uint8_t* out, uint32_t rows) override {
    const size_t row = header_.RowBytes();
    s_.watching = true;
    if (interlaced_) {
      // Interlaced rows arrive in seven passes over the whole image: it is decoded at once.
      if (whole_.empty()) {
        whole_.resize(row * header_.height);
        std::vector<png_bytep> pointers(header_.height);
        for (uint32_t y = 0; y < header_.height; ++y) pointers[y] = &whole_[size_t(y) * row];
        if (!ReadWhole(s_, pointers.data())) Fail(path_ + ": cannot read the pixels: " + Why());
        CheckWarning();
      }
      std::memcpy(out, &whole_[size_t(next_row_) * row], size_t(rows) * row);
    } else if (!ReadRowsAt(s_, out, row, rows)) {
      Fail(path_ + ": cannot read the pixels: " + Why());
    }
    next_row_ += rows;
    CheckWarning();
  }

  void Finish() override {
    if (!ReadEnd(s_)) Fail(path_ + ": damaged after the pixels: " + Why());
    CheckWarning();
  }

 private:
  void CheckWarning() {
    if (s_.warning[0] != '\0') Fail(path_ + ": damaged pixel data: " + s_.warning);
  }

  // libpng says only "Read Error" when the file ends early: the end of the file is the reason.
  std::string Why() const {
    if (s_.file != nullptr && std::feof(s_.file)) {
      return std::string("cut short: the file ends before the image does (") + s_.message + ")";
    }
    return s_.message;
  }

  std::string path_;
  PngState s_;
  bool interlaced_ = false;
  uint32_t next_row_ = 0;
  PixelBuffer whole_;
};

bool WriteHeader(PngState& s, const Image& img, bool embed, png_text* xmp) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_init_io(s.png, s.file);
  const bool gray = img.model == ColorModel::kGray;
  const int type = gray ? (img.extra ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                        : (img.extra ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
  png_set_IHDR(s.png, s.info, img.width, img.height, img.depth, type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (embed && !img.icc.empty()) {
    png_set_iCCP(s.png, s.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, img.icc.data(),
                 static_cast<png_uint_32>(img.icc.size()));
  }
  if (!img.exif.empty()) {
    png_set_eXIf_1(s.png, s.info, static_cast<png_uint_32>(img.exif.size()),
                   const_cast<png_bytep>(img.exif.data()));
  }
  if (xmp != nullptr) png_set_text(s.png, s.info, xmp, 1);
  if (img.x_dpi > 0 && img.y_dpi > 0) {
    png_set_pHYs(s.png, s.info, png_uint_32(img.x_dpi / 0.0254 + 0.5),
                 png_uint_32(img.y_dpi / 0.0254 + 0.5), PNG_RESOLUTION_METER);
  }
  png_write_info(s.png, s.info);
  if (img.depth == 16 && kLittleEndian) png_set_swap(s.png);
  return true;
}

// libpng swaps bytes in its own row buffer, so the caller's rows stay unchanged.
bool WriteRowsAt(PngState& s, const uint8_t* first, size_t row_bytes, uint32_t rows) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  for (uint32_t i = 0; i < rows; ++i) png_write_row(s.png, first + size_t(i) * row_bytes);
  return true;
}

bool WriteEnd(PngState& s) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_write_end(s.png, s.info);
  return true;
}

class PngWriter final : public ImageWriter {
 public:
  PngWriter(const std::string& path, const std::string& name, const Image& img,
            const WriteOptions& options)
      : name_(name), row_(img.RowBytes()) {
    s_.writing = true;
    s_.file = std::fopen(path.c_str(), "wb");
    if (s_.file == nullptr) Fail(name + ": cannot create: " + std::strerror(errno));
    s_.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s_, OnPngError, OnPngWarning);
    if (s_.png == nullptr) Fail(name + ": out of memory");
    s_.info = png_create_info_struct(s_.png);
    if (s_.info == nullptr) Fail(name + ": out of memory");
    // The text's parts live here, outside the frame libpng may jump from.
    png_text xmp{};
    if (!img.xmp.empty()) {
      xmp.compression = PNG_ITXT_COMPRESSION_NONE;
      xmp.key = const_cast<png_charp>(kXmpKey);
      xmp.text = const_cast<png_charp>(img.xmp.c_str());
      xmp.itxt_length = img.xmp.size();
      xmp.lang = const_cast<png_charp>("");
      xmp.lang_key = const_cast<png_charp>("");
    }
    if (!WriteHeader(s_, img, options.embed, img.xmp.empty() ? nullptr : &xmp))
      FailWrite(name, s_.message, s_.error_errno);
  }

  void WriteRows(const uint8_t* rows, uint32_t count) override {
    if (!WriteRowsAt(s_, rows, row_, count)) FailWrite(name_, s_.message, s_.error_errno);
  }

  void Finish() override {
    if (!WriteEnd(s_)) FailWrite(name_, s_.message, s_.error_errno);
    std::FILE* f = s_.file;
    s_.file = nullptr;
    CloseWritten(f, name_);
  }

 private:
  std::string name_;
  // Bytes from one row to the next in what WriteRows is given.
  size_t row_;
  PngState s_;
};

}  // namespace

std::unique_ptr<ImageReader> OpenPng(const std::string& path, uint64_t file_size,
                                     const std::function<void(double)>& progress) {
  return std::make_unique<PngReader>(path, file_size, progress);
}

std::unique_ptr<ImageWriter> CreatePng(const std::string& path, const std::string& name,
                                       const Image& header, const WriteOptions& options) {
  return std::make_unique<PngWriter>(path, name, header, options);
}

}  // namespace novra_tool
