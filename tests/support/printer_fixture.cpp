/*
 * Computes the tables of a synthetic CMYK printer and an RGB source from one colorant matrix, so
 * the expected colours follow from a few formulas. Toward the PCS, each lattice node becomes
 * linear RGB, then XYZ, then a PCS fraction; the printer's opposite table runs the inverse steps
 * and splits the result into inks. Code turns the fractions into integers last, so both directions
 * share one set of encodings. The profile builders wrap these tables in tags.
 */
#include "tests/support/printer_fixture.h"

#include <algorithm>
#include <cmath>

#include "base/sig.h"

namespace novra::testkit {
namespace {

// D50-adapted sRGB colorants (columns red, green, blue) and their inverse.
constexpr double kRgbToXyz[9] = {0.4361, 0.3851, 0.1431, 0.2225, 0.7169,
                                 0.0606, 0.0139, 0.0971, 0.7141};
constexpr double kWhite[3] = {0.9642, 1.0, 0.8249};

// Divides the adjugate of a row-major 3x3 matrix by its determinant, which must not be zero; `inv`
// may alias `m`, since all nine inputs are copied first.
void Invert3(const double* m, double* inv) {
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
               i = m[8];
  const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
  inv[0] = (e * i - f * h) / det;
  inv[1] = (c * h - b * i) / det;
  inv[2] = (b * f - c * e) / det;
  inv[3] = (f * g - d * i) / det;
  inv[4] = (a * i - c * g) / det;
  inv[5] = (c * d - a * f) / det;
  inv[6] = (d * h - e * g) / det;
  inv[7] = (b * g - a * h) / det;
  inv[8] = (a * e - b * d) / det;
}

double Clamp01(double v) { return v < 0 ? 0 : v > 1 ? 1 : v; }
// The cube root and the straight line meet at t = 216/24389, where both give 6/29; FInv therefore
// switches branch at 6/29.
double F(double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16) / 116; }
double FInv(double t) { return t > 6.0 / 29.0 ? t * t * t : (116 * t - 16) / (24389.0 / 27.0); }

// Linear RGB (0 ... 1) of the white-relative colorant mix, to D50 XYZ and back.
void RgbToXyz(const double* rgb, double* xyz) {
  for (int r = 0; r < 3; ++r) {
    xyz[r] =
        kRgbToXyz[3 * r] * rgb[0] + kRgbToXyz[3 * r + 1] * rgb[1] + kRgbToXyz[3 * r + 2] * rgb[2];
  }
}
// Results are not clamped: a colour outside the RGB gamut gives components below 0 or above 1,
// which the caller must limit.
void XyzToRgb(const double* xyz, double* rgb) {
  double inv[9];
  Invert3(kRgbToXyz, inv);
  for (int r = 0; r < 3; ++r)
    rgb[r] = inv[3 * r] * xyz[0] + inv[3 * r + 1] * xyz[1] + inv[3 * r + 2] * xyz[2];
}

// PCS values (0 ... 1 code fractions of the LUT encoding) from and to XYZ.
void XyzToPcs(uint32_t pcs, const double* xyz, double* out) {
  if (pcs == kSpaceXYZ) {
    // XYZ 1.0 is stored as 32768, so the white's Y becomes about 0.5 of the full range.
    for (int k = 0; k < 3; ++k) out[k] = Clamp01(xyz[k] * 32768.0 / 65535.0);
    return;
  }
  const double fx = F(xyz[0] / kWhite[0]), fy = F(xyz[1] / kWhite[1]), fz = F(xyz[2] / kWhite[2]);
  const double l = 116 * fy - 16, a = 500 * (fx - fy), b = 200 * (fy - fz);
  // L* 100 gives 65280 (0xFF00), not 65535, and a* or b* 0 gives 32768.
  out[0] = Clamp01(l * 652.8 / 65535.0);
  out[1] = Clamp01((a * 256 + 32768) / 65535.0);
  out[2] = Clamp01((b * 256 + 32768) / 65535.0);
}
void PcsToXyz(uint32_t pcs, const double* in, double* xyz) {
  if (pcs == kSpaceXYZ) {
    for (int k = 0; k < 3; ++k) xyz[k] = in[k] * 65535.0 / 32768.0;
    return;
  }
  // The top code 65535 decodes to L* of about 100.39, so lattice nodes can lie beyond white.
  const double l = in[0] * 65535.0 / 652.8, a = in[1] * 65535.0 / 256 - 128,
               b = in[2] * 65535.0 / 256 - 128;
  const double fy = (l + 16) / 116;
  xyz[0] = kWhite[0] * FInv(fy + a / 500);
  xyz[1] = kWhite[1] * FInv(fy);
  xyz[2] = kWhite[2] * FInv(fy - b / 200);
}

uint16_t Code(double fraction, bool eight_bit) {
  const double max = eight_bit ? 255.0 : 65535.0;
  // Clamping comes before rounding so the cast cannot wrap; 0.5 becomes 32768, or 128 with eight
  // bits.
  return static_cast<uint16_t>(std::lround(Clamp01(fraction) * max));
}

constexpr double kBlackShare = 0.7;  // part of the common grey printed with black

}  // namespace

PrinterLuts SyntheticCmykLuts(uint32_t pcs, int a2b_grid, int b2a_grid, bool eight_bit) {
  PrinterLuts p;
  p.a2b.in = 4, p.a2b.out = 3, p.a2b.grid = a2b_grid;
  p.b2a.in = 3, p.b2a.out = 4, p.b2a.grid = b2a_grid;
  const int ga = a2b_grid, gb = b2a_grid;
  // The last channel varies fastest, the order in which the table is read. Both grids need at
  // least 2 points, because node positions divide by the grid size minus 1.
  for (int c = 0; c < ga; ++c) {
    for (int m = 0; m < ga; ++m) {
      for (int y = 0; y < ga; ++y) {
        for (int k = 0; k < ga; ++k) {
          const double inks[4] = {c / (ga - 1.0), m / (ga - 1.0), y / (ga - 1.0), k / (ga - 1.0)};
          // Black scales the light each ink leaves: c = 0.5 with k = 0.5 gives red 0.25.
          const double rgb[3] = {(1 - inks[0]) * (1 - inks[3]), (1 - inks[1]) * (1 - inks[3]),
                                 (1 - inks[2]) * (1 - inks[3])};
          double xyz[3], v[3];
          RgbToXyz(rgb, xyz);
          XyzToPcs(pcs, xyz, v);
          for (double x : v) p.a2b.clut.push_back(Code(x, eight_bit));
        }
      }
    }
  }
  for (int i = 0; i < gb; ++i) {
    for (int j = 0; j < gb; ++j) {
      for (int l = 0; l < gb; ++l) {
        const double v[3] = {i / (gb - 1.0), j / (gb - 1.0), l / (gb - 1.0)};
        double xyz[3], rgb[3];
        PcsToXyz(pcs, v, xyz);
        XyzToRgb(xyz, rgb);
        double cmy[3];
        for (int q = 0; q < 3; ++q) cmy[q] = 1 - Clamp01(rgb[q]);
        const double k = kBlackShare * std::min({cmy[0], cmy[1], cmy[2]});
        // Undoes (1 - ink) * (1 - k): cmy 0.8, 0.6, 0.5 gives k = 0.35 and c = 0.45 / 0.65, about
        // 0.69, which again leaves red 0.2. As k never exceeds 0.7, the division is sound.
        for (double x : cmy) p.b2a.clut.push_back(Code(k < 1 ? (x - k) / (1 - k) : 0, eight_bit));
        p.b2a.clut.push_back(Code(k, eight_bit));
      }
    }
  }
  return p;
}

IccBuilder SyntheticCmykPrinter(uint32_t pcs, int a2b_grid, int b2a_grid, bool eight_bit) {
  const PrinterLuts luts = SyntheticCmykLuts(pcs, a2b_grid, b2a_grid, eight_bit);
  return LutPrinter(kSpaceCMYK, pcs, luts.a2b, luts.b2a, !eight_bit);
}

LutContents SyntheticRgbToXyzLut(int grid) {
  LutContents s;
  s.in = 3, s.out = 3, s.grid = grid;
  s.input_entries = 256;
  for (int c = 0; c < 3; ++c) {
    // The curves linearize the device values, entry 128 giving about 0.22, so the lattice holds a
    // purely linear mix.
    for (int e = 0; e < 256; ++e) s.input_tables.push_back(Code(std::pow(e / 255.0, 2.2), false));
  }
  for (int r = 0; r < grid; ++r) {
    for (int g = 0; g < grid; ++g) {
      for (int b = 0; b < grid; ++b) {
        const double rgb[3] = {r / (grid - 1.0), g / (grid - 1.0), b / (grid - 1.0)};
        double xyz[3], v[3];
        RgbToXyz(rgb, xyz);
        XyzToPcs(kSpaceXYZ, xyz, v);
        for (double x : v) s.clut.push_back(Code(x, false));
      }
    }
  }
  return s;
}

IccBuilder SyntheticRgbLutSource(int grid) {
  IccBuilder b;
  b.DeviceClass(Sig("scnr")).ColorSpace(kSpaceRGB).Pcs(kSpaceXYZ);
  b.Desc(Sig("desc"), "test scanner").Text(Sig("cprt"), "no copyright");
  // The white point in 16.16 fixed point, equal to kWhite: 0xF6D6 / 65536 is about 0.9642.
  b.XYZ(Sig("wtpt"), 0x0000F6D6, 0x00010000, 0x0000D32D);
  b.Lut16(Sig("A2B0"), SyntheticRgbToXyzLut(grid));
  return b;
}

}  // namespace novra::testkit
