#include "storage/device_link.h"

#include <cstring>

#include "base/local_time.h"
#include "base/path_exists.h"
#include "base/save_code.h"
#include "color/pcs_encoding.h"
#include "transform/kind_conversions.h"

#ifndef NOVRA_COPYRIGHT_TEXT
#error "NOVRA_COPYRIGHT_TEXT is a build setting: the copyright sentence of written device links"
#endif

namespace novra {

const char kDeviceLinkDescription[] = "NOVRA Devicelink Profile";

const char* DeviceLinkCopyright() { return NOVRA_COPYRIGHT_TEXT; }

namespace {

constexpr uint32_t kLinkEntries16 = 4096;  // mft2 output tables, and input tables of 16-bit records
constexpr uint32_t kLinkEntries8 = 256;    // mft1 tables, and mft2 input tables of 8-bit records

// The 16-bit value of the 12-bit index k: its top bits repeated below, so 4095 reaches 65535.
constexpr uint32_t Spread12(uint32_t k) { return (k << 4) | (k >> 8); }

// The 12-bit index whose top eight bits are j: 0 → 0, 255 → 4095.
constexpr uint32_t Spread8To12(uint32_t j) { return (j << 4) | (j >> 4); }

void SetIdentityMatrix(int32_t* m) {
  const int32_t one = static_cast<int32_t>(ToFixed32(1.0, kFormatS15Fixed16));
  const int32_t zero = static_cast<int32_t>(ToFixed32(0.0, kFormatS15Fixed16));
  for (int i = 0; i < 9; ++i) m[i] = (i % 4 == 0) ? one : zero;
}

// A record whose regions are not where its header says would be read out of bounds; records
// built or loaded by the library always pass.
bool Usable(const TransformRecord* r) {
  return r != nullptr && IsKnownKind(r->kind) && RecordRegionsAreSound(*r);
}

const uint16_t* InputCurves(const TransformRecord* r) {
  return r->inputCurvesOffset ? RegionAt<uint16_t>(r, r->inputCurvesOffset) : nullptr;
}
template <class T>
const T* OutputCurves(const TransformRecord* r) {
  return r->outputCurvesOffset ? RegionAt<T>(r, r->outputCurvesOffset) : nullptr;
}

// A failing store operation records its reason in the store error; a zero there would read as
// success, so a failure without a recorded reason is reported as malformed.
ErrorCode StoreCode() {
  const uint32_t code = StoreErrorOfThisThread();
  return code != 0 ? static_cast<ErrorCode>(code) : kErrMalformed;
}

}  // namespace

ErrorCode RecordToLut16(const TransformRecord* r, OwnedLut16* out) {
  if (!Usable(r) || out == nullptr) return kErrBadArgument;
  const bool eight = IsEightBitKind(r->kind);
  const uint32_t in = r->inputChannels, outs = r->outputChannels;
  const uint32_t entries = eight ? kLinkEntries8 : kLinkEntries16;
  const uint32_t values = LatticeNodes(kLatticePoints, r->inputChannels) * outs;

  OwnedLut16 t;
  t.input = AllocOwned<uint16_t>(size_t{in} * entries);
  if (!t.input) return kErrMemory;
  t.lattice = AllocOwned<uint16_t>(values);
  if (!t.lattice) return kErrMemory;
  t.output = AllocOwned<uint16_t>(size_t{outs} * kLinkEntries16);
  if (!t.output) return kErrMemory;

  uint16_t* input = t.input.get();
  uint16_t* lattice = t.lattice.get();
  uint16_t* output = t.output.get();
  const uint16_t* curves_in = InputCurves(r);
  const bool matrix = IsMatrixKind(r->kind);
  if (eight) {
    // 8-bit records: the 256 lattice coordinates as they are (without curves, j × 257).
    for (uint32_t c = 0; c < in; ++c) {
      for (uint32_t j = 0; j < kInput8Entries; ++j) {
        input[c * kInput8Entries + j] =
            static_cast<uint16_t>(curves_in ? curves_in[c * kInput8Entries + j] : j * 257u);
      }
    }
    if (!matrix) {
      const uint8_t* from = RegionAt<uint8_t>(r, r->tableOffset);
      for (uint32_t i = 0; i < values; ++i) lattice[i] = Widen8To16(from[i], r->outputSpace);
    }
    // The 4096-entry byte tables widened to 16 bits; without them the 12-bit index itself.
    const uint8_t* curves_out = OutputCurves<uint8_t>(r);
    for (uint32_t c = 0; c < outs; ++c) {
      for (uint32_t k = 0; k < kLinkEntries16; ++k) {
        output[c * kLinkEntries16 + k] = static_cast<uint16_t>(
            curves_out ? curves_out[c * kOutput8Entries + k] * 257u : Spread12(k));
      }
    }
  } else {
    // 16-bit records: the 65536-entry curves sampled at the 16-bit values of 4096 indices.
    for (uint32_t c = 0; c < in; ++c) {
      for (uint32_t k = 0; k < kLinkEntries16; ++k) {
        input[c * kLinkEntries16 + k] = static_cast<uint16_t>(
            curves_in ? curves_in[c * kCurve16Entries + Spread12(k)] : Spread12(k));
      }
    }
    if (!matrix) {
      std::memcpy(lattice, RegionAt<uint16_t>(r, r->tableOffset), size_t{values} * 2);
    }
    const uint16_t* curves_out = OutputCurves<uint16_t>(r);
    for (uint32_t c = 0; c < outs; ++c) {
      for (uint32_t k = 0; k < kLinkEntries16; ++k) {
        output[c * kLinkEntries16 + k] = static_cast<uint16_t>(
            curves_out ? curves_out[c * kCurve16Entries + Spread12(k)] : Spread12(k));
      }
    }
  }
  // Both matrix kinds sample their matrix at 16 bits: the tag's lattice is 16-bit either way.
  if (matrix) {
    // 11 for a pair of spaces the matrix cannot be scaled between.
    const ErrorCode e = MatrixToLattice16(r, RegionAt<int16_t>(r, r->tableOffset), lattice);
    if (e != kErrNone) return e;
  }

  t.lut.input_channels = r->inputChannels;
  t.lut.output_channels = r->outputChannels;
  t.lut.grid_points = kLatticePoints;
  SetIdentityMatrix(t.lut.matrix);
  t.lut.input_entries = static_cast<uint16_t>(entries);
  t.lut.output_entries = static_cast<uint16_t>(kLinkEntries16);
  t.lut.input_tables = input;
  t.lut.lattice = lattice;
  t.lut.output_tables = output;
  *out = std::move(t);
  return kErrNone;
}

ErrorCode RecordToLut8(const TransformRecord* r, OwnedLut8* out) {
  // Checked before anything is allocated: a 16-bit record has no 8-bit form.
  if (!Usable(r) || !IsEightBitKind(r->kind) || out == nullptr) return kErrBadArgument;
  const uint32_t in = r->inputChannels, outs = r->outputChannels;
  const uint32_t values = LatticeNodes(kLatticePoints, r->inputChannels) * outs;

  OwnedLut8 t;
  t.input = AllocOwned<uint8_t>(size_t{in} * kLinkEntries8);
  if (!t.input) return kErrMemory;
  t.lattice = AllocOwned<uint8_t>(values);
  if (!t.lattice) return kErrMemory;
  t.output = AllocOwned<uint8_t>(size_t{outs} * kLinkEntries8);
  if (!t.output) return kErrMemory;

  uint8_t* input = t.input.get();
  uint8_t* lattice = t.lattice.get();
  uint8_t* output = t.output.get();
  // A coordinate's high byte v addresses cell v >> 4 at (v & 15) / 16: the 8-bit grid of the tag.
  const uint16_t* curves_in = InputCurves(r);
  for (uint32_t c = 0; c < in; ++c) {
    for (uint32_t j = 0; j < kLinkEntries8; ++j) {
      input[c * kLinkEntries8 + j] =
          static_cast<uint8_t>(curves_in ? curves_in[c * kInput8Entries + j] >> 8 : j);
    }
  }
  if (IsLatticeKind(r->kind)) {
    std::memcpy(lattice, RegionAt<uint8_t>(r, r->tableOffset), values);
  } else if (const ErrorCode e = MatrixToLattice8(r, RegionAt<int16_t>(r, r->tableOffset), lattice);
             e != kErrNone) {
    return e;
  }
  const uint8_t* curves_out = OutputCurves<uint8_t>(r);
  for (uint32_t c = 0; c < outs; ++c) {
    for (uint32_t j = 0; j < kLinkEntries8; ++j) {
      output[c * kLinkEntries8 + j] =
          curves_out ? curves_out[c * kOutput8Entries + Spread8To12(j)] : static_cast<uint8_t>(j);
    }
  }

  t.lut.input_channels = r->inputChannels;
  t.lut.output_channels = r->outputChannels;
  t.lut.grid_points = kLatticePoints;
  SetIdentityMatrix(t.lut.matrix);
  t.lut.input_tables = input;
  t.lut.lattice = lattice;
  t.lut.output_tables = output;
  *out = std::move(t);
  return kErrNone;
}

uint32_t DeviceLinkIntent(uint8_t intent_history) {
  // Only a two-stage history names one latest intent for the pair the link joins.
  return (intent_history >> 6) == 1 ? intent_history & 3u : 0u;
}

ProfileHeader DeviceLinkHeader(const TransformRecord& record, const std::tm& now) {
  ProfileHeader h;
  std::memset(&h, 0, sizeof(h));
  h.cmm = Sig("NVRA");
  h.version = kProfileVersion22;
  h.device_class = kClassLink;
  h.color_space = record.inputSpace;
  h.pcs = record.outputSpace;
  StampHeaderDate(&h, now);
  h.magic = kFileSignature;
  h.platform = Sig("MSFT");
  h.manufacturer = Sig("BRUX");
  h.intent = DeviceLinkIntent(record.intentHistory);
  SetD50Illuminant(&h);
  h.creator = Sig("BRUX");
  return h;
}

ErrorCode ExportDeviceLink(const TransformRecord* record, uint32_t lut_type, const char* path) {
  if (record == nullptr || path == nullptr) return kErrBadArgument;
  if (lut_type != kLutTypeMft2 && lut_type != kLutTypeMft1) return kErrBadArgument;
  OwnedLut16 lut16;
  OwnedLut8 lut8;
  const ErrorCode converted =
      lut_type == kLutTypeMft2 ? RecordToLut16(record, &lut16) : RecordToLut8(record, &lut8);
  if (converted != kErrNone) return converted;

  // The clock is read once, so every field of the date belongs to the same moment.
  std::tm now;
  std::memset(&now, 0, sizeof(now));
  const std::time_t seconds = std::time(nullptr);
  const bool dated = LocalTime(seconds, &now);
  ProfileHeader header = DeviceLinkHeader(*record, now);
  // A zero year makes SetProfileHeader keep the created profile's own date.
  if (!dated) std::memset(header.date, 0, sizeof(header.date));

  ProfileHandle p = CreateProfile(path);
  if (p == nullptr) return StoreCode();

  // Every step that fails reports the store's reason; later steps are skipped, and closing still
  // saves the tags set so far.
  ErrorCode step = kErrNone;
  if (SetProfileHeader(p, header) == 0) step = StoreCode();
  if (step == kErrNone) {
    const int32_t set =
        lut_type == kLutTypeMft2 ? SetLut16Tag(p, lut16.lut) : SetLut8Tag(p, lut8.lut);
    if (set == 0) step = StoreCode();
  }
  // The tag holds its own copy; the tables are not needed past this point.
  lut16 = OwnedLut16();
  lut8 = OwnedLut8();
  if (step == kErrNone && SetCopyrightTag(p, DeviceLinkCopyright()) == 0) step = StoreCode();
  if (step == kErrNone && SetDescriptionTag(p, kDeviceLinkDescription) == 0) step = StoreCode();
  if (step == kErrNone && SetSequenceTag(p, 0) == 0) step = StoreCode();

  const bool saved = CloseProfile(p) != 0;
  if (step != kErrNone) return step;
  if (saved) return kErrNone;
  // A device link that left nothing at its path is "no such file" whatever step of the store's
  // write failed, a write cut short included (the writer removes its partial file); only running
  // out of memory keeps its own code. With a file there, the store's code stands.
  const ErrorCode store = StoreCode();
  return store == kErrMemory || PathExists(path) ? store : kErrNoSuchFile;
}

}  // namespace novra
