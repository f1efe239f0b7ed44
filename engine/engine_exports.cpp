// The small engine exports: last error, version, the transform getters, deletion, and the entry
// points that pass a transform record to the transform-file writer and reader. Every one that takes
// a transform holds it for the length of the call, so a deletion or widening on another thread
// cannot free what it reads.
#include "base/storage_mode.h"
#include "engine/engine_calls.h"
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "storage/transform_file.h"

namespace novra {
namespace {

constexpr uint32_t kVersionWord = 0x02010002u;  // 2.1.0.2, one component per byte
constexpr uint32_t kReleaseDate = 20031205u;    // yyyymmdd

// A getter's answer: 0 for a null handle, quietly; a handle that is not live, or a handle record
// without a transform, is a bad argument.
template <class T>
T Get(PX2Handle handle, T TransformSummary::*field) {
  if (handle == nullptr) return 0;
  TransformSummary s{};
  const ErrorCode code = SummariseTransform(handle, &s);
  if (code != kErrNone) return static_cast<T>(Refuse(code));
  return s.*field;
}

}  // namespace

ErrorCode SummariseTransform(PX2Handle transform, TransformSummary* summary) {
  const HeldTransform held = HoldTransform(transform);
  if (!held || held->record == nullptr) return kErrBadArgument;
  const TransformRecord& r = *held->record;
  *summary = TransformSummary{r.totalSize,     r.inputSpace,     r.outputSpace,
                              r.inputChannels, r.outputChannels, r.kind};
  return kErrNone;
}

ErrorCode SaveTransformFile(PX2Handle transform, uint32_t mode, void* destination,
                            uint32_t capacity) {
  const HeldTransform held = HoldTransform(transform);
  if (!held || IsEmptyPath(mode, destination)) return kErrBadArgument;
  return WriteTransformFile(held->record, mode, destination, capacity);
}

PX2Handle LoadTransformFrom(uint32_t mode, const void* source, ErrorCode* error) {
  if (IsEmptyPath(mode, source)) return NullWith(error, kErrBadArgument);
  HandlePtr handle = MakeHandleRecord(nullptr);
  if (!handle) return NullWith(error, kErrMemory);
  RecordPtr record;
  const ErrorCode code = ReadTransformFile(mode, source, &record);
  if (code != kErrNone) return NullWith(error, code);
  AdoptRecord(handle.get(), std::move(record));
  PX2Handle h = RegisterTransform(std::move(handle));
  if (h == nullptr) *error = kErrMemory;
  return h;
}

}  // namespace novra

using namespace novra;

extern "C" {

NOVRA_API uint32_t PX2GetLastError(void) { return GetLastError(); }

NOVRA_API void PX2ResetErrorCode(void) { ResetLastError(); }

NOVRA_API PX2Version* PX2GetVersion(PX2Version* version) {
  // Refused like every other export's null, rather than written through.
  if (version == nullptr) return RefuseNull(kErrBadArgument);
  version->version = kVersionWord;
  version->reserved = 0;
  version->date = kReleaseDate;
  return version;
}

NOVRA_API uint32_t PX2GetTransformSize(PX2Handle transform) {
  return Get(transform, &TransformSummary::total_size);
}

NOVRA_API uint32_t PX2GetInputColorSpace(PX2Handle transform) {
  return Get(transform, &TransformSummary::input_space);
}

NOVRA_API uint32_t PX2GetOutputColorSpace(PX2Handle transform) {
  return Get(transform, &TransformSummary::output_space);
}

NOVRA_API uint8_t PX2GetInputChannels(PX2Handle transform) {
  return Get(transform, &TransformSummary::input_channels);
}

NOVRA_API uint8_t PX2GetOutputChannels(PX2Handle transform) {
  return Get(transform, &TransformSummary::output_channels);
}

NOVRA_API int32_t PX2DeleteTransform(PX2Handle transform) {
  return DeleteTransform(transform) ? 1 : 0;
}

NOVRA_API int32_t PX2SaveTransform(PX2Handle transform, uint32_t mode, void* destination,
                                   uint32_t capacity) {
  return Answer(SaveTransformFile(transform, mode, destination, capacity));
}

NOVRA_API PX2Handle PX2LoadTransform(uint32_t mode, const void* source) {
  ErrorCode error = kErrNone;
  PX2Handle h = LoadTransformFrom(mode, source, &error);
  return h != nullptr ? h : RefuseNull(error);
}

}  // extern "C"
