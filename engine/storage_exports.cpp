// The exports that store a transform in the forms other systems read: an ICC device link, and the
// colour hardware's table, with the widening that brings a transform to the hardware's channel
// counts. Each looks the handle up, hands the record to storage/, and puts the reason of a
// failure in LastError.
#include <cstdint>

#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "storage/device_link.h"
#include "storage/hw_table.h"
#include "transform/kind_conversions.h"

namespace novra {
namespace {

int32_t Fail(uint32_t code) {
  SetLastError(code);
  return 0;
}

// The handle record of a live handle that owns a record, or null.
HandleRecord* RecordHolder(PX2Handle handle) {
  HandleRecord* h = HandleRecordOf(handle);
  return (h != nullptr && h->record != nullptr) ? h : nullptr;
}

bool IsLattice8(const HandleRecord* h) {
  return h->kind_code == kKindCodeLattice8 && h->record->kind == kKindLattice8;
}

}  // namespace
}  // namespace novra

using namespace novra;

extern "C" {

NOVRA_API int32_t PX2SaveTransformToIcc(PX2Handle transform, uint32_t lutType, const char* path) {
  const HandleRecord* h = HandleRecordOf(transform);
  if (h == nullptr) return Fail(kErrBadArgument);
  const ErrorCode code = ExportDeviceLink(h->record, lutType, path);
  return code == kErrNone ? 1 : Fail(code);
}

NOVRA_API int32_t PX2ExpandTransform(PX2Handle transform, int32_t inputs, int32_t outputs) {
  HandleRecord* h = RecordHolder(transform);
  if (h == nullptr) return Fail(kErrBadArgument);
  const int32_t c = h->record->inputChannels, d = h->record->outputChannels;
  if (c > inputs || d > outputs || inputs > 4 || outputs > 4) return Fail(kErrBadArgument);
  if (c == inputs && d == outputs) return 1;  // nothing to widen; a matrix-shaper stays one

  // A lattice of the transform: its own, or one sampled from its matrix (kept only for the call).
  RecordPtr converted;
  const TransformRecord* lattice = h->record;
  bool eight_bit;
  ErrorCode code = kErrNone;
  switch (h->kind_code) {
    case kKindCodeLattice8:
      eight_bit = true;
      break;
    case kKindCodeLattice16:
      eight_bit = false;
      break;
    case kKindCodeMatrix8:
      eight_bit = true;
      converted = MatrixShaperToLattice8(h->record, &code);
      if (!converted) return Fail(code);
      lattice = converted.get();
      break;
    case kKindCodeMatrix16:
      eight_bit = false;
      converted = MatrixShaperToLattice16(h->record, &code);
      if (!converted) return Fail(code);
      lattice = converted.get();
      break;
    default:
      return Fail(kErrBadArgument);
  }
  RecordPtr wide = eight_bit ? ExpandLattice8(lattice, inputs, outputs, &code)
                             : ExpandLattice16(lattice, inputs, outputs, &code);
  if (!wide) return Fail(code);  // the handle keeps its record and kind
  Free(h->record);
  h->record = wide.release();
  h->kind_code = eight_bit ? kKindCodeLattice8 : kKindCodeLattice16;
  return 1;
}

NOVRA_API uint32_t PX2GetHWSize(PX2Handle transform) {
  const HandleRecord* h = RecordHolder(transform);
  if (h == nullptr || !IsLattice8(h)) return static_cast<uint32_t>(Fail(kErrBadArgument));
  const uint64_t size = HwTableSize(*h->record);
  return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

NOVRA_API int32_t PX2SaveTransformToHW(PX2Handle transform, uint32_t mode, void* target,
                                       uint32_t capacity, uint32_t order) {
  const HandleRecord* h = RecordHolder(transform);
  if (h == nullptr || !IsLattice8(h)) return Fail(kErrBadArgument);
  const ErrorCode code = WriteHwTable(h->record, mode, target, capacity, order);
  return code == kErrNone ? 1 : Fail(code);
}

}  // extern "C"
