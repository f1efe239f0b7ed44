// Checks and plumbing common to every translation kernel: argument refusal, region bounds, and the
// work buffer of an in-place call whose pixels grow.
#ifndef NOVRA_TRANSLATE_TRANSLATE_CALL_H_
#define NOVRA_TRANSLATE_TRANSLATE_CALL_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/alloc.h"
#include "engine/last_error.h"
#include "transform/transform_record.h"

namespace novra {

inline int32_t RefuseTranslation(uint32_t code) {
  SetLastError(code);
  return 0;
}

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

inline bool SameBuffer(const void* src, const void* dst) { return src == dst; }

// Runs `kernel` from src into dst. When src and dst are one buffer and a result pixel is wider than
// a source pixel, results would overwrite pixels not yet read, so they go to a work buffer that is
// copied over dst at the end. Returns 1, or 0 with LastError 1 when the buffer cannot be had.
template <class Sample, class Kernel, class Tables>
int32_t RunKernel(Kernel kernel, const Tables& tables, const Sample* src, Sample* dst,
                  int32_t count, int n_in, int n_out) {
  if (count == 0) return 1;
  if (SameBuffer(src, dst) && n_out > n_in) {
    const size_t samples = static_cast<size_t>(count) * static_cast<size_t>(n_out);
    Owned<Sample> work(static_cast<Sample*>(Alloc(samples * sizeof(Sample))));
    if (!work) return RefuseTranslation(kErrMemory);
    kernel(tables, src, work.get(), count);
    std::memcpy(dst, work.get(), samples * sizeof(Sample));
    return 1;
  }
  kernel(tables, src, dst, count);
  return 1;
}

}  // namespace novra

#endif  // NOVRA_TRANSLATE_TRANSLATE_CALL_H_
