#include "profile/support_info.h"

#include "base/sig.h"
#include "profile/tag_types.h"

namespace novra {
namespace {

struct Watched {
  uint32_t tag;
  uint32_t types[3];  // accepted types
};

// A watched tag and the types profile/tag_types.h lets it carry. Kept as constants: the walk below
// may cover millions of entries, and tests each against them.
constexpr Watched Watch(uint32_t tag) {
  const TagCarries c = CarriesOf(tag);
  return Watched{tag, {c.types[0], c.types[1], c.types[2]}};
}

constexpr bool CarriesSomething(uint32_t tag) { return CarriesOf(tag).count != 0; }

// The two lattice tags, then the six tags of the matrix/TRC model.
constexpr Watched kWatched[8] = {Watch(Sig("A2B0")), Watch(Sig("B2A0")), Watch(Sig("rXYZ")),
                                 Watch(Sig("gXYZ")), Watch(Sig("bXYZ")), Watch(Sig("rTRC")),
                                 Watch(Sig("gTRC")), Watch(Sig("bTRC"))};
static_assert(CarriesSomething(Sig("A2B0")) && CarriesSomething(Sig("B2A0")) &&
                  CarriesSomething(Sig("rXYZ")) && CarriesSomething(Sig("gXYZ")) &&
                  CarriesSomething(Sig("bXYZ")) && CarriesSomething(Sig("rTRC")) &&
                  CarriesSomething(Sig("gTRC")) && CarriesSomething(Sig("bTRC")),
              "a watched tag outside the table would always be unsupported");

bool Accepts(const Watched& w, uint32_t type) {
  return type == w.types[0] || type == w.types[1] || type == w.types[2];
}

}  // namespace

ErrorCode ReadSupportInfo(ProfileHandle profile, SupportInfo* info) {
  ProfileSummary summary;
  // The summary's reason is the query's, in the store error as well as in the answer.
  if (const uint32_t status = SummarizeProfile(profile, &summary); status != kStoreOk) {
    (void)AnswerStore(status);
    return static_cast<ErrorCode>(status);
  }
  uint32_t status[8];
  for (uint32_t& s : status) s = kAbsent;
  for (uint32_t i = 0; i < summary.tag_count; ++i) {
    const uint32_t tag = summary.pairs[2 * i];
    const uint32_t type = summary.pairs[2 * i + 1];
    for (int k = 0; k < 8; ++k) {
      if (kWatched[k].tag != tag) continue;
      // A tag listed twice takes the status of its last entry.
      status[k] = Accepts(kWatched[k], type) ? kSupported : kUnsupportedType;
    }
  }
  info->lut_to_pcs = status[0];
  info->lut_from_pcs = status[1];
  bool all_supported = true, any_absent = false;
  for (int k = 2; k < 8; ++k) {
    all_supported = all_supported && status[k] == kSupported;
    any_absent = any_absent || status[k] == kAbsent;
  }
  info->matrix_trc = all_supported ? kSupported : any_absent ? kAbsent : kUnsupportedType;
  return kErrNone;
}

}  // namespace novra
