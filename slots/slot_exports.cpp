// The slot exports: open a transform in a numbered slot from profile descriptors, convert pixels
// through it, query, save and end it. Each is a thin shell over the engine's calls: its argument
// checks come first and leave the table untouched; an engine failure answers the low 16 bits of
// the code that very call failed with (also left in the last error).
#include "base/sig.h"
#include "base/storage_mode.h"
#include "engine/engine_calls.h"
#include "engine/transform_registry.h"
#include "novra/cmp.h"
#include "novra/px2.h"
#include "slots/slot_codes.h"
#include "slots/slot_opener.h"
#include "slots/slot_table.h"

namespace novra {
namespace {

// Engine transform types by sample width: 0 and 1 let a matrix-shaper serve where it can.
constexpr int32_t kType8 = 0;
constexpr int32_t kType16 = 1;

bool IsFreeSlot(int32_t slot) { return IsSlotNumber(slot) && SlotTransform(slot) == nullptr; }
bool IsUsedSlot(int32_t slot) { return IsSlotNumber(slot) && SlotTransform(slot) != nullptr; }

// Stores a newly opened transform in the slot. A failed opening leaves the slot empty; a slot that
// another host thread filled while this one was opening keeps its transform, and the new one is
// released with the answer a taken slot gets.
SlotStatus Keep(int32_t slot, PX2Handle transform, SlotStatus status) {
  if (transform == nullptr) return status;
  if (!FillSlot(slot, transform)) {
    DeleteTransform(transform);
    return kSlotBadArgument;
  }
  return status;
}

SlotStatus OpenInSlot(int32_t slot, int32_t count, const int32_t* intents,
                      const ProfileDescriptor* const* descriptors, int32_t type,
                      const PX2PrintOptions* print) {
  SlotStatus status = kSlotOk;
  PX2Handle transform = OpenSlotTransform(&status, count, intents, descriptors, type, print);
  return Keep(slot, transform, status);
}

// A record whose own fields the engine would refuse is refused before any profile is opened, as
// every argument of the slot's own; what it asks of the profiles' spaces is the engine's to judge.
SlotStatus InitPair(int32_t slot, int32_t intent, const ProfileDescriptor* source,
                    const ProfileDescriptor* destination, int32_t type,
                    const PX2PrintOptions* print) {
  if (!IsFreeSlot(slot) || !PrintFieldsAreSound(print, 2)) return kSlotBadArgument;
  const ProfileDescriptor* pair[2] = {source, destination};
  return OpenInSlot(slot, 2, &intent, pair, type, print);
}

SlotStatus InitSequence(int32_t slot, int32_t count, const int32_t* intents,
                        const ProfileDescriptor* const* descriptors, int32_t type) {
  if (!IsFreeSlot(slot) || count <= 0) return kSlotBadArgument;
  return OpenInSlot(slot, count, intents, descriptors, type, nullptr);
}

SlotStatus InitLink(int32_t slot, const ProfileDescriptor* link, int32_t type) {
  if (!IsFreeSlot(slot)) return kSlotBadArgument;
  const int32_t intent = 0;
  return OpenInSlot(slot, 1, &intent, &link, type, nullptr);
}

SlotStatus LoadLinkFile(int32_t slot, const char* path, int32_t type) {
  if (path == nullptr || !IsFreeSlot(slot)) return kSlotBadArgument;
  const ProfileDescriptor link{CMP_PROFILE_FILE, 0, path};
  return InitLink(slot, &link, type);
}

// A channel count or colour space of 0 is the engine's failure answer. The slot is read once: a
// transform another thread ends meanwhile is refused by the engine, not followed.
template <class T, class Out, class Convert>
SlotStatus GetFromEngine(int32_t slot, Out* out, T TransformSummary::*field, Convert convert) {
  if (!IsSlotNumber(slot) || out == nullptr) return kSlotBadArgument;
  PX2Handle transform = SlotTransform(slot);
  if (transform == nullptr) return kSlotBadArgument;
  TransformSummary summary{};
  if (const ErrorCode code = SummariseTransform(transform, &summary); code != kErrNone) {
    return StatusOfCall(code);
  }
  const T value = summary.*field;
  // A record whose header holds 0 there gives no answer; success would leave *out unwritten.
  if (value == 0) return StatusOfCall(kErrBadArgument);
  *out = convert(value);
  return kSlotOk;
}

uint8_t SameCount(uint8_t channels) { return channels; }
int32_t SpaceCode(uint32_t space) { return ColorSpaceCode(space); }

}  // namespace
}  // namespace novra

using namespace novra;

extern "C" {

NOVRA_API CMPSlotStatus CMPGetColorMatching_unitno(int32_t* count) {
  if (count == nullptr) return kSlotBadArgument;
  *count = kSlotCount;
  return kSlotOk;
}

NOVRA_API CMPSlotStatus CMPGetVersion(CMPVersion* version) {
  if (version == nullptr) return kSlotBadArgument;
  PX2Version engine{};
  PX2GetVersion(&engine);
  // One version component per byte of the word, most significant first; the date is yyyymmdd.
  version->major = static_cast<uint8_t>(engine.version >> 24);
  version->minor = static_cast<uint8_t>(engine.version >> 16);
  version->third = static_cast<uint8_t>(engine.version >> 8);
  version->fourth = static_cast<uint8_t>(engine.version);
  version->reserved = static_cast<uint8_t>(engine.reserved);
  version->year = static_cast<uint16_t>(engine.date / 10000);
  version->month = static_cast<uint8_t>(engine.date % 10000 / 100);
  version->day = static_cast<uint8_t>(engine.date % 100);
  return kSlotOk;
}

NOVRA_API CMPSlotStatus CMPColorMatching_init(int32_t slot, int32_t intent,
                                              const CMPProfileDescriptor* source,
                                              const CMPProfileDescriptor* destination) {
  return InitPair(slot, intent, source, destination, kType8, nullptr);
}

NOVRA_API CMPSlotStatus CMPColorMatching_init16(int32_t slot, int32_t intent,
                                                const CMPProfileDescriptor* source,
                                                const CMPProfileDescriptor* destination) {
  return InitPair(slot, intent, source, destination, kType16, nullptr);
}

NOVRA_API CMPSlotStatus CMPColorMatching_Printinit(int32_t slot, int32_t intent,
                                                   const CMPProfileDescriptor* source,
                                                   const CMPProfileDescriptor* destination,
                                                   const PX2PrintOptions* print) {
  return InitPair(slot, intent, source, destination, kType8, print);
}

NOVRA_API CMPSlotStatus CMPColorMatching_Printinit16(int32_t slot, int32_t intent,
                                                     const CMPProfileDescriptor* source,
                                                     const CMPProfileDescriptor* destination,
                                                     const PX2PrintOptions* print) {
  return InitPair(slot, intent, source, destination, kType16, print);
}

NOVRA_API CMPSlotStatus CMPColorMatching_Proofinit(int32_t slot, int32_t count,
                                                   const int32_t* intents,
                                                   const CMPProfileDescriptor* const* profiles) {
  return InitSequence(slot, count, intents, profiles, kType8);
}

NOVRA_API CMPSlotStatus CMPColorMatching_Proofinit16(int32_t slot, int32_t count,
                                                     const int32_t* intents,
                                                     const CMPProfileDescriptor* const* profiles) {
  return InitSequence(slot, count, intents, profiles, kType16);
}

NOVRA_API CMPSlotStatus CMPColorMatching_Linkinit(int32_t slot, const CMPProfileDescriptor* link) {
  return InitLink(slot, link, kType8);
}

NOVRA_API CMPSlotStatus CMPColorMatching_Linkinit16(int32_t slot,
                                                    const CMPProfileDescriptor* link) {
  return InitLink(slot, link, kType16);
}

NOVRA_API CMPSlotStatus CMPLoadDeviceLinkProfile(int32_t slot, const char* path) {
  return LoadLinkFile(slot, path, kType8);
}

NOVRA_API CMPSlotStatus CMPLoadDeviceLinkProfile16(int32_t slot, const char* path) {
  return LoadLinkFile(slot, path, kType16);
}

NOVRA_API CMPSlotStatus CMPLoadInnerLut(int32_t slot, const char* path) {
  if (!IsFreeSlot(slot)) return kSlotBadArgument;
  ErrorCode error = kErrNone;
  PX2Handle transform = LoadTransformFrom(kModeFile, path, &error);
  return Keep(slot, transform, transform != nullptr ? kSlotOk : StatusOfCall(error));
}

// The 8-bit call refuses a count below 1 before the engine is asked. The 16-bit one hands its
// count to the engine as it is: 0 converts nothing and succeeds, a negative count is the engine's
// refusal (11, also left in the last error).
NOVRA_API CMPSlotStatus CMPColorMatching_exec(int32_t slot, const uint8_t* source,
                                              uint8_t* destination, int32_t count) {
  if (!IsSlotNumber(slot) || count <= 0) return kSlotBadArgument;
  PX2Handle transform = SlotTransform(slot);
  if (transform == nullptr) return kSlotBadArgument;
  return StatusOfCall(TranslatePixels8(transform, source, count, destination));
}

NOVRA_API CMPSlotStatus CMPColorMatching_exec16(int32_t slot, const uint16_t* source,
                                                uint16_t* destination, int32_t count) {
  if (!IsSlotNumber(slot)) return kSlotBadArgument;
  PX2Handle transform = SlotTransform(slot);
  if (transform == nullptr) return kSlotBadArgument;
  return StatusOfCall(TranslatePixels16(transform, source, count, destination));
}

NOVRA_API CMPSlotStatus CMPColorMatching_end(int32_t slot) {
  if (!IsSlotNumber(slot)) return kSlotBadArgument;
  // Emptied first and whatever the engine answers, so two calls at once release the transform
  // once. A call still translating through it keeps it until that call returns.
  PX2Handle transform = TakeSlotTransform(slot);
  if (transform == nullptr) return kSlotBadArgument;
  // Only a handle deleted behind the slot's back is not found: a bad argument.
  return DeleteTransform(transform) ? kSlotOk : StatusOfCall(kErrBadArgument);
}

// The 16-bit name is the same function, not a second one that calls it.
NOVRA_API CMPSlotStatus CMPColorMatching_end16(int32_t slot)
    __attribute__((alias("CMPColorMatching_end")));

NOVRA_API CMPSlotStatus CMPGetInputChannels(int32_t slot, uint8_t* channels) {
  return GetFromEngine(slot, channels, &TransformSummary::input_channels, SameCount);
}

NOVRA_API CMPSlotStatus CMPGetOutputChannels(int32_t slot, uint8_t* channels) {
  return GetFromEngine(slot, channels, &TransformSummary::output_channels, SameCount);
}

NOVRA_API CMPSlotStatus CMPGetInputColorSpace(int32_t slot, int32_t* code) {
  return GetFromEngine(slot, code, &TransformSummary::input_space, SpaceCode);
}

NOVRA_API CMPSlotStatus CMPGetOutputColorSpace(int32_t slot, int32_t* code) {
  return GetFromEngine(slot, code, &TransformSummary::output_space, SpaceCode);
}

NOVRA_API CMPSlotStatus CMPGetImageMode(int32_t slot, int32_t* mode) {
  if (!IsUsedSlot(slot) || mode == nullptr) return kSlotBadArgument;
  TransformSummary summary{};
  if (SummariseTransform(SlotTransform(slot), &summary) != kErrNone) return kSlotBadArgument;
  switch (summary.kind) {
    case kKindLattice8:
    case kKindMatrix8:
      *mode = 1;
      break;
    case kKindLattice16:
    case kKindMatrix16:
      *mode = 2;
      break;
    default:
      *mode = 0;
      break;
  }
  return kSlotOk;
}

NOVRA_API CMPSlotStatus CMPSaveInnerLut(int32_t slot, const char* path) {
  if (!IsSlotNumber(slot)) return kSlotBadArgument;
  PX2Handle transform = SlotTransform(slot);
  if (transform == nullptr) return kSlotBadArgument;
  return StatusOfCall(SaveTransformFile(transform, kModeFile, const_cast<char*>(path), 0));
}

NOVRA_API CMPSlotStatus CMPSaveDeviceLinkProfile(int32_t slot, const char* path) {
  if (!IsSlotNumber(slot)) return kSlotBadArgument;
  PX2Handle transform = SlotTransform(slot);
  if (transform == nullptr) return kSlotBadArgument;
  return StatusOfCall(SaveTransformAsIcc(transform, PX2_LUT_MFT2, path));
}

}  // extern "C"
