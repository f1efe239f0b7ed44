// A transform is one contiguous block: a 40-byte header and up to four regions located by byte
// offsets from the start of the block (input curves, lattice or matrix, output curves, trailer), so
// it copies with one memcpy and stores without fixing up pointers.
#ifndef NOVRA_TRANSFORM_TRANSFORM_RECORD_H_
#define NOVRA_TRANSFORM_TRANSFORM_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/alloc.h"
#include "base/sig.h"

namespace novra {

constexpr uint32_t kKindLattice8 = Sig("wl08");
constexpr uint32_t kKindLattice16 = Sig("wl16");
constexpr uint32_t kKindMatrix8 = Sig("wm08");
constexpr uint32_t kKindMatrix16 = Sig("wm16");

constexpr int kLatticePoints = 17;
constexpr uint32_t kRecordHeaderSize = 40;
constexpr uint32_t kCurve16Entries = 65536;  // 16-bit curve tables: one entry per 16-bit code
constexpr uint32_t kCurve16Bytes = kCurve16Entries * 2;
constexpr uint32_t kInput8Entries = 256;    // 8-bit records: input tables of 256 u16 coordinates
constexpr uint32_t kOutput8Entries = 4096;  // 8-bit records: output tables of 4096 u8 codes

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

using RecordPtr = Owned<TransformRecord>;

// The allocators fill kind, size, channel counts, grid points, a zero history and reserved word,
// and the offsets; colour spaces and regions are left for the builder. Null and LastError 1 when
// memory runs out.
RecordPtr AllocLattice16(int inputs, int outputs, int grid_points, uint32_t layout);
RecordPtr AllocLattice8(int inputs, int outputs, int grid_points);
RecordPtr AllocMatrix16(int inputs, int outputs, uint32_t layout);
RecordPtr AllocMatrix8(int inputs, int outputs);

// Packs one more stage's intent into the history byte: the first two intents and the latest stay.
uint8_t AppendIntent(uint8_t history, int intent);

// Nodes of a lattice: grid points to the power of the inputs.
uint32_t LatticeNodes(int grid_points, int inputs);

// For the four known kinds: the channel counts and grid its kernels serve (lattices 17 points with
// 3 or 4 channels each side, matrices 3 to 3), and every region at the offset the fixed region
// order gives, with the size its kind implies, inside totalSize. Other kinds are opaque: true.
bool RecordRegionsAreSound(const TransformRecord& r);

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
