// Runs part of a test as another user, to see what the library does with files it may not write.
// POSIX only: a forked child of the superuser takes the ids of `nobody`.
#ifndef NOVRA_TESTS_SUPPORT_OTHER_USER_H_
#define NOVRA_TESTS_SUPPORT_OTHER_USER_H_

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace novra::testkit {

// Whether this process may take another user's ids in a child.
inline bool CanActAsAnotherUser() { return ::geteuid() == 0; }

// Runs `op` in a forked child under the ids of `nobody` (65534 where no such user is listed) and
// answers the values it returned, or nothing when the child could not become that user or did
// not finish.
inline std::vector<uint32_t> RunAsNobody(const std::function<std::vector<uint32_t>()>& op) {
  const passwd* user = ::getpwnam("nobody");
  const uid_t uid = user != nullptr ? user->pw_uid : 65534;
  const gid_t gid = user != nullptr ? user->pw_gid : 65534;
  int channel[2];
  if (::pipe(channel) != 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) {
    ::close(channel[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const std::vector<uint32_t> values = op();
    const size_t bytes = values.size() * sizeof(uint32_t);
    ::_exit(::write(channel[1], values.data(), bytes) == static_cast<ssize_t>(bytes) ? 0 : 3);
  }
  ::close(channel[1]);
  std::vector<uint32_t> values;
  uint32_t value;
  while (::read(channel[0], &value, sizeof value) == static_cast<ssize_t>(sizeof value))
    values.push_back(value);
  ::close(channel[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {};
  return values;
}

}  // namespace novra::testkit

#endif  // _WIN32
#endif  // NOVRA_TESTS_SUPPORT_OTHER_USER_H_
