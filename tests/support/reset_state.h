// The state every test starts from: the library as it is at load, with no profile or transform
// registered and both error values (the engine's last error and the store's) cleared.
#ifndef NOVRA_TESTS_SUPPORT_RESET_STATE_H_
#define NOVRA_TESTS_SUPPORT_RESET_STATE_H_

namespace novra::testkit {

// Releases every registered transform and profile (without saving) and clears both error values.
void ResetAllStateForTest();

}  // namespace novra::testkit

#endif  // NOVRA_TESTS_SUPPORT_RESET_STATE_H_
