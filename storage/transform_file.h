// The stored form of a transform: the record itself, byte for byte, with its multi-byte numbers
// big-endian. It lives in a file (mode 0x30001, a path) or in a caller's memory (mode 0x30002).
//
// A memory image comes without its length. Before anything past its 40-byte header is read, the
// header's size field is checked against what its kind, channel counts and regions imply and
// against the 4 MiB cap of files, so a garbage size is refused. An image cut short whose header is
// consistent cannot be told apart from a whole one: the caller must supply all the bytes its size
// field announces.
#ifndef NOVRA_STORAGE_TRANSFORM_FILE_H_
#define NOVRA_STORAGE_TRANSFORM_FILE_H_

#include <cstdint>

#include "base/error_code.h"
#include "base/storage_mode.h"
#include "transform/transform_record.h"

namespace novra {

// Larger stored sizes are refused before anything is allocated.
constexpr uint32_t kMaxTransformFileSize = 0x400000u;

// Writes the record to a file or a buffer of `capacity` bytes; the record is never changed. A file
// is made beside its target and takes its place once complete, so a failed save leaves any former
// file whole; a directory or a file the caller may not write at the path is refused with
// kErrFileAccess. A failed write answers as every engine save does (base/save_code.h). The code is
// for the caller to report; LastError is not touched.
ErrorCode WriteTransformFile(const TransformRecord* record, uint32_t mode, void* destination,
                             uint32_t capacity);

// Reads a record back in native order into `record` (left alone on failure). Records of the four
// known kinds are refused (5) unless their regions lie where their header says, inside the stored
// size; in memory mode the size must also match them (see above). LastError is not touched.
ErrorCode ReadTransformFile(uint32_t mode, const void* source, RecordPtr* record);

// Converts a record image between native and stored order in place (the same operation both ways).
// kErrBadArgument for a block shorter than a header, kErrMalformed for one too short for the
// values its header declares.
ErrorCode SwapRecordOrder(uint32_t kind, uint32_t size, void* block);

// A converted copy of `size` bytes of `source`, or null with the reason in `*error`.
RecordPtr CopyRecordSwapped(uint32_t kind, uint32_t size, const void* source, ErrorCode* error);

}  // namespace novra

#endif  // NOVRA_STORAGE_TRANSFORM_FILE_H_
