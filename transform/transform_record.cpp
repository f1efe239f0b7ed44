#include "transform/transform_record.h"

namespace novra {
namespace {

// Writes into the header straight away, so `size` must be at least kRecordHeaderSize. Channel
// counts, grid points and the other offsets are not set here; AllocWithRegions fills them.
RecordPtr AllocRecord(uint32_t kind, uint32_t size) {
  RecordPtr r(static_cast<TransformRecord*>(Alloc(size)));
  if (!r) return r;
  r->kind = kind;
  r->totalSize = size;
  r->inputSpace = 0;
  r->outputSpace = 0;
  r->intentHistory = 0;
  r->reserved = 0;
  r->trailerOffset = 0;
  return r;
}

// Where the regions go when they follow the header without gaps in the fixed order: the offset of
// each (0 for an absent curve region) and the end of the last.
struct RegionPlacement {
  uint64_t input_curves, table, output_curves, end;
};

RegionPlacement PlaceRegions(const RegionSizes& s, bool input_curves, bool output_curves) {
  RegionPlacement p;
  uint64_t cursor = kRecordHeaderSize;
  p.input_curves = input_curves ? cursor : 0;
  if (input_curves) cursor += s.input_curves.Bytes();
  p.table = cursor;
  cursor += s.table.Bytes();
  p.output_curves = output_curves ? cursor : 0;
  if (output_curves) cursor += s.output_curves.Bytes();
  p.end = cursor;
  return p;
}

// Lays out header, the curve regions asked for, and the table. A curve region of no bytes (no
// channels on its side) gets no offset.
RecordPtr AllocWithRegions(uint32_t kind, int inputs, int outputs, int grid_points,
                           bool input_curves, bool output_curves) {
  const RegionSizes sizes =
      KindRegionSizes(kind, static_cast<uint32_t>(inputs), static_cast<uint32_t>(outputs),
                      static_cast<uint32_t>(grid_points));
  const RegionPlacement p = PlaceRegions(sizes, input_curves && sizes.input_curves.values != 0,
                                         output_curves && sizes.output_curves.values != 0);
  // Records are sized in 32 bits; one past them is memory that cannot be had.
  if (p.end > UINT32_MAX) return RecordPtr();
  RecordPtr r = AllocRecord(kind, static_cast<uint32_t>(p.end));
  if (!r) return r;
  r->inputChannels = static_cast<uint8_t>(inputs);
  r->outputChannels = static_cast<uint8_t>(outputs);
  r->gridPoints = static_cast<uint8_t>(grid_points);
  r->inputCurvesOffset = static_cast<uint32_t>(p.input_curves);
  r->tableOffset = static_cast<uint32_t>(p.table);
  r->outputCurvesOffset = static_cast<uint32_t>(p.output_curves);
  return r;
}

}  // namespace

bool LayoutHasInputCurves(uint32_t layout) {
  // Any value other than these two counts as having input curves, LayoutLightnessInput included.
  return layout != LayoutNoInputCurves && layout != LayoutNoCurves;
}
bool LayoutHasOutputCurves(uint32_t layout) {
  return layout != LayoutNoOutputCurves && layout != LayoutNoCurves;
}

RecordPtr AllocLattice16(int inputs, int outputs, int grid_points, uint32_t layout) {
  return AllocWithRegions(kKindLattice16, inputs, outputs, grid_points,
                          LayoutHasInputCurves(layout), LayoutHasOutputCurves(layout));
}

RecordPtr AllocLattice8(int inputs, int outputs, int grid_points) {
  return AllocWithRegions(kKindLattice8, inputs, outputs, grid_points, true, true);
}

RecordPtr AllocMatrix16(int inputs, int outputs, uint32_t layout) {
  return AllocWithRegions(kKindMatrix16, inputs, outputs, 0, LayoutHasInputCurves(layout),
                          LayoutHasOutputCurves(layout));
}

RecordPtr AllocMatrix8(int inputs, int outputs) {
  return AllocWithRegions(kKindMatrix8, inputs, outputs, 0, true, true);
}

uint8_t AppendIntent(uint8_t history, int intent) {
  // Only the low two bits of the intent are kept. From an empty history, intent 1 gives 0x41 and a
  // following 2 gives 0x86.
  const unsigned h = history, a = static_cast<unsigned>(intent) & 3u;
  if ((h & 0x80u) == 0) {
    // One or two intents so far: count up and shift the earlier pairs left.
    return static_cast<uint8_t>(((h & 0xC0u) + 0x40u) | (((h & 0x1Fu) * 4u + a) & 0xFFu));
  }
  // Three recorded: keep the first two, the newest takes the lowest pair.
  return static_cast<uint8_t>((h & 0xFCu) + a);
}

bool RecordRegionsAreSound(const TransformRecord& r) {
  if (!IsKnownKind(r.kind)) return true;
  if (!ChannelsServed(r.kind, r.inputChannels, r.outputChannels)) return false;
  if (IsLatticeKind(r.kind) && r.gridPoints != kLatticePoints) return false;
  const RegionPlacement p =
      PlaceRegions(KindRegionSizes(r.kind, r.inputChannels, r.outputChannels, r.gridPoints),
                   r.inputCurvesOffset != 0, r.outputCurvesOffset != 0);
  // A trailing block, when there is one, starts where the last region ends.
  return r.inputCurvesOffset == p.input_curves && r.tableOffset == p.table &&
         r.outputCurvesOffset == p.output_curves &&
         (r.trailerOffset == 0 || r.trailerOffset == p.end) && p.end <= r.totalSize;
}

uint64_t RecordRegionsEnd(const TransformRecord& r) {
  return PlaceRegions(KindRegionSizes(r.kind, r.inputChannels, r.outputChannels, r.gridPoints),
                      r.inputCurvesOffset != 0, r.outputCurvesOffset != 0)
      .end;
}

}  // namespace novra
