// Checks and plumbing common to every translation kernel: region bounds and the work buffer of an
// in-place call whose pixels grow. Kernels return their error code (kErrNone on success); the
// export that answers the caller records it.
#ifndef NOVRA_TRANSLATE_TRANSLATE_CALL_H_
#define NOVRA_TRANSLATE_TRANSLATE_CALL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/alloc.h"
#include "base/error_code.h"
#include "transform/transform_record.h"
#include "translate/pixel_runs.h"

namespace novra {

// A region of `bytes` at `offset` lies after the header, inside the record, and on a boundary its
// samples can be read from. Loaded records are checked at load; this guards the kernels against
// any record that slipped past, once per call.
inline bool RegionInside(const TransformRecord* r, uint32_t offset, uint64_t bytes,
                         uint32_t alignment) {
  return offset >= kRecordHeaderSize && offset % alignment == 0 &&
         uint64_t{offset} + bytes <= uint64_t{r->totalSize};
}

// An absent region (offset 0) or one inside the record.
inline bool OptionalRegionInside(const TransformRecord* r, uint32_t offset, uint64_t bytes,
                                 uint32_t alignment) {
  return offset == 0 || RegionInside(r, offset, bytes, alignment);
}

// The regions a record of `kind` names inside it, each at its size for the record's channel counts
// and grid and on a boundary of its values. The channels and grid are checked before.
inline bool KindRegionsInside(const TransformRecord* r, uint32_t kind) {
  const RegionSizes s = KindRegionSizes(kind, r->inputChannels, r->outputChannels, r->gridPoints);
  return OptionalRegionInside(r, r->inputCurvesOffset, s.input_curves.Bytes(),
                              s.input_curves.value_bytes) &&
         RegionInside(r, r->tableOffset, s.table.Bytes(), s.table.value_bytes) &&
         OptionalRegionInside(r, r->outputCurvesOffset, s.output_curves.Bytes(),
                              s.output_curves.value_bytes);
}

inline bool SameBuffer(const void* src, const void* dst) { return src == dst; }

// Runs kernel(src, out, pixels) over `count` pixels (not negative) from src into dst. When src
// and dst are one buffer and a result pixel is wider than a source pixel, results would overwrite
// pixels not yet read, so they go to a work buffer that is copied over dst at the end. The kernel
// sees the buffers it really writes, so a plan choice that converts slices of the call while it
// times the paths converts them where the rest of the call goes.
template <class Sample, class Kernel>
ErrorCode RunKernel(Kernel&& kernel, const Sample* src, Sample* dst, int32_t count, int n_in,
                    int n_out) {
  if (count == 0) return kErrNone;
  const size_t pixels = static_cast<size_t>(count);
  if (SameBuffer(src, dst) && n_out > n_in) {
    const size_t bytes = SampleOffset(pixels, n_out) * sizeof(Sample);
    Owned<Sample> work(static_cast<Sample*>(Alloc(bytes)));
    if (!work) return kErrMemory;
    kernel(src, work.get(), pixels);
    std::memcpy(dst, work.get(), bytes);
    return kErrNone;
  }
  kernel(src, dst, pixels);
  return kErrNone;
}

}  // namespace novra

#endif  // NOVRA_TRANSLATE_TRANSLATE_CALL_H_
