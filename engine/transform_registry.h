// The registry of live transforms. A PX2Handle names a slot of the registry's slot table and the
// generation of that slot's current use: the slot number in the low bits, the generation above
// them. The slot owns a handle record, which owns one transform record and names the kernel family
// that serves it. Slots are never freed and a deleted transform's slot gets a new generation, so a
// stale or made-up handle is recognised by comparing one word, without following anything it
// points at. Registering and deleting take the registry's lock; looking a handle up does not, so
// translation stays lock-free.
#ifndef NOVRA_ENGINE_TRANSFORM_REGISTRY_H_
#define NOVRA_ENGINE_TRANSFORM_REGISTRY_H_

#include <cstdint>
#include <memory>

#include "novra/px2.h"
#include "transform/transform_record.h"

namespace novra {

enum KindCode : int32_t {
  kKindCodeNone = 0,  // no kernel serves it
  kKindCodeLattice8 = 2,
  kKindCodeLattice16 = 3,
  kKindCodeMatrix8 = 4,
  kKindCodeMatrix16 = 5,
};

struct HandleRecord {
  int32_t kind_code;
  TransformRecord* record;  // owned
};

struct HandleDeleter {
  void operator()(HandleRecord* h) const;
};
using HandlePtr = std::unique_ptr<HandleRecord, HandleDeleter>;

// The kind code that goes with a record's kind signature.
int32_t KindCodeForSignature(uint32_t kind);

// A new handle record owning `record` (taken even on failure); null and LastError 1 without memory.
HandlePtr MakeHandleRecord(RecordPtr record);

// Gives the handle record a slot and returns its handle. On failure (LastError 1) the handle record
// and its transform record are released and null is returned; a null handle record is refused the
// same way, its maker having reported the failure already.
PX2Handle RegisterTransform(HandlePtr handle);

// The handle record behind a live handle, in constant time and without a lock. A null handle gives
// null quietly; a handle that is not live (deleted, or never handed out) gives null and LastError
// 11, and nothing it might point at is read. Every export that takes a transform handle resolves it
// here.
HandleRecord* HandleRecordOf(PX2Handle handle);

// Frees the slot of a live handle and releases its handle record; false (and nothing touched, not
// even LastError) for null, deleted or made-up handles.
bool DeleteTransform(PX2Handle handle);

// Live handles (tests and diagnostics).
size_t RegisteredTransformCount();

// Releases every registered transform (tests only). Handles given out before stay refused.
void ResetTransformRegistryForTest();

}  // namespace novra

#endif  // NOVRA_ENGINE_TRANSFORM_REGISTRY_H_
