// The registry of live transforms. A PX2Handle is the address of a registry entry; the entry owns
// a handle record, which owns one transform record and names the kernel family that serves it.
#ifndef NOVRA_ENGINE_TRANSFORM_REGISTRY_H_
#define NOVRA_ENGINE_TRANSFORM_REGISTRY_H_

#include <cstdint>
#include <memory>

#include "engine/px2.h"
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

// Links the handle record at the tail. On failure (LastError 1) the handle record and its transform
// record are released and null is returned.
PX2Handle RegisterTransform(HandlePtr handle);

// The handle record behind a handle; null for a null handle. The handle must be live.
HandleRecord* HandleRecordOf(PX2Handle handle);

// Unlinks and releases a handle found in the registry; false (and nothing touched) otherwise.
bool DeleteTransform(PX2Handle handle);

// Live handles, in creation order (tests and diagnostics).
size_t RegisteredTransformCount();

// Releases every registered transform (tests only).
void ResetTransformRegistryForTest();

}  // namespace novra

#endif  // NOVRA_ENGINE_TRANSFORM_REGISTRY_H_
