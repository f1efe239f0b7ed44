/*
 * Repeats an operation with the injected failure armed one allocation later each time, judging
 * each failed run by its reported code and its count of live allocations. The coded variant only
 * turns its operation into a bool and gives the shared loop a reader for the code it captured. The
 * scratch directory is separate: it is made on first use and kept for the rest of the process.
 */
#include "tests/support/alloc_failure.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <direct.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <cstdlib>
#include <string>

#include "base/alloc.h"
#include "engine/last_error.h"

namespace novra::testkit {

uint64_t RunThroughAllocationFailures(const std::function<bool()>& op,
                                      const AllocFailureOptions& options) {
  for (uint64_t n = 1; n <= options.max_attempts; ++n) {
    if (options.before_each) options.before_each();
    ResetLastError();
    // Counted after before_each, so blocks that hook allocates are not taken for a leak of the
    // operation.
    const uint64_t live_before = alloc_test::LiveAllocations();
    alloc_test::FailNthAllocation(n);
    const bool ok = op();
    // Disarmed before the hooks and the gtest checks run, so their own allocations cannot meet the
    // injected failure.
    alloc_test::FailNthAllocation(0);
    // If runs 1 to 3 fail and run 4 succeeds, the answer is 3.
    if (ok) return n - 1;
    const uint32_t code = options.read_code ? options.read_code() : GetLastError();
    EXPECT_EQ(code, options.expected_code) << "allocation " << n << " failed";
    EXPECT_EQ(alloc_test::LiveAllocations(), live_before) << "leak after allocation " << n;
    if (options.after_failure) options.after_failure();
    if (::testing::Test::HasFailure()) return n;
  }
  ADD_FAILURE() << "operation never succeeded";
  return options.max_attempts;
}

uint64_t RunCodedThroughAllocationFailures(const std::function<ErrorCode()>& op,
                                           AllocFailureOptions options) {
  ErrorCode code = kErrNone;
  // Both lambdas share this local by reference: each run overwrites it before the loop reads it
  // back.
  options.read_code = [&code] { return static_cast<uint32_t>(code); };
  return RunThroughAllocationFailures(
      [&] {
        code = op();
        return code == kErrNone;
      },
      options);
}

const char* ScratchDir() {
  static std::string dir;
  if (dir.empty()) {
    const char* base = std::getenv("NOVRA_TEST_TMP");
#if defined(_WIN32)
    // No mkdtemp in the Windows runtime: a name of the process id and a counter, made with _mkdir,
    // which fails on a name already taken.
    std::string root = base ? base : ".";
    (void)::_mkdir(root.c_str());
    dir = root;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string name =
          root + "/novra-" + std::to_string(::_getpid()) + "-" + std::to_string(attempt);
      if (::_mkdir(name.c_str()) == 0) {
        dir = name;
        break;
      }
    }
#else
    std::string root = base ? base : "/tmp";
    ::mkdir(root.c_str(), 0755);
    std::string templ = root + "/novra-XXXXXX";
    char* made = ::mkdtemp(templ.data());
    dir = made ? made : root;
#endif
  }
  return dir.c_str();
}

}  // namespace novra::testkit
