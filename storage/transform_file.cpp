#include "storage/transform_file.h"

#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "base/path_exists.h"
#include "engine/last_error.h"

namespace novra {
namespace {

constexpr uint64_t kCountCap = uint64_t{1} << 40;  // beyond any 32-bit size; keeps sums exact

// grid^inputs without overflow: saturates at the cap, far above any size it is compared with.
uint64_t PowerCapped(uint64_t grid, unsigned inputs) {
  uint64_t n = 1;
  for (unsigned i = 0; i < inputs && n < kCountCap; ++i) n *= grid;
  return n < kCountCap ? n : kCountCap;
}

// How many 16-bit values follow the header of a record of this kind. An offset counts as present
// when non-zero, which holds in either byte order.
uint64_t SixteenBitValueCount(uint32_t kind, const uint8_t* header) {
  const uint64_t in = header[16], out = header[17], grid = header[18];
  const bool input_curves = LoadBE32(header + 24) != 0;
  const bool table = LoadBE32(header + 28) != 0;
  const bool output_curves = LoadBE32(header + 32) != 0;
  switch (kind) {
    case kKindLattice8:
      return input_curves ? in * kInput8Entries : 0;
    case kKindLattice16:
      return (input_curves ? in * kCurve16Entries : 0) +
             (table ? PowerCapped(grid, header[16]) * out : 0) +
             (output_curves ? out * kCurve16Entries : 0);
    case kKindMatrix8:
      return (input_curves ? in * kInput8Entries : 0) + (table ? out * in : 0);
    case kKindMatrix16:
      return (input_curves ? in * kCurve16Entries : 0) + (table ? out * in : 0) +
             (output_curves ? out * kCurve16Entries : 0);
    default:
      return 0;
  }
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

bool WriteFileMode(const TransformRecord* record, const char* path) {
  RecordPtr stored = CopyRecordSwapped(record->kind, record->totalSize, record);
  if (!stored) return false;
  FilePtr file(std::fopen(path, "wb"));
  if (!file) {
    SetLastError(PathExists(path) ? kErrFileAccess : kErrNoSuchFile);
    return false;
  }
  if (std::fwrite(stored.get(), 1, record->totalSize, file.get()) != record->totalSize) {
    SetLastError(kErrMalformed);
    return false;
  }
  if (std::fclose(file.release()) != 0) {  // a failed flush is a short write too
    SetLastError(kErrMalformed);
    return false;
  }
  return true;
}

RecordPtr ReadFileMode(const char* path) {
  if (path[0] == '\0') {
    SetLastError(kErrBadArgument);
    return nullptr;
  }
  if (!PathExists(path)) {
    SetLastError(kErrNoSuchFile);
    return nullptr;
  }
  FilePtr file(std::fopen(path, "rb"));
  if (!file) {
    SetLastError(kErrFileAccess);
    return nullptr;
  }
  uint8_t head[8];
  if (std::fread(head, 1, sizeof head, file.get()) != sizeof head) {
    SetLastError(kErrMalformed);
    return nullptr;
  }
  const uint32_t kind = LoadBE32(head), size = LoadBE32(head + 4);
  // A stored size beyond any record, or below a header, is not a transform; refuse it before
  // allocating.
  if (size > kMaxTransformFileSize || size < kRecordHeaderSize) {
    SetLastError(kErrMalformed);
    return nullptr;
  }
  std::rewind(file.get());
  RecordPtr block(static_cast<TransformRecord*>(Alloc(size)));
  if (!block) {
    SetLastError(kErrMemory);
    return nullptr;
  }
  if (std::fread(block.get(), 1, size, file.get()) != size) {
    SetLastError(kErrMalformed);
    return nullptr;
  }
  file.reset();
  if (!SwapRecordOrder(kind, size, block.get())) return nullptr;
  return block;
}

}  // namespace

bool SwapRecordOrder(uint32_t kind, uint32_t size, void* block) {
  if (block == nullptr || size < kRecordHeaderSize) {
    SetLastError(kErrBadArgument);
    return false;
  }
  auto* bytes = static_cast<uint8_t*>(block);
  const uint64_t count = SixteenBitValueCount(kind, bytes);
  if (size < kRecordHeaderSize + 2 * count) {
    SetLastError(kErrMalformed);
    return false;
  }
  // The eight header words; bytes 16 to 23 (channel counts, grid, history, reserved) stay as they
  // are.
  constexpr size_t kWordOffsets[] = {0, 4, 8, 12, 24, 28, 32, 36};
  for (size_t offset : kWordOffsets) {
    uint32_t word;
    std::memcpy(&word, bytes + offset, 4);
    word = Swap32(word);
    std::memcpy(bytes + offset, &word, 4);
  }
  uint8_t* values = bytes + kRecordHeaderSize;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t hi = values[2 * i];
    values[2 * i] = values[2 * i + 1];
    values[2 * i + 1] = hi;
  }
  return true;
}

RecordPtr CopyRecordSwapped(uint32_t kind, uint32_t size, const void* source) {
  if (size == 0 || source == nullptr) {
    SetLastError(kErrBadArgument);
    return nullptr;
  }
  RecordPtr copy(static_cast<TransformRecord*>(Alloc(size)));
  if (!copy) {
    SetLastError(kErrMemory);
    return nullptr;
  }
  std::memcpy(copy.get(), source, size);
  if (!SwapRecordOrder(kind, size, copy.get())) return nullptr;
  return copy;
}

bool WriteTransformFile(const TransformRecord* record, uint32_t mode, void* destination,
                        uint32_t capacity) {
  if (record == nullptr || destination == nullptr) {
    SetLastError(kErrBadArgument);
    return false;
  }
  if (mode == kModeMemory) {
    if (capacity < record->totalSize) {
      SetLastError(kErrBadArgument);
      return false;
    }
    std::memcpy(destination, record, record->totalSize);
    return SwapRecordOrder(record->kind, record->totalSize, destination);
  }
  if (mode == kModeFile) return WriteFileMode(record, static_cast<const char*>(destination));
  SetLastError(kErrBadArgument);
  return false;
}

RecordPtr ReadTransformFile(uint32_t mode, const void* source) {
  if (source == nullptr || (mode != kModeFile && mode != kModeMemory)) {
    SetLastError(kErrBadArgument);
    return nullptr;
  }
  RecordPtr record;
  if (mode == kModeFile) {
    record = ReadFileMode(static_cast<const char*>(source));
  } else {
    // The image carries its own length; the caller vouches that this many bytes are readable.
    const auto* image = static_cast<const uint8_t*>(source);
    record = CopyRecordSwapped(LoadBE32(image), LoadBE32(image + 4), image);
  }
  if (!record) return nullptr;
  if (!RecordRegionsAreSound(*record)) {
    SetLastError(kErrMalformed);
    return nullptr;
  }
  return record;
}

}  // namespace novra
