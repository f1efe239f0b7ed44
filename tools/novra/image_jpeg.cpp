// JPEG through libjpeg-turbo: RGB and CMYK, the ICC profile in APP2 markers.
// CMYK JPEGs are written and read with inverted samples under an Adobe marker, the convention
// every CMYK JPEG in circulation follows; a CMYK file without that marker is taken as stored.
// libjpeg reports errors by long jump; the jumps stay inside the functions that set them.
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "tools/novra/failure.h"
#include "tools/novra/image.h"

namespace novra_tool {
namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr cinfo) {
  JpegError* e = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}
void OnJpegMessage(j_common_ptr, int) {}

struct Decoder {
  jpeg_decompress_struct cinfo;
  JpegError err;
  std::FILE* file = nullptr;
  bool created = false;
  ~Decoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
    if (file != nullptr) std::fclose(file);
  }
};

struct Encoder {
  jpeg_compress_struct cinfo;
  JpegError err;
  std::FILE* file = nullptr;
  bool created = false;
  ~Encoder() {
    if (created) jpeg_destroy_compress(&cinfo);
    if (file != nullptr) std::fclose(file);
  }
};

// Header and profile; `gray` tells a greyscale file apart before any pixel is decoded.
bool DecodeHeader(Decoder& d, bool* gray, std::vector<uint8_t>* icc) {
  if (setjmp(d.err.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  jpeg_stdio_src(&d.cinfo, d.file);
  jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&d.cinfo, TRUE);
  JOCTET* profile = nullptr;
  unsigned int length = 0;
  if (jpeg_read_icc_profile(&d.cinfo, &profile, &length) && profile != nullptr) {
    icc->resize(length);
    std::memcpy(icc->data(), profile, length);
    std::free(profile);
  }
  *gray = d.cinfo.num_components == 1;
  const bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
  d.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  return true;
}

bool DecodePixels(Decoder& d, Image* img) {
  if (setjmp(d.err.jump)) return false;
  const size_t row = img->RowBytes();
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    JSAMPROW rows[1] = {&img->pixels[size_t(d.cinfo.output_scanline) * row]};
    jpeg_read_scanlines(&d.cinfo, rows, 1);
  }
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

bool StartDecoding(Decoder& d) {
  if (setjmp(d.err.jump)) return false;
  jpeg_start_decompress(&d.cinfo);
  return true;
}

bool Encode(Encoder& e, const Image& img, const uint8_t* pixels, const WriteOptions& options) {
  if (setjmp(e.err.jump)) return false;
  jpeg_create_compress(&e.cinfo);
  e.created = true;
  jpeg_stdio_dest(&e.cinfo, e.file);
  e.cinfo.image_width = img.width;
  e.cinfo.image_height = img.height;
  e.cinfo.input_components = img.channels;
  e.cinfo.in_color_space = img.model == ColorModel::kCmyk ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&e.cinfo);
  jpeg_set_quality(&e.cinfo, options.jpeg_quality, TRUE);
  if (img.x_dpi > 0 && img.y_dpi > 0) {
    e.cinfo.density_unit = 1;
    e.cinfo.X_density = static_cast<UINT16>(img.x_dpi + 0.5);
    e.cinfo.Y_density = static_cast<UINT16>(img.y_dpi + 0.5);
  }
  jpeg_start_compress(&e.cinfo, TRUE);
  if (options.embed && !img.icc.empty()) {
    jpeg_write_icc_profile(&e.cinfo, img.icc.data(), static_cast<unsigned>(img.icc.size()));
  }
  const size_t row = img.RowBytes();
  while (e.cinfo.next_scanline < e.cinfo.image_height) {
    JSAMPROW rows[1] = {const_cast<JSAMPROW>(pixels + size_t(e.cinfo.next_scanline) * row)};
    jpeg_write_scanlines(&e.cinfo, rows, 1);
  }
  jpeg_finish_compress(&e.cinfo);
  return true;
}

void Invert(PixelBuffer& bytes) {
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(255 - b);
}

}  // namespace

Image ReadJpeg(const std::string& path) {
  Decoder d;
  d.cinfo.err = jpeg_std_error(&d.err.mgr);
  d.err.mgr.error_exit = OnJpegError;
  d.err.mgr.emit_message = OnJpegMessage;
  d.file = std::fopen(path.c_str(), "rb");
  if (d.file == nullptr) Fail(path + ": " + std::strerror(errno));
  Image img;
  bool gray = false;
  if (!DecodeHeader(d, &gray, &img.icc)) Fail(path + ": not a readable JPEG: " + d.err.message);
  if (gray) Fail(path + ": a greyscale JPEG; novra converts RGB, CMYK and Lab images");
  if (!StartDecoding(d)) Fail(path + ": cannot decode: " + d.err.message);
  img.width = d.cinfo.output_width, img.height = d.cinfo.output_height;
  img.channels = d.cinfo.output_components;
  img.model = img.channels == 4 ? ColorModel::kCmyk : ColorModel::kRgb;
  img.depth = 8;
  if (d.cinfo.density_unit == 1 || d.cinfo.density_unit == 2) {
    const double scale = d.cinfo.density_unit == 2 ? 2.54 : 1.0;
    img.x_dpi = d.cinfo.X_density * scale, img.y_dpi = d.cinfo.Y_density * scale;
  }
  img.Allocate(path);
  const bool inverted = img.model == ColorModel::kCmyk && d.cinfo.saw_Adobe_marker;
  if (!DecodePixels(d, &img)) Fail(path + ": cannot decode: " + d.err.message);
  if (inverted) Invert(img.pixels);
  return img;
}

void WriteJpeg(const std::string& path, const std::string& name, const Image& img,
               const WriteOptions& options) {
  PixelBuffer inverted;
  const uint8_t* pixels = img.pixels.data();
  if (img.model == ColorModel::kCmyk) {
    inverted = img.pixels;
    Invert(inverted);
    pixels = inverted.data();
  }
  Encoder e;
  e.cinfo.err = jpeg_std_error(&e.err.mgr);
  e.err.mgr.error_exit = OnJpegError;
  e.err.mgr.emit_message = OnJpegMessage;
  e.file = std::fopen(path.c_str(), "wb");
  if (e.file == nullptr) Fail(name + ": cannot create: " + std::strerror(errno));
  if (!Encode(e, img, pixels, options)) Fail(name + ": cannot write: " + e.err.message);
  std::FILE* f = e.file;
  e.file = nullptr;
  const bool ok = std::fflush(f) == 0 && !std::ferror(f);
  const int err = errno;
  if (std::fclose(f) != 0 || !ok) Fail(name + ": cannot write: " + std::strerror(err));
}

}  // namespace novra_tool
