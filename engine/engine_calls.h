// The engine's operations as its own callers (the slot layer) use them: each hands its failure
// code back with its result, instead of leaving it only in the process-wide last error, which a
// host thread may reset or overwrite between the call and a later read. The PX2 export of each
// operation wraps it and stores a failure's code in the last error.
#ifndef NOVRA_ENGINE_ENGINE_CALLS_H_
#define NOVRA_ENGINE_ENGINE_CALLS_H_

#include <cstdint>

#include "base/error_code.h"
#include "novra/px2.h"

namespace novra {

// PX2OpenICCProfile; null and *error set on failure.
ProfileHandle OpenIccProfile(uint32_t mode, const void* source, uint32_t length, ErrorCode* error);

// PX2CreateStandardProfile; null and *error set on failure.
ProfileHandle MakeStandardProfile(uint32_t id, ErrorCode* error);

// PX2GetProfileSupportInfo.
ErrorCode ReadProfileSupport(ProfileHandle profile, PX2SupportInfo* info);

// PX2CreateTransform. *report is what the export stores in the last error: set on every failure,
// and also when a step failed before another one succeeded.
PX2Handle CreateTransformFrom(const ProfileHandle* profiles, uint32_t count, const int32_t* intents,
                              int32_t intent_count, const uint32_t* options, int32_t option_count,
                              int32_t type, ErrorCode* report);

// PX2CreatePrintTransform, reporting as CreateTransformFrom does.
PX2Handle CreatePrintTransformFrom(const ProfileHandle* profiles, uint32_t count,
                                   const int32_t* intents, int32_t intent_count,
                                   const uint32_t* options, int32_t option_count, int32_t type,
                                   const PX2PrintOptions* print, ErrorCode* report);

// Whether PX2CreatePrintTransform would take the print record's own fields for a sequence of
// `count` profiles (null is taken): its size, values and junction bits, not yet the spaces.
bool PrintFieldsAreSound(const PX2PrintOptions* print, uint32_t count);

// PX2LoadTransform; null and *error set on failure.
PX2Handle LoadTransformFrom(uint32_t mode, const void* source, ErrorCode* error);

// PX2TranslateColors8 and PX2TranslateColors16.
ErrorCode TranslatePixels8(PX2Handle transform, const uint8_t* src, int32_t count, uint8_t* dst);
ErrorCode TranslatePixels16(PX2Handle transform, const uint16_t* src, int32_t count, uint16_t* dst);

// PX2SaveTransform and PX2SaveTransformToIcc.
ErrorCode SaveTransformFile(PX2Handle transform, uint32_t mode, void* destination,
                            uint32_t capacity);
ErrorCode SaveTransformAsIcc(PX2Handle transform, uint32_t lut_type, const char* path);

// PX2ExpandTransform, PX2GetHWSize (*size 0 on failure) and PX2SaveTransformToHW.
ErrorCode WidenTransform(PX2Handle transform, int32_t inputs, int32_t outputs);
ErrorCode HwTableSizeOf(PX2Handle transform, uint32_t* size);
ErrorCode SaveTransformAsHw(PX2Handle transform, uint32_t mode, void* target, uint32_t capacity,
                            uint32_t order);

// What the transform getters read from one transform record, read under one hold.
struct TransformSummary {
  uint32_t total_size;
  uint32_t input_space, output_space;
  uint8_t input_channels, output_channels;
  uint32_t kind;  // the record's kind signature
};

// The header of a live handle's record: kErrBadArgument for a handle that is not live or has no
// record (a null handle included; the getter exports tell that case apart themselves).
ErrorCode SummariseTransform(PX2Handle transform, TransformSummary* summary);

}  // namespace novra

#endif  // NOVRA_ENGINE_ENGINE_CALLS_H_
