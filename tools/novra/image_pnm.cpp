// Netpbm: PGM (P5, grey), PPM (P6, RGB) and PAM (P7: grey, RGB or CMYK, each with or without
// alpha), maxval 255 or 65535, samples big-endian in the file; and the plain (text) PGM and PPM
// (P2, P3) of any maxval, read only, their samples scaled to 8 bits (maxval up to 255) or 16. The
// formats carry no profile. The header is parsed from the file's first bytes; the samples then
// stream in and out in bands. Bitmaps (P1, P4) are refused by name.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/novra/failure.h"
#include "tools/novra/image.h"

namespace novra_tool {
namespace {

// Binary samples are big-endian in the file and native in memory, so both the reader and the
// writer test this before swapping. Plain samples are built as numbers and need no swap.
constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// `n` counts bytes, not samples, and the swap is done in place.
void SwapSamples16(uint8_t* bytes, size_t n) {
  for (size_t i = 0; i + 1 < n; i += 2) std::swap(bytes[i], bytes[i + 1]);
}

// A whitespace-separated token of a header, skipping '#' comments.
bool Token(const std::vector<uint8_t>& b, size_t* at, std::string* out) {
  // On return `*at` rests on the byte that ended the token, not past it. ParseHeader relies on
  // this to step over exactly one byte after maxval. A '#' is a comment only where a token could
  // begin; inside one it is an ordinary character.
  out->clear();
  while (*at < b.size()) {
    const char c = static_cast<char>(b[*at]);
    if (c == '#') {
      while (*at < b.size() && b[*at] != '\n') ++*at;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++*at;
    } else {
      break;
    }
  }
  while (*at < b.size() && !std::strchr(" \t\r\n", b[*at])) *out += static_cast<char>(b[(*at)++]);
  // Empty means the data ran out, or a zero byte stands where the token should begin: strchr also
  // matches its string's terminator, so a zero byte ends a token but is not skipped as space.
  return !out->empty();
}

// Nine digits at most keeps the value (up to 999999999) inside 32 bits and std::stoul from
// throwing. `*v` is left alone on failure.
bool Number(const std::string& s, uint32_t* v) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *v = static_cast<uint32_t>(std::stoul(s));
  return true;
}

// Headers longer than this are not Netpbm files anyone writes.
constexpr size_t kMaxHeader = 1 << 16;

// The constructor parses and checks the header and leaves the file at the samples; ReadRows then
// takes bands strictly in file order.
class PnmReader final : public ImageReader {
 public:
  PnmReader(const std::string& path, uint64_t file_size) : path_(path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) Fail(path + ": " + std::strerror(errno));
    closer_.reset(file_);
    std::vector<uint8_t> b(kMaxHeader);
    // Shrunk to what was read, so the parser's bounds are those of a file shorter than the buffer.
    b.resize(std::fread(b.data(), 1, b.size(), file_));
    // Must be set before ParseHeader, which uses it to check a plain file's claimed size.
    file_size_ = file_size;
    const size_t at = ParseHeader(b);
    // Plain samples have no fixed length in bytes, so nothing is demanded here; ReadPlainRows
    // finds a shortage as it goes.
    const uint64_t samples = plain_ ? 0 : header_.Pixels() * header_.PixelBytes();
    // The first test keeps the unsigned subtraction from wrapping: a PAM file that ends without a
    // line break after ENDHDR gives an offset one past its end.
    if (at > file_size || file_size - at < samples) {
      Fail(path + ": truncated: " + std::to_string(samples) + " bytes of samples expected, " +
           std::to_string(file_size > at ? file_size - at : 0) + " in the file");
    }
    // The header read usually ran on into the samples, so go back to where they start.
    if (std::fseek(file_, long(at), SEEK_SET) != 0) Fail(path + ": " + std::strerror(errno));
  }

  void ReadRows(uint8_t* out, uint32_t rows) override {
    if (plain_) return ReadPlainRows(out, rows);
    const size_t n = size_t(rows) * header_.RowBytes();
    if (std::fread(out, 1, n, file_) != n) {
      Fail(path_ + ": " + (std::ferror(file_) ? std::strerror(errno) : "truncated"));
    }
    if (header_.depth == 16 && kLittleEndian) SwapSamples16(out, n);
  }

 private:
  // Decimal samples separated by whitespace, each scaled from maxval to the image's depth.
  void ReadPlainRows(uint8_t* out, uint32_t rows) {
    // Samples, not bytes: at 16 bits sample `i` is stored at byte `2 * i`.
    const size_t n = size_t(rows) * header_.width * size_t(header_.Samples());
    for (size_t i = 0; i < n; ++i) {
      int c = std::getc(file_);
      while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#') {
        if (c == '#') {
          while (c != '\n' && c != EOF) c = std::getc(file_);
        }
        c = std::getc(file_);
      }
      if (c == EOF) {
        Fail(path_ + ": cut short: the plain " + (header_.channels == 1 ? "PGM" : "PPM") +
             " ends after " + std::to_string(samples_read_) + " of " +
             std::to_string(header_.Pixels() * uint64_t(header_.Samples())) + " samples");
      }
      uint32_t v = 0;
      int digits = 0;
      for (; c >= '0' && c <= '9'; c = std::getc(file_)) {
        // Stops before a seventh digit is added, so `v` stays below 1000000 and cannot overflow.
        // Leading zeros count as digits too.
        if (++digits > 6) break;
        v = v * 10 + uint32_t(c - '0');
      }
      // A sign or letter in front leaves `digits` at 0, and one straight after the number, as in
      // "12a", is refused as well.
      if (digits == 0 || digits > 6 || v > maxval_ ||
          (c != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '#')) {
        Fail(path_ + ": sample " + std::to_string(samples_read_ + 1) +
             " of the plain file is not a number from 0 to " + std::to_string(maxval_));
      }
      // The byte that ended the number goes back, so that a '#' there still opens a comment for
      // the next sample.
      if (c != EOF) std::ungetc(c, file_);
      const uint32_t top = header_.depth == 8 ? 255u : 65535u;
      // Half of maxval is added to round to nearest: with maxval 100, sample 50 becomes (12750 +
      // 50) / 100 = 128. The largest case, 65535 * 65535 + 32767, still fits 32 bits, and
      // ParseHeader has refused a maxval of 0.
      const uint32_t scaled = (v * top + maxval_ / 2) / maxval_;
      if (header_.depth == 8) {
        out[i] = static_cast<uint8_t>(scaled);
      } else {
        const uint16_t w = static_cast<uint16_t>(scaled);
        // Copied bytewise because `out` is a byte buffer with no promise of 16-bit alignment.
        std::memcpy(out + 2 * i, &w, 2);
      }
      ++samples_read_;
    }
  }

  // Fills `header_` and returns the offset at which reading the samples begins.
  size_t ParseHeader(const std::vector<uint8_t>& b) {
    Image& img = header_;
    uint32_t maxval = 0, depth = 3;
    size_t at = 2;
    std::string tok;
    const std::string bad = path_ + ": malformed PNM header";
    if (b.size() < 2) Fail(bad);
    if (b[1] == '1' || b[1] == '4') {
      Fail(path_ + ": a PBM bitmap (P" + std::string(1, char(b[1])) +
           "), black and white without a colour space; novra converts PGM, PPM and PAM");
    }
    if (b[1] == '2' || b[1] == '3' || b[1] == '5' || b[1] == '6') {
      // PGM (P2, P5) or PPM (P3, P6), plain (decimal samples) or binary: width, height, maxval.
      uint32_t w = 0, h = 0;
      if (!Token(b, &at, &tok) || !Number(tok, &w) || !Token(b, &at, &tok) || !Number(tok, &h) ||
          !Token(b, &at, &tok) || !Number(tok, &maxval) || at >= b.size()) {
        Fail(bad);
      }
      const bool grey = b[1] == '2' || b[1] == '5';
      img.width = w, img.height = h;
      img.model = grey ? ColorModel::kGray : ColorModel::kRgb;
      img.channels = grey ? 1 : 3;
      if (b[1] == '2' || b[1] == '3') {
        if (maxval == 0 || maxval > 65535) {
          Fail(path_ + ": maxval " + std::to_string(maxval) + "; a plain file's is 1 to 65535");
        }
        plain_ = true;
        maxval_ = maxval;
        img.depth = maxval <= 255 ? 8 : 16;
        // Each sample takes a digit and a separator at least.
        CheckClaimedSize(path_, img, double(img.Pixels()) * img.channels, file_size_, 0.5);
        // Returns before the 255-or-65535 test below, which binds only binary files. The offset is
        // still on the separator after maxval, which ReadPlainRows skips.
        return at;
      }
      // Only one byte may be skipped, since a first sample of 10 or 32 looks like whitespace.
      ++at;  // the single whitespace byte before the samples
      depth = static_cast<uint32_t>(img.channels);
    } else {
      std::string tupl;
      // Keyword and value pairs in any order; a repeated keyword takes its last value, and an
      // unknown one is ignored if its value is a number.
      for (;;) {
        if (!Token(b, &at, &tok)) Fail(bad + ": no ENDHDR");
        if (tok == "ENDHDR") break;
        std::string value;
        if (!Token(b, &at, &value)) Fail(bad);
        uint32_t v = 0;
        // Tested before Number, as this is the one value that is not numeric.
        if (tok == "TUPLTYPE") {
          tupl = value;
        } else if (!Number(value, &v)) {
          Fail(bad + ": " + tok + " " + value);
        } else if (tok == "WIDTH") {
          img.width = v;
        } else if (tok == "HEIGHT") {
          img.height = v;
        } else if (tok == "DEPTH") {
          depth = v;
        } else if (tok == "MAXVAL") {
          maxval = v;
        }
      }
      // The line break after ENDHDR.
      while (at < b.size() && b[at] != '\n') ++at;
      ++at;
      // "RGB_ALPHA" splits into "RGB" and alpha; a bare "_ALPHA" is not split and is refused as an
      // unknown type.
      const bool alpha = tupl.size() > 6 && tupl.compare(tupl.size() - 6, 6, "_ALPHA") == 0;
      const std::string base = alpha ? tupl.substr(0, tupl.size() - 6) : tupl;
      if (base == "RGB") {
        img.model = ColorModel::kRgb, img.channels = 3;
      } else if (base == "CMYK") {
        img.model = ColorModel::kCmyk, img.channels = 4;
      } else if (base == "GRAYSCALE") {
        img.model = ColorModel::kGray, img.channels = 1;
      } else {
        // Zero marks an unknown or absent tuple type for the refusal below.
        img.channels = 0;
      }
      img.extra = alpha ? 1 : 0;
      img.alpha = alpha ? Alpha::kUnassociated : Alpha::kNone;
      // The type and DEPTH must agree: CMYK_ALPHA, for example, needs 4 + 1 = 5.
      if (img.channels == 0 || uint32_t(img.Samples()) != depth) {
        Fail(path_ + ": PAM tuple type '" + tupl + "' with depth " + std::to_string(depth) +
             "; novra converts GRAYSCALE, RGB and CMYK, each with _ALPHA or without");
      }
    }
    // A PAM header without MAXVAL still has 0 here and is refused too.
    if (maxval != 255 && maxval != 65535) {
      Fail(path_ + ": maxval " + std::to_string(maxval) + "; novra converts 255 and 65535");
    }
    img.depth = maxval == 255 ? 8 : 16;
    CheckClaimedSize(path_, img, 0, 0, 0);
    return at;
  }

  std::string path_;
  std::FILE* file_ = nullptr;
  uint64_t file_size_ = 0;
  bool plain_ = false;  // P2, P3: decimal samples
  // Set from the header for plain files only; binary ones go by `header_.depth`.
  uint32_t maxval_ = 255;
  // Runs on across bands, so errors give a sample's place in the whole file.
  uint64_t samples_read_ = 0;
  // Closes the file also when the constructor fails.
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Closer> closer_;
};

// The constructor writes the header, WriteRows appends bands in order, and Finish closes the file
// and must come last. The destructor closes it only if Finish was not reached.
class PnmWriter final : public ImageWriter {
 public:
  PnmWriter(const std::string& path, const std::string& name, const Image& img, bool pam)
      : name_(name), depth_(img.depth) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) Fail(name + ": cannot create: " + std::strerror(errno));
    const unsigned maxval = img.depth == 8 ? 255 : 65535;
    if (pam) {
      std::string tupl = img.model == ColorModel::kCmyk   ? "CMYK"
                         : img.model == ColorModel::kGray ? "GRAYSCALE"
                                                          : "RGB";
      if (img.extra > 0) tupl += "_ALPHA";
      std::fprintf(file_, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n",
                   img.width, img.height, img.Samples(), maxval, tupl.c_str());
    } else {
      // This form can state neither alpha nor CMYK, so such images need `pam`. The final newline
      // is the single byte the reader skips.
      std::fprintf(file_, "P%c\n%u %u\n%u\n", img.model == ColorModel::kGray ? '5' : '6', img.width,
                   img.height, maxval);
    }
    row_ = img.RowBytes();
  }
  ~PnmWriter() override {
    if (file_ != nullptr) std::fclose(file_);
  }

  void WriteRows(const uint8_t* rows, uint32_t count) override {
    const size_t n = size_t(count) * row_;
    const uint8_t* from = rows;
    if (depth_ == 16 && kLittleEndian) {
      // The caller's rows are const, so the swap works on a copy, whose storage is reused from
      // band to band.
      swapped_.assign(rows, rows + n);
      SwapSamples16(swapped_.data(), n);
      from = swapped_.data();
    }
    if (std::fwrite(from, 1, n, file_) != n) {
      // Saved first, because the calls that build the message may change errno.
      const int err = errno;
      FailWrite(name_, std::strerror(err), err);
    }
  }

  void Finish() override {
    std::FILE* f = file_;
    // Cleared before the close, so the destructor cannot close the file a second time, even if
    // CloseWritten throws.
    file_ = nullptr;
    CloseWritten(f, name_);
  }

 private:
  std::string name_;
  int depth_;
  size_t row_ = 0;
  std::FILE* file_ = nullptr;
  std::vector<uint8_t> swapped_;
};

}  // namespace

std::unique_ptr<ImageReader> OpenPnm(const std::string& path, uint64_t file_size) {
  return std::make_unique<PnmReader>(path, file_size);
}

// `path` is the file opened, while `name` is what error messages show.
std::unique_ptr<ImageWriter> CreatePnm(const std::string& path, const std::string& name,
                                       const Image& header, bool pam) {
  return std::make_unique<PnmWriter>(path, name, header, pam);
}

}  // namespace novra_tool
