/*
 * Turns channel counts, a grid size and a curve layout into the byte size of each region, then
 * allocates one block and records where the regions start. The public allocators differ only in
 * that sizing and share one helper for placement. The soundness check recomputes the same sizes
 * from a finished header and walks the regions in the same order, so a change to any size or to
 * the order must be made on both sides.
 */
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

// Lays out header, optional input curves, table and optional output curves without gaps.
RecordPtr AllocWithRegions(uint32_t kind, int inputs, int outputs, int grid_points,
                           uint32_t input_bytes, uint32_t table_bytes, uint32_t output_bytes) {
  // For a 3-to-3 wl16 record with 17 points and both curve sets, the input curves take 393216
  // bytes from offset 40, the table 29478 from 393256 and the output curves 393216 from 422734,
  // 815950 in total.
  const uint32_t size = kRecordHeaderSize + input_bytes + table_bytes + output_bytes;
  RecordPtr r = AllocRecord(kind, size);
  if (!r) return r;
  r->inputChannels = static_cast<uint8_t>(inputs);
  r->outputChannels = static_cast<uint8_t>(outputs);
  r->gridPoints = static_cast<uint8_t>(grid_points);
  // Offset 0 marks an absent region; it cannot clash with a real one, since the header occupies
  // the start of the block.
  r->inputCurvesOffset = input_bytes ? kRecordHeaderSize : 0;
  r->tableOffset = kRecordHeaderSize + input_bytes;
  r->outputCurvesOffset = output_bytes ? kRecordHeaderSize + input_bytes + table_bytes : 0;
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
  const uint32_t in = static_cast<uint32_t>(inputs), out = static_cast<uint32_t>(outputs);
  const uint32_t nodes = LatticeNodes(grid_points, inputs);
  return AllocWithRegions(kKindLattice16, inputs, outputs, grid_points,
                          LayoutHasInputCurves(layout) ? in * kCurve16Bytes : 0, nodes * out * 2,
                          LayoutHasOutputCurves(layout) ? out * kCurve16Bytes : 0);
}

RecordPtr AllocLattice8(int inputs, int outputs, int grid_points) {
  const uint32_t in = static_cast<uint32_t>(inputs), out = static_cast<uint32_t>(outputs);
  const uint32_t nodes = LatticeNodes(grid_points, inputs);
  // Both curve regions are always present. Cells are single bytes, so the output tables may start
  // at an odd offset (16315 for 3 to 3), which is harmless for u8 entries.
  return AllocWithRegions(kKindLattice8, inputs, outputs, grid_points, in * kInput8Entries * 2,
                          nodes * out, out * kOutput8Entries);
}

RecordPtr AllocMatrix16(int inputs, int outputs, uint32_t layout) {
  const uint32_t in = static_cast<uint32_t>(inputs), out = static_cast<uint32_t>(outputs);
  return AllocWithRegions(kKindMatrix16, inputs, outputs, 0,
                          LayoutHasInputCurves(layout) ? in * kCurve16Bytes : 0, in * out * 2,
                          LayoutHasOutputCurves(layout) ? out * kCurve16Bytes : 0);
}

RecordPtr AllocMatrix8(int inputs, int outputs) {
  const uint32_t in = static_cast<uint32_t>(inputs), out = static_cast<uint32_t>(outputs);
  // Coefficients stay 16 bits wide here; only the output tables hold bytes.
  return AllocWithRegions(kKindMatrix8, inputs, outputs, 0, in * kInput8Entries * 2, in * out * 2,
                          out * kOutput8Entries);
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

}  // namespace novra

namespace novra {

bool RecordRegionsAreSound(const TransformRecord& r) {
  const bool lattice = r.kind == kKindLattice8 || r.kind == kKindLattice16;
  const bool matrix = r.kind == kKindMatrix8 || r.kind == kKindMatrix16;
  if (!lattice && !matrix) return true;
  const uint64_t in = r.inputChannels, out = r.outputChannels;
  if (lattice) {
    if (r.gridPoints != kLatticePoints || in < 3 || in > 4 || out < 3 || out > 4) return false;
  } else if (in != 3 || out != 3) {
    // Matrix kernels always read and write three samples.
    return false;
  }
  const bool wide = r.kind == kKindLattice16 || r.kind == kKindMatrix16;
  const uint64_t input_bytes = in * (wide ? kCurve16Bytes : kInput8Entries * 2);
  const uint64_t output_bytes = out * (wide ? kCurve16Bytes : kOutput8Entries);
  const uint64_t cells = lattice ? LatticeNodes(kLatticePoints, r.inputChannels) * out : in * out;
  // Only wl08 has one-byte cells; wm08 shares the two-byte coefficients of wm16.
  const uint64_t table_bytes = (r.kind == kKindLattice8) ? cells : cells * 2;

  // The cursor holds the offset where the next region must begin. An absent curve region leaves it
  // in place, so gaps and overlaps both fail the equality tests.
  uint64_t cursor = kRecordHeaderSize;
  if (r.inputCurvesOffset != 0) {
    if (r.inputCurvesOffset != cursor) return false;
    cursor += input_bytes;
  }
  if (r.tableOffset != cursor) return false;
  cursor += table_bytes;
  if (r.outputCurvesOffset != 0) {
    if (r.outputCurvesOffset != cursor) return false;
    cursor += output_bytes;
  }
  if (r.trailerOffset != 0) {
    if (r.trailerOffset != cursor) return false;
  }
  return cursor <= r.totalSize;
}

}  // namespace novra
