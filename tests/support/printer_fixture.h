// Plausible device profiles built in code for end-to-end lattice tests: a CMYK printer whose
// A2B0 follows a simple subtractive model (ink c darkens red light, k darkens all three) into
// Lab or XYZ, and whose B2A0 inverts it exactly inside the gamut with a fixed share of grey
// replaced by black; and an RGB device whose A2B0 is a gamma-2.2 matrix model into XYZ. Neutral
// PCS colours map to equal C, M and Y; white to no ink; black to all inks.
#ifndef NOVRA_TESTS_SUPPORT_PRINTER_FIXTURE_H_
#define NOVRA_TESTS_SUPPORT_PRINTER_FIXTURE_H_

#include <cstdint>

#include "tests/support/icc_builder.h"

namespace novra::testkit {

struct PrinterLuts {
  LutContents a2b;  // CMYK -> PCS
  LutContents b2a;  // PCS -> CMYK
};

// pcs is Lab or XYZ. Eight-bit tables hold 8-bit values for mft1 tags.
PrinterLuts SyntheticCmykLuts(uint32_t pcs, int a2b_grid, int b2a_grid, bool eight_bit);
// A `prtr` CMYK profile with those tags (mft2, or mft1 when eight_bit).
IccBuilder SyntheticCmykPrinter(uint32_t pcs = 0x4C616220 /* Lab */, int a2b_grid = 9,
                                int b2a_grid = 17, bool eight_bit = false);

// RGB -> XYZ (mft2): gamma 2.2 input tables and a lattice of the D50 sRGB-like colorant matrix.
LutContents SyntheticRgbToXyzLut(int grid);
// A `scnr` RGB profile with only that A2B0 tag (no B2A0, no matrix/TRC tags).
IccBuilder SyntheticRgbLutSource(int grid = 17);

}  // namespace novra::testkit

#endif  // NOVRA_TESTS_SUPPORT_PRINTER_FIXTURE_H_
