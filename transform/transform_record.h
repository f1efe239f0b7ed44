// A transform is one contiguous block: a 40-byte header and up to four regions located by byte
// offsets from the start of the block (input curves, lattice or matrix, output curves, trailer), so
// it copies with one memcpy and stores without fixing up pointers.
#ifndef NOVRA_TRANSFORM_TRANSFORM_RECORD_H_
#define NOVRA_TRANSFORM_TRANSFORM_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/alloc.h"
#include "base/grid_nodes.h"
#include "base/sig.h"

namespace novra {

constexpr uint32_t kKindLattice8 = Sig("wl08");
constexpr uint32_t kKindLattice16 = Sig("wl16");
constexpr uint32_t kKindMatrix8 = Sig("wm08");
constexpr uint32_t kKindMatrix16 = Sig("wm16");

// What a kind's signature says about its record: a lattice or a matrix, with 8-bit or 16-bit
// tables. Any other signature is an opaque record: it loads and saves, but nothing reads its
// regions.
constexpr bool IsLatticeKind(uint32_t kind) {
  return kind == kKindLattice8 || kind == kKindLattice16;
}
constexpr bool IsMatrixKind(uint32_t kind) { return kind == kKindMatrix8 || kind == kKindMatrix16; }
constexpr bool IsKnownKind(uint32_t kind) { return IsLatticeKind(kind) || IsMatrixKind(kind); }
constexpr bool IsEightBitKind(uint32_t kind) {
  return kind == kKindLattice8 || kind == kKindMatrix8;
}
constexpr bool IsSixteenBitKind(uint32_t kind) {
  return kind == kKindLattice16 || kind == kKindMatrix16;
}

// Lattice kernels exist for 3 or 4 channels on either side; matrix kernels always read and write
// three samples.
constexpr int kMinLatticeChannels = 3;
constexpr int kMaxLatticeChannels = 4;
constexpr int kMatrixChannels = 3;

// The channel counts the kernels of a kind serve; none for an opaque kind.
constexpr bool ChannelsServed(uint32_t kind, int inputs, int outputs) {
  if (IsLatticeKind(kind)) {
    return inputs >= kMinLatticeChannels && inputs <= kMaxLatticeChannels &&
           outputs >= kMinLatticeChannels && outputs <= kMaxLatticeChannels;
  }
  return IsMatrixKind(kind) && inputs == kMatrixChannels && outputs == kMatrixChannels;
}

constexpr int kLatticePoints = 17;
constexpr uint32_t kRecordHeaderSize = 40;
constexpr uint32_t kCurve16Entries = 65536;  // 16-bit curve tables: one entry per 16-bit code
constexpr uint32_t kCurve16Bytes = kCurve16Entries * 2;
constexpr uint32_t kInput8Entries = 256;    // 8-bit records: input tables of 256 u16 coordinates
constexpr uint32_t kOutput8Entries = 4096;  // 8-bit records: output tables of 4096 u8 codes

// Lattice coordinate of node k of an axis: a coordinate is a cell (top 4 bits) and a position in
// it (low 12 bits), so node k sits at k x 4096; the top node's 16 x 4096 does not fit 16 bits and
// is held at the top code.
constexpr uint16_t NodePosition(int k) {
  return k < kLatticePoints - 1 ? static_cast<uint16_t>(k * 4096) : uint16_t{65535};
}
// The 17 node positions of an axis.
inline constexpr uint16_t kNodePositions[kLatticePoints] = {
    NodePosition(0),  NodePosition(1),  NodePosition(2),  NodePosition(3),  NodePosition(4),
    NodePosition(5),  NodePosition(6),  NodePosition(7),  NodePosition(8),  NodePosition(9),
    NodePosition(10), NodePosition(11), NodePosition(12), NodePosition(13), NodePosition(14),
    NodePosition(15), NodePosition(16)};

struct TransformRecord {
  uint32_t kind;
  uint32_t totalSize;
  uint32_t inputSpace;
  uint32_t outputSpace;
  uint8_t inputChannels;
  uint8_t outputChannels;
  uint8_t gridPoints;
  uint8_t intentHistory;
  uint32_t reserved;
  uint32_t inputCurvesOffset;
  uint32_t tableOffset;
  uint32_t outputCurvesOffset;
  uint32_t trailerOffset;
};
static_assert(sizeof(TransformRecord) == kRecordHeaderSize, "the header is 40 bytes");
static_assert(offsetof(TransformRecord, inputChannels) == 16, "channel bytes at 16");
static_assert(offsetof(TransformRecord, inputCurvesOffset) == 24, "offsets at 24");

// Which curve regions a 16-bit allocator reserves.
enum CurveLayout : uint32_t {
  LayoutBothCurves = 0x80060000u,
  LayoutNoInputCurves = 0x80060001u,
  LayoutLightnessInput = 0x80060002u,
  LayoutNoOutputCurves = 0x80060010u,
  LayoutNoCurves = 0x80060011u,
};

bool LayoutHasInputCurves(uint32_t layout);
bool LayoutHasOutputCurves(uint32_t layout);
// The layout that keeps exactly the curve regions asked for (LayoutBothCurves when both).
constexpr uint32_t LayoutFor(bool input_curves, bool output_curves) {
  return input_curves ? (output_curves ? LayoutBothCurves : LayoutNoOutputCurves)
                      : (output_curves ? LayoutNoInputCurves : LayoutNoCurves);
}

using RecordPtr = Owned<TransformRecord>;

// The allocators fill kind, size, channel counts, grid points, a zero history and reserved word,
// and the offsets; colour spaces and regions are left for the builder. Null only when memory runs
// out, so a caller answers 1 for it.
RecordPtr AllocLattice16(int inputs, int outputs, int grid_points, uint32_t layout);
RecordPtr AllocLattice8(int inputs, int outputs, int grid_points);
RecordPtr AllocMatrix16(int inputs, int outputs, uint32_t layout);
RecordPtr AllocMatrix8(int inputs, int outputs);

// Packs one more stage's intent into the history byte: the first two intents and the latest stay.
uint8_t AppendIntent(uint8_t history, int intent);

// Nodes of a lattice: grid points to the power of the inputs. Records hold 8-bit counts and are
// built with 17 points on at most four inputs, far inside 32 bits; anything past it is held at
// UINT32_MAX, and negative counts give no nodes.
constexpr uint32_t LatticeNodes(int grid_points, int inputs) {
  if (grid_points < 0 || inputs < 0) return 0;
  const uint64_t nodes =
      GridNodes(static_cast<uint32_t>(grid_points), static_cast<uint32_t>(inputs));
  return nodes > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(nodes);
}

// One region as its kind lays it out: `values` entries of `value_bytes` (1 or 2) bytes each.
struct RegionSize {
  uint64_t values;
  uint32_t value_bytes;
  constexpr uint64_t Bytes() const { return values * value_bytes; }
};

// The three regions of a record, curve regions counted as if present.
struct RegionSizes {
  RegionSize input_curves;
  RegionSize table;  // lattice nodes, or the matrix
  RegionSize output_curves;
};

// Counts in a header read from a file can be anything: the node count is held at 2^40, far above
// every size it is compared with, so multiplying by the outputs and by 2 cannot wrap.
constexpr uint64_t kRegionNodeCap = uint64_t{1} << 40;

// The region sizes a kind gives `inputs` and `outputs` channels, with `grid_points` per lattice
// axis (matrices ignore it): input curves of coordinates, 65536 for 16-bit kinds and 256 for 8-bit
// ones; nodes of out values (bytes in wl08) or a matrix of out x in s16 values; output curves of
// 65536 codes or of 4096 bytes. All zero for an opaque kind.
constexpr RegionSizes KindRegionSizes(uint32_t kind, uint32_t inputs, uint32_t outputs,
                                      uint32_t grid_points) {
  if (!IsKnownKind(kind)) return RegionSizes{{0, 0}, {0, 0}, {0, 0}};
  const bool wide = IsSixteenBitKind(kind);
  const uint64_t in = inputs, out = outputs;
  const uint64_t nodes = GridNodes(grid_points, inputs);
  const uint64_t held = nodes < kRegionNodeCap ? nodes : kRegionNodeCap;
  return RegionSizes{
      {in * (wide ? kCurve16Entries : kInput8Entries), 2},
      IsLatticeKind(kind) ? RegionSize{held * out, wide ? 2u : 1u} : RegionSize{out * in, 2},
      wide ? RegionSize{out * kCurve16Entries, 2} : RegionSize{out * kOutput8Entries, 1}};
}

// For the four known kinds: the channel counts and grid its kernels serve (lattices 17 points with
// 3 or 4 channels each side, matrices 3 to 3), and every region at the offset the fixed region
// order gives, with the size its kind implies, inside totalSize. Other kinds are opaque: true.
bool RecordRegionsAreSound(const TransformRecord& r);

// The bytes from the start of a record of a known kind to the end of its last region, for the
// regions its offsets name laid out in the fixed order without gaps (RecordRegionsAreSound says
// whether they are).
uint64_t RecordRegionsEnd(const TransformRecord& r);

// Typed views of a record's regions (no checks: the record is trusted once built or loaded).
template <class T>
inline T* RegionAt(TransformRecord* r, uint32_t offset) {
  return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(r) + offset);
}
template <class T>
inline const T* RegionAt(const TransformRecord* r, uint32_t offset) {
  return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(r) + offset);
}

}  // namespace novra

#endif  // NOVRA_TRANSFORM_TRANSFORM_RECORD_H_
