#include "transform/lattice_sampler.h"

#include <cstring>

#include "base/sig.h"
#include "color/curve.h"
#include "color/lut_model.h"
#include "color/shaper_model.h"
#include "color/tag_loading.h"
#include "engine/last_error.h"
#include "profile/profile.h"
#include "profile/support_info.h"
#include "profile/tag_accessors.h"
#include "transform/kind_conversions.h"
#include "transform/lattice_finishing.h"
#include "transform/private_curves.h"
#include "transform/stage_builders.h"

namespace novra {
namespace {

constexpr uint32_t kCmmNovra = Sig("NVRA");
constexpr int32_t kSaturation = 2;

RecordPtr Fail(uint32_t code) {
  SetLastError(code);
  return nullptr;
}

// Runs an open that may fail quietly (its tag absent or of the other type) and reports the code it
// set, 0 when it set none. LastError keeps its earlier value unless the open ran out of memory, so
// a fallback that then succeeds leaves no trace of the models tried before it.
template <class Open>
auto OpenQuietly(Open&& open, uint32_t* code) -> decltype(open()) {
  const uint32_t before = GetLastError();
  SetLastError(kErrNone);
  auto* model = open();
  *code = GetLastError();
  if (model != nullptr || *code != kErrMemory) SetLastError(before);
  return model;
}

// The model a stage evaluates, and the intent code the stage records.
struct StageModel {
  LutModelPtr lut;
  bool eight_bit = false;
  ShaperModelPtr shaper;
  int32_t code = 0;
};

enum class LutOpen { kOpened, kNone, kOutOfMemory };

// The LUT tags in fallback order: the intent's mft1, its mft2, then perceptual likewise.
LutOpen OpenLutModel(ProfileHandle profile, int32_t intent, bool to_pcs, StageModel* m) {
  struct Try {
    bool eight_bit;
    int32_t intent;
  };
  const Try tries[4] = {{true, intent}, {false, intent}, {true, 0}, {false, 0}};
  // With a perceptual request the last two tries would repeat the first two.
  const int count = intent == 0 ? 2 : 4;
  for (int i = 0; i < count; ++i) {
    const Try& t = tries[i];
    uint32_t code = 0;
    LutModel* lut = OpenQuietly(
        [&] {
          if (to_pcs)
            return t.eight_bit ? OpenA2BLut8(profile, t.intent) : OpenA2BLut16(profile, t.intent);
          return t.eight_bit ? OpenB2ALut8(profile, t.intent) : OpenB2ALut16(profile, t.intent);
        },
        &code);
    if (lut != nullptr) {
      m->lut.reset(lut);
      m->eight_bit = t.eight_bit;
      m->code = t.intent;
      return LutOpen::kOpened;
    }
    if (code == kErrMemory) return LutOpen::kOutOfMemory;
  }
  return LutOpen::kNone;
}

bool OffersForwardShaper(ProfileHandle profile) {
  const ProfileHeader* h = GetProfileHeader(profile);
  return h != nullptr && (h->pcs == h->color_space || h->pcs == kSpaceXYZ);
}

// Opens the model of a device-to-PCS stage. On failure LastError says why: 1 memory, 12 nothing
// to use, `shaper_failure` when the matrix/TRC model was offered but could not be read (the code
// its open set is kept when it set one).
bool OpenDeviceToPcsModel(ProfileHandle profile, int32_t t, uint32_t shaper_failure,
                          bool keep_shaper_code, StageModel* m) {
  switch (OpenLutModel(profile, t, true, m)) {
    case LutOpen::kOpened:
      return true;
    case LutOpen::kOutOfMemory:
      return false;
    case LutOpen::kNone:
      break;
  }
  if (!OffersForwardShaper(profile)) {
    SetLastError(kErrNothingUsable);
    return false;
  }
  uint32_t code = 0;
  m->shaper.reset(OpenQuietly([&] { return OpenShaperModel(profile); }, &code));
  if (!m->shaper) {
    if (code == kErrMemory) return false;
    SetLastError(keep_shaper_code && code != kErrNone ? code : shaper_failure);
    return false;
  }
  m->code = t;
  return true;
}

// The capability status of a lattice tag (A2B0 of the first profile, B2A0 of the last). The query
// reads only the loaded tags; when it cannot tell, the tag is loaded and the query asked again.
bool LatticeTagStatus(ProfileHandle profile, bool a2b, uint32_t* status) {
  SupportInfo info;
  ErrorCode code = ReadSupportInfo(profile, &info);
  if (code == kErrMemory) {
    SetLastError(kErrMemory);  // retrying would only hide where memory ran out
    return false;
  }
  if (code != kErrNone || (a2b ? info.lut_to_pcs : info.lut_from_pcs) == kAbsent) {
    if (LoadModelTags(profile, a2b ? kSelectA2B0 : kSelectB2A0) == TagLoad::kOutOfMemory) {
      return false;
    }
    code = ReadSupportInfo(profile, &info);
    if (code != kErrNone) {
      SetLastError(code);
      return false;
    }
  }
  *status = a2b ? info.lut_to_pcs : info.lut_from_pcs;
  return true;
}

// Three PCS channels per node, over the nodes the record's inputs give.
bool IsConnectableRecord(const TransformRecord* r) {
  return r->kind == kKindLattice16 && r->gridPoints == kLatticePoints &&
         (r->inputChannels == 3 || r->inputChannels == 4) && r->outputChannels == 3;
}

// Lightness companding of a finished lattice whose output space is linear in light: the lattice
// holds lightness codes, so interpolation runs evenly in lightness, and the output curves turn the
// codes back into linear values.
RecordPtr CompandLightnessOutput(RecordPtr r) {
  if (r->outputCurvesOffset == 0) {
    const bool has_input_curves = r->inputCurvesOffset != 0;
    RecordPtr wide = AllocLattice16(r->inputChannels, r->outputChannels, r->gridPoints,
                                    has_input_curves ? LayoutBothCurves : LayoutNoInputCurves);
    if (!wide) return nullptr;
    wide->inputSpace = r->inputSpace;
    wide->outputSpace = r->outputSpace;
    wide->intentHistory = r->intentHistory;
    std::memcpy(RegionAt<uint8_t>(wide.get(), kRecordHeaderSize),
                RegionAt<uint8_t>(r.get(), kRecordHeaderSize),
                wide->outputCurvesOffset - kRecordHeaderSize);
    uint16_t* curves = RegionAt<uint16_t>(wide.get(), wide->outputCurvesOffset);
    for (int c = 0; c < wide->outputChannels; ++c) {
      if (!BuildCurveTable(0, nullptr, curves + static_cast<size_t>(c) * kCurve16Entries)) {
        return nullptr;
      }
    }
    r = std::move(wide);
  }
  const int32_t values = static_cast<int32_t>(LatticeNodes(r->gridPoints, r->inputChannels) *
                                              uint32_t{r->outputChannels});
  uint16_t* lattice = RegionAt<uint16_t>(r.get(), r->tableOffset);
  if (!LinearToLightnessCodes(r->outputSpace, lattice, lattice, values)) return nullptr;
  uint16_t* curves = RegionAt<uint16_t>(r.get(), r->outputCurvesOffset);
  const int32_t entries = static_cast<int32_t>(kCurve16Entries * uint32_t{r->outputChannels});
  if (!LightnessCodesToLinear(r->outputSpace, curves, curves, entries, 1.0)) return nullptr;
  return r;
}

}  // namespace

uint32_t FirstStageLayout(uint32_t count, uint32_t first_pcs, uint32_t first_a2b0,
                          uint32_t last_pcs, uint32_t last_b2a0) {
  const bool xyz_shaper_source = first_pcs == kSpaceXYZ && first_a2b0 != kSupported;
  const bool xyz_shaper_destination = last_pcs == kSpaceXYZ && last_b2a0 != kSupported;
  return count >= 2 && xyz_shaper_source && !xyz_shaper_destination ? LayoutLightnessInput
                                                                    : LayoutBothCurves;
}

bool CompandsLightnessOutput(uint32_t count, uint32_t first_pcs, uint32_t first_a2b0,
                             uint32_t last_pcs, uint32_t last_b2a0) {
  return count >= 2 && last_pcs == kSpaceXYZ && last_b2a0 != kSupported &&
         (first_pcs == kSpaceXYZ || first_a2b0 == kSupported);
}

RecordPtr BuildFirstStage(ProfileHandle profile, int32_t intent, uint32_t layout) {
  if (ProfileOf(profile) == nullptr) return Fail(kErrBadArgument);
  const int32_t t = intent & 0xFF;
  StageModel m;
  // The matrix/TRC model is the last resort of a source: if it is offered and unreadable the
  // profile is malformed.
  if (!OpenDeviceToPcsModel(profile, t, kErrMalformed, false, &m)) return nullptr;
  RecordPtr r;
  if (m.lut) {
    r = m.eight_bit ? SampleLut8Source(m.lut.get(), layout)
                    : SampleLut16Source(m.lut.get(), layout);
  } else {
    r = SampleShaperSource(m.shaper.get(), layout);
  }
  if (r) r->intentHistory = static_cast<uint8_t>(m.code);
  return r;
}

namespace {

// Carries the record through the opened model of a later stage and records the stage's intent.
RecordPtr ApplyStageModel(const TransformRecord* record, const StageModel& m) {
  RecordPtr r;
  if (m.lut) {
    r = m.eight_bit ? ApplyLut8Stage(record, m.lut.get()) : ApplyLut16Stage(record, m.lut.get());
  } else {
    r = ApplyShaperStage(record, m.shaper.get());
  }
  if (r) r->intentHistory = AppendIntent(record->intentHistory, m.code);
  return r;
}

}  // namespace

RecordPtr AppendPcsToDevice(const TransformRecord* record, ProfileHandle profile, int32_t intent) {
  if (record == nullptr || ProfileOf(profile) == nullptr) return Fail(kErrBadArgument);
  const int32_t t = intent & 0xFF;
  StageModel m;
  switch (OpenLutModel(profile, t, false, &m)) {
    case LutOpen::kOutOfMemory:
      return nullptr;
    case LutOpen::kOpened:
      break;
    case LutOpen::kNone: {
      uint32_t code = 0;
      m.shaper.reset(OpenQuietly([&] { return OpenInverseShaperModel(profile); }, &code));
      if (!m.shaper) return code == kErrMemory ? nullptr : Fail(kErrNothingUsable);
      m.code = t;
      break;
    }
  }
  return ApplyStageModel(record, m);
}

RecordPtr AppendDeviceToPcs(const TransformRecord* record, ProfileHandle profile, int32_t intent) {
  if (record == nullptr || ProfileOf(profile) == nullptr) return Fail(kErrBadArgument);
  StageModel m;
  if (!OpenDeviceToPcsModel(profile, intent & 0xFF, kErrMalformed, true, &m)) return nullptr;
  return ApplyStageModel(record, m);
}

bool ApplyConnection(TransformRecord* r, const ConnectionRecord* k) {
  if (r == nullptr || k == nullptr || k->source.pcs != r->outputSpace || !IsConnectableRecord(r)) {
    SetLastError(kErrBadArgument);
    return false;
  }
  const uint32_t nodes = LatticeNodes(kLatticePoints, r->inputChannels);
  uint16_t* lattice = RegionAt<uint16_t>(r, r->tableOffset);
  if (r->outputCurvesOffset != 0) {
    // The connection needs PCS values, so the latest output curves move into the lattice.
    uint16_t* curves = RegionAt<uint16_t>(r, r->outputCurvesOffset);
    for (uint32_t i = 0; i < nodes * 3; i += 3) {
      for (uint32_t c = 0; c < 3; ++c) {
        lattice[i + c] = curves[c * kCurve16Entries + lattice[i + c]];
      }
    }
    for (uint32_t c = 0; c < 3; ++c) {
      for (uint32_t v = 0; v < kCurve16Entries; ++v) {
        curves[c * kCurve16Entries + v] = static_cast<uint16_t>(v);
      }
    }
  }
  if (!ConnectPcs16(k, lattice, lattice, nodes)) return false;
  r->outputSpace = k->destination.pcs;
  return true;
}

RecordPtr BuildLattice16(const ProfileHandle* profiles, const int32_t* intents,
                         const uint32_t* options, uint32_t count) {
  if (profiles == nullptr || intents == nullptr || count == 0 ||
      (options == nullptr && count > 1)) {
    return Fail(kErrBadArgument);
  }
  const ProfileHeader* first = GetProfileHeader(profiles[0]);
  const ProfileHeader* last = GetProfileHeader(profiles[count - 1]);
  if (first == nullptr || last == nullptr) return Fail(kErrBadArgument);
  // Copies: the headers belong to the profiles, and nothing here needs more than these fields.
  const uint32_t first_space = first->color_space, first_pcs = first->pcs;
  const uint32_t first_intent = first->intent;
  const uint32_t last_space = last->color_space, last_pcs = last->pcs, last_cmm = last->cmm;

  uint32_t first_a2b0 = kAbsent, last_b2a0 = kAbsent;
  if (count >= 2) {
    if (!LatticeTagStatus(profiles[0], true, &first_a2b0)) return nullptr;
    if (!LatticeTagStatus(profiles[count - 1], false, &last_b2a0)) return nullptr;
  }
  const uint32_t layout = FirstStageLayout(count, first_pcs, first_a2b0, last_pcs, last_b2a0);

  RecordPtr r = BuildFirstStage(profiles[0], intents[0], layout);
  if (!r) return nullptr;

  // The probe only steers the edge refinement; its own refusals are no failure of the build.
  bool refine_edges = false;
  if (count == 2 && first_space == kSpaceRGB && last_space == kSpaceCMYK && last_cmm == kCmmNovra &&
      intents[1] == kSaturation) {
    const uint32_t before = GetLastError();
    refine_edges = MatchesStandardRgb(r.get());
    SetLastError(before);
  }

  for (uint32_t j = 0; j + 1 < count; ++j) {
    if (j > 0) {
      r = AppendDeviceToPcs(r.get(), profiles[j], intents[j]);
      if (!r) return nullptr;
    }
    ConnectionRecord k;
    if (!PrepareConnection(&profiles[j], &intents[j], options[j], &k)) return nullptr;
    if (!ApplyConnection(r.get(), &k)) return nullptr;
    r = AppendPcsToDevice(r.get(), profiles[j + 1], intents[j + 1]);
    if (!r) return nullptr;
    if (k.option != ConnectMediaScale && !SnapWhiteNode(r.get())) return nullptr;
  }

  if (count == 1 && r->intentHistory == 0) {
    r->intentHistory = static_cast<uint8_t>(first_intent & 0xFF);
  }

  if (CompandsLightnessOutput(count, first_pcs, first_a2b0, last_pcs, last_b2a0)) {
    r = CompandLightnessOutput(std::move(r));
    if (!r) return nullptr;
  }

  if (refine_edges && !RefineCmykEdges(r.get())) return nullptr;

  if (count == 2 && first_space == kSpaceRGB && last_space == kSpaceRGB) {
    if (!ApplyPrivateCurves(r.get(), profiles[0], profiles[1])) return nullptr;
  }
  return r;
}

RecordPtr BuildLattice8(const ProfileHandle* profiles, const int32_t* intents,
                        const uint32_t* options, uint32_t count) {
  if (profiles == nullptr || intents == nullptr || count == 0) return Fail(kErrBadArgument);
  RecordPtr wide = BuildLattice16(profiles, intents, options, count);
  if (!wide) return nullptr;
  return Lattice16To8(wide.get());
}

}  // namespace novra
