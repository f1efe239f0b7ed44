// Netpbm: PPM (P6, RGB) and PAM (P7, RGB or CMYK), maxval 255 or 65535, samples big-endian in
// the file. The formats carry no profile.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/novra/failure.h"
#include "tools/novra/image.h"

namespace novra_tool {
namespace {

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

void SwapSamples16(PixelBuffer& bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
}

// A whitespace-separated token of a P6 header, skipping '#' comments.
bool Token(const std::vector<uint8_t>& b, size_t* at, std::string* out) {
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
  return !out->empty();
}

bool Number(const std::string& s, uint32_t* v) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *v = static_cast<uint32_t>(std::stoul(s));
  return true;
}

}  // namespace

Image ReadPnm(const std::string& path) {
  std::vector<uint8_t> b;
  {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) Fail(path + ": " + std::strerror(errno));
    uint8_t chunk[1 << 16];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) b.insert(b.end(), chunk, chunk + n);
    std::fclose(f);
  }
  Image img;
  uint32_t maxval = 0, depth = 3;
  size_t at = 2;
  std::string tok;
  const std::string bad = path + ": malformed PNM header";
  if (b[1] == '6') {
    uint32_t w = 0, h = 0;
    if (!Token(b, &at, &tok) || !Number(tok, &w) || !Token(b, &at, &tok) || !Number(tok, &h) ||
        !Token(b, &at, &tok) || !Number(tok, &maxval) || at >= b.size()) {
      Fail(bad);
    }
    ++at;  // the single whitespace byte before the samples
    img.width = w, img.height = h;
  } else {
    std::string tupl;
    for (;;) {
      if (!Token(b, &at, &tok)) Fail(bad + ": no ENDHDR");
      if (tok == "ENDHDR") break;
      std::string value;
      if (!Token(b, &at, &value)) Fail(bad);
      uint32_t v = 0;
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
    if (tupl == "RGB" && depth == 3) {
      img.model = ColorModel::kRgb;
    } else if (tupl == "CMYK" && depth == 4) {
      img.model = ColorModel::kCmyk;
    } else if (tupl == "GRAYSCALE" || tupl == "GRAYSCALE_ALPHA") {
      Fail(path + ": a greyscale PAM; novra converts RGB, CMYK and Lab images");
    } else {
      Fail(path + ": PAM tuple type '" + tupl + "' with depth " + std::to_string(depth) +
           "; novra converts RGB and CMYK (alpha is not carried through)");
    }
  }
  img.channels = static_cast<int>(depth);
  if (maxval != 255 && maxval != 65535) {
    Fail(path + ": maxval " + std::to_string(maxval) + "; novra converts 255 and 65535");
  }
  img.depth = maxval == 255 ? 8 : 16;
  img.Allocate(path);
  if (at > b.size() || b.size() - at < img.pixels.size()) {
    Fail(path + ": truncated: " + std::to_string(img.pixels.size()) + " bytes of samples expected");
  }
  std::memcpy(img.pixels.data(), &b[at], img.pixels.size());
  if (img.depth == 16 && kLittleEndian) SwapSamples16(img.pixels);
  return img;
}

void WritePnm(const std::string& path, const std::string& name, const Image& img, bool pam) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) Fail(name + ": cannot create: " + std::strerror(errno));
  const unsigned maxval = img.depth == 8 ? 255 : 65535;
  if (pam) {
    std::fprintf(f, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n",
                 img.width, img.height, img.channels, maxval,
                 img.model == ColorModel::kCmyk ? "CMYK" : "RGB");
  } else {
    std::fprintf(f, "P6\n%u %u\n%u\n", img.width, img.height, maxval);
  }
  bool ok;
  if (img.depth == 16 && kLittleEndian) {
    PixelBuffer be = img.pixels;
    SwapSamples16(be);
    ok = std::fwrite(be.data(), 1, be.size(), f) == be.size();
  } else {
    ok = std::fwrite(img.pixels.data(), 1, img.pixels.size(), f) == img.pixels.size();
  }
  ok = std::fflush(f) == 0 && ok;
  const int err = errno;
  if (std::fclose(f) != 0 || !ok) Fail(name + ": cannot write: " + std::strerror(err));
}

}  // namespace novra_tool
