// The small engine exports: last error, version, the transform getters, deletion, and the entry
// points that pass a transform record to the transform-file writer and reader.
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "storage/transform_file.h"

namespace novra {
namespace {

constexpr uint32_t kVersionWord = 0x02010002u;  // 2.1.0.2, one component per byte
constexpr uint32_t kReleaseDate = 20031205u;    // yyyymmdd

// The record behind a getter's handle, or null. A null handle answers 0 quietly; a handle that is
// not live, or a handle record without a transform, is a bad argument.
const TransformRecord* GetterRecord(PX2Handle handle) {
  const HandleRecord* h = HandleRecordOf(handle);
  if (h == nullptr) return nullptr;
  if (h->record == nullptr) SetLastError(kErrBadArgument);
  return h->record;
}

}  // namespace
}  // namespace novra

using namespace novra;

extern "C" {

NOVRA_API uint32_t PX2GetLastError(void) { return GetLastError(); }

NOVRA_API void PX2ResetErrorCode(void) { ResetLastError(); }

NOVRA_API PX2Version* PX2GetVersion(PX2Version* version) {
  version->version = kVersionWord;
  version->reserved = 0;
  version->date = kReleaseDate;
  return version;
}

NOVRA_API uint32_t PX2GetTransformSize(PX2Handle transform) {
  const TransformRecord* r = GetterRecord(transform);
  return r ? r->totalSize : 0;
}

NOVRA_API uint32_t PX2GetInputColorSpace(PX2Handle transform) {
  const TransformRecord* r = GetterRecord(transform);
  return r ? r->inputSpace : 0;
}

NOVRA_API uint32_t PX2GetOutputColorSpace(PX2Handle transform) {
  const TransformRecord* r = GetterRecord(transform);
  return r ? r->outputSpace : 0;
}

NOVRA_API uint8_t PX2GetInputChannels(PX2Handle transform) {
  const TransformRecord* r = GetterRecord(transform);
  return r ? r->inputChannels : 0;
}

NOVRA_API uint8_t PX2GetOutputChannels(PX2Handle transform) {
  const TransformRecord* r = GetterRecord(transform);
  return r ? r->outputChannels : 0;
}

NOVRA_API int32_t PX2DeleteTransform(PX2Handle transform) {
  return DeleteTransform(transform) ? 1 : 0;
}

NOVRA_API int32_t PX2SaveTransform(PX2Handle transform, uint32_t mode, void* destination,
                                   uint32_t capacity) {
  const HandleRecord* h = HandleRecordOf(transform);
  if (h == nullptr) return Refuse(kErrBadArgument);
  return Answer(WriteTransformFile(h->record, mode, destination, capacity));
}

NOVRA_API PX2Handle PX2LoadTransform(uint32_t mode, const void* source) {
  HandlePtr handle = MakeHandleRecord(nullptr);
  if (!handle) return nullptr;
  RecordPtr record;
  const ErrorCode code = ReadTransformFile(mode, source, &record);
  if (code != kErrNone) return RefuseNull(code);
  handle->kind_code = KindCodeForSignature(record->kind);
  handle->record = record.release();
  return RegisterTransform(std::move(handle));
}

}  // extern "C"
