// Runs code with one kernel path forced, restoring the calibrated choice afterwards.
#ifndef NOVRA_TESTS_TRANSLATE_FORCED_PATH_H_
#define NOVRA_TESTS_TRANSLATE_FORCED_PATH_H_

#include "translate/cpu_testing.h"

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

}  // namespace novra::testkit

#endif  // NOVRA_TESTS_TRANSLATE_FORCED_PATH_H_
