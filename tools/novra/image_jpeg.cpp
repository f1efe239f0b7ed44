// JPEG through libjpeg-turbo: RGB, CMYK and grey, the ICC profile in APP2 markers, scanlines
// decoded and encoded a band at a time.
// CMYK JPEGs are written and read with inverted samples under an Adobe marker, the convention
// every CMYK JPEG in circulation follows, and written in its YCCK form; a CMYK file without that
// marker is taken as stored.
// libjpeg reports errors by long jump; the jumps stay inside the functions that set them. Its
// warnings that mean the decoder made up pixels (data cut short, corrupt entropy-coded data) are
// kept and turned into failures once control is back in C++.
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
// After jpeglib.h: the message codes.
#include <jerror.h>

#include "tools/novra/failure.h"
#include "tools/novra/image.h"

namespace novra_tool {
namespace {

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  int error_errno;               // the system's error when libjpeg gave up, for write failures
  char damage[JMSG_LENGTH_MAX];  // the first warning that means lost or invented pixels
};

void OnJpegError(j_common_ptr cinfo) {
  JpegError* e = reinterpret_cast<JpegError*>(cinfo->err);
  e->error_errno = errno;
  (*cinfo->err->format_message)(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

bool MeansDamage(int code) {
  switch (code) {
    case JWRN_JPEG_EOF:         // the file ends early: the rest is filled in grey
    case JWRN_HIT_MARKER:       // a marker inside the coded data: a segment is cut short
    case JWRN_MUST_RESYNC:      // a restart marker missing: rows lost while resynchronising
    case JWRN_EXTRANEOUS_DATA:  // bytes that belong nowhere between segments
    case JWRN_HUFF_BAD_CODE:    // a code no table holds
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:  // a progressive scan out of order: coefficients missing
    case JWRN_NOT_SEQUENTIAL:
      return true;
    default:
      return false;
  }
}

void OnJpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  JpegError* e = reinterpret_cast<JpegError*>(cinfo->err);
  if (e->damage[0] == '\0' && MeansDamage(cinfo->err->msg_code)) {
    (*cinfo->err->format_message)(cinfo, e->damage);
  }
}

void InitError(JpegError* e) {
  jpeg_std_error(&e->mgr);
  e->mgr.error_exit = OnJpegError;
  e->mgr.emit_message = OnJpegMessage;
  e->message[0] = e->damage[0] = '\0';
  e->error_errno = 0;
}

// libjpeg's progress monitor, with the caller's report beside it.
struct JpegProgress {
  jpeg_progress_mgr mgr;
  const std::function<void(double)>* report = nullptr;
};

void OnJpegProgress(j_common_ptr cinfo) {
  const JpegProgress* p = reinterpret_cast<const JpegProgress*>(cinfo->progress);
  if (p->report == nullptr || !*p->report || p->mgr.total_passes <= 0) return;
  const double pass =
      p->mgr.pass_limit > 0 ? double(p->mgr.pass_counter) / double(p->mgr.pass_limit) : 0;
  // The passes counted include the output pass, which comes after the whole file is read.
  const int input_passes = std::max(1, p->mgr.total_passes - 1);
  (*p->report)(std::min(1.0, (p->mgr.completed_passes + pass) / input_passes));
}

struct Decoder {
  jpeg_decompress_struct cinfo;
  JpegError err;
  JpegProgress progress;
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

// The profile from its APP2 chunks ("ICC_PROFILE\0", sequence number, count, data), checked
// whole: libjpeg's own reader gives up on a missing or repeated chunk with no more than a
// warning, which would leave the image untagged and its colours taken for sRGB.
std::string AssembleIcc(const jpeg_decompress_struct& c, std::vector<uint8_t>* icc) {
  static const char kTag[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', '\0'};
  std::vector<const jpeg_marker_struct*> chunks;
  unsigned count = 0;
  for (const jpeg_marker_struct* m = c.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 2 || m->data_length < 14 ||
        std::memcmp(m->data, kTag, sizeof kTag) != 0) {
      continue;
    }
    const unsigned seq = m->data[12], total = m->data[13];
    if (total == 0 || seq == 0 || seq > total) {
      return "APP2 chunk numbered " + std::to_string(seq) + " of " + std::to_string(total);
    }
    if (count == 0) {
      count = total;
      chunks.assign(total, nullptr);
    } else if (total != count) {
      return "its APP2 chunks disagree on their number (" + std::to_string(count) + " and " +
             std::to_string(total) + ")";
    }
    if (chunks[seq - 1] != nullptr) {
      return "APP2 chunk " + std::to_string(seq) + " of " + std::to_string(count) +
             " appears twice (a duplicate sequence number)";
    }
    chunks[seq - 1] = m;
  }
  if (count == 0) return {};
  for (unsigned i = 0; i < count; ++i) {
    if (chunks[i] == nullptr) {
      return "APP2 chunk " + std::to_string(i + 1) + " of " + std::to_string(count) + " is missing";
    }
  }
  for (const jpeg_marker_struct* m : chunks)
    icc->insert(icc->end(), m->data + 14, m->data + m->data_length);
  return {};
}

// APP1 segments: "Exif\0\0" and the EXIF block, or XMP's namespace, a NUL and the packet.
constexpr char kExifMark[6] = {'E', 'x', 'i', 'f', '\0', '\0'};
constexpr char kXmpMark[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL: 29 bytes

void ReadApp1(const jpeg_decompress_struct& c, std::vector<uint8_t>* exif, std::string* xmp) {
  for (const jpeg_marker_struct* m = c.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    if (exif->empty() && m->data_length > sizeof kExifMark &&
        std::memcmp(m->data, kExifMark, sizeof kExifMark) == 0) {
      exif->assign(m->data + sizeof kExifMark, m->data + m->data_length);
    } else if (xmp->empty() && m->data_length > sizeof kXmpMark &&
               std::memcmp(m->data, kXmpMark, sizeof kXmpMark) == 0) {
      xmp->assign(m->data + sizeof kXmpMark, m->data + m->data_length);
    }
  }
}

// The most one APP1 segment holds after its mark.
constexpr size_t kMaxSegment = 65533;

bool DecodeHeader(Decoder& d) {
  if (setjmp(d.err.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  jpeg_stdio_src(&d.cinfo, d.file);
  jpeg_save_markers(&d.cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&d.cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&d.cinfo, TRUE);
  const bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
  d.cinfo.out_color_space = d.cinfo.num_components == 1 ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  return true;
}

bool StartDecoding(Decoder& d) {
  if (setjmp(d.err.jump)) return false;
  jpeg_start_decompress(&d.cinfo);
  return true;
}

bool DecodeRows(Decoder& d, uint8_t* out, size_t row, uint32_t rows) {
  if (setjmp(d.err.jump)) return false;
  for (uint32_t i = 0; i < rows && d.cinfo.output_scanline < d.cinfo.output_height;) {
    JSAMPROW pointers[1] = {out + size_t(i) * row};
    i += jpeg_read_scanlines(&d.cinfo, pointers, 1);
  }
  return true;
}

bool FinishDecoding(Decoder& d) {
  if (setjmp(d.err.jump)) return false;
  jpeg_finish_decompress(&d.cinfo);
  return true;
}

void Invert(uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(255 - bytes[i]);
}

// The fewest pixels one byte of a Huffman-coded file can carry: every 8 x 8 block of every
// component it codes takes at least one bit (its DC difference), and a component sampled at a
// fraction of the image's resolution covers that many more pixels per block.
double PixelsPerByte(const jpeg_decompress_struct& c) {
  if (c.arith_code) return 0;  // an arithmetic coder has no such floor
  double worst = 1;
  for (int i = 0; i < c.num_components; ++i) {
    const jpeg_component_info& k = c.comp_info[i];
    if (k.h_samp_factor > 0 && k.v_samp_factor > 0) {
      worst = std::max(worst, double(c.max_h_samp_factor) * c.max_v_samp_factor /
                                  (double(k.h_samp_factor) * k.v_samp_factor));
    }
  }
  return 8 * 64 * worst;
}

class JpegReader final : public ImageReader {
 public:
  JpegReader(const std::string& path, uint64_t file_size,
             const std::function<void(double)>& progress)
      : path_(path) {
    d_.cinfo.err = &d_.err.mgr;
    InitError(&d_.err);
    d_.file = std::fopen(path.c_str(), "rb");
    if (d_.file == nullptr) Fail(path + ": " + std::strerror(errno));
    Image& img = header_;
    if (!DecodeHeader(d_)) Fail(path + ": not a readable JPEG: " + d_.err.message);
    img.icc_problem = AssembleIcc(d_.cinfo, &img.icc);
    ReadApp1(d_.cinfo, &img.exif, &img.xmp);
    img.width = d_.cinfo.image_width, img.height = d_.cinfo.image_height;
    CheckClaimedSize(path, img, double(img.Pixels()), file_size, PixelsPerByte(d_.cinfo));
    CheckDamage();
    // A progressive file is read whole while decoding starts: that is what progress shows.
    img.decoded_whole = d_.cinfo.progressive_mode != 0 || d_.cinfo.buffered_image != 0;
    if (img.decoded_whole && progress) {
      d_.progress.mgr.progress_monitor = OnJpegProgress;
      d_.progress.report = &progress;
      d_.cinfo.progress = &d_.progress.mgr;
    }
    if (!StartDecoding(d_)) Fail(path + ": cannot decode: " + d_.err.message);
    d_.cinfo.progress = nullptr;
    CheckDamage();  // a progressive file has been read whole by now
    img.width = d_.cinfo.output_width, img.height = d_.cinfo.output_height;
    img.channels = d_.cinfo.output_components;
    img.model = img.channels == 4   ? ColorModel::kCmyk
                : img.channels == 1 ? ColorModel::kGray
                                    : ColorModel::kRgb;
    img.depth = 8;
    if (d_.cinfo.density_unit == 1 || d_.cinfo.density_unit == 2) {
      const double scale = d_.cinfo.density_unit == 2 ? 2.54 : 1.0;
      img.x_dpi = d_.cinfo.X_density * scale, img.y_dpi = d_.cinfo.Y_density * scale;
    }
    inverted_ = img.model == ColorModel::kCmyk && d_.cinfo.saw_Adobe_marker;
  }

  void ReadRows(uint8_t* out, uint32_t rows) override {
    const size_t row = header_.RowBytes();
    if (!DecodeRows(d_, out, row, rows)) Fail(path_ + ": cannot decode: " + d_.err.message);
    CheckDamage();
    if (inverted_) Invert(out, size_t(rows) * row);
  }

  void Finish() override {
    if (!FinishDecoding(d_)) Fail(path_ + ": cannot decode: " + d_.err.message);
    CheckDamage();
  }

 private:
  void CheckDamage() {
    if (d_.err.damage[0] != '\0') Fail(path_ + ": damaged: " + d_.err.damage);
  }

  std::string path_;
  Decoder d_;
  bool inverted_ = false;
};

// An APP1 segment's bytes: the mark and the data; empty when they do not fit one segment.
template <size_t N, typename Bytes>
std::vector<JOCTET> App1(const char (&mark)[N], const Bytes& data) {
  if (data.empty() || data.size() + N > kMaxSegment) return {};
  std::vector<JOCTET> seg(mark, mark + N);
  seg.insert(seg.end(), data.begin(), data.end());
  return seg;
}

// The segments are made by the caller: no C++ object may live in a frame a jump leaves.
bool StartEncoding(Encoder& e, const Image& img, const WriteOptions& options,
                   const std::vector<JOCTET>& exif, const std::vector<JOCTET>& xmp) {
  if (setjmp(e.err.jump)) return false;
  jpeg_create_compress(&e.cinfo);
  e.created = true;
  jpeg_stdio_dest(&e.cinfo, e.file);
  e.cinfo.image_width = img.width;
  e.cinfo.image_height = img.height;
  e.cinfo.input_components = img.channels;
  e.cinfo.in_color_space = img.model == ColorModel::kCmyk   ? JCS_CMYK
                           : img.model == ColorModel::kGray ? JCS_GRAYSCALE
                                                            : JCS_RGB;
  jpeg_set_defaults(&e.cinfo);
  // CMYK in Adobe's YCCK form: the three colour inks turned into luminance and two chroma
  // channels at half resolution, black kept as it is; the file is a third smaller at the same
  // quality, and every reader of Adobe CMYK JPEGs decodes it to the same inverted CMYK.
  if (img.model == ColorModel::kCmyk) jpeg_set_colorspace(&e.cinfo, JCS_YCCK);
  jpeg_set_quality(&e.cinfo, options.jpeg_quality, TRUE);
  if (img.x_dpi > 0 && img.y_dpi > 0) {
    e.cinfo.density_unit = 1;
    e.cinfo.X_density = static_cast<UINT16>(std::min(img.x_dpi + 0.5, 65535.0));
    e.cinfo.Y_density = static_cast<UINT16>(std::min(img.y_dpi + 0.5, 65535.0));
    // libjpeg leaves the JFIF segment out of CMYK files, and with it the only place for the
    // resolution; readers take it beside the Adobe segment, as they do in files of other tools.
    e.cinfo.write_JFIF_header = TRUE;
  }
  jpeg_start_compress(&e.cinfo, TRUE);
  if (!exif.empty()) {
    jpeg_write_marker(&e.cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  }
  if (options.embed && !img.icc.empty()) {
    jpeg_write_icc_profile(&e.cinfo, img.icc.data(), static_cast<unsigned>(img.icc.size()));
  }
  if (!xmp.empty()) {
    jpeg_write_marker(&e.cinfo, JPEG_APP0 + 1, xmp.data(), static_cast<unsigned>(xmp.size()));
  }
  return true;
}

bool EncodeRows(Encoder& e, const uint8_t* rows, size_t row, uint32_t count) {
  if (setjmp(e.err.jump)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    JSAMPROW pointers[1] = {const_cast<JSAMPROW>(rows + size_t(i) * row)};
    jpeg_write_scanlines(&e.cinfo, pointers, 1);
  }
  return true;
}

bool FinishEncoding(Encoder& e) {
  if (setjmp(e.err.jump)) return false;
  jpeg_finish_compress(&e.cinfo);
  return true;
}

class JpegWriter final : public ImageWriter {
 public:
  JpegWriter(const std::string& path, const std::string& name, const Image& img,
             const WriteOptions& options)
      : name_(name), row_(img.RowBytes()), cmyk_(img.model == ColorModel::kCmyk) {
    e_.cinfo.err = &e_.err.mgr;
    InitError(&e_.err);
    e_.file = std::fopen(path.c_str(), "wb");
    if (e_.file == nullptr) Fail(name + ": cannot create: " + std::strerror(errno));
    exif_ = App1(kExifMark, img.exif);
    xmp_ = App1(kXmpMark, img.xmp);
    // A JPEG segment holds 64 KiB at most; larger blocks (a camera's big preview, a long XMP
    // history) have no place, and the output says so rather than dropping them unseen.
    if (exif_.empty() && !img.exif.empty()) {
      std::fprintf(
          stderr,
          "novra: warning: %s: the EXIF block (%zu bytes) exceeds a JPEG segment; left out\n",
          name.c_str(), img.exif.size());
    }
    if (xmp_.empty() && !img.xmp.empty()) {
      std::fprintf(
          stderr,
          "novra: warning: %s: the XMP packet (%zu bytes) exceeds a JPEG segment; left out\n",
          name.c_str(), img.xmp.size());
    }
    if (!StartEncoding(e_, img, options, exif_, xmp_))
      FailWrite(name, e_.err.message, e_.err.error_errno);
  }

  void WriteRows(const uint8_t* rows, uint32_t count) override {
    const uint8_t* from = rows;
    if (cmyk_) {
      inverted_.assign(rows, rows + size_t(count) * row_);
      Invert(inverted_.data(), inverted_.size());
      from = inverted_.data();
    }
    if (!EncodeRows(e_, from, row_, count)) FailWrite(name_, e_.err.message, e_.err.error_errno);
  }

  void Finish() override {
    if (!FinishEncoding(e_)) FailWrite(name_, e_.err.message, e_.err.error_errno);
    std::FILE* f = e_.file;
    e_.file = nullptr;
    CloseWritten(f, name_);
  }

 private:
  std::string name_;
  size_t row_;
  bool cmyk_;
  Encoder e_;
  std::vector<uint8_t> inverted_;
  std::vector<JOCTET> exif_, xmp_;
};

}  // namespace

std::unique_ptr<ImageReader> OpenJpeg(const std::string& path, uint64_t file_size,
                                      const std::function<void(double)>& progress) {
  return std::make_unique<JpegReader>(path, file_size, progress);
}

std::unique_ptr<ImageWriter> CreateJpeg(const std::string& path, const std::string& name,
                                        const Image& header, const WriteOptions& options) {
  return std::make_unique<JpegWriter>(path, name, header, options);
}

}  // namespace novra_tool
