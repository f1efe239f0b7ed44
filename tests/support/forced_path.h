// Runs code with one kernel path forced, restoring the calibrated choice afterwards, and replaces
// the clock of the plan trials.
#ifndef NOVRA_TESTS_SUPPORT_FORCED_PATH_H_
#define NOVRA_TESTS_SUPPORT_FORCED_PATH_H_

#include "base/cpu_testing.h"

namespace novra::testkit {

class ForcedPathScope {
 public:
  explicit ForcedPathScope(ForcedPath path) { ForcePathForTest(path); }
  ~ForcedPathScope() { ForcePathForTest(ForcedPath::kNone); }
  ForcedPathScope(const ForcedPathScope&) = delete;
  ForcedPathScope& operator=(const ForcedPathScope&) = delete;
};

template <class Fn>
auto WithPath(ForcedPath path, Fn fn) {
  ForcedPathScope scope(path);
  return fn();
}

// The scalar kernels alone: the reference every vector path must match.
template <class Fn>
auto Scalar(Fn fn) {
  return WithPath(ForcedPath::kScalar, fn);
}

// The forms a loop with a single vector form runs (PlanForLoop): scalar, and its AVX2 form, which
// every forced vector path selects where the processor has AVX2.
constexpr ForcedPath kLoopPaths[] = {ForcedPath::kScalar, ForcedPath::kAvx2Gather};

// Installs an injected trial clock and forgets every choice, before and after.
class InjectedTrials {
 public:
  explicit InjectedTrials(TrialTimer timer) {
    ForgetPlansForTest();
    SetTrialTimerForTest(timer);
  }
  ~InjectedTrials() {
    SetTrialTimerForTest(nullptr);
    ForgetPlansForTest();
  }
  InjectedTrials(const InjectedTrials&) = delete;
  InjectedTrials& operator=(const InjectedTrials&) = delete;
};

}  // namespace novra::testkit

#endif  // NOVRA_TESTS_SUPPORT_FORCED_PATH_H_
