// The printer's colour-hardware table `HLUT`, and the widening of lattice records to the channel
// counts the hardware takes (3 inputs, 4 outputs).
//
// Table layout (bytes; the same in a file and in a caller's buffer):
//   0  signature `HLUT`          4  total size           8  inputs, outputs, 17, 0
//   12 nine s15Fixed16 words, the identity matrix row by row
//   48 256 bytes per input table, then the 8-bit lattice, then 256 bytes per output table.
// The eleven 32-bit words (0, 4, 12 … 44) are big-endian in files; in a buffer they are big-endian
// when asked for and in host order otherwise. The tables are the mft1 tables of the record.
#ifndef NOVRA_STORAGE_HW_TABLE_H_
#define NOVRA_STORAGE_HW_TABLE_H_

#include <cstddef>
#include <cstdint>

#include "base/error_code.h"
#include "base/sig.h"
#include "base/storage_mode.h"
#include "transform/transform_record.h"

namespace novra {

constexpr uint32_t kHwTableSignature = Sig("HLUT");
// Buffer byte orders: big-endian header words, or (any other value) the host's order.
constexpr uint32_t kHwOrderBigEndian = 0x80070002u;
constexpr uint32_t kHwOrderHost = 0x80070001u;
constexpr uint32_t kHwTableHeaderSize = 48;
// The only table the hardware takes: 3 → 4 with 17 points, 21492 bytes.
constexpr uint32_t kHwTableSize = 21492;

// (grid^in + 256) × out + 256 × in + 48 for the record's own counts and grid, in 64 bits.
uint64_t HwTableSize(const TransformRecord& record);

// Whether the hardware can take this record's table: an 8-bit 3 → 4 lattice of 17 points.
bool HwTableFits(const TransformRecord& record);

// Assembles the table of a record that fits into `table` (kHwTableSize bytes), header words in
// big-endian or host order. kErrBadArgument when it does not fit, kErrMemory for the tables.
ErrorCode BuildHwTable(const TransformRecord* record, uint8_t* table, bool big_endian);

// Writes the table to a file (mode kModeFile, target a path) or a buffer of `capacity` bytes
// (kModeMemory; `order` chooses the byte order of the header words). A file is written whole
// beside the path and renamed over it, so a failure never leaves a former table damaged. A failed
// write answers as every engine save does (base/save_code.h): kErrNoSuchFile when the table could
// not be put at the path and nothing is there, kErrFileAccess when something is (a directory, a
// file not the caller's to write, one that cannot be replaced), kErrMalformed for a short write.
ErrorCode WriteHwTable(const TransformRecord* record, uint32_t mode, void* target,
                       uint32_t capacity, uint32_t order);

// A new lattice record with `inputs` inputs and `outputs` outputs (up to 4, never fewer than the
// source's): the source's nodes keep their storage positions, every added value, node and curve
// is zero. Null and the reason in `code` on failure; the source is only read.
RecordPtr ExpandLattice8(const TransformRecord* record, int inputs, int outputs, ErrorCode* code);
RecordPtr ExpandLattice16(const TransformRecord* record, int inputs, int outputs, ErrorCode* code);

}  // namespace novra

#endif  // NOVRA_STORAGE_HW_TABLE_H_
