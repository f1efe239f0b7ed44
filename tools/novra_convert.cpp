// Converts a generated RGB test image from the standard sRGB space to a CMYK printer profile
// through the library's exports alone, writes the result as a PAM file and prints a summary.
//
//   novra_convert [printer-profile.icc] [output.pam]
//
// Without a profile argument the printer profile is looked for in the usual colour directories.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/px2.h"

namespace {

constexpr uint32_t kStandardSrgb = 0x40008;
// The ramp divides by the width less 1 and the lightness by the height less 64, so the width must
// stay above 1 and the height above 64.
constexpr int kWidth = 1024, kHeight = 768;

// Tried in this order; the first that opens wins.
const char* const kSearch[] = {
    "/usr/share/color/icc/ghostscript/default_cmyk.icc",
    "/usr/share/ghostscript/iccprofiles/default_cmyk.icc",
    "/usr/local/share/color/icc/default_cmyk.icc",
};

// Opening a file shows only that it can be read, not that it is a CMYK profile; that is left to
// the library. The result is empty when no path opens, which main reports as a missing argument.
std::string FindPrinterProfile() {
  for (const char* path : kSearch) {
    if (std::FILE* f = std::fopen(path, "rb")) {
      std::fclose(f);
      return path;
    }
  }
  return {};
}

// Hue sweep across, lightness down, with a grey ramp along the bottom rows.
std::vector<uint8_t> TestImage() {
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
      if (y >= kHeight - 64) {
        // Integer division rounds down, yet both ends are exact: x = 0 gives 0, x = 512 gives 127
        // and x = 1023 gives 255.
        p[0] = p[1] = p[2] = static_cast<uint8_t>(x * 255 / (kWidth - 1));
        continue;
      }
      // Since x stays below the width, h stays below 6 and the sector runs from 0 to 5. v falls
      // from 1 in the top row to 1/704 in the last row above the ramp.
      const double h = 6.0 * x / kWidth, v = 1.0 - static_cast<double>(y) / (kHeight - 64);
      const int sector = static_cast<int>(h);
      const double f = h - sector;
      double c[3];
      // In each sector one channel moves with f while the other two rest at 0 or 1, and
      // neighbouring sectors meet without a jump. For example x = 256 gives h = 1.5, so sector 1
      // with f = 0.5 and the colour 0.5, 1, 0.
      switch (sector) {
        case 0:
          c[0] = 1, c[1] = f, c[2] = 0;
          break;
        case 1:
          c[0] = 1 - f, c[1] = 1, c[2] = 0;
          break;
        case 2:
          c[0] = 0, c[1] = 1, c[2] = f;
          break;
        case 3:
          c[0] = 0, c[1] = 1 - f, c[2] = 1;
          break;
        case 4:
          c[0] = f, c[1] = 0, c[2] = 1;
          break;
        default:
          c[0] = 1, c[1] = 0, c[2] = 1 - f;
          break;
      }
      for (int k = 0; k < 3; ++k) {
        // Towards white at the top, towards black at the bottom.
        const double t = v > 0.5 ? c[k] + (1 - c[k]) * (v - 0.5) * 2 : c[k] * v * 2;
        // At y = 176 v is 0.75, so a channel at 0 is lifted to 0.5 and stored as 128; at y = 352 v
        // is 0.5 and the pure hue comes through. t stays within 0 to 1, so the rounded value fits
        // a byte.
        p[k] = static_cast<uint8_t>(t * 255 + 0.5);
      }
    }
  }
  return rgb;
}

// The header states the fixed image size with four channels, so the buffer must hold exactly that
// many bytes. Binary mode keeps the pixel bytes from being altered as line ends on platforms that
// do so.
bool WritePam(const char* path, const std::vector<uint8_t>& cmyk) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n", kWidth,
               kHeight);
  const bool ok = std::fwrite(cmyk.data(), 1, cmyk.size(), f) == cmyk.size();
  // The close comes before the && so that it also runs after a short write. Its own result counts
  // too, because buffered bytes may reach the disk only then.
  return std::fclose(f) == 0 && ok;
}

// Returns the exit code so that main can report and leave in one statement. The library's last
// error is read here, so no other library call should come between the failure and this one.
int Fail(const char* what) {
  std::fprintf(stderr, "novra_convert: %s (last error %u)\n", what, PX2GetLastError());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string printer = argc > 1 ? argv[1] : FindPrinterProfile();
  const char* output = argc > 2 ? argv[2] : "novra_convert.pam";
  if (printer.empty()) {
    std::fprintf(stderr, "novra_convert: no CMYK printer profile found; pass one as argument\n");
    return 1;
  }
  PX2Version version;
  PX2GetVersion(&version);

  const auto start = std::chrono::steady_clock::now();
  ProfileHandle profiles[2] = {PX2CreateStandardProfile(kStandardSrgb),
                               PX2OpenICCProfile(PX2_MODE_FILE, printer.c_str(), 0)};
  if (!profiles[0] || !profiles[1]) return Fail("cannot open the profiles");
  const int32_t intent = 0;  // perceptual
  PX2Handle transform = PX2CreateTransform(profiles, 2, &intent, 1, nullptr, 0, 0);
  // Closed before the transform is tested, so both outcomes release the profiles; the transform is
  // used from here on without them.
  PX2CloseProfile(profiles[0]);
  PX2CloseProfile(profiles[1]);
  if (!transform) return Fail("cannot create the transform");
  const auto built = std::chrono::steady_clock::now();

  const std::vector<uint8_t> rgb = TestImage();
  std::vector<uint8_t> cmyk(static_cast<size_t>(kWidth) * kHeight * 4);
  // The clock starts after the image is made and the output allocated, so the throughput covers
  // the translation alone.
  const auto before = std::chrono::steady_clock::now();
  if (!PX2TranslateColors8(transform, rgb.data(), kWidth * kHeight, cmyk.data())) {
    return Fail("translation failed");
  }
  const auto after = std::chrono::steady_clock::now();
  if (!WritePam(output, cmyk)) return Fail("cannot write the output image");

  const double build_ms = std::chrono::duration<double, std::milli>(built - start).count();
  const double translate_ms = std::chrono::duration<double, std::milli>(after - before).count();
  // The version packs four numbers into one word, highest byte first: 0x01020304 prints as
  // 1.2.3.4.
  std::printf("novra %u.%u.%u.%u (%u)\n", version.version >> 24, (version.version >> 16) & 0xFF,
              (version.version >> 8) & 0xFF, version.version & 0xFF, version.date);
  std::printf("sRGB -> %s, perceptual, 8-bit, transform of %u bytes (%u -> %u channels)\n",
              printer.c_str(), PX2GetTransformSize(transform), PX2GetInputChannels(transform),
              PX2GetOutputChannels(transform));
  std::printf("built in %.2f ms; %d x %d pixels in %.2f ms (%.1f Mpix/s); written to %s\n",
              build_ms, kWidth, kHeight, translate_ms, kWidth * kHeight / (translate_ms * 1000.0),
              output);
  const struct {
    const char* name;
    uint8_t rgb[3];
  } probes[] = {{"white", {255, 255, 255}}, {"black", {0, 0, 0}},   {"grey 50%", {128, 128, 128}},
                {"red", {255, 0, 0}},       {"green", {0, 255, 0}}, {"blue", {0, 0, 255}}};
  // The probes go through the same transform one pixel at a time, after the timed run, so they do
  // not affect its figures.
  for (const auto& p : probes) {
    uint8_t out[4];
    PX2TranslateColors8(transform, p.rgb, 1, out);
    std::printf("  %-9s RGB %3d %3d %3d -> CMYK %3d %3d %3d %3d\n", p.name, p.rgb[0], p.rgb[1],
                p.rgb[2], out[0], out[1], out[2], out[3]);
  }
  PX2DeleteTransform(transform);
  return 0;
}
