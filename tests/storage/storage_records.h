// Records of every kind with repeatable contents, for the device-link and hardware-table suites.
#ifndef NOVRA_TESTS_STORAGE_STORAGE_RECORDS_H_
#define NOVRA_TESTS_STORAGE_STORAGE_RECORDS_H_

#include <cstring>

#include "tests/support/record_fixtures.h"
#include "transform/kind_conversions.h"
#include "transform/transform_record.h"

namespace novra::testkit {

// A wl08 record reduced from a filled wl16 one, so its curves and lattice are all in use.
inline RecordPtr FilledLattice8(int in, int out, uint32_t seed = 3) {
  RecordPtr wide = FilledLattice16(in, out, LayoutBothCurves, seed);
  ErrorCode error = kErrNone;
  return Lattice16To8(wide.get(), &error);
}

// A 3 → 3 matrix record with filled curves and the given matrix (12 fractional bits).
inline RecordPtr FilledMatrix(bool sixteen, const int16_t (&m)[9], uint32_t in_space = kSpaceRGB,
                              uint32_t out_space = kSpaceRGB, uint32_t layout = LayoutBothCurves) {
  RecordPtr r = sixteen ? AllocMatrix16(3, 3, layout) : AllocMatrix8(3, 3);
  FillRegions(r.get(), 7);
  r->inputSpace = in_space;
  r->outputSpace = out_space;
  std::memcpy(RegionAt<int16_t>(r.get(), r->tableOffset), m, sizeof m);
  return r;
}

constexpr int16_t kMatrixIdentity[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
// A mixing matrix that keeps every channel distinct (rows sum to 1.0).
constexpr int16_t kMatrixMix[9] = {3072, 1024, 0, 512, 3072, 512, 0, 1024, 3072};

}  // namespace novra::testkit

#endif  // NOVRA_TESTS_STORAGE_STORAGE_RECORDS_H_
