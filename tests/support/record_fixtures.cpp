/*
 * Builds repeatable lattice records and copies them out as bytes, with totalSize marking the end
 * of the record in both.
 */
#include "tests/support/record_fixtures.h"

#include <cstring>

#include "base/sig.h"

namespace novra::testkit {

void FillRegions(TransformRecord* r, uint32_t seed) {
  auto* bytes = reinterpret_cast<uint8_t*>(r);
  Rng rng{seed};
  // Starting past the header keeps totalSize, the loop's own bound, intact.
  for (uint32_t i = kRecordHeaderSize; i < r->totalSize; ++i) bytes[i] = rng.U8();
}

RecordPtr FilledLattice16(int in, int out, uint32_t layout, uint32_t seed) {
  RecordPtr r = AllocLattice16(in, out, 17, layout);
  // A null record is passed on, so callers must check.
  if (!r) return r;
  r->inputSpace = in == 3 ? kSpaceRGB : kSpaceCMYK;
  r->outputSpace = out == 3 ? kSpaceRGB : kSpaceCMYK;
  FillRegions(r.get(), seed);
  return r;
}

std::vector<uint8_t> RecordBytes(const TransformRecord* r) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(r);
  return std::vector<uint8_t>(bytes, bytes + r->totalSize);
}

}  // namespace novra::testkit
