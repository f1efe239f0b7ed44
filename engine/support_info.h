// The capability query's statuses live with the profile store (profile/support_info.h), where the
// export and the lattice sampler both read them; this header keeps the engine's older include
// working.
#ifndef NOVRA_ENGINE_SUPPORT_INFO_H_
#define NOVRA_ENGINE_SUPPORT_INFO_H_

#include "profile/support_info.h"

#endif  // NOVRA_ENGINE_SUPPORT_INFO_H_
