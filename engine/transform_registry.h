// The registry of live transforms. A PX2Handle names a slot of the registry's slot table and the
// generation of that slot's current use: the slot number in the low bits, the generation above
// them. The slot points at the transform object now serving the handle: one handle record (a kind
// code and the transform record it owns) with the count of calls holding it.
//
// Every call that uses a transform holds its object for the length of the call. Deleting a handle
// makes it stale at once, and widening publishes a new object beside the old one; either way the
// old object is released by whoever drops the last hold on it, which may be a translation still
// running on another thread. Slots and objects are never returned to the allocator, so a stale or
// made-up handle, or a pointer read just before its object was released, can always be checked by
// reading a word, without following anything freed. Registering, deleting and publishing take the
// registry's lock; holding does not, so translation stays lock-free: one increment to take the
// hold and one decrement to drop it, on a counter of the calling thread's own choosing.
#ifndef NOVRA_ENGINE_TRANSFORM_REGISTRY_H_
#define NOVRA_ENGINE_TRANSFORM_REGISTRY_H_

#include <cstdint>
#include <memory>

#include "base/error_code.h"
#include "novra/px2.h"
#include "transform/transform_record.h"
#include "translate/curve_copies.h"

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
  CurveCopies copies;       // the record's equal curve tables, found when it was adopted
};

struct HandleDeleter {
  void operator()(HandleRecord* h) const;
};
using HandlePtr = std::unique_ptr<HandleRecord, HandleDeleter>;

// The kind code that goes with a record's kind signature.
int32_t KindCodeForSignature(uint32_t kind);

// A new handle record owning `record` (taken even on failure); null and LastError 1 without memory.
HandlePtr MakeHandleRecord(RecordPtr record);

// Gives a handle record without one `record`, with the kind code and curve copies that go with it.
void AdoptRecord(HandleRecord* handle, RecordPtr record);

// Gives the handle record a slot and returns its handle. On failure (LastError 1) the handle record
// and its transform record are released and null is returned; a null handle record is refused the
// same way, its maker having reported the failure already.
PX2Handle RegisterTransform(HandlePtr handle);

struct TransformObject;

// A hold on the object serving a live handle, for the length of one call: while it exists, the
// handle record it shows and the transform record it owns stay where they are, whatever other
// threads delete or widen. Empty when the handle was null or not live. Moves, never copies.
class HeldTransform {
 public:
  HeldTransform() = default;
  HeldTransform(const HeldTransform&) = delete;
  HeldTransform& operator=(const HeldTransform&) = delete;
  HeldTransform(HeldTransform&& other) noexcept : object_(other.object_), stripe_(other.stripe_) {
    other.object_ = nullptr;
  }
  HeldTransform& operator=(HeldTransform&&) = delete;
  ~HeldTransform();

  explicit operator bool() const { return object_ != nullptr; }
  const HandleRecord& operator*() const { return *get(); }
  const HandleRecord* operator->() const { return get(); }
  const HandleRecord* get() const;

 private:
  friend HeldTransform HoldTransform(PX2Handle handle);
  friend ErrorCode PublishTransform(PX2Handle handle, const HeldTransform& current,
                                    HandlePtr replacement, bool* superseded);
  HeldTransform(TransformObject* object, uint32_t stripe) : object_(object), stripe_(stripe) {}
  TransformObject* object_ = nullptr;
  uint32_t stripe_ = 0;  // where the hold is counted
};

// Holds the object serving a live handle, without a lock. A null handle or one that is not live
// (deleted, or never handed out) gives an empty hold; nothing the value might point at is read, and
// LastError is not touched: the caller decides what the refusal means.
HeldTransform HoldTransform(PX2Handle handle);

// Publishes `replacement` as the handle's new object if `current` (a hold taken on the same handle)
// is still the one serving it; the old object is released when its last hold is dropped. kErrNone
// when published; kErrBadArgument when the handle is no longer live; kErrMemory without memory.
// *superseded is set when another call published first, so the caller can start over from the
// handle's newer object; the replacement is released in every case but success.
ErrorCode PublishTransform(PX2Handle handle, const HeldTransform& current, HandlePtr replacement,
                           bool* superseded);

// The handle record behind a live handle, without a hold: only for code that knows no other thread
// deletes or widens the handle meanwhile (tests, and single-threaded tools). A null handle gives
// null quietly; a handle that is not live gives null and LastError 11.
HandleRecord* HandleRecordOf(PX2Handle handle);

// Makes a live handle stale at once and drops the registry's hold on its object, which is released
// when no call holds it any more; false (and nothing touched, not even LastError) for null,
// deleted or made-up handles.
bool DeleteTransform(PX2Handle handle);

// Live handles (tests and diagnostics).
size_t RegisteredTransformCount();

// Releases every registered transform (tests only). Handles given out before stay refused.
void ResetTransformRegistryForTest();

}  // namespace novra

#endif  // NOVRA_ENGINE_TRANSFORM_REGISTRY_H_
