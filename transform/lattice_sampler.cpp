#include "transform/lattice_sampler.h"

#include <cstring>

#include "base/sig.h"
#include "color/curve.h"
#include "color/lut_model.h"
#include "color/pipeline_model.h"
#include "color/shaper_model.h"
#include "color/tag_loading.h"
#include "profile/profile.h"
#include "profile/support_info.h"
#include "profile/tag_accessors.h"
#include "transform/black_preservation.h"
#include "transform/device_model.h"
#include "transform/ink_limit.h"
#include "transform/kind_conversions.h"
#include "transform/lattice_finishing.h"
#include "transform/private_curves.h"
#include "transform/stage_builders.h"

namespace novra {
namespace {

constexpr uint32_t kCmmNovra = Sig("NVRA");
constexpr int32_t kRelativeColorimetric = 1;
constexpr int32_t kSaturation = 2;
// An intent's code is its low byte, in the calls and in a profile header alike; the bits above it
// are not looked at.
constexpr int32_t IntentCode(int32_t intent) { return intent & 0xFF; }

// What a stage leaves for its caller besides the record: the code of a failure, or on success a
// code the build still reports (an intent no tag answers to). A later stage's code replaces an
// earlier one's, as later writes of the last error would.
void Remember(ErrorCode code, ErrorCode* note) {
  if (code != kErrNone) *note = code;
}

// The model a stage evaluates, and the intent code the stage records.
struct StageModel {
  LutModelPtr lut;
  bool eight_bit = false;
  PipelineModelPtr pipeline;  // a version-4 `mAB `/`mBA ` tag
  ShaperModelPtr shaper;
  int32_t code = 0;
};

// The LUT tags in fallback order: the intent's mft1, its mft2, its mAB/mBA pipeline, then
// perceptual likewise. A tag that is absent or of another type is passed over quietly, and so is
// an intent outside 0 ... 3, which no tag answers to; that refusal (11) is kept in `note` even
// when perceptual then opens. Returns 1 when memory runs out, which ends the build rather than
// trying the next model.
ErrorCode OpenLutModel(ProfileHandle profile, int32_t intent, bool to_pcs, StageModel* m,
                       ErrorCode* note) {
  enum class Kind { kLut8, kLut16, kPipeline };
  struct Try {
    Kind kind;
    int32_t intent;
  };
  const Try tries[6] = {{Kind::kLut8, intent}, {Kind::kLut16, intent}, {Kind::kPipeline, intent},
                        {Kind::kLut8, 0},      {Kind::kLut16, 0},      {Kind::kPipeline, 0}};
  // With a perceptual request the last three tries would repeat the first three.
  const int count = intent == 0 ? 3 : 6;
  for (int i = 0; i < count; ++i) {
    const Try& t = tries[i];
    ErrorCode code = kErrNone;
    if (t.kind == Kind::kPipeline) {
      PipelineModel* p = to_pcs ? OpenA2BPipeline(profile, t.intent, &code)
                                : OpenB2APipeline(profile, t.intent, &code);
      if (p != nullptr) {
        m->pipeline.reset(p);
        m->code = t.intent;
        return kErrNone;
      }
    } else {
      const bool eight_bit = t.kind == Kind::kLut8;
      LutModel* lut = nullptr;
      if (to_pcs) {
        lut = eight_bit ? OpenA2BLut8(profile, t.intent, &code)
                        : OpenA2BLut16(profile, t.intent, &code);
      } else {
        lut = eight_bit ? OpenB2ALut8(profile, t.intent, &code)
                        : OpenB2ALut16(profile, t.intent, &code);
      }
      if (lut != nullptr) {
        m->lut.reset(lut);
        m->eight_bit = eight_bit;
        m->code = t.intent;
        return kErrNone;
      }
    }
    if (code == kErrMemory) return kErrMemory;
    if (code == kErrBadArgument && (t.intent < 0 || t.intent > 3)) *note = kErrBadArgument;
  }
  return kErrNone;
}

bool HasLutModel(const StageModel& m) { return m.lut != nullptr || m.pipeline != nullptr; }

bool OffersForwardShaper(ProfileHandle profile) {
  const ProfileHeader* h = GetProfileHeader(profile);
  return h != nullptr && (h->pcs == h->color_space || h->pcs == kSpaceXYZ);
}

// Opens the model of a device-to-PCS stage; `note` as for OpenLutModel. Fails with 1 for memory,
// 12 when nothing is offered, and when the matrix/TRC model is offered but cannot be read: with
// the code its open gave, 5 (malformed) when it gave none.
ErrorCode OpenDeviceToPcsModel(ProfileHandle profile, int32_t t, StageModel* m, ErrorCode* note) {
  if (const ErrorCode e = OpenLutModel(profile, t, true, m, note); e != kErrNone) return e;
  if (HasLutModel(*m)) return kErrNone;
  if (!OffersForwardShaper(profile)) return kErrNothingUsable;
  ErrorCode code = kErrNone;
  m->shaper.reset(OpenShaperModel(profile, &code, ShaperUse::kForward));
  if (!m->shaper) return code != kErrNone ? code : kErrMalformed;
  m->code = t;
  return kErrNone;
}

// The capability status of a lattice tag (A2B0 of the first profile, B2A0 of the last). The query
// reads only the loaded tags; when it cannot tell, the tag is loaded and the query asked again.
ErrorCode LatticeTagStatus(ProfileHandle profile, bool a2b, uint32_t* status) {
  SupportInfo info;
  ErrorCode code = ReadSupportInfo(profile, &info);
  if (code == kErrMemory) return kErrMemory;  // retrying would only hide where memory ran out
  if (code != kErrNone || (a2b ? info.lut_to_pcs : info.lut_from_pcs) == kAbsent) {
    if (LoadModelTags(profile, a2b ? kSelectA2B0 : kSelectB2A0) == TagLoad::kOutOfMemory) {
      return kErrMemory;
    }
    code = ReadSupportInfo(profile, &info);
    if (code != kErrNone) return code;
  }
  *status = a2b ? info.lut_to_pcs : info.lut_from_pcs;
  return kErrNone;
}

// Three PCS channels per node, over the nodes the record's inputs give.
bool IsConnectableRecord(const TransformRecord* r) {
  return r->kind == kKindLattice16 && r->gridPoints == kLatticePoints &&
         (r->inputChannels == 3 || r->inputChannels == 4) && r->outputChannels == 3;
}

// Lightness companding of a finished lattice whose output space is linear in light: the lattice
// holds lightness codes, so interpolation runs evenly in lightness, and the output curves turn the
// codes back into linear values.
RecordPtr CompandLightnessOutput(RecordPtr r, ErrorCode* error) {
  if (r->outputCurvesOffset == 0) {
    RecordPtr wide = AllocLattice16(r->inputChannels, r->outputChannels, r->gridPoints,
                                    LayoutFor(r->inputCurvesOffset != 0, true));
    if (!wide) return NullWith(error, kErrMemory);
    wide->inputSpace = r->inputSpace;
    wide->outputSpace = r->outputSpace;
    wide->intentHistory = r->intentHistory;
    std::memcpy(RegionAt<uint8_t>(wide.get(), kRecordHeaderSize),
                RegionAt<uint8_t>(r.get(), kRecordHeaderSize),
                wide->outputCurvesOffset - kRecordHeaderSize);
    uint16_t* curves = RegionAt<uint16_t>(wide.get(), wide->outputCurvesOffset);
    for (int c = 0; c < wide->outputChannels; ++c) {
      *error = BuildCurveTable(0, nullptr, curves + static_cast<size_t>(c) * kCurve16Entries);
      if (*error != kErrNone) return nullptr;
    }
    r = std::move(wide);
  }
  const int32_t values = static_cast<int32_t>(LatticeNodes(r->gridPoints, r->inputChannels) *
                                              uint32_t{r->outputChannels});
  uint16_t* lattice = RegionAt<uint16_t>(r.get(), r->tableOffset);
  *error = LinearToLightnessCodes(r->outputSpace, lattice, lattice, values);
  if (*error != kErrNone) return nullptr;
  uint16_t* curves = RegionAt<uint16_t>(r.get(), r->outputCurvesOffset);
  const int32_t entries = static_cast<int32_t>(kCurve16Entries * uint32_t{r->outputChannels});
  *error = LightnessCodesToLinear(r->outputSpace, curves, curves, entries, 1.0);
  if (*error != kErrNone) return nullptr;
  return r;
}

// Carries the record through the opened model of a later stage and records the stage's intent.
RecordPtr ApplyStageModel(const TransformRecord* record, const StageModel& m, ErrorCode* error) {
  RecordPtr r;
  if (m.pipeline) {
    r = ApplyPipelineStage(record, m.pipeline.get(), error);
  } else if (m.lut) {
    r = m.eight_bit ? ApplyLut8Stage(record, m.lut.get(), error)
                    : ApplyLut16Stage(record, m.lut.get(), error);
  } else {
    r = ApplyShaperStage(record, m.shaper.get(), error);
  }
  if (r) r->intentHistory = AppendIntent(record->intentHistory, m.code);
  return r;
}

bool IsCmykOutput(const TransformRecord& r) {
  return r.outputSpace == kSpaceCMYK && r.outputChannels == 4;
}

// A colour model of one profile's device to PCS at `intent`: its own lattice tag, chosen as a
// first stage chooses it, or where that is not an mft1 or mft2 tag, the first stage's record. None
// (model left empty, no failure) when the profile offers no model of four inputs and a PCS; 1 for
// memory.
ErrorCode ColourModelOf(ProfileHandle profile, int32_t intent, DeviceColourModel* model) {
  {
    StageModel m;
    ErrorCode note = kErrNone;
    if (const ErrorCode e = OpenLutModel(profile, IntentCode(intent), true, &m, &note);
        e != kErrNone) {
      return e;
    }
    if (m.lut) {
      const ErrorCode e = CopyLutColourModel(*m.lut, model);
      return e == kErrMemory ? e : kErrNone;
    }
  }
  ErrorCode e = kErrNone;
  RecordPtr r = BuildFirstStage(profile, intent, LayoutBothCurves, &e);
  if (!r) return e == kErrMemory ? e : kErrNone;
  e = CopyRecordColourModel(*r, model);
  return e == kErrMemory ? e : kErrNone;
}

// The sequence up to its last profile, from the first device to the PCS of the last but one: the
// source side of the black mapping. None when it cannot be built; 1 for memory.
ErrorCode SourceSideOf(const ProfileHandle* profiles, const int32_t* intents,
                       const uint32_t* options, uint32_t count, DeviceColourModel* model) {
  if (count == 2) return ColourModelOf(profiles[0], intents[0], model);
  ErrorCode e = kErrNone;
  RecordPtr r = BuildLattice16(profiles, intents, options, count - 1, &e);
  if (r) r = AppendDeviceToPcs(r.get(), profiles[count - 2], intents[count - 2], &e);
  if (!r) return e == kErrMemory ? kErrMemory : kErrNone;
  e = CopyRecordColourModel(*r, model);
  return e == kErrMemory ? e : kErrNone;
}

bool HasModel(const DeviceColourModel& m) { return m.clut != nullptr; }

// The print steps on the finished lattice, in place (see the header). The profiles' loaded tag
// sets change as the models are sampled.
ErrorCode FinishForPrint(TransformRecord* r, const ProfileHandle* profiles, const int32_t* intents,
                         const uint32_t* options, uint32_t count, const PrintOptions& print) {
  if (r->kind != kKindLattice16 || !IsCmykOutput(*r)) return kErrNone;
  const bool keep_black = print.preserve_black != BlackPreservation::kNone && count >= 2 &&
                          r->inputSpace == kSpaceCMYK && r->inputChannels == 4;
  const bool limit = LimitsInk(print);
  if (!keep_black && !limit) return kErrNone;
  FoldOutputCurves(r);

  // The destination's printed colour, for matching colours under another ink split.
  DeviceColourModel colour;
  if (limit || print.preserve_black == BlackPreservation::kKPlane) {
    if (const ErrorCode e = ColourModelOf(profiles[count - 1], kRelativeColorimetric, &colour);
        e != kErrNone) {
      return e;
    }
  }
  if (keep_black) {
    DeviceColourModel source, destination;
    if (const ErrorCode e = SourceSideOf(profiles, intents, options, count, &source);
        e != kErrNone) {
      return e;
    }
    const DeviceColourModel* black = &colour;
    if (IntentCode(intents[count - 1]) != kRelativeColorimetric || !HasModel(colour)) {
      if (const ErrorCode e = ColourModelOf(profiles[count - 1], intents[count - 1], &destination);
          e != kErrNone) {
        return e;
      }
      black = &destination;
    }
    if (HasModel(source) && HasModel(*black)) {
      double source_k[kLatticePoints], destination_k[kLatticePoints];
      NodeInputValues(*r, 3, source_k);
      MapBlackThroughLightness(source, *black, source_k, destination_k);
      if (print.preserve_black == BlackPreservation::kKPlane && HasModel(colour)) {
        PreserveBlackPlane(r, destination_k, colour);
      } else {
        PreserveBlackOnly(r, destination_k);
      }
    }
  }
  if (limit) LimitInk16(r, print.ink_limit, HasModel(colour) ? &colour : nullptr);
  return kErrNone;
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

RecordPtr BuildFirstStage(ProfileHandle profile, int32_t intent, uint32_t layout,
                          ErrorCode* error) {
  *error = kErrNone;
  if (ProfileOf(profile) == nullptr) return NullWith(error, kErrBadArgument);
  const int32_t t = IntentCode(intent);
  StageModel m;
  ErrorCode note = kErrNone;
  // The matrix/TRC model is the last resort of a source: if it is offered and unreadable the
  // profile is malformed, whatever its open said.
  if (const ErrorCode e = OpenDeviceToPcsModel(profile, t, &m, &note); e != kErrNone) {
    return NullWith(error, e == kErrMemory || e == kErrNothingUsable ? e : kErrMalformed);
  }
  RecordPtr r;
  if (m.pipeline) {
    r = SamplePipelineSource(m.pipeline.get(), layout, error);
  } else if (m.lut) {
    r = m.eight_bit ? SampleLut8Source(m.lut.get(), layout, error)
                    : SampleLut16Source(m.lut.get(), layout, error);
  } else {
    r = SampleShaperSource(m.shaper.get(), layout, error);
  }
  if (!r) return nullptr;
  r->intentHistory = static_cast<uint8_t>(m.code);
  *error = note;
  return r;
}

RecordPtr AppendPcsToDevice(const TransformRecord* record, ProfileHandle profile, int32_t intent,
                            ErrorCode* error) {
  *error = kErrNone;
  if (record == nullptr || ProfileOf(profile) == nullptr) return NullWith(error, kErrBadArgument);
  const int32_t t = IntentCode(intent);
  StageModel m;
  ErrorCode note = kErrNone;
  if (const ErrorCode e = OpenLutModel(profile, t, false, &m, &note); e != kErrNone) {
    return NullWith(error, e);
  }
  if (!HasLutModel(m)) {
    ErrorCode code = kErrNone;
    m.shaper.reset(OpenInverseShaperModel(profile, &code));
    if (!m.shaper) {
      // Colorant or curve tags that are there but cut short make the profile malformed, the same
      // verdict the source side gives them; tags that are simply missing leave nothing usable.
      if (code == kErrNone && StoreErrorOfThisThread() == kStoreMalformed) code = kErrMalformed;
      return NullWith(error,
                      code == kErrMemory || code == kErrMalformed ? code : kErrNothingUsable);
    }
    m.code = t;
  }
  RecordPtr r = ApplyStageModel(record, m, error);
  if (r) *error = note;
  return r;
}

RecordPtr AppendDeviceToPcs(const TransformRecord* record, ProfileHandle profile, int32_t intent,
                            ErrorCode* error) {
  *error = kErrNone;
  if (record == nullptr || ProfileOf(profile) == nullptr) return NullWith(error, kErrBadArgument);
  StageModel m;
  ErrorCode note = kErrNone;
  if (const ErrorCode e = OpenDeviceToPcsModel(profile, IntentCode(intent), &m, &note);
      e != kErrNone) {
    return NullWith(error, e);
  }
  RecordPtr r = ApplyStageModel(record, m, error);
  if (r) *error = note;
  return r;
}

ErrorCode ApplyConnection(TransformRecord* r, const ConnectionRecord* k) {
  if (r == nullptr || k == nullptr || k->source.pcs != r->outputSpace || !IsConnectableRecord(r)) {
    return kErrBadArgument;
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
  if (const ErrorCode e = ConnectPcs16(k, lattice, lattice, nodes); e != kErrNone) return e;
  r->outputSpace = k->destination.pcs;
  return kErrNone;
}

RecordPtr BuildLattice16(const ProfileHandle* profiles, const int32_t* intents,
                         const uint32_t* options, uint32_t count, ErrorCode* error) {
  return BuildLattice16(profiles, intents, options, count, PrintOptions{}, error);
}

RecordPtr BuildLattice16(const ProfileHandle* profiles, const int32_t* intents,
                         const uint32_t* options, uint32_t count, const PrintOptions& print,
                         ErrorCode* error) {
  *error = kErrNone;
  if (profiles == nullptr || intents == nullptr || count == 0 ||
      (options == nullptr && count > 1)) {
    return NullWith(error, kErrBadArgument);
  }
  const ProfileHeader* first = GetProfileHeader(profiles[0]);
  const ProfileHeader* last = GetProfileHeader(profiles[count - 1]);
  if (first == nullptr || last == nullptr) return NullWith(error, kErrBadArgument);
  // Copies: the headers belong to the profiles, and nothing here needs more than these fields.
  const uint32_t first_space = first->color_space, first_pcs = first->pcs;
  const uint32_t first_intent = first->intent;
  const uint32_t last_space = last->color_space, last_pcs = last->pcs, last_cmm = last->cmm;

  uint32_t first_a2b0 = kAbsent, last_b2a0 = kAbsent;
  if (count >= 2) {
    if (const ErrorCode e = LatticeTagStatus(profiles[0], true, &first_a2b0); e != kErrNone) {
      return NullWith(error, e);
    }
    if (const ErrorCode e = LatticeTagStatus(profiles[count - 1], false, &last_b2a0);
        e != kErrNone) {
      return NullWith(error, e);
    }
  }
  const uint32_t layout = FirstStageLayout(count, first_pcs, first_a2b0, last_pcs, last_b2a0);

  // Codes a successful build still reports, the latest last.
  ErrorCode note = kErrNone;
  RecordPtr r = BuildFirstStage(profiles[0], intents[0], layout, error);
  if (!r) return nullptr;
  Remember(*error, &note);

  // The probe only steers the edge refinement; a record it cannot judge is simply no match.
  const bool refine_edges = count == 2 && first_space == kSpaceRGB && last_space == kSpaceCMYK &&
                            last_cmm == kCmmNovra && intents[1] == kSaturation &&
                            MatchesStandardRgb(r.get());

  for (uint32_t j = 0; j + 1 < count; ++j) {
    if (j > 0) {
      r = AppendDeviceToPcs(r.get(), profiles[j], intents[j], error);
      if (!r) return nullptr;
      Remember(*error, &note);
    }
    ConnectionRecord k;
    *error =
        PrepareConnection(&profiles[j], &intents[j], options[j], CompensatesJunction(print, j), &k);
    if (*error != kErrNone) return nullptr;
    *error = ApplyConnection(r.get(), &k);
    if (*error != kErrNone) return nullptr;
    r = AppendPcsToDevice(r.get(), profiles[j + 1], intents[j + 1], error);
    if (!r) return nullptr;
    Remember(*error, &note);
    if (k.option != ConnectMediaScale) {
      *error = SnapWhiteNode(r.get());
      if (*error != kErrNone) return nullptr;
    }
  }

  if (count == 1 && r->intentHistory == 0) {
    r->intentHistory = static_cast<uint8_t>(IntentCode(static_cast<int32_t>(first_intent)));
  }

  if (CompandsLightnessOutput(count, first_pcs, first_a2b0, last_pcs, last_b2a0)) {
    r = CompandLightnessOutput(std::move(r), error);
    if (!r) return nullptr;
  }

  if (refine_edges) {
    const ErrorCode e = RefineCmykEdges(r.get());
    // Without memory for the refinement the lattice stays as sampled and the build goes on; the
    // shortage is still reported.
    if (e != kErrNone && e != kErrMemory) return NullWith(error, e);
    Remember(e, &note);
  }

  if (count == 2 && first_space == kSpaceRGB && last_space == kSpaceRGB) {
    *error = ApplyPrivateCurves(r.get(), profiles[0], profiles[1]);
    if (*error != kErrNone) return nullptr;
  }
  if (!AsksNothing(print)) {
    *error = FinishForPrint(r.get(), profiles, intents, options, count, print);
    if (*error != kErrNone) return nullptr;
  }
  *error = note;
  return r;
}

RecordPtr BuildLattice8(const ProfileHandle* profiles, const int32_t* intents,
                        const uint32_t* options, uint32_t count, ErrorCode* error) {
  return BuildLattice8(profiles, intents, options, count, PrintOptions{}, error);
}

RecordPtr BuildLattice8(const ProfileHandle* profiles, const int32_t* intents,
                        const uint32_t* options, uint32_t count, const PrintOptions& print,
                        ErrorCode* error) {
  *error = kErrNone;
  if (profiles == nullptr || intents == nullptr || count == 0) {
    return NullWith(error, kErrBadArgument);
  }
  RecordPtr wide = BuildLattice16(profiles, intents, options, count, print, error);
  if (!wide) return nullptr;
  const ErrorCode note = *error;
  RecordPtr narrow = Lattice16To8(wide.get(), error);
  if (!narrow) return nullptr;
  if (LimitsInk(print) && IsCmykOutput(*narrow)) LimitInk8(narrow.get(), print.ink_limit);
  *error = note;
  return narrow;
}

}  // namespace novra
