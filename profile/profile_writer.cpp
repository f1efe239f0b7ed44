#include "profile/profile_writer.h"

#include <cstdio>
#include <cstring>

#include "base/byte_order.h"
#include "base/path_exists.h"
#include "base/replace_file.h"
#include "base/save_code.h"
#include "profile/tag_codecs.h"

namespace novra {
namespace {

uint64_t PaddedSize(uint32_t size) { return (uint64_t{size} + 3) & ~uint64_t{3}; }

struct TableEntry {
  uint32_t signature, offset, size;
};

// The image SerializeProfile makes, answering a status.
uint32_t SerializeImage(Profile* p, Owned<uint8_t>* out, size_t* length) {
  const uint32_t n = p->tag_count;
  uint64_t total = kTagTableOffset + uint64_t{kTagEntrySize} * n;
  uint32_t counted = 0;
  TagCursor cursor{};
  TagView tag{};
  while (counted < n && NextTag(p, &cursor, &tag)) {
    total += PaddedSize(tag.size);
    ++counted;
  }
  // An image must state its size in 32 bits; one that cannot is as unmakeable as one without
  // memory.
  if (total > UINT32_MAX || counted != n) return kStoreMemory;
  const auto size = static_cast<uint32_t>(total);
  Owned<uint8_t> image(static_cast<uint8_t*>(AllocZeroed(size)));
  if (!image) return kStoreMemory;
  p->header.size = size;
  ConvertHeader(&p->header, image.get());
  StoreBE32(image.get() + kHeaderSize, n);
  Owned<TableEntry> table(static_cast<TableEntry*>(Alloc(sizeof(TableEntry) * (n == 0 ? 1 : n))));
  if (!table) return kStoreMemory;
  uint32_t offset = kTagTableOffset + kTagEntrySize * n;
  uint32_t i = 0;
  cursor = TagCursor{};
  for (; i < n && NextTag(p, &cursor, &tag); ++i) {
    table.get()[i] = TableEntry{tag.signature, offset, tag.size};
    offset += static_cast<uint32_t>(PaddedSize(tag.size));
  }
  for (i = 0; i < n; ++i) {
    uint8_t* e = image.get() + kTagTableOffset + size_t{kTagEntrySize} * i;
    StoreBE32(e, table.get()[i].signature);
    StoreBE32(e + 4, table.get()[i].offset);
    StoreBE32(e + 8, table.get()[i].size);
  }
  cursor = TagCursor{};
  for (i = 0; i < n && NextTag(p, &cursor, &tag); ++i) {
    uint32_t type;
    std::memcpy(&type, tag.data, sizeof(type));
    ConvertTag(tag.data, image.get() + table.get()[i].offset, type, tag.size);
  }
  if (length != nullptr) *length = size;
  *out = std::move(image);
  return kStoreOk;
}

// The store's codes for a failed write are the engine's numbers, so its translation serves here.
static_assert(uint32_t{kStoreMemory} == kErrMemory &&
                  uint32_t{kStoreFileAccess} == kErrFileAccess &&
                  uint32_t{kStoreMalformed} == kErrMalformed,
              "store and engine agree on 1, 4 and 5");

// SaveProfile, answering a status.
uint32_t SaveImage(Profile* p) {
  if (p->path == nullptr) return kStoreOk;
  // The image first: a save that cannot form it changes no file.
  size_t length = 0;
  Owned<uint8_t> image;
  if (const uint32_t status = SerializeImage(p, &image, &length); status != kStoreOk) {
    return status;
  }
  // The backup's name must fit the 256-byte buffer the store has always allowed it: a longer one
  // is refused before anything is touched, as it always was.
  if (std::strlen(p->path) > kMaxSavePathLength && PathExists(p->path)) return kStoreFileAccess;
  // A file already there stays at its name until the new one replaces it whole, and is kept
  // under the backup name as well.
  static_assert(kStoreOk == 0 && kErrNone == 0, "success is 0 in both");
  return static_cast<uint32_t>(
      SaveCode(WriteFileReplacing(p->path, image.get(), length, Backup::kKeepFormer)));
}

}  // namespace

Owned<uint8_t> SerializeProfile(Profile* p, size_t* length) {
  Owned<uint8_t> image;
  const uint32_t status = SerializeImage(p, &image, length);
  if (status != kStoreOk) SetStoreError(status);
  return image;
}

int32_t SaveProfile(Profile* p) { return AnswerStore(SaveImage(p)); }

}  // namespace novra
