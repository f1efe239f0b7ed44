// A host may call the library while its own static objects are being built, before its main and
// before any of the library's own code has run. The registry locks must already be usable then:
// they are fixed at compile time, not built by a constructor that may run later. This object's
// constructor runs during the test program's static initialisation, in an order relative to the
// library's objects that nothing specifies.
#include <gtest/gtest.h>

#include <cstdint>

#include "novra/px2.h"

namespace novra {
namespace {

struct EarlyUse {
  bool profile_opened = false, transform_made = false, transform_deleted = false;
  EarlyUse() {
    // Both registries: the profile store's list and the transform handles.
    ProfileHandle profiles[2] = {PX2CreateStandardProfile(PX2_STD_SRGB),
                                 PX2CreateStandardProfile(PX2_STD_LAB)};
    profile_opened = profiles[0] != nullptr && profiles[1] != nullptr;
    const int32_t intents[2] = {0, 0};
    PX2Handle h = profile_opened
                      ? PX2CreateTransform(profiles, 2, intents, 2, nullptr, 0, PX2_TYPE_8BIT)
                      : nullptr;
    transform_made = h != nullptr;
    transform_deleted = h != nullptr && PX2DeleteTransform(h) == 1;
    for (ProfileHandle p : profiles) {
      if (p != nullptr) PX2CloseProfile(p);
    }
  }
};

const EarlyUse g_early;

TEST(EarlyCallsTest, RegistriesWorkBeforeMain) {
  EXPECT_TRUE(g_early.profile_opened);
  EXPECT_TRUE(g_early.transform_made);
  EXPECT_TRUE(g_early.transform_deleted);
}

}  // namespace
}  // namespace novra
