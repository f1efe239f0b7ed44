// Transform creation cost: whole lattice builds from profiles, in milliseconds per build. RGB to
// CMYK is the standard sRGB profile into Debian's default_cmyk.icc (or, when that file is not
// installed, a CMYK printer profile written here in code); CMYK to CMYK is that printer profile
// into itself.
//
// BM_Print* build with the print options (black kept between default_cmyk.icc and ps_cmyk.icc,
// K only or K plane; sRGB into default_cmyk.icc limited to 240 %), next to Little CMS building the
// same (intents 11 and 14; the chain closed by its ink-limiting device link), relative
// colorimetric, 16-bit. They skip when Ghostscript's profiles are not installed.
//
// BM_HugeTagTable opens the code-built printer padded with hundreds of thousands or millions of
// tag-table entries that name its tags over and over (a 61 MB image at 5 million), and builds
// sRGB into it one or 24 times from that one open handle. Its counters: the library's peak heap
// (lib_peak_MB, from the allocator's own count) and the process's peak resident size (maxrss_MB,
// monotonic: run one case per process, --benchmark_filter, to read a case's own peak).
#include <benchmark/benchmark.h>
#include <lcms2.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "color/pcs_connection.h"
#include "novra/px2.h"
#include "transform/lattice_sampler.h"

namespace novra {
namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v >> 8));
  b.push_back(static_cast<uint8_t>(v));
}
void Put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}
// Reads exactly four characters, so short signatures need their padding spaces. The uint8_t step
// keeps a negative char from spreading its sign upwards.
uint32_t Sig4(const char* s) {
  return uint32_t{uint8_t(s[0])} << 24 | uint32_t{uint8_t(s[1])} << 16 |
         uint32_t{uint8_t(s[2])} << 8 | uint8_t(s[3]);
}

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
uint16_t Code(double f) { return static_cast<uint16_t>(std::lround(Clamp01(f) * 65535.0)); }

// An mft2 tag with identity 2-entry tables and the given lattice.
Bytes Mft2(int in, int out, int grid, const std::vector<uint16_t>& clut) {
  Bytes b;
  Put32(b, Sig4("mft2"));
  Put32(b, 0);
  b.push_back(uint8_t(in));
  b.push_back(uint8_t(out));
  b.push_back(uint8_t(grid));
  b.push_back(0);
  // The 3x3 matrix in 16.16 fixed point: positions 0, 4 and 8 form the diagonal and get 1.0
  // (0x10000), so it changes nothing.
  for (int i = 0; i < 9; ++i) Put32(b, i % 4 == 0 ? 0x10000u : 0u);
  Put16(b, 2);
  Put16(b, 2);
  for (int c = 0; c < in; ++c) Put16(b, 0), Put16(b, 65535);
  for (uint16_t v : clut) Put16(b, v);
  for (int c = 0; c < out; ++c) Put16(b, 0), Put16(b, 65535);
  return b;
}

// CMYK printer with Lab PCS: ink darkens its light channel, black all three; D50 sRGB colorants
// turn the light into XYZ. B2A inverts it with 70 % of the grey in black.
Bytes CodeBuiltPrinter() {
  const double m[9] = {0.4361, 0.3851, 0.1431, 0.2225, 0.7169, 0.0606, 0.0139, 0.0971, 0.7141};
  const double w[3] = {0.9642, 1.0, 0.8249};
  // The CIE Lab curve: a cube root, with a straight line near zero where the root would be too
  // steep. finv undoes it; its threshold 6/29 is the cube root of 216/24389.
  auto f = [](double t) {
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16) / 116;
  };
  auto finv = [](double t) {
    return t > 6.0 / 29.0 ? t * t * t : (116 * t - 16) / (24389.0 / 27.0);
  };
  std::vector<uint16_t> a2b, b2a;
  const int ga = 9, gb = 33;
  // Unpacks i as four base-9 digits with black fastest, the node order of the tag: i = 1 is black
  // at 1/8 and no other ink, i = 6560 is all four inks full.
  for (int i = 0; i < ga * ga * ga * ga; ++i) {
    const double c = (i / (ga * ga * ga)) / 8.0, mm = (i / (ga * ga) % ga) / 8.0,
                 y = (i / ga % ga) / 8.0, k = (i % ga) / 8.0;
    const double rgb[3] = {(1 - c) * (1 - k), (1 - mm) * (1 - k), (1 - y) * (1 - k)};
    double xyz[3];
    for (int r = 0; r < 3; ++r)
      xyz[r] = m[3 * r] * rgb[0] + m[3 * r + 1] * rgb[1] + m[3 * r + 2] * rgb[2];
    const double fx = f(xyz[0] / w[0]), fy = f(xyz[1] / w[1]), fz = f(xyz[2] / w[2]);
    // The 16-bit Lab encoding of mft2: L 100 is code 65280 (652.8 per unit), a and b have 256
    // codes per unit around 32768. Code takes fractions, hence the division by 65535.
    a2b.push_back(Code((116 * fy - 16) * 652.8 / 65535.0));
    a2b.push_back(Code((500 * (fx - fy) * 256 + 32768) / 65535.0));
    a2b.push_back(Code((200 * (fy - fz) * 256 + 32768) / 65535.0));
  }
  // Inverse colorant matrix by cofactors.
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  const double inv[9] = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det,
                         (m[1] * m[5] - m[2] * m[4]) / det, (m[5] * m[6] - m[3] * m[8]) / det,
                         (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
                         (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det,
                         (m[0] * m[4] - m[1] * m[3]) / det};
  for (int i = 0; i < gb * gb * gb; ++i) {
    // Decodes node positions by the same encoding, so the two tables agree. Node 32 on the L axis
    // is code 65535, L about 100.4; the a and b axes run from -128 to just under 128.
    const double l = (i / (gb * gb)) * (65535.0 / 32) / 652.8;
    const double a = (i / gb % gb) * (65535.0 / 32) / 256 - 128;
    const double bb = (i % gb) * (65535.0 / 32) / 256 - 128;
    const double fy = (l + 16) / 116;
    const double xyz[3] = {w[0] * finv(fy + a / 500), w[1] * finv(fy), w[2] * finv(fy - bb / 200)};
    double cmy[3];
    for (int r = 0; r < 3; ++r) {
      // Lab nodes beyond the reach of the colorants give light below 0 or above 1; clamping brings
      // each light back into range.
      cmy[r] = 1 - Clamp01(inv[3 * r] * xyz[0] + inv[3 * r + 1] * xyz[1] + inv[3 * r + 2] * xyz[2]);
    }
    const double k = 0.7 * std::fmin(cmy[0], std::fmin(cmy[1], cmy[2]));
    // Solves (1 - c) * (1 - k) = 1 - v for the ink c, as the forward table multiplies the lights.
    // For a grey with v = 0.5, k is 0.35 and each ink 0.15 / 0.65, about 0.23. k is at most 0.7,
    // so the divisor stays at 0.3 or more.
    for (double v : cmy) b2a.push_back(Code(k < 1 ? (v - k) / (1 - k) : 0));
    b2a.push_back(Code(k));
  }

  struct Tag {
    const char* sig;
    Bytes data;
  };
  Bytes wtpt;
  Put32(wtpt, Sig4("XYZ "));
  Put32(wtpt, 0);
  // The D50 white in 16.16 fixed point, the same white as w: 0xF6D6 / 65536 is about 0.9642 and
  // 0xD32D / 65536 about 0.8249.
  Put32(wtpt, 0xF6D6);
  Put32(wtpt, 0x10000);
  Put32(wtpt, 0xD32D);
  const Tag tags[] = {{"wtpt", wtpt}, {"A2B0", Mft2(4, 3, ga, a2b)}, {"B2A0", Mft2(3, 4, gb, b2a)}};
  Bytes img(128, 0);
  Put32(img, 3);
  // Tag data starts after the header, the tag count and three 12-byte table entries, at byte 168.
  // The 3 here and the count written above must follow the length of tags.
  uint32_t offset = 128 + 4 + 12 * 3;
  Bytes body;
  for (const Tag& t : tags) {
    Put32(img, Sig4(t.sig));
    // Offsets count from the start of the image although body is appended later. The size is
    // recorded before the padding, which only brings the next tag to a multiple of four.
    Put32(img, offset + static_cast<uint32_t>(body.size()));
    Put32(img, static_cast<uint32_t>(t.data.size()));
    body.insert(body.end(), t.data.begin(), t.data.end());
    while (body.size() % 4) body.push_back(0);
  }
  img.insert(img.end(), body.begin(), body.end());
  auto set32 = [&img](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) img[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  set32(0, static_cast<uint32_t>(img.size()));
  set32(8, 0x02100000);
  set32(12, Sig4("prtr"));
  set32(16, Sig4("CMYK"));
  set32(20, Sig4("Lab "));
  set32(36, Sig4("acsp"));
  set32(68, 0xF6D6);
  set32(72, 0x10000);
  set32(76, 0xD32D);
  return img;
}

// A file that cannot be opened gives an empty result, just as an empty file does; PrinterImage
// then tries its next path.
Bytes ReadFile(const char* path) {
  Bytes b;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return b;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) b.insert(b.end(), buf, buf + n);
  std::fclose(f);
  return b;
}

// The printer profile image, kept for the whole run (memory-mode profiles borrow it).
const Bytes& PrinterImage(std::string* name) {
  // label must be declared before image, whose initialiser sets it. That initialiser runs once;
  // later calls copy the label it left.
  static std::string label;
  static const Bytes image = [] {
    for (const char* path : {"/usr/share/color/icc/ghostscript/default_cmyk.icc",
                             "/usr/share/ghostscript/iccprofiles/default_cmyk.icc"}) {
      Bytes b = ReadFile(path);
      if (!b.empty()) {
        label = "default_cmyk.icc";
        return b;
      }
    }
    label = "code-built CMYK printer";
    return CodeBuiltPrinter();
  }();
  *name = label;
  return image;
}

enum class Pair { kRgbToCmyk, kCmykToCmyk };

// Held apart from PrinterImage, so this profile can be measured even where default_cmyk.icc is
// found.
const Bytes& CodeBuiltImage() {
  static const Bytes image = CodeBuiltPrinter();
  return image;
}

template <bool kEightBit>
void BM_Build(benchmark::State& state, Pair pair, bool code_built = false) {
  std::string name = "code-built CMYK printer";
  const Bytes& img = code_built ? CodeBuiltImage() : PrinterImage(&name);
  ProfileHandle printer =
      PX2OpenICCProfile(PX2_MODE_MEMORY, img.data(), static_cast<uint32_t>(img.size()));
  ProfileHandle srgb = PX2CreateStandardProfile(0x40008);
  if (printer == nullptr || srgb == nullptr) {
    state.SkipWithError("profiles did not open");
    return;
  }
  const ProfileHandle seq[2] = {pair == Pair::kRgbToCmyk ? srgb : printer, printer};
  const int32_t intents[2] = {0, 0};
  const uint32_t options[1] = {ConnectAuto};
  // r is destroyed inside the loop, so its release counts towards the time of a build, while
  // opening the profiles does not.
  for (auto _ : state) {
    ErrorCode error = kErrNone;
    RecordPtr r = kEightBit ? BuildLattice8(seq, intents, options, 2, &error)
                            : BuildLattice16(seq, intents, options, 2, &error);
    if (!r) {
      state.SkipWithError("build failed");
      break;
    }
    benchmark::DoNotOptimize(r.get());
  }
  state.SetLabel(name);
  PX2CloseProfile(srgb);
  PX2CloseProfile(printer);
}

void BM_BuildLattice16_RgbToCmyk(benchmark::State& s) { BM_Build<false>(s, Pair::kRgbToCmyk); }
void BM_BuildLattice8_RgbToCmyk(benchmark::State& s) { BM_Build<true>(s, Pair::kRgbToCmyk); }
void BM_BuildLattice16_CmykToCmyk(benchmark::State& s) { BM_Build<false>(s, Pair::kCmykToCmyk); }
void BM_BuildLattice8_CmykToCmyk(benchmark::State& s) { BM_Build<true>(s, Pair::kCmykToCmyk); }
void BM_BuildLattice16_RgbToCodeBuiltCmyk(benchmark::State& s) {
  BM_Build<false>(s, Pair::kRgbToCmyk, true);
}
// The code-built printer with `extra` more table entries after its own. One tag: each names the
// bytes of its wtpt under the signature wtpt, which every selection loads. Interleaved: they name
// wtpt, A2B0 and B2A0 in turn, each under its own signature, so that no entry names the bytes of
// the one before it.
enum class Padding { kOneTag, kInterleaved };

Bytes HugeTagTable(uint32_t extra, Padding padding) {
  const Bytes& base = CodeBuiltImage();
  auto be32 = [](const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
  };
  const uint32_t n = be32(base.data() + 128);
  const uint32_t shift = 12 * extra;
  Bytes img(base.begin(), base.begin() + 132);
  img.reserve(base.size() + shift);
  auto set32 = [&img](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) img[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* e = base.data() + 132 + 12 * i;
    Put32(img, be32(e));
    Put32(img, be32(e + 4) + shift);
    Put32(img, be32(e + 8));
  }
  for (uint32_t i = 0; i < extra; ++i) {
    const uint32_t k = padding == Padding::kOneTag ? 0 : i % n;  // wtpt is entry 0
    for (int w = 0; w < 12; ++w) img.push_back(img[132 + 12 * k + w]);
  }
  img.insert(img.end(), base.begin() + 132 + 12 * n, base.end());
  set32(0, static_cast<uint32_t>(img.size()));
  set32(128, n + extra);
  return img;
}

double MaxRssMegabytes() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Arguments: extra table entries, builds per open, 1 to open the profile from a file (read whole
// at open, so the library holds a copy of the image), 1 for interleaved padding. One iteration
// opens the profile, builds sRGB into it (16-bit, matrix-shaper where possible, else lattice)
// that many times and closes it.
void BM_HugeTagTable(benchmark::State& state) {
  const auto extra = static_cast<uint32_t>(state.range(0));
  const auto builds = static_cast<int>(state.range(1));
  const bool from_file = state.range(2) != 0;
  const Padding padding = state.range(3) != 0 ? Padding::kInterleaved : Padding::kOneTag;
  Bytes img = HugeTagTable(extra, padding);
  std::string path;
  if (from_file) {
    char name[] = "/tmp/novra-huge-table-XXXXXX";
    const int fd = mkstemp(name);
    FILE* f = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (f == nullptr || std::fwrite(img.data(), 1, img.size(), f) != img.size()) {
      state.SkipWithError("could not write the profile");
      if (f != nullptr) std::fclose(f);
      return;
    }
    std::fclose(f);
    path = name;
  }
  const double image_mb = static_cast<double>(img.size()) / 1e6;
  if (from_file) Bytes().swap(img);  // only the library's copy stays
  ProfileHandle srgb = PX2CreateStandardProfile(PX2_STD_SRGB);
  const int32_t intents[2] = {0, 0};
  alloc_test::ResetPeakBytes();
  const uint64_t live_before = alloc_test::LiveBytes();
  for (auto _ : state) {
    ProfileHandle printer = from_file ? PX2OpenICCProfile(PX2_MODE_FILE, path.c_str(), 0)
                                      : PX2OpenICCProfile(PX2_MODE_MEMORY, img.data(),
                                                          static_cast<uint32_t>(img.size()));
    if (printer == nullptr) {
      state.SkipWithError("the profile did not open");
      break;
    }
    const ProfileHandle seq[2] = {srgb, printer};
    bool built = true;
    for (int b = 0; b < builds && built; ++b) {
      PX2Handle t = PX2CreateTransform(seq, 2, intents, 2, nullptr, 0, PX2_TYPE_16BIT);
      built = t != nullptr;
      PX2DeleteTransform(t);
    }
    PX2CloseProfile(printer);
    if (!built) {
      state.SkipWithError("build failed");
      break;
    }
  }
  state.counters["image_MB"] = image_mb;
  state.counters["lib_peak_MB"] = static_cast<double>(alloc_test::PeakBytes() - live_before) / 1e6;
  state.counters["maxrss_MB"] = MaxRssMegabytes();
  PX2CloseProfile(srgb);
  if (from_file) std::remove(path.c_str());
}

constexpr const char* kGhostscriptIcc = "/usr/share/color/icc/ghostscript/";

enum class PrintCase { kPlain, kKOnly, kKPlane, kInkLimit };

void BM_PrintBuild(benchmark::State& state, PrintCase what) {
  const std::string dir = kGhostscriptIcc;
  const Bytes cmyk = ReadFile((dir + "default_cmyk.icc").c_str());
  const Bytes press = ReadFile((dir + "ps_cmyk.icc").c_str());
  if (cmyk.empty() || press.empty()) {
    state.SkipWithError("Ghostscript's profiles are not installed");
    return;
  }
  ProfileHandle a =
      what == PrintCase::kInkLimit
          ? PX2CreateStandardProfile(0x40008)
          : PX2OpenICCProfile(PX2_MODE_MEMORY, cmyk.data(), static_cast<uint32_t>(cmyk.size()));
  const Bytes& last = what == PrintCase::kInkLimit ? cmyk : press;
  ProfileHandle b =
      PX2OpenICCProfile(PX2_MODE_MEMORY, last.data(), static_cast<uint32_t>(last.size()));
  const ProfileHandle seq[2] = {a, b};
  const int32_t intents[2] = {1, 1};
  const uint32_t options[1] = {ConnectAuto};
  PrintOptions print;
  if (what == PrintCase::kKOnly) print.preserve_black = BlackPreservation::kKOnly;
  if (what == PrintCase::kKPlane) print.preserve_black = BlackPreservation::kKPlane;
  if (what == PrintCase::kInkLimit) print.ink_limit = 240;
  for (auto _ : state) {
    ErrorCode error = kErrNone;
    RecordPtr r = BuildLattice16(seq, intents, options, 2, print, &error);
    if (!r) {
      state.SkipWithError("build failed");
      break;
    }
    benchmark::DoNotOptimize(r.get());
  }
  PX2CloseProfile(a);
  PX2CloseProfile(b);
}

void BM_PrintBuildLcms(benchmark::State& state, PrintCase what) {
  const std::string dir = kGhostscriptIcc;
  cmsHPROFILE cmyk = cmsOpenProfileFromFile((dir + "default_cmyk.icc").c_str(), "r");
  cmsHPROFILE press = cmsOpenProfileFromFile((dir + "ps_cmyk.icc").c_str(), "r");
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  if (cmyk == nullptr || press == nullptr) {
    state.SkipWithError("Ghostscript's profiles are not installed");
  } else {
    for (auto _ : state) {
      cmsHTRANSFORM t = nullptr;
      if (what == PrintCase::kInkLimit) {
        cmsHPROFILE link = cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 240);
        cmsHPROFILE chain[3] = {srgb, cmyk, link};
        t = cmsCreateMultiprofileTransform(chain, 3, TYPE_RGB_16, TYPE_CMYK_16,
                                           INTENT_RELATIVE_COLORIMETRIC, 0);
        cmsCloseProfile(link);
      } else {
        const cmsUInt32Number intent =
            what == PrintCase::kKOnly    ? INTENT_PRESERVE_K_ONLY_RELATIVE_COLORIMETRIC
            : what == PrintCase::kKPlane ? INTENT_PRESERVE_K_PLANE_RELATIVE_COLORIMETRIC
                                         : INTENT_RELATIVE_COLORIMETRIC;
        t = cmsCreateTransform(cmyk, TYPE_CMYK_16, press, TYPE_CMYK_16, intent, 0);
      }
      if (t == nullptr) {
        state.SkipWithError("Little CMS build failed");
        break;
      }
      cmsDeleteTransform(t);
    }
  }
  for (cmsHPROFILE p : {cmyk, press, srgb}) {
    if (p != nullptr) cmsCloseProfile(p);
  }
}

BENCHMARK_CAPTURE(BM_PrintBuild, cmyk_plain, PrintCase::kPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PrintBuild, k_only, PrintCase::kKOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PrintBuild, k_plane, PrintCase::kKPlane)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PrintBuild, ink_limit_240, PrintCase::kInkLimit)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PrintBuildLcms, cmyk_plain, PrintCase::kPlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PrintBuildLcms, k_only, PrintCase::kKOnly)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PrintBuildLcms, k_plane, PrintCase::kKPlane)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PrintBuildLcms, ink_limit_240, PrintCase::kInkLimit)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_BuildLattice16_RgbToCmyk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildLattice16_RgbToCodeBuiltCmyk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildLattice8_RgbToCmyk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildLattice16_CmykToCmyk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildLattice8_CmykToCmyk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HugeTagTable)
    ->ArgNames({"entries", "builds", "file", "interleaved"})
    ->Args({0, 1, 0, 0})
    ->Args({0, 24, 0, 0})
    ->Args({500000, 1, 0, 0})
    ->Args({500000, 24, 0, 0})
    ->Args({5000000, 1, 0, 0})
    ->Args({5000000, 24, 0, 0})
    ->Args({5000000, 1, 1, 0})
    ->Args({5000000, 24, 1, 0})
    ->Args({5000000, 1, 0, 1})
    ->Args({5000000, 24, 0, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace novra

BENCHMARK_MAIN();
