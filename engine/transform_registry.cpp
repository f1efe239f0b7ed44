#include "engine/transform_registry.h"

#include "base/handle_list.h"
#include "engine/last_error.h"

namespace novra {
namespace {

// Live transforms in creation order.
HandleList<HandleRecord> g_transforms = {nullptr, nullptr};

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
  auto* entry = g_transforms.Append(handle.get());
  if (entry == nullptr) {
    SetLastError(kErrMemory);
    return nullptr;
  }
  handle.release();
  return entry;
}

HandleRecord* HandleRecordOf(PX2Handle handle) {
  return handle ? static_cast<HandleList<HandleRecord>::Entry*>(handle)->item : nullptr;
}

bool DeleteTransform(PX2Handle handle) {
  // A handle not in the list (never made, or deleted before) is left alone.
  if (g_transforms.Find(handle) == nullptr) return false;
  HandleDeleter()(g_transforms.Remove(handle));
  return true;
}

size_t RegisteredTransformCount() { return g_transforms.Count(); }

void ResetTransformRegistryForTest() {
  while (g_transforms.head != nullptr) DeleteTransform(g_transforms.head);
}

}  // namespace novra
