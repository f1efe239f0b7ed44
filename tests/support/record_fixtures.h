// Transform records with deterministic contents, for tests that store, load or translate them.
#ifndef NOVRA_TESTS_SUPPORT_RECORD_FIXTURES_H_
#define NOVRA_TESTS_SUPPORT_RECORD_FIXTURES_H_

#include <cstdint>
#include <vector>

#include "transform/transform_record.h"

namespace novra::testkit {

// Fills every byte after the header with a repeatable pseudo-random sequence.
void FillRegions(TransformRecord* r, uint32_t seed);

// A wl16 record with the given layout, spaces RGB → CMYK-ish by channel count, regions filled.
RecordPtr FilledLattice16(int in, int out, uint32_t layout, uint32_t seed = 1);

// The record's bytes as a vector, header included.
std::vector<uint8_t> RecordBytes(const TransformRecord* r);

}  // namespace novra::testkit

#endif  // NOVRA_TESTS_SUPPORT_RECORD_FIXTURES_H_
