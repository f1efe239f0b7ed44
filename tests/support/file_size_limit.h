// Runs a write under a file-size limit, as a full disk or a quota would cut it short.
#ifndef NOVRA_TESTS_SUPPORT_FILE_SIZE_LIMIT_H_
#define NOVRA_TESTS_SUPPORT_FILE_SIZE_LIMIT_H_

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace novra::testkit {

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

#endif  // NOVRA_TESTS_SUPPORT_FILE_SIZE_LIMIT_H_
