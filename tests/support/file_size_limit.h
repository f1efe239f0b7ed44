// Runs a write under a file-size limit, as a full disk or a quota would cut it short.
#ifndef NOVRA_TESTS_SUPPORT_FILE_SIZE_LIMIT_H_
#define NOVRA_TESTS_SUPPORT_FILE_SIZE_LIMIT_H_

#include <functional>

#if defined(_WIN32)
#include <gtest/gtest.h>

#include <cstdint>

namespace novra::testkit {

using rlim_t = uint64_t;

// Windows has no limit on the size of a process's files and no fork to keep one from the test
// process, so the cut-short write cannot be made there. FileSizeLimitMissing reports the test
// skipped with that reason and answers true; PassesUnderFileSizeLimit does the same and runs
// nothing, so a test whose later checks assume the failed write asks FileSizeLimitMissing first.
inline bool FileSizeLimitMissing() {
  GTEST_MESSAGE_("Windows has no per-process file-size limit to cut a write short",
                 ::testing::TestPartResult::kSkip);
  return true;
}
inline bool PassesUnderFileSizeLimit(rlim_t /*limit*/, const std::function<bool()>& /*op*/) {
  return FileSizeLimitMissing();
}

}  // namespace novra::testkit

#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

namespace novra::testkit {

inline bool FileSizeLimitMissing() { return false; }

// Runs `op` in a forked child whose files may grow to at most `limit` bytes and answers whether it
// returned true there. The signal a write past the limit raises is ignored, so the write fails
// instead of ending the child; the limit stays in the child, so the test process keeps its own.
inline bool PassesUnderFileSizeLimit(rlim_t limit, const std::function<bool()>& op) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit r{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &r);
    ::_exit(op() ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace novra::testkit

#endif  // _WIN32

#endif  // NOVRA_TESTS_SUPPORT_FILE_SIZE_LIMIT_H_
