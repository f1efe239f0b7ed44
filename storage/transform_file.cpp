#include "storage/transform_file.h"

#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "base/file_ptr.h"
#include "base/grid_nodes.h"
#include "base/path_exists.h"
#include "base/regular_file.h"
#include "base/replace_file.h"
#include "base/save_code.h"

namespace novra {
namespace {

constexpr uint32_t kHeaderOnly = 0;  // no kind: only the header words are converted

// How many 16-bit values follow the header of a record of this kind. An offset counts as present
// when non-zero, which holds in either byte order.
uint64_t SixteenBitValueCount(uint32_t kind, const uint8_t* header) {
  const RegionSizes sizes = KindRegionSizes(kind, header[16], header[17], header[18]);
  const auto sixteen_bit = [](const RegionSize& r) { return r.value_bytes == 2 ? r.values : 0; };
  return (LoadBE32(header + 24) != 0 ? sixteen_bit(sizes.input_curves) : 0) +
         (LoadBE32(header + 28) != 0 ? sixteen_bit(sizes.table) : 0) +
         (LoadBE32(header + 32) != 0 ? sixteen_bit(sizes.output_curves) : 0);
}

// Converts in place; kErrBadArgument for a missing block or one shorter than a header, and
// kErrMalformed when the size cannot hold the 16-bit values the header declares.
ErrorCode SwapInPlace(uint32_t kind, uint32_t size, void* block) {
  if (block == nullptr || size < kRecordHeaderSize) return kErrBadArgument;
  auto* bytes = static_cast<uint8_t*>(block);
  const uint64_t count = SixteenBitValueCount(kind, bytes);
  if (size < kRecordHeaderSize + 2 * count) return kErrMalformed;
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
  return kErrNone;
}

ErrorCode CopySwapped(uint32_t kind, uint32_t size, const void* source, RecordPtr* out) {
  if (size == 0 || source == nullptr) return kErrBadArgument;
  RecordPtr copy(static_cast<TransformRecord*>(Alloc(size)));
  if (!copy) return kErrMemory;
  std::memcpy(copy.get(), source, size);
  if (const ErrorCode code = SwapInPlace(kind, size, copy.get())) return code;
  *out = std::move(copy);
  return kErrNone;
}

ErrorCode WriteFileMode(const TransformRecord* record, const char* path) {
  RecordPtr stored;
  if (const ErrorCode code = CopySwapped(record->kind, record->totalSize, record, &stored))
    return code;
  // The bytes go to a sibling that replaces the target only once complete: a write that fails part
  // way leaves the former file as it was.
  return EngineSaveCode(WriteFileReplacing(path, stored.get(), record->totalSize), path);
}

ErrorCode ReadFileMode(const char* path, RecordPtr* out) {
  if (path[0] == '\0') return kErrBadArgument;
  if (!PathExists(path)) return kErrNoSuchFile;
  // Only a regular file is read: a FIFO would block the open (or the read) until some writer came,
  // a device may never end, and a directory holds no record. All of them exist but cannot be
  // opened as a transform file.
  uint64_t file_size = 0;
  FilePtr file = OpenRegularFile(path, &file_size);
  if (!file) return kErrFileAccess;
  uint8_t head[8];
  if (std::fread(head, 1, sizeof head, file.get()) != sizeof head) return kErrMalformed;
  const uint32_t kind = LoadBE32(head), size = LoadBE32(head + 4);
  // A stored size beyond any record, or below a header, is not a transform, and neither is one the
  // file is too short to hold: refuse them before allocating.
  if (size > kMaxTransformFileSize || size < kRecordHeaderSize || file_size < size)
    return kErrMalformed;
  std::rewind(file.get());
  RecordPtr block(static_cast<TransformRecord*>(Alloc(size)));
  if (!block) return kErrMemory;
  if (std::fread(block.get(), 1, size, file.get()) != size) return kErrMalformed;
  file.reset();
  if (const ErrorCode code = SwapInPlace(kind, size, block.get())) return code;
  *out = std::move(block);
  return kErrNone;
}

// A memory image comes with no length, so its header is judged before anything past it is read:
// the size field must be what the kind, channel counts and regions make it (without a trailing
// block, exactly the end of the last region; with one, at least the trailer's offset) and no
// larger than a file may be. Only a truncated image whose header is consistent gets past this.
ErrorCode ReadMemoryMode(const uint8_t* image, RecordPtr* out) {
  const uint32_t kind = LoadBE32(image), size = LoadBE32(image + 4);
  // Below a header: refused as a bad size before the header itself is read.
  if (size < kRecordHeaderSize) return kErrBadArgument;
  if (size > kMaxTransformFileSize) return kErrMalformed;
  TransformRecord h;
  std::memcpy(&h, image, kRecordHeaderSize);
  if (const ErrorCode code = SwapInPlace(kHeaderOnly, kRecordHeaderSize, &h)) return code;
  if (IsKnownKind(kind)) {
    if (!RecordRegionsAreSound(h)) return kErrMalformed;
    if (h.trailerOffset == 0 && size != RecordRegionsEnd(h)) return kErrMalformed;
  }
  return CopySwapped(kind, size, image, out);
}

}  // namespace

ErrorCode SwapRecordOrder(uint32_t kind, uint32_t size, void* block) {
  return SwapInPlace(kind, size, block);
}

RecordPtr CopyRecordSwapped(uint32_t kind, uint32_t size, const void* source, ErrorCode* error) {
  RecordPtr copy;
  *error = CopySwapped(kind, size, source, &copy);
  return copy;
}

ErrorCode WriteTransformFile(const TransformRecord* record, uint32_t mode, void* destination,
                             uint32_t capacity) {
  if (record == nullptr || destination == nullptr) return kErrBadArgument;
  if (mode == kModeMemory) {
    if (capacity < record->totalSize) return kErrBadArgument;
    std::memcpy(destination, record, record->totalSize);
    return SwapInPlace(record->kind, record->totalSize, destination);
  }
  if (mode == kModeFile) return WriteFileMode(record, static_cast<const char*>(destination));
  return kErrBadArgument;
}

ErrorCode ReadTransformFile(uint32_t mode, const void* source, RecordPtr* record) {
  if (source == nullptr || (mode != kModeFile && mode != kModeMemory)) return kErrBadArgument;
  RecordPtr loaded;
  const ErrorCode code = mode == kModeFile
                             ? ReadFileMode(static_cast<const char*>(source), &loaded)
                             : ReadMemoryMode(static_cast<const uint8_t*>(source), &loaded);
  if (code != kErrNone) return code;
  if (!RecordRegionsAreSound(*loaded)) return kErrMalformed;
  *record = std::move(loaded);
  return kErrNone;
}

}  // namespace novra
