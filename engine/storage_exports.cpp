// The exports that store a transform in the forms other systems read: an ICC device link, and the
// colour hardware's table, with the widening that brings a transform to the hardware's channel
// counts. Each holds the handle's transform for the call, hands the record to storage/, and puts
// the reason of a failure in LastError.
#include <cstdint>

#include "base/storage_mode.h"
#include "engine/engine_calls.h"
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "storage/device_link.h"
#include "storage/hw_table.h"
#include "transform/kind_conversions.h"

namespace novra {
namespace {

// The transform of a live handle that owns a record, or an empty hold.
HeldTransform HoldRecord(PX2Handle handle) {
  HeldTransform held = HoldTransform(handle);
  if (held && held->record == nullptr) return HeldTransform();
  return held;
}

bool IsLattice8(const HandleRecord& h) {
  return h.kind_code == kKindCodeLattice8 && h.record->kind == kKindLattice8;
}

// A transform the hardware can take: an 8-bit lattice of 3 inputs, 4 outputs and 17 points.
bool IsHardwareTransform(const HandleRecord& h) { return IsLattice8(h) && HwTableFits(*h.record); }

// The widened record of a held transform, or null with the reason in *code. A matrix-shaper is
// sampled into a lattice first, kept only for the call.
RecordPtr WidenedRecord(const HandleRecord& h, int32_t inputs, int32_t outputs, ErrorCode* code) {
  RecordPtr converted;
  const TransformRecord* lattice = h.record;
  bool eight_bit;
  switch (h.kind_code) {
    case kKindCodeLattice8:
      eight_bit = true;
      break;
    case kKindCodeLattice16:
      eight_bit = false;
      break;
    case kKindCodeMatrix8:
      eight_bit = true;
      converted = MatrixShaperToLattice8(h.record, code);
      if (!converted) return nullptr;
      lattice = converted.get();
      break;
    case kKindCodeMatrix16:
      eight_bit = false;
      converted = MatrixShaperToLattice16(h.record, code);
      if (!converted) return nullptr;
      lattice = converted.get();
      break;
    default:
      return NullWith(code, kErrBadArgument);
  }
  return eight_bit ? ExpandLattice8(lattice, inputs, outputs, code)
                   : ExpandLattice16(lattice, inputs, outputs, code);
}

}  // namespace

ErrorCode SaveTransformAsIcc(PX2Handle transform, uint32_t lut_type, const char* path) {
  const HeldTransform held = HoldTransform(transform);
  if (!held || IsEmptyPath(kModeFile, path)) return kErrBadArgument;
  return ExportDeviceLink(held->record, lut_type, path);
}

ErrorCode WidenTransform(PX2Handle transform, int32_t inputs, int32_t outputs) {
  // The widened record is built beside the one in use and published in its place; calls that
  // still hold the old one finish with it. Should another widening publish first, start over from
  // its result, which may already be wide enough.
  for (;;) {
    const HeldTransform held = HoldRecord(transform);
    if (!held) return kErrBadArgument;
    const int32_t c = held->record->inputChannels, d = held->record->outputChannels;
    if (c > inputs || d > outputs || inputs > 4 || outputs > 4) return kErrBadArgument;
    if (c == inputs && d == outputs) return kErrNone;  // nothing to widen; a matrix-shaper stays
    ErrorCode code = kErrNone;
    RecordPtr wide = WidenedRecord(*held, inputs, outputs, &code);
    if (!wide) return code;  // the handle keeps its record and kind
    HandlePtr replacement = MakeHandleRecord(std::move(wide));
    if (!replacement) return kErrMemory;
    bool superseded = false;
    code = PublishTransform(transform, held, std::move(replacement), &superseded);
    if (!superseded) return code;
  }
}

ErrorCode HwTableSizeOf(PX2Handle transform, uint32_t* size) {
  *size = 0;
  const HeldTransform held = HoldRecord(transform);
  // Any 8-bit lattice has a size, also one the save refuses for its shape (3 -> 3 gives 16323): a
  // caller that sizes a buffer for a transform not yet widened gets a clean refusal from the save.
  if (!held || !IsLattice8(*held)) return kErrBadArgument;
  const uint64_t bytes = HwTableSize(*held->record);
  if (bytes > UINT32_MAX) return kErrBadArgument;  // no record the engine holds comes near
  *size = static_cast<uint32_t>(bytes);
  return kErrNone;
}

ErrorCode SaveTransformAsHw(PX2Handle transform, uint32_t mode, void* target, uint32_t capacity,
                            uint32_t order) {
  const HeldTransform held = HoldRecord(transform);
  if (!held || !IsHardwareTransform(*held) || IsEmptyPath(mode, target)) return kErrBadArgument;
  return WriteHwTable(held->record, mode, target, capacity, order);
}

}  // namespace novra

using namespace novra;

extern "C" {

NOVRA_API int32_t PX2SaveTransformToIcc(PX2Handle transform, uint32_t lutType, const char* path) {
  return Answer(SaveTransformAsIcc(transform, lutType, path));
}

NOVRA_API int32_t PX2ExpandTransform(PX2Handle transform, int32_t inputs, int32_t outputs) {
  return Answer(WidenTransform(transform, inputs, outputs));
}

NOVRA_API uint32_t PX2GetHWSize(PX2Handle transform) {
  uint32_t size = 0;
  const ErrorCode code = HwTableSizeOf(transform, &size);
  if (code != kErrNone) SetLastError(code);
  return size;
}

NOVRA_API int32_t PX2SaveTransformToHW(PX2Handle transform, uint32_t mode, void* target,
                                       uint32_t capacity, uint32_t order) {
  return Answer(SaveTransformAsHw(transform, mode, target, capacity, order));
}

}  // extern "C"
