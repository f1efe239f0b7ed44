/*
 * Turns transform records of one kind into another: matrices are sampled into lattices, and 16-bit
 * records are reduced to 8-bit ones. Each record conversion allocates a new record, copies the
 * header fields and then fills curves and table at the offsets the new record came with; the
 * source is only read. A curve offset of 0 in the source means identity: a 16-bit lattice then
 * gets no curves copied, while 8-bit records have identity curves written out. On failure the
 * result is null and the reason is in the error argument.
 */
#include "transform/kind_conversions.h"

#include <cstring>

#include "color/pcs_encoding.h"

namespace novra {
namespace {

// The two belong together: rounding is half of 1 << shift, so adding it before the shift rounds to
// the nearest value.
struct MatrixScale {
  int shift;
  int64_t rounding;
};

// The encodings around the matrix decide how far its products are shifted: the 12 fractional
// bits of the coefficients, adjusted for the spaces on either side. The 8-bit lattice drops eight
// more bits for its byte values.
ErrorCode ScaleFor(const TransformRecord* record, int extra_shift, MatrixScale* scale) {
  // The node loop is a 3 × 3 matrix at 3-input nodes.
  if (record->inputChannels != 3 || record->outputChannels != 3) return kErrBadArgument;
  int extra = 0;
  if (!SampleShiftBetween(record->inputSpace, record->outputSpace, &extra)) {
    return kErrBadArgument;
  }
  // When the spaces need no adjustment the 16-bit lattice shifts by 12 with a rounding of 2048,
  // and the 8-bit one by 20 with 524288. The sum must stay at 1 or more, or the rounding below
  // would shift by a negative count.
  scale->shift = 12 + extra + extra_shift;
  scale->rounding = int64_t{1} << (scale->shift - 1);
  return kErrNone;
}

// kMax must be the largest value T holds, or the final cast would wrap. The lattice needs room for
// three values at each of kLatticePoints cubed nodes, written with the third input varying
// fastest.
template <class T, int32_t kMax>
void FillMatrixLattice(const int16_t* m, MatrixScale s, T* lattice) {
  for (int i = 0; i < kLatticePoints; ++i) {
    for (int j = 0; j < kLatticePoints; ++j) {
      for (int k = 0; k < kLatticePoints; ++k) {
        const int64_t p[3] = {NodePosition(i), NodePosition(j), NodePosition(k)};
        for (int q = 0; q < 3; ++q) {
          // The 64-bit positions make every product 64 bits wide. A coefficient of 4096 stands for
          // 1.0: with a shift of 12 and a position of 1000, 2048 + 4096000 shifts down to 1000
          // again.
          const int64_t sum =
              s.rounding + m[3 * q] * p[0] + m[3 * q + 1] * p[1] + m[3 * q + 2] * p[2];
          int64_t v = sum >> s.shift;  // arithmetic: negative sums clamp to 0 below
          if (v < 0) v = 0;
          // Rounding alone can pass the top: with a shift of 20, a coefficient of 4096 and a
          // position of 65535 come to 256, which is held at 255.
          if (v > kMax) v = kMax;
          *lattice++ = static_cast<T>(v);
        }
      }
    }
  }
}

// Offsets are left out on purpose. The new record has its own layout, and copying the source's
// offsets would point its regions at the wrong places.
void CopyHeaderFields(const TransformRecord* from, TransformRecord* to) {
  to->inputSpace = from->inputSpace;
  to->outputSpace = from->outputSpace;
  to->intentHistory = from->intentHistory;
  to->reserved = from->reserved;
}

// Null stands for identity here, the same meaning the two reducing functions give to a null
// source.
const uint16_t* InputCurves16(const TransformRecord* r) {
  return r->inputCurvesOffset ? RegionAt<uint16_t>(r, r->inputCurvesOffset) : nullptr;
}
const uint16_t* OutputCurves16(const TransformRecord* r) {
  return r->outputCurvesOffset ? RegionAt<uint16_t>(r, r->outputCurvesOffset) : nullptr;
}

}  // namespace

// Samples each long curve at the codes an 8-bit transform needs, keeping the entries 16 bits wide.
// With no source the code itself is stored, which makes an identity curve. The channels' curves
// lie end to end on both sides, each side with its own stride.
ErrorCode ReduceInputCurves(const uint16_t* source, uint16_t* destination, int channels) {
  if (destination == nullptr) return kErrBadArgument;
  for (int c = 0; c < channels; ++c) {
    for (uint32_t j = 0; j < kInput8Entries; ++j) {
      const uint32_t wide = ReducedInputCode(j);
      destination[c * kInput8Entries + j] =
          static_cast<uint16_t>(source ? source[c * kCurve16Entries + wide] : wide);
    }
  }
  return kErrNone;
}

void ReduceOutputCurves(const uint16_t* source, uint8_t* destination, int channels) {
  for (int c = 0; c < channels; ++c) {
    for (uint32_t k = 0; k < kOutput8Entries; ++k) {
      const uint32_t x = ReducedOutputCode(k);
      const uint32_t v = source ? source[c * kCurve16Entries + x] : x;
      // Keeps the high byte without rounding, so 0x12FF becomes 0x12.
      destination[c * kOutput8Entries + k] = static_cast<uint8_t>(v >> 8);
    }
  }
}

ErrorCode MatrixToLattice16(const TransformRecord* record, const int16_t* matrix,
                            uint16_t* lattice) {
  MatrixScale s;
  if (const ErrorCode e = ScaleFor(record, 0, &s); e != kErrNone) return e;
  FillMatrixLattice<uint16_t, 65535>(matrix, s, lattice);
  return kErrNone;
}

// The extra shift of 8 takes the products straight to byte values, so they are rounded once rather
// than first to 16 bits and then again.
ErrorCode MatrixToLattice8(const TransformRecord* record, const int16_t* matrix, uint8_t* lattice) {
  MatrixScale s;
  if (const ErrorCode e = ScaleFor(record, 8, &s); e != kErrNone) return e;
  FillMatrixLattice<uint8_t, 255>(matrix, s, lattice);
  return kErrNone;
}

RecordPtr Lattice16To8(const TransformRecord* record, ErrorCode* error) {
  *error = kErrNone;
  if (record == nullptr) return NullWith(error, kErrBadArgument);
  RecordPtr d = AllocLattice8(record->inputChannels, record->outputChannels, record->gridPoints);
  if (!d) return NullWith(error, kErrMemory);
  CopyHeaderFields(record, d.get());
  *error =
      ReduceInputCurves(InputCurves16(record), RegionAt<uint16_t>(d.get(), d->inputCurvesOffset),
                        record->inputChannels);
  if (*error != kErrNone) return nullptr;
  // The grid size is kept, so both tables have the same number of values and go over one for one,
  // without interpolation.
  const uint32_t values =
      LatticeNodes(record->gridPoints, record->inputChannels) * record->outputChannels;
  const uint16_t* from = RegionAt<uint16_t>(record, record->tableOffset);
  uint8_t* to = RegionAt<uint8_t>(d.get(), d->tableOffset);
  for (uint32_t i = 0; i < values; ++i) to[i] = static_cast<uint8_t>(from[i] >> 8);
  ReduceOutputCurves(OutputCurves16(record), RegionAt<uint8_t>(d.get(), d->outputCurvesOffset),
                     record->outputChannels);
  return d;
}

RecordPtr MatrixShaperToLattice16(const TransformRecord* record, ErrorCode* error) {
  *error = kErrNone;
  if (record == nullptr) return NullWith(error, kErrBadArgument);
  const bool has_in = record->inputCurvesOffset != 0, has_out = record->outputCurvesOffset != 0;
  RecordPtr d = AllocLattice16(record->inputChannels, record->outputChannels, kLatticePoints,
                               LayoutFor(has_in, has_out));
  if (!d) return NullWith(error, kErrMemory);
  CopyHeaderFields(record, d.get());
  if (has_in) {
    // Source and result both hold full 16-bit curves, so they are copied whole; the layout chosen
    // above reserves this region only when the source has such curves.
    std::memcpy(RegionAt<uint8_t>(d.get(), d->inputCurvesOffset),
                RegionAt<uint8_t>(record, record->inputCurvesOffset),
                size_t{record->inputChannels} * kCurve16Bytes);
  }
  *error = MatrixToLattice16(record, RegionAt<int16_t>(record, record->tableOffset),
                             RegionAt<uint16_t>(d.get(), d->tableOffset));
  if (*error != kErrNone) return nullptr;
  if (has_out) {
    std::memcpy(RegionAt<uint8_t>(d.get(), d->outputCurvesOffset),
                RegionAt<uint8_t>(record, record->outputCurvesOffset),
                size_t{record->outputChannels} * kCurve16Bytes);
  }
  return d;
}

RecordPtr MatrixShaperToLattice8(const TransformRecord* record, ErrorCode* error) {
  *error = kErrNone;
  if (record == nullptr) return NullWith(error, kErrBadArgument);
  RecordPtr d = AllocLattice8(record->inputChannels, record->outputChannels, kLatticePoints);
  if (!d) return NullWith(error, kErrMemory);
  CopyHeaderFields(record, d.get());
  uint16_t* input = RegionAt<uint16_t>(d.get(), d->inputCurvesOffset);
  // The sizes copied here and for the output are those of the reduced curves, so the source must
  // already be an 8-bit matrix record such as MatrixShaper16To8 makes. Full 16-bit curves would be
  // read with the wrong stride.
  if (record->inputCurvesOffset != 0) {
    std::memcpy(input, RegionAt<uint8_t>(record, record->inputCurvesOffset),
                size_t{record->inputChannels} * kInput8Entries * 2);
  } else {
    *error = ReduceInputCurves(nullptr, input, record->inputChannels);
    if (*error != kErrNone) return nullptr;
  }
  *error = MatrixToLattice8(record, RegionAt<int16_t>(record, record->tableOffset),
                            RegionAt<uint8_t>(d.get(), d->tableOffset));
  if (*error != kErrNone) return nullptr;
  uint8_t* output = RegionAt<uint8_t>(d.get(), d->outputCurvesOffset);
  if (record->outputCurvesOffset != 0) {
    // Reduced output curves hold one byte an entry, while the reduced input curves above hold two.
    std::memcpy(output, RegionAt<uint8_t>(record, record->outputCurvesOffset),
                size_t{record->outputChannels} * kOutput8Entries);
  } else {
    ReduceOutputCurves(nullptr, output, record->outputChannels);
  }
  return d;
}

RecordPtr MatrixShaper16To8(const TransformRecord* r, ErrorCode* error) {
  *error = kErrNone;
  if (r == nullptr) return NullWith(error, kErrBadArgument);
  RecordPtr w = AllocMatrix8(r->inputChannels, r->outputChannels);
  if (!w) return NullWith(error, kErrMemory);
  CopyHeaderFields(r, w.get());
  *error = ReduceInputCurves(InputCurves16(r), RegionAt<uint16_t>(w.get(), w->inputCurvesOffset),
                             r->inputChannels);
  if (*error != kErrNone) return nullptr;
  // The coefficients are the same at both depths, so the matrix is copied as it is and only the
  // curves around it shrink.
  std::memcpy(RegionAt<int16_t>(w.get(), w->tableOffset), RegionAt<int16_t>(r, r->tableOffset),
              size_t{r->inputChannels} * r->outputChannels * sizeof(int16_t));
  ReduceOutputCurves(OutputCurves16(r), RegionAt<uint8_t>(w.get(), w->outputCurvesOffset),
                     r->outputChannels);
  return w;
}

}  // namespace novra
