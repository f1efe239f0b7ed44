// Which colour models a profile's loaded tags offer: the two lattice tags the sampler prefers and
// the six tags of the matrix/TRC model, each with the types profile/tag_types.h lets it carry. Only
// the tags loaded by the last selection count, so the answer follows what a model open would find.
#ifndef NOVRA_PROFILE_SUPPORT_INFO_H_
#define NOVRA_PROFILE_SUPPORT_INFO_H_

#include <cstdint>

#include "base/error_code.h"
#include "profile/profile.h"

namespace novra {

enum SupportStatus : uint32_t {
  kSupported = 0x90000,       // present with a type the engine reads
  kAbsent = 0x90001,          // not among the loaded tags
  kUnsupportedType = 0x90002  // present with a type the engine does not read
};

struct SupportInfo {
  uint32_t lut_to_pcs;    // A2B0: mft1, mft2 or mAB
  uint32_t lut_from_pcs;  // B2A0: mft1, mft2 or mBA
  uint32_t matrix_trc;    // all six colorant and curve tags: kSupported when every one is, else
                          // kAbsent when one is missing, else kUnsupportedType
};

// Fills `info` from the loaded tags. Fails with the store error the summary left (11 for a bad
// handle, 12 when no tags are loaded, 1 for memory); `info` is then untouched.
ErrorCode ReadSupportInfo(ProfileHandle profile, SupportInfo* info);

}  // namespace novra

#endif  // NOVRA_PROFILE_SUPPORT_INFO_H_
