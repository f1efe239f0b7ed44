#include "storage/hw_table.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/grid_nodes.h"
#include "base/replace_file.h"
#include "base/save_code.h"
#include "storage/device_link.h"
#include "transform/kind_conversions.h"

namespace novra {
namespace {

constexpr int kMaxChannels = 4;

// The colour space of a side whose channel count changed: a generic n-colour space.
uint32_t SpaceForCount(int channels, uint32_t fallback) {
  if (channels == 3) return kSpace3CLR;
  if (channels == 4) return kSpace4CLR;
  return fallback;
}

void PutWord(uint8_t* at, uint32_t v, bool big_endian) {
  if (big_endian) {
    StoreBE32(at, v);
  } else {
    std::memcpy(at, &v, sizeof(v));
  }
}

// Common refusals of both widths: only growth, and never past four channels a side.
bool ExpansionAllowed(const TransformRecord* r, uint32_t kind, int inputs, int outputs) {
  return r != nullptr && r->kind == kind && RecordRegionsAreSound(*r) && inputs <= kMaxChannels &&
         outputs <= kMaxChannels && inputs >= r->inputChannels && outputs >= r->outputChannels;
}

// Source node n becomes node n of the wider lattice, its values followed by zeros; the nodes past
// the source's count stay zero. The nodes are not spread over an added axis: an added input
// channel at any value other than 0 reaches only zero nodes.
template <class T>
void CopyNodes(const TransformRecord* from, TransformRecord* to) {
  const uint32_t nodes = LatticeNodes(from->gridPoints, from->inputChannels);
  const uint32_t all = LatticeNodes(to->gridPoints, to->inputChannels);
  const uint32_t n_from = from->outputChannels, n_to = to->outputChannels;
  const T* src = RegionAt<T>(from, from->tableOffset);
  T* dst = RegionAt<T>(to, to->tableOffset);
  std::memset(dst, 0, size_t{all} * n_to * sizeof(T));
  for (uint32_t n = 0; n < nodes; ++n) {
    std::memcpy(dst + size_t{n} * n_to, src + size_t{n} * n_from, n_from * sizeof(T));
  }
}

void CopyHeader(const TransformRecord* from, int inputs, int outputs, bool generic_spaces,
                TransformRecord* to) {
  // The 8-bit widening keeps a side's space while its count is unchanged; the 16-bit one always
  // names the generic spaces.
  const bool in_same = !generic_spaces && inputs == from->inputChannels;
  const bool out_same = !generic_spaces && outputs == from->outputChannels;
  to->inputSpace = in_same ? from->inputSpace : SpaceForCount(inputs, from->inputSpace);
  to->outputSpace = out_same ? from->outputSpace : SpaceForCount(outputs, from->outputSpace);
  to->intentHistory = from->intentHistory;
  to->reserved = from->reserved;
}

// The source's `src_tables` curve tables of `entries` values, then zero tables up to `dst_tables`.
// A null source leaves the first tables to the caller.
template <class T>
void CopyCurves(const T* src, int src_tables, T* dst, int dst_tables, uint32_t entries) {
  const size_t kept = size_t{entries} * static_cast<size_t>(src_tables);
  if (src != nullptr) std::memcpy(dst, src, kept * sizeof(T));
  std::memset(dst + kept, 0,
              size_t{entries} * static_cast<size_t>(dst_tables - src_tables) * sizeof(T));
}

}  // namespace

// Each channel's 8-bit table in the hardware form: one byte for each of the 256 codes.
constexpr uint32_t kHwCurveEntries = 256;

uint64_t HwTableSize(const TransformRecord& r) {
  // Loaded records have 3 or 4 inputs and 17 points; the cap only keeps odd counts from wrapping
  // the products below.
  constexpr uint64_t kCap = uint64_t{1} << 40;
  const uint64_t grid_nodes = GridNodes(r.gridPoints, r.inputChannels);
  const uint64_t nodes = grid_nodes < kCap ? grid_nodes : kCap;
  return (nodes + kHwCurveEntries) * r.outputChannels +
         uint64_t{kHwCurveEntries} * r.inputChannels + kHwTableHeaderSize;
}

bool HwTableFits(const TransformRecord& r) {
  return r.kind == kKindLattice8 && r.inputChannels == 3 && r.outputChannels == 4 &&
         r.gridPoints == kLatticePoints;
}

ErrorCode BuildHwTable(const TransformRecord* r, uint8_t* table, bool big_endian) {
  if (r == nullptr || table == nullptr || !HwTableFits(*r)) return kErrBadArgument;
  OwnedLut8 parts;
  const ErrorCode code = RecordToLut8(r, &parts);
  if (code != kErrNone) return code;
  const Lut8Record& lut = parts.lut;

  PutWord(table, kHwTableSignature, big_endian);
  PutWord(table + 4, kHwTableSize, big_endian);
  table[8] = lut.input_channels;
  table[9] = lut.output_channels;
  table[10] = lut.grid_points;
  table[11] = 0;
  for (int i = 0; i < 9; ++i) {
    PutWord(table + 12 + 4 * i, static_cast<uint32_t>(lut.matrix[i]), big_endian);
  }
  const size_t input_bytes = size_t{kHwCurveEntries} * lut.input_channels;
  const size_t lattice_bytes =
      size_t{LatticeNodes(lut.grid_points, lut.input_channels)} * lut.output_channels;
  uint8_t* p = table + kHwTableHeaderSize;
  std::memcpy(p, lut.input_tables, input_bytes);
  p += input_bytes;
  std::memcpy(p, lut.lattice, lattice_bytes);
  p += lattice_bytes;
  std::memcpy(p, lut.output_tables, size_t{kHwCurveEntries} * lut.output_channels);
  return kErrNone;
}

ErrorCode WriteHwTable(const TransformRecord* r, uint32_t mode, void* target, uint32_t capacity,
                       uint32_t order) {
  if (r == nullptr || !HwTableFits(*r)) return kErrBadArgument;
  if (mode != kModeFile && mode != kModeMemory) return kErrBadArgument;
  if (target == nullptr) return kErrBadArgument;

  if (mode == kModeMemory) {
    if (capacity < kHwTableSize) return kErrBadArgument;
    return BuildHwTable(r, static_cast<uint8_t*>(target), order == kHwOrderBigEndian);
  }

  // Files always carry big-endian words. The table is assembled in memory and written whole
  // beside the path, then renamed over it: a failed write leaves a former table as it was.
  const char* path = static_cast<const char*>(target);
  Owned<uint8_t> staging = AllocOwned<uint8_t>(kHwTableSize);
  if (!staging) return kErrMemory;
  const ErrorCode built = BuildHwTable(r, staging.get(), true);
  if (built != kErrNone) return built;
  return EngineSaveCode(WriteFileReplacing(path, staging.get(), kHwTableSize), path);
}

RecordPtr ExpandLattice8(const TransformRecord* r, int inputs, int outputs, ErrorCode* code) {
  *code = kErrNone;
  if (!ExpansionAllowed(r, kKindLattice8, inputs, outputs)) {
    *code = kErrBadArgument;
    return nullptr;
  }
  RecordPtr d = AllocLattice8(inputs, outputs, r->gridPoints);
  if (!d) {
    *code = kErrMemory;
    return nullptr;
  }
  CopyHeader(r, inputs, outputs, false, d.get());
  // An 8-bit record read back without a curve region stands for the identity reductions.
  uint16_t* input = RegionAt<uint16_t>(d.get(), d->inputCurvesOffset);
  if (r->inputCurvesOffset == 0) {
    *code = ReduceInputCurves(nullptr, input, r->inputChannels);
    if (*code != kErrNone) return nullptr;
  }
  CopyCurves<uint16_t>(r->inputCurvesOffset ? RegionAt<uint16_t>(r, r->inputCurvesOffset) : nullptr,
                       r->inputChannels, input, inputs, kInput8Entries);
  CopyNodes<uint8_t>(r, d.get());
  // An added output's zero curve makes it 0 whatever its (zero) lattice values interpolate to.
  uint8_t* output = RegionAt<uint8_t>(d.get(), d->outputCurvesOffset);
  if (r->outputCurvesOffset == 0) ReduceOutputCurves(nullptr, output, r->outputChannels);
  CopyCurves<uint8_t>(r->outputCurvesOffset ? RegionAt<uint8_t>(r, r->outputCurvesOffset) : nullptr,
                      r->outputChannels, output, outputs, kOutput8Entries);
  return d;
}

RecordPtr ExpandLattice16(const TransformRecord* r, int inputs, int outputs, ErrorCode* code) {
  *code = kErrNone;
  if (!ExpansionAllowed(r, kKindLattice16, inputs, outputs)) {
    *code = kErrBadArgument;
    return nullptr;
  }
  // Curve regions exactly where the source has them; an absent one stays the identity.
  const bool has_in = r->inputCurvesOffset != 0, has_out = r->outputCurvesOffset != 0;
  const uint32_t layout = has_in ? (has_out ? LayoutBothCurves : LayoutNoOutputCurves)
                                 : (has_out ? LayoutNoInputCurves : LayoutNoCurves);
  RecordPtr d = AllocLattice16(inputs, outputs, r->gridPoints, layout);
  if (!d) {
    *code = kErrMemory;
    return nullptr;
  }
  CopyHeader(r, inputs, outputs, true, d.get());
  if (has_in) {
    CopyCurves<uint16_t>(RegionAt<uint16_t>(r, r->inputCurvesOffset), r->inputChannels,
                         RegionAt<uint16_t>(d.get(), d->inputCurvesOffset), inputs,
                         kCurve16Entries);
  }
  CopyNodes<uint16_t>(r, d.get());
  if (has_out) {
    CopyCurves<uint16_t>(RegionAt<uint16_t>(r, r->outputCurvesOffset), r->outputChannels,
                         RegionAt<uint16_t>(d.get(), d->outputCurvesOffset), outputs,
                         kCurve16Entries);
  }
  return d;
}

}  // namespace novra
