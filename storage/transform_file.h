// The stored form of a transform: the record itself, byte for byte, with its multi-byte numbers
// big-endian. It lives in a file (mode 0x30001, a path) or in a caller's memory (mode 0x30002).
#ifndef NOVRA_STORAGE_TRANSFORM_FILE_H_
#define NOVRA_STORAGE_TRANSFORM_FILE_H_

#include <cstdint>

#include "transform/transform_record.h"

namespace novra {

constexpr uint32_t kModeFile = 0x30001u;
constexpr uint32_t kModeMemory = 0x30002u;
// Larger stored sizes are refused before anything is allocated.
constexpr uint32_t kMaxTransformFileSize = 0x400000u;

// Writes the record to a file or a buffer of `capacity` bytes; the record is never changed.
bool WriteTransformFile(const TransformRecord* record, uint32_t mode, void* destination,
                        uint32_t capacity);

// Reads a record back in native order. Records of the four known kinds are refused (LastError 5)
// unless their regions lie where their header says, inside the stored size.
RecordPtr ReadTransformFile(uint32_t mode, const void* source);

// Converts a record image between native and stored order in place (the same operation both ways).
bool SwapRecordOrder(uint32_t kind, uint32_t size, void* block);

// A converted copy of `size` bytes of `source`, or null.
RecordPtr CopyRecordSwapped(uint32_t kind, uint32_t size, const void* source);

}  // namespace novra

#endif  // NOVRA_STORAGE_TRANSFORM_FILE_H_
