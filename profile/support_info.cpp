#include "profile/support_info.h"

#include "base/sig.h"
#include "profile/tag_types.h"

namespace novra {
namespace {

// The two lattice tags, then the six tags of the matrix/TRC model; the types each may carry are
// those of profile/tag_types.h.
constexpr uint32_t kWatched[8] = {Sig("A2B0"), Sig("B2A0"), Sig("rXYZ"), Sig("gXYZ"),
                                  Sig("bXYZ"), Sig("rTRC"), Sig("gTRC"), Sig("bTRC")};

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
  // Looked up once, before a walk of what may be millions of entries; every watched tag carries
  // some type.
  uint32_t accepted[8][3];
  for (int k = 0; k < 8; ++k) {
    const TagCarries& c = CarriesOf(kWatched[k]);
    for (int i = 0; i < 3; ++i) accepted[k][i] = c.types[i];
  }
  for (uint32_t i = 0; i < summary.tag_count; ++i) {
    const uint32_t tag = summary.pairs[2 * i];
    const uint32_t type = summary.pairs[2 * i + 1];
    for (int k = 0; k < 8; ++k) {
      if (kWatched[k] != tag) continue;
      // A tag listed twice takes the status of its last entry.
      const bool carried =
          type == accepted[k][0] || type == accepted[k][1] || type == accepted[k][2];
      status[k] = carried ? kSupported : kUnsupportedType;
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
