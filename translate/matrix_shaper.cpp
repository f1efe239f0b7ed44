#include "translate/matrix_shaper.h"

#include "base/cpu.h"
#include "base/sig.h"
#include "color/pcs_encoding.h"
#include "translate/identity_curves.h"
#include "translate/matrix16_avx512.h"
#include "translate/matrix_shaper_avx2.h"
#include "translate/matrix_shaper_avx512.h"
#include "translate/pixel_runs.h"
#include "translate/translate_call.h"

namespace novra {
namespace {

// Coefficients carry 12 fractional bits, so between like spaces a shift of 12 maps full scale onto
// full scale; the spaces' sample scales move it by SampleShiftBetween (RGB full scale 0xFFFF is
// twice XYZ 1.0, 0x8000, so RGB -> XYZ shifts one more and XYZ -> RGB one less). The 8-bit kernel
// keeps 12 bits of result, 4 fewer than 16, so it shifts 4 more.
constexpr int kCoefficientFractionBits = 12;
constexpr int kShift8Extra = 4;

// Result limits: 16-bit samples, or the 12-bit index of a 4096-entry output table.
constexpr int64_t kTop16 = 65535;
constexpr int64_t kTop8 = 4095;

struct MatrixTables {
  const uint16_t* input;  // 3 tables of linear values; null: samples are linear values
  const int16_t* matrix;  // 9 coefficients, row k makes output k
  const void* output;     // 3 tables (u16 of 65536 or u8 of 4096); null: results pass unchanged
  int32_t all_max[3];     // the results of a pixel whose three linear values are all 0xFFFF
  CurveCopies copies = kOwnCurves;  // the tables the 16-bit AVX-512 kernel reads
};

inline int64_t ClampTo(int64_t v, int64_t top) { return v < 0 ? 0 : (v > top ? top : v); }

// Returns the shift for the record's spaces in 16-bit scale, or 0 when the pair is not served. The
// kernels are built for the two spaces a matrix-shaper connects; any other pair, even a like one
// that needs no shift, is refused here.
int ShiftFor(const TransformRecord* r) {
  const auto served = [](uint32_t space) { return space == kSpaceRGB || space == kSpaceXYZ; };
  int extra = 0;
  if (!served(r->inputSpace) || !served(r->outputSpace) ||
      !SampleShiftBetween(r->inputSpace, r->outputSpace, &extra)) {
    return 0;
  }
  return kCoefficientFractionBits + extra;
}

// A pixel of full-scale linear values skips the products: each row's coefficient sum, scaled by
// the output space alone (RGB x16, XYZ x8 at 16 bits; RGB x1, XYZ halved at 8 bits).
void FillAllMaximum(const TransformRecord* r, bool eight_bit, MatrixTables* t) {
  const bool rgb_out = r->outputSpace == kSpaceRGB;
  for (int k = 0; k < 3; ++k) {
    const int64_t sum = int64_t{t->matrix[3 * k]} + t->matrix[3 * k + 1] + t->matrix[3 * k + 2];
    int64_t y;
    if (eight_bit) {
      y = rgb_out ? sum : (sum >> 1);
    } else {
      y = sum * (rgb_out ? 16 : 8);
    }
    t->all_max[k] = static_cast<int32_t>(ClampTo(y, eight_bit ? kTop8 : kTop16));
  }
}

template <int S, bool HasIn, bool HasOut>
void Matrix16(const MatrixTables& t, const uint16_t* src, uint16_t* dst, size_t count) {
  constexpr int64_t kHalf = int64_t{1} << (S - 1);
  const int16_t* m = t.matrix;
  const int64_t m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], m4 = m[4], m5 = m[5], m6 = m[6],
                m7 = m[7], m8 = m[8];
  const uint16_t* in = t.input;
  const uint16_t* out = static_cast<const uint16_t*>(t.output);
  for (size_t p = 0; p < count; ++p, src += 3, dst += 3) {
    const uint32_t x0 = HasIn ? in[src[0]] : src[0];
    const uint32_t x1 = HasIn ? in[kCurve16Entries + src[1]] : src[1];
    const uint32_t x2 = HasIn ? in[2 * kCurve16Entries + src[2]] : src[2];
    const bool all_max = (x0 & x1 & x2) == 0xFFFF;
    // Exact sums: a coefficient times a 16-bit value needs 32 bits, three of them 34.
    int64_t y0 = ClampTo((m0 * x0 + m1 * x1 + m2 * x2 + kHalf) >> S, kTop16);
    int64_t y1 = ClampTo((m3 * x0 + m4 * x1 + m5 * x2 + kHalf) >> S, kTop16);
    int64_t y2 = ClampTo((m6 * x0 + m7 * x1 + m8 * x2 + kHalf) >> S, kTop16);
    y0 = all_max ? t.all_max[0] : y0;
    y1 = all_max ? t.all_max[1] : y1;
    y2 = all_max ? t.all_max[2] : y2;
    if (HasOut) {
      dst[0] = out[y0];
      dst[1] = out[kCurve16Entries + y1];
      dst[2] = out[2 * kCurve16Entries + y2];
    } else {
      dst[0] = static_cast<uint16_t>(y0);
      dst[1] = static_cast<uint16_t>(y1);
      dst[2] = static_cast<uint16_t>(y2);
    }
  }
}

template <int S>
void Matrix8(const MatrixTables& t, const uint8_t* src, uint8_t* dst, size_t count) {
  constexpr int64_t kHalf = int64_t{1} << (S - 1);
  const int16_t* m = t.matrix;
  const int64_t m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], m4 = m[4], m5 = m[5], m6 = m[6],
                m7 = m[7], m8 = m[8];
  const uint16_t* in = t.input;
  const uint8_t* out = static_cast<const uint8_t*>(t.output);
  for (size_t p = 0; p < count; ++p, src += 3, dst += 3) {
    const uint32_t x0 = in[src[0]];
    const uint32_t x1 = in[kInput8Entries + src[1]];
    const uint32_t x2 = in[2 * kInput8Entries + src[2]];
    const bool all_max = (x0 & x1 & x2) == 0xFFFF;
    int64_t y0 = ClampTo((m0 * x0 + m1 * x1 + m2 * x2 + kHalf) >> S, kTop8);
    int64_t y1 = ClampTo((m3 * x0 + m4 * x1 + m5 * x2 + kHalf) >> S, kTop8);
    int64_t y2 = ClampTo((m6 * x0 + m7 * x1 + m8 * x2 + kHalf) >> S, kTop8);
    y0 = all_max ? t.all_max[0] : y0;
    y1 = all_max ? t.all_max[1] : y1;
    y2 = all_max ? t.all_max[2] : y2;
    dst[0] = out[y0];
    dst[1] = out[kOutput8Entries + y1];
    dst[2] = out[2 * kOutput8Entries + y2];
  }
}

using Matrix16Kernel = void (*)(const MatrixTables&, const uint16_t*, uint16_t*, size_t);
using Matrix8Kernel = void (*)(const MatrixTables&, const uint8_t*, uint8_t*, size_t);

template <int S>
Matrix16Kernel PickCurves16(bool has_in, bool has_out) {
  if (has_in) return has_out ? Matrix16<S, true, true> : Matrix16<S, true, false>;
  return has_out ? Matrix16<S, false, true> : Matrix16<S, false, false>;
}

Matrix16Kernel PickScalar16(int shift, bool has_in, bool has_out) {
  switch (shift) {
    case 11:
      return PickCurves16<11>(has_in, has_out);
    case 12:
      return PickCurves16<12>(has_in, has_out);
    default:
      return PickCurves16<13>(has_in, has_out);
  }
}

Matrix8Kernel PickScalar8(int shift) {
  switch (shift) {
    case 11:
      return Matrix8<11 + kShift8Extra>;
    case 12:
      return Matrix8<12 + kShift8Extra>;
    default:
      return Matrix8<13 + kShift8Extra>;
  }
}

// Whether a plan lets the AVX-512 kernel of a sample width run: the 8-bit one, with its input
// curves in registers, needs VBMI; the 16-bit one, AVX-512 alone.
template <class Sample>
bool WideKernel(const KernelPlan& plan) {
  return sizeof(Sample) == 1 ? plan.vbmi : plan.avx512;
}

template <class Sample, class Kernel>
struct MatrixCall {
  MatrixTables tables;
  Kernel scalar;
  int shift16;
  bool vector;  // the AVX2 kernel may run
  bool staged;  // and fetches only through staging arrays
  bool wide;    // the AVX-512 kernel takes the call first
};

inline size_t MatrixAvx2(int shift16, bool staged, const MatrixRegions& t, const uint8_t* src,
                         uint8_t* dst, size_t count) {
  return Matrix8Avx2(shift16, staged, t, src, dst, count);
}
inline size_t MatrixAvx2(int shift16, bool staged, const MatrixRegions& t, const uint16_t* src,
                         uint16_t* dst, size_t count) {
  return Matrix16Avx2(shift16, staged, t, src, dst, count);
}
inline size_t MatrixWide(int shift16, const MatrixTables&, const MatrixRegions& r,
                         const uint8_t* src, uint8_t* dst, size_t count) {
  return Matrix8Avx512(shift16, r, src, dst, count);
}
// 16-bit curves (65536 entries) do not fit in registers; the AVX-512 kernel reads one table for
// channels whose curves are equal, and none for an identity output.
inline size_t MatrixWide(int shift16, const MatrixTables& t, const MatrixRegions&,
                         const uint16_t* src, uint16_t* dst, size_t count) {
  Matrix16Curves curves = {{}, t.matrix, {}, t.all_max};
  const uint16_t* const out = static_cast<const uint16_t*>(t.output);
  for (int c = 0; c < 3; ++c) {
    if (t.input != nullptr) curves.input[c] = t.input + t.copies.input[c] * kCurve16Entries;
    const uint8_t copy = t.copies.output[c];
    if (out != nullptr && copy != kIdentityCurve) curves.output[c] = out + copy * kCurve16Entries;
  }
  return Matrix16Avx512(shift16, curves, src, dst, count);
}

// The AVX-512 kernel takes the whole call where the plan allows it; otherwise the AVX2
// kernel takes as many whole blocks as it can, and the scalar one finishes.
template <class Sample, class Kernel>
void RunMatrix(const MatrixCall<Sample, Kernel>& call, const Sample* src, Sample* dst,
               size_t count) {
  const MatrixRegions regions = {call.tables.input, call.tables.matrix, call.tables.output,
                                 call.tables.all_max};
  RunStages(3, count, 3, 3, [&](int stage, size_t from, size_t to, size_t left) -> size_t {
    if (stage == 0) {
      return call.wide ? MatrixWide(call.shift16, call.tables, regions, src + from, dst + to, left)
                       : 0;
    }
    if (stage == 1) {
      return call.vector
                 ? MatrixAvx2(call.shift16, call.staged, regions, src + from, dst + to, left)
                 : 0;
    }
    call.scalar(call.tables, src + from, dst + to, left);
    return left;
  });
}

// The trial of a matrix shape: the call's own tables under each plan.
template <class Sample, class Kernel>
void MatrixTrial(const void* context, const KernelPlan& plan, const void* src, void* dst,
                 size_t pixels) {
  MatrixCall<Sample, Kernel> call = *static_cast<const MatrixCall<Sample, Kernel>*>(context);
  if (pixels == 0) {
    constexpr RegionSizes kSizes = KindRegionSizes(
        sizeof(Sample) == 1 ? kKindMatrix8 : kKindMatrix16, kMatrixChannels, kMatrixChannels, 0);
    WarmCaches(call.tables.input, size_t{kSizes.input_curves.Bytes()});
    WarmCaches(call.tables.output, size_t{kSizes.output_curves.Bytes()});
    return;
  }
  call.vector = plan.avx2;
  call.staged = plan.staged;
  call.wide = WideKernel<Sample>(plan);
  RunMatrix(call, static_cast<const Sample*>(src), static_cast<Sample*>(dst), pixels);
}

// Converts the call under its shape's plan, when its tables leave the vector kernel room
// (`room`); otherwise under the scalar kernel. The plan choice may convert a leading part of the
// call while it times the paths on it; the rest goes under the plan it returns.
template <class Sample, class Kernel>
void RunPlannedMatrix(MatrixCall<Sample, Kernel> call, bool room, const Sample* src, Sample* dst,
                      size_t count) {
  size_t done = 0;
  if (room && Cpu().avx2) {
    const KernelShape shape = {KernelKind::kMatrix, int(sizeof(Sample)), 3, 3};
    const KernelPlan plan =
        PlanForShape(shape, MatrixTrial<Sample, Kernel>, &call, src, dst, count, &done);
    call.vector = plan.avx2;
    call.staged = plan.staged;
    call.wide = WideKernel<Sample>(plan);
  }
  RunMatrix(call, src + SampleOffset(done, 3), dst + SampleOffset(done, 3), count - done);
}

// The vector kernels read a few bytes before an output table; stand-in tables are padded.
bool RoomBeforeOutput(const TransformRecord* r, uint32_t bytes) {
  return r->outputCurvesOffset == 0 || r->outputCurvesOffset >= kRecordHeaderSize + bytes;
}

// The checks both kernels make before touching a pixel; the shift, or 0 for a refused call.
int CheckMatrixCall(uint32_t kind, const TransformRecord* record, const void* src, const void* dst,
                    int32_t count) {
  if (record == nullptr || src == nullptr || dst == nullptr || count < 0) return 0;
  // Three samples are always written: a record claiming fewer outputs would overrun a
  // destination sized by its own channel count.
  if (!ChannelsServed(kind, record->inputChannels, record->outputChannels)) return 0;
  const int shift = ShiftFor(record);
  if (shift == 0) return 0;
  if (!KindRegionsInside(record, kind)) return 0;
  return shift;
}

}  // namespace

ErrorCode TranslateMatrix16(const TransformRecord* record, const uint16_t* src, uint16_t* dst,
                            int32_t count, const CurveCopies& copies) {
  const int shift = CheckMatrixCall(kKindMatrix16, record, src, dst, count);
  if (shift == 0) return kErrBadArgument;
  if (!CopiesPointBack(copies, 3, 3)) return kErrBadArgument;
  const bool has_in = record->inputCurvesOffset != 0, has_out = record->outputCurvesOffset != 0;
  MatrixTables t = {has_in ? RegionAt<uint16_t>(record, record->inputCurvesOffset) : nullptr,
                    RegionAt<int16_t>(record, record->tableOffset),
                    has_out ? RegionAt<uint16_t>(record, record->outputCurvesOffset) : nullptr,
                    {},
                    copies};
  FillAllMaximum(record, false, &t);
  const MatrixCall<uint16_t, Matrix16Kernel> call = {
      t, PickScalar16(shift, has_in, has_out), shift, false, false, false};
  const bool room = RoomBeforeOutput(record, 2);
  return RunKernel(
      [&](const uint16_t* s, uint16_t* d, size_t n) { RunPlannedMatrix(call, room, s, d, n); }, src,
      dst, count, 3, 3);
}

ErrorCode TranslateMatrix8(const TransformRecord* record, const uint8_t* src, uint8_t* dst,
                           int32_t count) {
  const int shift = CheckMatrixCall(kKindMatrix8, record, src, dst, count);
  if (shift == 0) return kErrBadArgument;
  MatrixTables t = {
      record->inputCurvesOffset ? RegionAt<uint16_t>(record, record->inputCurvesOffset)
                                : IdentityInputCurves8(),
      RegionAt<int16_t>(record, record->tableOffset),
      record->outputCurvesOffset ? RegionAt<uint8_t>(record, record->outputCurvesOffset)
                                 : IdentityOutputCurves8(),
      {}};
  FillAllMaximum(record, true, &t);
  const MatrixCall<uint8_t, Matrix8Kernel> call = {t,    PickScalar8(shift), shift, false, false,
                                                   false};
  const bool room = RoomBeforeOutput(record, 3);
  return RunKernel(
      [&](const uint8_t* s, uint8_t* d, size_t n) { RunPlannedMatrix(call, room, s, d, n); }, src,
      dst, count, 3, 3);
}

}  // namespace novra
