// Paths that exist but name no regular file (a FIFO, a device, a directory), and a way to call a
// loader on them that might block forever (an open of a FIFO waits for a writer) so that a
// blocking call fails its test instead of hanging the suite.
#ifndef NOVRA_TESTS_SUPPORT_NOT_REGULAR_FILES_H_
#define NOVRA_TESTS_SUPPORT_NOT_REGULAR_FILES_H_

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/alloc_failure.h"

#if !defined(_WIN32)
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

namespace novra::testkit {

// What AnswerWithinGrace gives for a call that had not returned after the grace period.
constexpr int kCallBlocked = -1;

// Runs `op` and answers what it returned (0 … 255), or kCallBlocked. On POSIX systems it runs in
// a forked child, killed after a generous grace period, so nothing it changes reaches this
// process. Windows has no fork and no path that blocks an open the way a FIFO does: `op` runs
// here.
inline int AnswerWithinGrace(const std::function<int()>& op) {
#if defined(_WIN32)
  return op();
#else
  const pid_t child = ::fork();
  if (child < 0) return -2;
  if (child == 0) ::_exit(op() & 0xFF);
  for (int waited_ms = 0; waited_ms < 20000; waited_ms += 10) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return kCallBlocked;
#endif
}

struct NotRegularPath {
  const char* name;
  std::string path;
};

// What each system has that is not a regular file, made in the scratch directory where it must
// be made (the FIFO) and removed with this object. Windows has no FIFO in the file system, and its
// character device is the reserved name NUL.
class NotRegularPaths {
 public:
  explicit NotRegularPaths(const std::string& fifo_leaf)
      : fifo_(std::string(ScratchDir()) + "/" + fifo_leaf) {
#if defined(_WIN32)
    cases_ = {{"a directory", ScratchDir()}, {"a character device", "NUL"}};
    ready_ = true;
#else
    ::unlink(fifo_.c_str());
    ready_ = ::mkfifo(fifo_.c_str(), 0600) == 0;
    cases_ = {{"a FIFO without a writer", fifo_},
              {"a character device", "/dev/null"},
              {"a directory", ScratchDir()}};
#endif
  }
  ~NotRegularPaths() { std::remove(fifo_.c_str()); }
  NotRegularPaths(const NotRegularPaths&) = delete;
  NotRegularPaths& operator=(const NotRegularPaths&) = delete;

  bool ready() const { return ready_; }
  const std::vector<NotRegularPath>& cases() const { return cases_; }

 private:
  std::string fifo_;
  bool ready_ = false;
  std::vector<NotRegularPath> cases_;
};

}  // namespace novra::testkit

#endif  // NOVRA_TESTS_SUPPORT_NOT_REGULAR_FILES_H_
