/*
 * Clears registries before error values, so an error recorded while releasing entries does not
 * outlive the reset.
 */
#include "tests/support/reset_state.h"

#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "profile/profile.h"

namespace novra::testkit {

void ResetAllStateForTest() {
  ResetTransformRegistryForTest();
  ResetProfileRegistryForTest();
  ResetStoreErrorForTest();
  ResetLastError();
}

}  // namespace novra::testkit
