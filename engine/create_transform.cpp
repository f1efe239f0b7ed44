#include "engine/create_transform.h"

#include "color/pcs_connection.h"
#include "engine/engine_calls.h"
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "profile/profile.h"
#include "profile/profile_registry.h"
#include "transform/kind_conversions.h"
#include "transform/lattice_sampler.h"
#include "transform/matrix_shaper_builder.h"
#include "transform/print_options.h"
#include "translate/lattice16.h"
#include "translate/lattice8.h"
#include "translate/matrix_shaper.h"

namespace novra {
namespace {

static_assert(kMaxTransformProfiles <= kMaxHeldProfiles, "a build holds all of its profiles");

// The loaded tags of a profile after a selective load, judged for the matrix-shaper path: a
// non-Lab PCS, some tags, the colorants, and no LUT tag for the direction it is used in.
bool LoadedTagsOfferMatrixShaper(ProfileHandle profile, uint32_t lut_tag) {
  ProfileSummary summary;
  if (GetProfileSummary(profile, &summary) != 1) return false;
  if (summary.pcs == kSpaceLab || summary.tag_count == 0) return false;
  bool has_colorant = false;
  for (uint32_t i = 0; i < summary.tag_count; ++i) {
    const uint32_t tag = summary.pairs[2 * i];
    if (tag == lut_tag) return false;
    if (tag == Sig("rXYZ")) has_colorant = true;
  }
  return has_colorant;
}

// Whether the kernels serve the record: one black pixel through the kernel its kind selects. A
// profile whose header contradicts its tags (a GRAY header over RGB colorants) or a LUT with more
// outputs than a kernel writes yields a record every translation would refuse; it is refused here
// instead. The buffers hold more samples than any kernel reads or writes for one pixel.
bool KernelsServe(const TransformRecord* r) {
  uint8_t in8[16] = {}, out8[16] = {};
  uint16_t in16[16] = {}, out16[16] = {};
  switch (r->kind) {
    case kKindLattice8:
      return TranslateLattice8(r, in8, out8, 1) == kErrNone;
    case kKindLattice16:
      return TranslateLattice16(r, in16, out16, 1) == kErrNone;
    case kKindMatrix8:
      return TranslateMatrix8(r, in8, out8, 1) == kErrNone;
    case kKindMatrix16:
      return TranslateMatrix16(r, in16, out16, 1) == kErrNone;
    default:
      return false;
  }
}

struct Normalised {
  Owned<int32_t> intents;
  Owned<uint32_t> options;  // count − 1 entries; null for one profile
};

// Private copies of exactly count intents and count − 1 options; 1 when memory runs out.
ErrorCode Normalise(const int32_t* intents, int32_t intent_count, const uint32_t* options,
                    int32_t option_count, uint32_t count, Normalised* out) {
  out->intents = AllocOwned<int32_t>(count);
  if (!out->intents) return kErrMemory;
  for (uint32_t i = 0; i < count; ++i)
    out->intents.get()[i] = intent_count == 1 ? intents[0] : intents[i];
  const uint32_t junctions = count - 1;
  out->options = AllocOwned<uint32_t>(junctions);
  if (!out->options) {
    out->intents.reset();
    return kErrMemory;
  }
  for (uint32_t j = 0; j < junctions; ++j) {
    uint32_t option = ConnectAuto;
    if (option_count != 0 && options != nullptr)
      option = option_count == 1 ? options[0] : options[j];
    out->options.get()[j] = option;
  }
  return kErrNone;
}

bool ArgumentsAreSound(const ProfileHandle* profiles, uint32_t count, const int32_t* intents,
                       int32_t intent_count, int32_t option_count) {
  // Every junction is sampled at every lattice node, so the work grows with the count; no real
  // chain comes near this many profiles.
  if (profiles == nullptr || intents == nullptr || count == 0 || count > kMaxTransformProfiles) {
    return false;
  }
  if (intent_count == 0 || (intent_count != 1 && static_cast<uint32_t>(intent_count) != count)) {
    return false;
  }
  if (option_count != 0 && option_count != 1 &&
      static_cast<int64_t>(option_count) != static_cast<int64_t>(count) - 1) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (profiles[i] == nullptr) return false;
  }
  return true;
}

// The largest print record taken: a later version's, whose fields beyond this one's are all 0.
constexpr uint32_t kMaxPrintRecordSize = 256;

// The print record's own fields for a sequence of `count` profiles, judged before anything is
// allocated; false for a refusal (11). A null record asks for nothing.
bool ReadPrintFields(const PX2PrintOptions* print, uint32_t count, PrintOptions* out) {
  *out = PrintOptions{};
  if (print == nullptr) return true;
  if (print->size < sizeof(PX2PrintOptions) || print->size > kMaxPrintRecordSize) return false;
  // What a later version added behind these fields would be ignored here: only 0 may stand there.
  const auto* bytes = reinterpret_cast<const uint8_t*>(print);
  for (uint32_t i = sizeof(PX2PrintOptions); i < print->size; ++i) {
    if (bytes[i] != 0) return false;
  }
  // Bit j stands for the junction between profiles j and j + 1; there are count − 1 of them.
  const uint32_t junctions = count == 0 ? 0 : count - 1;
  const uint32_t existing = junctions >= 32 ? 0xFFFFFFFFu : (1u << junctions) - 1u;
  if ((print->bpcJunctions & ~existing) != 0) return false;
  switch (print->preserveBlack) {
    case PX2_PRESERVE_NONE:
      out->preserve_black = BlackPreservation::kNone;
      break;
    case PX2_PRESERVE_K_ONLY:
      out->preserve_black = BlackPreservation::kKOnly;
      break;
    case PX2_PRESERVE_K_PLANE:
      out->preserve_black = BlackPreservation::kKPlane;
      break;
    default:
      return false;
  }
  if (print->inkLimit != 0 && (print->inkLimit < 100 || print->inkLimit > kNoInkLimit)) {
    return false;
  }
  out->bpc_junctions = print->bpcJunctions;
  out->ink_limit = print->inkLimit;
  return true;
}

// Whether the sequence's ends are of the spaces the options need: CMYK at both ends for black
// preservation, a CMYK output for an ink limit. A sequence ends in its last profile's data space,
// unless that profile is a device link or stands alone, when it ends in the space of its PCS
// field (a link's output space; a lone profile is used towards its PCS).
bool SpacesSuitPrint(const ProfileHandle* profiles, uint32_t count, const PrintOptions& print) {
  const bool preserves = print.preserve_black != BlackPreservation::kNone;
  // A limit of 400 takes nothing away, yet it names the output as CMYK all the same.
  const bool limits = print.ink_limit != 0;
  if (!preserves && !limits) return true;
  const ProfileHeader* first = GetProfileHeader(profiles[0]);
  const ProfileHeader* last = GetProfileHeader(profiles[count - 1]);
  if (first == nullptr || last == nullptr) return false;
  const uint32_t ends_in =
      count == 1 || last->device_class == kClassLink ? last->pcs : last->color_space;
  if (ends_in != kSpaceCMYK) return false;
  return !preserves || first->color_space == kSpaceCMYK;
}

// The record for a type, with the matrix-shaper path first where the type allows it. `report`
// receives the code for the last error: the failure's reason, or on success a code the build
// still reports; kErrNone leaves the last error as it was. A matrix-shaper attempt that fails
// and falls back to the lattice path keeps its code unless the lattice build reports its own.
RecordPtr BuildForType(int32_t type, bool matrix_shaper, const ProfileHandle* profiles,
                       const int32_t* intents, const uint32_t* options, uint32_t count,
                       const PrintOptions& print, ErrorCode* report) {
  const bool eight = type == kType8Auto || type == kType8Lattice || type == kType8Matrix;
  *report = kErrNone;
  RecordPtr record;
  if (matrix_shaper) {
    ErrorCode e = kErrNone;
    record = eight ? BuildMatrixShaper8(profiles, intents, options, count, print, &e)
                   : BuildMatrixShaper16(profiles, intents, options, count, print, &e);
    if (record && (type == kType8Lattice || type == kType16Lattice)) {
      record = eight ? MatrixShaperToLattice8(record.get(), &e)
                     : MatrixShaperToLattice16(record.get(), &e);
    }
    if (e != kErrNone) *report = e;
    // A matrix-shaper the kernels refuse fails like any other matrix-shaper build.
    if (record && !KernelsServe(record.get())) {
      record.reset();
      *report = kErrNothingUsable;
    }
  }
  if (record) return record;
  if (type == kType8Matrix || type == kType16Matrix) {
    // Only a matrix-shaper serves these types: a sequence that offers none has nothing usable, and
    // so has one that passed the test on its colorants but lacks a tag the build reads (a display
    // without bTRC), where the build itself names no reason.
    if (*report == kErrNone) *report = kErrNothingUsable;
    return record;
  }
  ErrorCode e = kErrNone;
  record = eight ? BuildLattice8(profiles, intents, options, count, print, &e)
                 : BuildLattice16(profiles, intents, options, count, print, &e);
  if (e != kErrNone) *report = e;
  if (record && !KernelsServe(record.get())) {
    record.reset();
    *report = kErrNothingUsable;
  }
  return record;
}

}  // namespace

bool IsMatrixShaperSequence(const ProfileHandle* profiles, uint32_t count) {
  if (count != 1 && count != 2) return false;
  // A2B0, the colorant and curve tags and wtpt (which comes with every selection) of the source;
  // B2A0 and the same of the destination.
  constexpr int32_t kSourceTags = kSelectA2B0 | kSelectMatrixTrc;
  constexpr int32_t kDestinationTags = kSelectB2A0 | kSelectMatrixTrc;
  if (LoadProfileTags(profiles[0], kSourceTags) != 1) return false;
  if (!LoadedTagsOfferMatrixShaper(profiles[0], Sig("A2B0"))) return false;
  if (count == 1) return true;
  if (LoadProfileTags(profiles[1], kDestinationTags) != 1) return false;
  const ProfileHeader* first = GetProfileHeader(profiles[0]);
  const ProfileHeader* second = GetProfileHeader(profiles[1]);
  if (first == nullptr || second == nullptr || first->pcs != second->pcs) return false;
  return LoadedTagsOfferMatrixShaper(profiles[1], Sig("B2A0"));
}

namespace {

// Both creation exports: PX2CreateTransform is this with a null print record.
PX2Handle Create(const ProfileHandle* profiles, uint32_t count, const int32_t* intents,
                 int32_t intent_count, const uint32_t* options, int32_t option_count, int32_t type,
                 const PX2PrintOptions* print_record, ErrorCode* report) {
  if (!ArgumentsAreSound(profiles, count, intents, intent_count, option_count)) {
    return NullWith(report, kErrBadArgument);
  }
  PrintOptions print;
  if (!ReadPrintFields(print_record, count, &print)) return NullWith(report, kErrBadArgument);
  Normalised arrays;
  if (const ErrorCode e = Normalise(intents, intent_count, options, option_count, count, &arrays);
      e != kErrNone) {
    return NullWith(report, e);
  }
  HandlePtr handle = MakeHandleRecord(nullptr);
  if (!handle) return NullWith(report, kErrMemory);
  // The build loads and reads tags of every profile: it has them to itself until it returns, and
  // a profile closed meanwhile by another thread lives until then.
  ProfileUse use;
  if (const ErrorCode e = use.Hold(profiles, count); e != kErrNone) return NullWith(report, e);
  // A profile whose tag table does not fit its image fails every tag load; said here, the cause
  // gets its own code wherever the profile stands in the sequence, instead of whichever code the
  // model that first missed its tags would give.
  for (uint32_t i = 0; i < count; ++i) {
    if (const uint32_t status = CheckProfileLayout(profiles[i]); status != kStoreOk) {
      return NullWith(report, static_cast<ErrorCode>(status));
    }
  }
  if (!SpacesSuitPrint(profiles, count, print)) return NullWith(report, kErrBadArgument);
  // The test runs for every type, before the type is looked at: it leaves the tag sets it loads.
  // Black preservation and ink limits act on lattice nodes, which a matrix-shaper has none of:
  // they always take the lattice path (their CMYK ends rule out a matrix-shaper anyway).
  const bool matrix_shaper = IsMatrixShaperSequence(profiles, count) &&
                             print.preserve_black == BlackPreservation::kNone &&
                             print.ink_limit == 0;
  if (type < kType8Auto || type > kType16Matrix) return NullWith(report, kErrBadArgument);
  RecordPtr record = BuildForType(type, matrix_shaper, profiles, arrays.intents.get(),
                                  arrays.options.get(), count, print, report);
  arrays = Normalised{};
  if (!record) return nullptr;
  AdoptRecord(handle.get(), std::move(record));
  PX2Handle h = RegisterTransform(std::move(handle));
  if (h == nullptr) *report = kErrMemory;
  return h;
}

}  // namespace

PX2Handle CreateTransformFrom(const ProfileHandle* profiles, uint32_t count, const int32_t* intents,
                              int32_t intent_count, const uint32_t* options, int32_t option_count,
                              int32_t type, ErrorCode* report) {
  return Create(profiles, count, intents, intent_count, options, option_count, type, nullptr,
                report);
}

PX2Handle CreatePrintTransformFrom(const ProfileHandle* profiles, uint32_t count,
                                   const int32_t* intents, int32_t intent_count,
                                   const uint32_t* options, int32_t option_count, int32_t type,
                                   const PX2PrintOptions* print, ErrorCode* report) {
  return Create(profiles, count, intents, intent_count, options, option_count, type, print, report);
}

bool PrintFieldsAreSound(const PX2PrintOptions* print, uint32_t count) {
  PrintOptions unused;
  return ReadPrintFields(print, count, &unused);
}

}  // namespace novra

extern "C" NOVRA_API PX2Handle PX2CreateTransform(const ProfileHandle* profiles, uint32_t count,
                                                  const int32_t* intents, int32_t intentCount,
                                                  const uint32_t* options, int32_t optionCount,
                                                  int32_t type) {
  novra::ErrorCode report = novra::kErrNone;
  PX2Handle h = novra::CreateTransformFrom(profiles, count, intents, intentCount, options,
                                           optionCount, type, &report);
  if (report != novra::kErrNone) novra::SetLastError(report);
  return h;
}

extern "C" NOVRA_API PX2Handle PX2CreatePrintTransform(const ProfileHandle* profiles,
                                                       uint32_t count, const int32_t* intents,
                                                       int32_t intentCount, const uint32_t* options,
                                                       int32_t optionCount, int32_t type,
                                                       const PX2PrintOptions* print) {
  novra::ErrorCode report = novra::kErrNone;
  PX2Handle h = novra::CreatePrintTransformFrom(profiles, count, intents, intentCount, options,
                                                optionCount, type, print, &report);
  if (report != novra::kErrNone) novra::SetLastError(report);
  return h;
}
