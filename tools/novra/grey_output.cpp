#include "tools/novra/grey_output.h"

#include <algorithm>
#include <cmath>

#include "tools/novra/failure.h"

namespace novra_tool {
namespace {

uint32_t At32(const IccFile& p, size_t at) {
  const std::vector<uint8_t>& b = p.bytes;
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
         uint32_t(b[at + 3]);
}
uint16_t At16(const IccFile& p, size_t at) {
  return static_cast<uint16_t>((p.bytes[at] << 8) | p.bytes[at + 1]);
}

// The curve sampled at `n` evenly spaced device values from 0 to 1, as Y.
std::vector<double> Forward(const IccFile& p, const IccTag& t, size_t n) {
  std::vector<double> y(n);
  const size_t at = t.offset;
  if (t.type == Sig("curv")) {
    if (t.size < 12) Fail(p.name + ": its kTRC is shorter than its header");
    const uint32_t count = At32(p, at + 8);
    if (uint64_t(count) * 2 + 12 > t.size) {
      Fail(p.name + ": its kTRC holds fewer entries than it claims");
    }
    if (count == 0 || count == 1) {
      const double gamma = count == 0 ? 1.0 : At16(p, at + 12) / 256.0;
      for (size_t i = 0; i < n; ++i) y[i] = std::pow(double(i) / double(n - 1), gamma);
      return y;
    }
    for (size_t i = 0; i < n; ++i) {
      const double x = double(i) / double(n - 1) * double(count - 1);
      const size_t k = std::min<size_t>(size_t(x), count - 2);
      const double f = x - double(k);
      const double a = At16(p, at + 12 + 2 * k) / 65535.0, b = At16(p, at + 14 + 2 * k) / 65535.0;
      y[i] = a + (b - a) * f;
    }
    return y;
  }
  if (t.type == Sig("para")) {
    static const uint32_t kParams[5] = {1, 3, 4, 5, 7};
    if (t.size < 12) Fail(p.name + ": its kTRC is shorter than its header");
    const uint32_t kind = At16(p, at + 8);
    if (kind > 4 || 12 + 4 * kParams[kind] > t.size) {
      Fail(p.name + ": its kTRC is a parametric curve of an unknown kind");
    }
    double g[7] = {1, 1, 0, 0, 0, 0, 0};
    for (uint32_t i = 0; i < kParams[kind]; ++i)
      g[i] = double(int32_t(At32(p, at + 12 + 4 * i))) / 65536.0;
    for (size_t i = 0; i < n; ++i) {
      const double x = double(i) / double(n - 1);
      double v = 0;
      switch (kind) {
        case 0:
          v = std::pow(x, g[0]);
          break;
        case 1:
          v = x >= -g[2] / g[1] ? std::pow(g[1] * x + g[2], g[0]) : 0;
          break;
        case 2:
          v = x >= -g[2] / g[1] ? std::pow(g[1] * x + g[2], g[0]) + g[3] : g[3];
          break;
        case 3:
          v = x >= g[4] ? std::pow(g[1] * x + g[2], g[0]) : g[3] * x;
          break;
        default:
          v = x >= g[4] ? std::pow(g[1] * x + g[2], g[0]) + g[5] : g[3] * x + g[6];
          break;
      }
      y[i] = std::isfinite(v) ? v : 0;
    }
    return y;
  }
  Fail(p.name + ": its kTRC is '" + SigText(t.type) + "'; novra inverts curv and para curves");
}

}  // namespace

std::vector<uint16_t> GreyFromLstar(const IccFile& grey, bool absolute) {
  const IccTag* trc = grey.Find(Sig("kTRC"));
  if (trc == nullptr) Fail(grey.name + ": a grey profile without a kTRC curve");
  constexpr size_t kSamples = 4096;
  std::vector<double> y = Forward(grey, *trc, kSamples);
  // A curve that dips is taken at its running maximum: the inverse needs one that never falls.
  for (size_t i = 1; i < y.size(); ++i) y[i] = std::max(y[i], y[i - 1]);
  if (y.back() <= y.front()) Fail(grey.name + ": its kTRC does not rise; it cannot be inverted");
  // Absolute luminance is the media's: the device's Y = 1 is its white point's Y.
  double white = 1.0;
  if (absolute) {
    const IccTag* wtpt = grey.Find(Sig("wtpt"));
    if (wtpt != nullptr && wtpt->type == Sig("XYZ ") && wtpt->size >= 20) {
      const double w = double(int32_t(At32(grey, wtpt->offset + 12))) / 65536.0;
      if (w > 0) white = w;
    }
  }
  std::vector<uint16_t> lut(65536);
  for (uint32_t code = 0; code < 65536; ++code) {
    const double l = code / 65280.0 * 100.0;
    // CIE lightness back to luminance: the cube above L* = 8, the straight segment below.
    const double fy = (l + 16.0) / 116.0;
    const double lum = (l > 8.0 ? fy * fy * fy : l / 903.2962962962963) / white;
    // The first sample at or above lum, then linear between it and the one before; a curve that
    // flattens (equal samples) gives the lowest device value that reaches lum.
    double g;
    if (lum <= y.front()) {
      g = 0;
    } else if (lum >= y.back()) {
      g = 1;
    } else {
      const size_t k = size_t(std::lower_bound(y.begin(), y.end(), lum) - y.begin());
      const double a = y[k - 1], b = y[k];
      const double f = b > a ? (lum - a) / (b - a) : 0;
      g = (double(k - 1) + f) / double(kSamples - 1);
    }
    lut[code] = static_cast<uint16_t>(std::lround(std::clamp(g, 0.0, 1.0) * 65535.0));
  }
  return lut;
}

}  // namespace novra_tool
