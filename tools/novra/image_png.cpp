// PNG through libpng: 8- and 16-bit RGB (palettes expanded), the `iCCP` chunk read and written.
// libpng reports errors by long jump; the jumps stay inside the two functions below, whose frames
// hold no C++ object that a jump could skip.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/novra/failure.h"
#include "tools/novra/image.h"

namespace novra_tool {
namespace {

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE* file = nullptr;
  bool writing = false;
  char message[256] = "";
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
  std::snprintf(s->message, sizeof s->message, "%s", text);
  png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

// What the header says, before any pixel is read.
struct PngLayout {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  bool has_trns = false;
  double x_dpi = 0, y_dpi = 0;
};

bool ReadHeader(PngState& s, PngLayout* layout, std::vector<uint8_t>* icc) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_init_io(s.png, s.file);
  png_read_info(s.png, s.info);
  png_get_IHDR(s.png, s.info, &layout->width, &layout->height, &layout->bit_depth,
               &layout->color_type, nullptr, nullptr, nullptr);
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
  return true;
}

bool ReadRows(PngState& s, png_bytep* rows, int bit_depth) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_set_palette_to_rgb(s.png);
  png_set_packing(s.png);
  // PNG samples are big-endian; the library wants native order.
  if (bit_depth == 16 && kLittleEndian) png_set_swap(s.png);
  png_read_update_info(s.png, s.info);
  png_read_image(s.png, rows);
  png_read_end(s.png, nullptr);
  return true;
}

bool WriteRows(PngState& s, const Image& img, png_bytep* rows, bool embed) {
  if (setjmp(png_jmpbuf(s.png))) return false;
  png_init_io(s.png, s.file);
  png_set_IHDR(s.png, s.info, img.width, img.height, img.depth, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (embed && !img.icc.empty()) {
    png_set_iCCP(s.png, s.info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, img.icc.data(),
                 static_cast<png_uint_32>(img.icc.size()));
  }
  if (img.x_dpi > 0 && img.y_dpi > 0) {
    png_set_pHYs(s.png, s.info, png_uint_32(img.x_dpi / 0.0254 + 0.5),
                 png_uint_32(img.y_dpi / 0.0254 + 0.5), PNG_RESOLUTION_METER);
  }
  png_write_info(s.png, s.info);
  if (img.depth == 16 && kLittleEndian) png_set_swap(s.png);
  png_write_image(s.png, rows);
  png_write_end(s.png, s.info);
  return true;
}

}  // namespace

Image ReadPng(const std::string& path) {
  PngState s;
  s.file = std::fopen(path.c_str(), "rb");
  if (s.file == nullptr) Fail(path + ": " + std::strerror(errno));
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnPngError, OnPngWarning);
  if (s.png == nullptr) Fail(path + ": out of memory");
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) Fail(path + ": out of memory");
  png_set_user_limits(s.png, 1u << 20, 1u << 20);

  Image img;
  PngLayout layout;
  if (!ReadHeader(s, &layout, &img.icc)) Fail(path + ": not a readable PNG: " + s.message);
  if (layout.color_type == PNG_COLOR_TYPE_GRAY || layout.color_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    Fail(path + ": a greyscale PNG; novra converts RGB, CMYK and Lab images");
  }
  if ((layout.color_type & PNG_COLOR_MASK_ALPHA) || layout.has_trns) {
    Fail(path + ": the PNG has an alpha channel, which novra does not carry through");
  }
  img.width = layout.width, img.height = layout.height;
  img.x_dpi = layout.x_dpi, img.y_dpi = layout.y_dpi;
  img.depth = layout.bit_depth == 16 ? 16 : 8;
  img.channels = 3;
  img.model = ColorModel::kRgb;
  img.Allocate(path);
  std::vector<png_bytep> rows(img.height);
  for (uint32_t y = 0; y < img.height; ++y) rows[y] = &img.pixels[size_t(y) * img.RowBytes()];
  if (!ReadRows(s, rows.data(), layout.bit_depth)) {
    Fail(path + ": cannot read the pixels: " + s.message);
  }
  return img;
}

void WritePng(const std::string& path, const std::string& name, const Image& img,
              const WriteOptions& options) {
  PngState s;
  s.writing = true;
  s.file = std::fopen(path.c_str(), "wb");
  if (s.file == nullptr) Fail(name + ": cannot create: " + std::strerror(errno));
  s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnPngError, OnPngWarning);
  if (s.png == nullptr) Fail(name + ": out of memory");
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) Fail(name + ": out of memory");
  std::vector<png_bytep> rows(img.height);
  for (uint32_t y = 0; y < img.height; ++y) {
    rows[y] = const_cast<png_bytep>(&img.pixels[size_t(y) * img.RowBytes()]);
  }
  if (!WriteRows(s, img, rows.data(), options.embed)) Fail(name + ": cannot write: " + s.message);
  std::FILE* f = s.file;
  s.file = nullptr;
  if (std::fclose(f) != 0) Fail(name + ": cannot write: " + std::strerror(errno));
}

}  // namespace novra_tool
