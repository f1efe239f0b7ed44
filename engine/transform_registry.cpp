#include "engine/transform_registry.h"

#include "engine/last_error.h"

namespace novra {
namespace {

struct RegistryEntry {
  HandleRecord* transform;
  RegistryEntry* next;
};

// Creation order; a tail pointer spares the walk on insertion.
RegistryEntry* g_head = nullptr;
RegistryEntry* g_tail = nullptr;

}  // namespace

void HandleDeleter::operator()(HandleRecord* h) const {
  if (h == nullptr) return;
  Free(h->record);
  Free(h);
}

int32_t KindCodeForSignature(uint32_t kind) {
  switch (kind) {
    case kKindLattice8:
      return kKindCodeLattice8;
    case kKindLattice16:
      return kKindCodeLattice16;
    case kKindMatrix8:
      return kKindCodeMatrix8;
    case kKindMatrix16:
      return kKindCodeMatrix16;
    default:
      return kKindCodeNone;
  }
}

HandlePtr MakeHandleRecord(RecordPtr record) {
  HandlePtr h(static_cast<HandleRecord*>(Alloc(sizeof(HandleRecord))));
  if (!h) {
    SetLastError(kErrMemory);
    return h;
  }
  h->kind_code = record ? KindCodeForSignature(record->kind) : kKindCodeNone;
  h->record = record.release();
  return h;
}

PX2Handle RegisterTransform(HandlePtr handle) {
  auto* entry = static_cast<RegistryEntry*>(Alloc(sizeof(RegistryEntry)));
  if (entry == nullptr) {
    SetLastError(kErrMemory);
    return nullptr;
  }
  entry->transform = handle.release();
  entry->next = nullptr;
  if (g_tail == nullptr) {
    g_head = entry;
  } else {
    g_tail->next = entry;
  }
  g_tail = entry;
  return entry;
}

HandleRecord* HandleRecordOf(PX2Handle handle) {
  return handle ? static_cast<RegistryEntry*>(handle)->transform : nullptr;
}

bool DeleteTransform(PX2Handle handle) {
  RegistryEntry* prev = nullptr;
  for (RegistryEntry* e = g_head; e != nullptr; prev = e, e = e->next) {
    if (e != handle) continue;
    if (prev == nullptr) {
      g_head = e->next;
    } else {
      prev->next = e->next;
    }
    if (g_tail == e) g_tail = prev;
    HandleDeleter()(e->transform);
    Free(e);
    return true;
  }
  return false;
}

size_t RegisteredTransformCount() {
  size_t n = 0;
  for (RegistryEntry* e = g_head; e != nullptr; e = e->next) ++n;
  return n;
}

void ResetTransformRegistryForTest() {
  while (g_head != nullptr) DeleteTransform(g_head);
}

}  // namespace novra
