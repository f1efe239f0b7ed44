// 8-bit lattice translation: the 16-bit pipeline with byte samples and nodes, 256-entry input
// tables and a 12-bit interpolated value indexing 4096-entry output tables.
#ifndef NOVRA_TRANSLATE_LATTICE8_H_
#define NOVRA_TRANSLATE_LATTICE8_H_

#include <cstdint>

#include "base/error_code.h"
#include "transform/transform_record.h"

namespace novra {

// Converts `count` pixels of record->inputChannels bytes into pixels of outputChannels bytes. dst
// may be src itself (no other overlap). A curve region the record lacks (offset 0, possible only
// in a record read back from storage) reads as the identity its reduction gives: input byte j to
// coordinate j * 257, result k to byte k >> 4. Failures and their codes as for TranslateLattice16.
ErrorCode TranslateLattice8(const TransformRecord* record, const uint8_t* src, uint8_t* dst,
                            int32_t count);

}  // namespace novra

#endif  // NOVRA_TRANSLATE_LATTICE8_H_
