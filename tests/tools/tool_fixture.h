// Running the built `novra` program from tests, and the image files they hand it: TIFFs written
// here with libtiff directly (so the tool's reader is checked against an independent writer),
// pixels read back the same way, and the real profiles of the machine.
#ifndef NOVRA_TESTS_TOOLS_TOOL_FIXTURE_H_
#define NOVRA_TESTS_TOOLS_TOOL_FIXTURE_H_

#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/alloc_failure.h"
#include "tests/support/system_profiles.h"

namespace novra::tooltest {

struct RunResult {
  int exit_code = -1;
  std::string out, err;
};

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline std::string Scratch(const std::string& name) {
  return std::string(testkit::ScratchDir()) + "/" + name;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Runs `novra ARGS` through the shell; `prefix` is shell text placed before it (limits, traps).
inline RunResult RunNovra(const std::vector<std::string>& args, const std::string& input = "",
                          const std::string& prefix = "") {
  static int serial = 0;
  const std::string base = Scratch("run" + std::to_string(++serial));
  std::string cmd = prefix + " " + Quote(NOVRA_TOOL_PATH);
  for (const std::string& a : args) cmd += " " + Quote(a);
  { std::ofstream(base + ".in", std::ios::binary) << input; }
  cmd += " <" + Quote(base + ".in") + " >" + Quote(base + ".out") + " 2>" + Quote(base + ".err");
  const int status = std::system(("sh -c " + Quote(cmd)).c_str());
  RunResult r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = Slurp(base + ".out");
  r.err = Slurp(base + ".err");
  return r;
}

// The path of an installed version-2 profile of exactly that file name, or empty (the caller
// skips). Names differ by case across packages (colord's version-4 sRGB.icc, Ghostscript's
// srgb.icc).
inline std::string SystemProfilePath(const char* file_name) {
  for (const testkit::SystemProfile& p : testkit::SystemProfiles())
    if (p.file_name == file_name && p.IsVersion2()) return p.path;
  return {};
}

struct TiffLayout {
  uint32_t width = 37, height = 23;  // odd sizes: no band or tile divides them evenly
  uint16_t photometric = PHOTOMETRIC_RGB;
  uint16_t bits = 8;
  uint16_t samples = 3;
  bool tiled = false;  // 16 x 16 tiles, else strips of 5 rows
  uint16_t compression = COMPRESSION_NONE;
  std::vector<uint8_t> icc;
  std::vector<uint16_t> extra;  // ExtraSamples kinds, when the file names extra channels
  uint32_t rows_per_strip = 5;
};

// Samples in native order: every value of each channel appears, then a fixed pseudo-random run.
inline std::vector<uint8_t> TestPixels(const TiffLayout& s) {
  const size_t count = size_t(s.width) * s.height * s.samples;
  std::vector<uint8_t> bytes(count * (s.bits / 8));
  uint32_t state = 12345;
  for (size_t i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    const uint32_t v = i < 256 * size_t(s.samples) ? uint32_t(i / s.samples) * 257u : state >> 16;
    if (s.bits == 8) {
      bytes[i] = static_cast<uint8_t>(v >> 8);
    } else {
      const uint16_t w = static_cast<uint16_t>(v);
      std::memcpy(&bytes[2 * i], &w, 2);
    }
  }
  return bytes;
}

inline void WriteTiff(const std::string& path, const TiffLayout& s,
                      const std::vector<uint8_t>& px) {
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr) << path;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.samples);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
  if (s.photometric == PHOTOMETRIC_SEPARATED) TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
  if (!s.icc.empty()) TIFFSetField(t, TIFFTAG_ICCPROFILE, uint32_t(s.icc.size()), s.icc.data());
  if (!s.extra.empty())
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(s.extra.size()), s.extra.data());
  const size_t px_bytes = size_t(s.samples) * (s.bits / 8), row = s.width * px_bytes;
  if (s.tiled) {
    const uint32_t tile = 16;
    TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
    std::vector<uint8_t> buf(tile * tile * px_bytes);
    for (uint32_t y0 = 0; y0 < s.height; y0 += tile) {
      for (uint32_t x0 = 0; x0 < s.width; x0 += tile) {
        std::fill(buf.begin(), buf.end(), 0);
        for (uint32_t y = y0; y < std::min(s.height, y0 + tile); ++y)
          for (uint32_t x = x0; x < std::min(s.width, x0 + tile); ++x)
            std::memcpy(&buf[((y - y0) * tile + (x - x0)) * px_bytes], &px[y * row + x * px_bytes],
                        px_bytes);
        ASSERT_GE(TIFFWriteTile(t, buf.data(), x0, y0, 0, 0), 0);
      }
    }
  } else {
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, s.rows_per_strip);
    for (uint32_t y = 0; y < s.height; ++y) {
      std::vector<uint8_t> line(px.begin() + y * row, px.begin() + (y + 1) * row);
      ASSERT_GE(TIFFWriteScanline(t, line.data(), y, 0), 0);
    }
  }
  TIFFClose(t);
}

struct TiffContents {
  uint32_t width = 0, height = 0;
  uint16_t photometric = 0, bits = 0, samples = 0, inkset = 0, compression = 0;
  std::vector<uint16_t> extra;
  std::vector<uint8_t> pixels, icc;
};

// Any strip layout, read row by row; samples in native order.
inline TiffContents ReadTiff(const std::string& path) {
  TiffContents c;
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (t == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return c;
  }
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &c.width);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, &c.height);
  TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &c.photometric);
  TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &c.bits);
  TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &c.samples);
  TIFFGetField(t, TIFFTAG_INKSET, &c.inkset);
  TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &c.compression);
  uint16_t extra_count = 0;
  uint16_t* extra = nullptr;
  if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra))
    c.extra.assign(extra, extra + extra_count);
  uint32_t n = 0;
  void* icc = nullptr;
  if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &n, &icc))
    c.icc.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + n);
  const tmsize_t row = TIFFScanlineSize(t);
  c.pixels.resize(size_t(row) * c.height);
  for (uint32_t y = 0; y < c.height; ++y) TIFFReadScanline(t, &c.pixels[y * size_t(row)], y, 0);
  TIFFClose(t);
  return c;
}

struct DeltaE {
  double mean = 0, worst = 0;
};

// Two images of device values through one profile to Lab (Little CMS, relative colorimetric),
// compared pixel by pixel with the CIE 1976 colour difference.
inline DeltaE CompareThrough(const std::string& profile, uint32_t lcms_type, int channels,
                             const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  DeltaE d;
  cmsHPROFILE device = cmsOpenProfileFromFile(profile.c_str(), "r");
  cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
  cmsHTRANSFORM to_lab =
      cmsCreateTransform(device, lcms_type, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  EXPECT_NE(to_lab, nullptr) << profile;
  const size_t n = std::min(a.size(), b.size()) / size_t(channels);
  if (to_lab != nullptr && n > 0) {
    std::vector<cmsCIELab> la(n), lb(n);
    cmsDoTransform(to_lab, a.data(), la.data(), cmsUInt32Number(n));
    cmsDoTransform(to_lab, b.data(), lb.data(), cmsUInt32Number(n));
    for (size_t i = 0; i < n; ++i) {
      const double e = cmsDeltaE(&la[i], &lb[i]);
      d.mean += e;
      d.worst = std::max(d.worst, e);
    }
    d.mean /= double(n);
    cmsDeleteTransform(to_lab);
  }
  cmsCloseProfile(lab);
  cmsCloseProfile(device);
  return d;
}

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  const std::string s = Slurp(path);
  return std::vector<uint8_t>(s.begin(), s.end());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Files in the scratch directory whose names start with `prefix` (leftover siblings).
inline int CountFilesStartingWith(const std::string& prefix) {
  const std::string cmd = "ls " + Quote(testkit::ScratchDir()) + " | grep -c '^" + prefix + "'";
  std::FILE* p = popen(cmd.c_str(), "r");
  int n = 0;
  if (p != nullptr) {
    if (std::fscanf(p, "%d", &n) != 1) n = 0;
    pclose(p);
  }
  return n;
}

}  // namespace novra::tooltest

#endif  // NOVRA_TESTS_TOOLS_TOOL_FIXTURE_H_
