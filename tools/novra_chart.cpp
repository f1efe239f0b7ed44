// Writes an RGB test chart as a TIFF: hue sweeps across, light to dark down, a grey ramp along the
// bottom, optionally with an ICC profile embedded. It gives the conversion script and the
// throughput runs a real image file of any size on a machine that has none. With --noise every
// pixel is random instead: no engine gains from neighbouring pixels being alike.
//
//   novra_chart OUT.tif WIDTH HEIGHT [PROFILE.icc] [--noise]
#include <tiffio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Chart(uint32_t width, uint32_t height, uint32_t y, uint8_t* row) {
  const uint32_t ramp_rows = height / 12 + 1;
  for (uint32_t x = 0; x < width; ++x) {
    uint8_t* p = row + 3 * size_t(x);
    if (y + ramp_rows >= height) {
      p[0] = p[1] = p[2] = static_cast<uint8_t>(x * 255.0 / std::max(1u, width - 1) + 0.5);
      continue;
    }
    const double h = 6.0 * x / width, v = 1.0 - double(y) / (height - ramp_rows);
    const int sector = static_cast<int>(h);
    const double f = h - sector;
    const double c[6][3] = {{1, f, 0},     {1 - f, 1, 0}, {0, 1, f},
                            {0, 1 - f, 1}, {f, 0, 1},     {1, 0, 1 - f}};
    for (int k = 0; k < 3; ++k) {
      const double s = c[sector][k];
      // Towards white at the top, towards black at the bottom.
      const double t = v > 0.5 ? s + (1 - s) * (v - 0.5) * 2 : s * v * 2;
      p[k] = static_cast<uint8_t>(t * 255 + 0.5);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: novra_chart OUT.tif WIDTH HEIGHT [PROFILE.icc] [--noise]\n");
    return 2;
  }
  const uint32_t width = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const uint32_t height = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  if (width == 0 || height == 0) {
    std::fprintf(stderr, "novra_chart: width and height must be positive\n");
    return 2;
  }
  bool noise = false;
  if (argc > 4 && std::string(argv[argc - 1]) == "--noise") {
    noise = true;
    --argc;
  }
  std::vector<uint8_t> icc;
  if (argc > 4) {
    std::FILE* f = std::fopen(argv[4], "rb");
    if (f == nullptr) {
      std::perror(argv[4]);
      return 1;
    }
    int c;
    while ((c = std::fgetc(f)) != EOF) icc.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  TIFF* t = TIFFOpen(argv[1], "w");
  if (t == nullptr) return 1;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
  if (!icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
  std::vector<uint8_t> row(size_t(width) * 3);
  uint32_t state = 1;
  bool ok = true;
  for (uint32_t y = 0; y < height && ok; ++y) {
    if (noise) {
      for (uint8_t& v : row) {
        state = state * 1103515245u + 12345u;
        v = static_cast<uint8_t>(state >> 23);
      }
    } else {
      Chart(width, height, y, row.data());
    }
    ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
  }
  ok = TIFFFlush(t) && ok;
  TIFFClose(t);
  if (!ok) {
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
