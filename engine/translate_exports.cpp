// The translation exports: hold the handle's transform for the call and hand the pixels to the
// kernel family its kind code names. Kernels return their code; the export records a failure in
// LastError. A kind the export does not serve is refused, and so are buffers that overlap without
// being the same: the kernels write each pixel after reading it, so only an exact in-place call is
// safe, and a destination that starts inside the source (or the other way round) would have them
// read pixels they already wrote.
#include <cstddef>
#include <cstdint>

#include "engine/engine_calls.h"
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "translate/lattice16.h"
#include "translate/lattice8.h"
#include "translate/matrix_shaper.h"

namespace novra {
namespace {

// Whether [src, src + src_bytes) and [dst, dst + dst_bytes) share a byte while starting apart. The
// differences are taken from the lower start, so nothing wraps however large the lengths.
bool OverlapApart(const void* src, uint64_t src_bytes, const void* dst, uint64_t dst_bytes) {
  const auto s = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(src));
  const auto d = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(dst));
  if (s == d) return false;
  return s < d ? d - s < src_bytes : s - d < dst_bytes;
}

// The buffers of a call the kernel would otherwise run: a positive count and both pointers set (the
// kernels refuse the rest themselves).
bool BuffersOverlap(const TransformRecord& r, const void* src, int32_t count, const void* dst,
                    uint64_t sample_bytes) {
  if (count <= 0 || src == nullptr || dst == nullptr) return false;
  const uint64_t pixels = static_cast<uint64_t>(count);
  return OverlapApart(src, pixels * r.inputChannels * sample_bytes, dst,
                      pixels * r.outputChannels * sample_bytes);
}

// A kernel as the export runs it: on the handle's record, with what was found when the handle
// took it.
template <class Sample>
using HeldKernel = ErrorCode (*)(const HandleRecord&, const Sample*, Sample*, int32_t);

template <class Sample,
          ErrorCode (*Kernel)(const TransformRecord*, const Sample*, Sample*, int32_t)>
ErrorCode OnRecord(const HandleRecord& h, const Sample* src, Sample* dst, int32_t count) {
  return Kernel(h.record, src, dst, count);
}

// 8-bit lattices skip identity output channels and read one table for equal outputs.
ErrorCode Lattice8WithCopies(const HandleRecord& h, const uint8_t* src, uint8_t* dst,
                             int32_t count) {
  return TranslateLattice8(h.record, src, dst, count, h.copies);
}

// 16-bit lattices read one table for channels whose curves are equal.
ErrorCode Lattice16WithCopies(const HandleRecord& h, const uint16_t* src, uint16_t* dst,
                              int32_t count) {
  return TranslateLattice16(h.record, src, dst, count, h.copies);
}

// 16-bit matrix-shapers read one table for channels whose curves are equal and skip identity
// outputs.
ErrorCode Matrix16WithCopies(const HandleRecord& h, const uint16_t* src, uint16_t* dst,
                             int32_t count) {
  return TranslateMatrix16(h.record, src, dst, count, h.copies);
}

// The kernels of one sample width: the lattice kind and the matrix-shaper kind that use it.
template <class Sample>
struct KernelPair {
  int32_t lattice_kind, matrix_kind;
  HeldKernel<Sample> lattice, matrix;
};

template <class Sample>
ErrorCode TranslateHeld(PX2Handle transform, const Sample* src, int32_t count, Sample* dst,
                        const KernelPair<Sample>& kernels) {
  const HeldTransform held = HoldTransform(transform);
  if (!held || held->record == nullptr) return kErrBadArgument;
  const TransformRecord* r = held->record;
  if (BuffersOverlap(*r, src, count, dst, sizeof(Sample))) return kErrBadArgument;
  if (held->kind_code == kernels.lattice_kind) return kernels.lattice(*held, src, dst, count);
  if (held->kind_code == kernels.matrix_kind) return kernels.matrix(*held, src, dst, count);
  return kErrBadArgument;
}

}  // namespace

ErrorCode TranslatePixels8(PX2Handle transform, const uint8_t* src, int32_t count, uint8_t* dst) {
  static constexpr KernelPair<uint8_t> kKernels{
      kKindCodeLattice8, kKindCodeMatrix8, Lattice8WithCopies, OnRecord<uint8_t, TranslateMatrix8>};
  return TranslateHeld(transform, src, count, dst, kKernels);
}

ErrorCode TranslatePixels16(PX2Handle transform, const uint16_t* src, int32_t count,
                            uint16_t* dst) {
  static constexpr KernelPair<uint16_t> kKernels{kKindCodeLattice16, kKindCodeMatrix16,
                                                 Lattice16WithCopies, Matrix16WithCopies};
  return TranslateHeld(transform, src, count, dst, kKernels);
}

}  // namespace novra

extern "C" {

NOVRA_API int32_t PX2TranslateColors8(PX2Handle transform, const uint8_t* src, int32_t count,
                                      uint8_t* dst) {
  return novra::Answer(novra::TranslatePixels8(transform, src, count, dst));
}

NOVRA_API int32_t PX2TranslateColors16(PX2Handle transform, const uint16_t* src, int32_t count,
                                       uint16_t* dst) {
  return novra::Answer(novra::TranslatePixels16(transform, src, count, dst));
}

}  // extern "C"
