// Drives an operation through every allocation failure it can meet: allocation 1 fails, then 2,
// and so on until the operation succeeds. Each failed run must report the expected code and leave
// no block behind; LeakSanitizer in the sanitizer build checks the rest.
#ifndef NOVRA_TESTS_SUPPORT_ALLOC_FAILURE_H_
#define NOVRA_TESTS_SUPPORT_ALLOC_FAILURE_H_

#include <cstdint>
#include <functional>

#include "base/error_code.h"

namespace novra::testkit {

struct AllocFailureOptions {
  uint32_t expected_code = 1;
  // Reads the code a failed run reported; the engine's LastError when empty.
  std::function<uint32_t()> read_code;
  // Runs before each attempt (for example to reset state the operation must not change).
  std::function<void()> before_each;
  // Checks state after each failed run (for example that a destination was left alone).
  std::function<void()> after_failure;
  uint64_t max_attempts = 100000;
};

// Returns the number of failed attempts before success (0 means the first run needed no memory
// that was made to fail). The successful run's allocations stay the caller's to release.
uint64_t RunThroughAllocationFailures(const std::function<bool()>& op,
                                      const AllocFailureOptions& options = {});
// The same for an internal operation that answers with its code: kErrNone is success, and a failed
// run must answer with the expected code (options.read_code is not used).
uint64_t RunCodedThroughAllocationFailures(const std::function<ErrorCode()>& op,
                                           AllocFailureOptions options = {});

// What a call that returns a result or null (with its code in an out-parameter) answered, for
// RunCodedThroughAllocationFailures: kErrNone with a result; a null result without a code, a
// quiet failure, counts as 12 so the driver never takes it for success.
inline ErrorCode OutcomeOf(bool produced, ErrorCode error) {
  if (produced) return kErrNone;
  return error != kErrNone ? error : kErrNothingUsable;
}

// Path of a fresh scratch directory for files a test writes.
const char* ScratchDir();

}  // namespace novra::testkit

#endif  // NOVRA_TESTS_SUPPORT_ALLOC_FAILURE_H_
