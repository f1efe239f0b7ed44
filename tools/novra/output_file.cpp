#include "tools/novra/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/novra/failure.h"

namespace novra_tool {
namespace {

std::atomic<unsigned> sibling_counter{0};

// The sibling an interrupt must remove, kept where a signal handler may read it: a fixed buffer
// and a flag, no allocation. One output is in progress at a time.
char pending_sibling[4096];
std::atomic<bool> sibling_pending{false};

extern "C" void OnTerminatingSignal(int sig) {
  if (sibling_pending.load()) ::unlink(pending_sibling);
  // The shell's convention for a death by signal, without dying by it (no core, no handler of
  // the C library run from here).
  ::_exit(128 + sig);
}

void WatchSignals() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnTerminatingSignal;
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction former;
    // A signal the shell told us to ignore (a background job's SIGINT) stays ignored.
    if (::sigaction(sig, nullptr, &former) == 0 && former.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
}

void Pending(const std::string& path) {
  sibling_pending.store(false);
  if (path.empty() || path.size() >= sizeof pending_sibling) return;
  std::memcpy(pending_sibling, path.c_str(), path.size() + 1);
  sibling_pending.store(true);
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether `entry` is a sibling of the file named `leaf`, as OutputFile names them
// (leaf + ".~novra." + process id + "." + counter), made by a process that no longer exists. This
// process's names are left alone, and so are those of live processes, also another user's.
bool NameOfDeadRun(const char* entry, const std::string& leaf) {
  static const char kMark[] = ".~novra.";
  if (std::strncmp(entry, leaf.c_str(), leaf.size()) != 0) return false;
  const char* p = entry + leaf.size();
  if (std::strncmp(p, kMark, sizeof kMark - 1) != 0) return false;
  p += sizeof kMark - 1;
  // At most ten digits: every process id fits, and the value cannot overflow.
  unsigned long id = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9' && p - digits < 10) id = id * 10 + unsigned(*p++ - '0');
  if (p == digits || *p != '.') return false;
  digits = ++p;
  while (*p >= '0' && *p <= '9') ++p;
  if (p == digits || *p != '\0') return false;
  const auto pid = static_cast<pid_t>(id);
  if (pid <= 0 || static_cast<unsigned long>(pid) != id || pid == ::getpid()) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// A run killed outright (SIGKILL, a crash, a power cut) leaves its sibling; the next run that
// completes the same target removes such leftovers. Housekeeping only: nothing is reported.
void SweepDeadSiblings(const std::string& target) {
  const size_t slash = target.find_last_of('/');
  const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
  DIR* listing = ::opendir(DirectoryOf(target).c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    if (NameOfDeadRun(entry->d_name, leaf)) (void)::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace

void RefuseOverwrite(const std::string& output, const std::vector<std::string>& inputs) {
  struct stat out;
  if (::stat(output.c_str(), &out) != 0) return;  // nothing there yet: nothing to overwrite
  for (const std::string& in : inputs) {
    struct stat st;
    if (::stat(in.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino) {
      FailUsage(output + ": is the input " + in + "; novra never overwrites what it reads");
    }
  }
}

OutputFile::OutputFile(std::string target, bool writer_creates) : target_(std::move(target)) {
  struct stat former;
  const bool replacing = ::stat(target_.c_str(), &former) == 0;
  if (replacing && S_ISDIR(former.st_mode)) Fail(target_ + ": is a directory");
  WatchSignals();
  int fd = -1;
  int err = 0;
  // O_EXCL: a leftover of an earlier crash is skipped, never reused.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp_ = target_ + ".~novra." + std::to_string(::getpid()) + "." +
            std::to_string(sibling_counter.fetch_add(1));
    Pending(temp_);  // before the file exists, so no moment leaves it unwatched
    fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    err = errno;
    if (fd < 0 && err != EEXIST) break;
  }
  if (fd < 0) {
    Pending({});
    temp_.clear();
    if (err == ENOENT) Fail(target_ + ": cannot create: no directory " + DirectoryOf(target_));
    Fail(target_ + ": cannot create: " + std::strerror(err));
  }
  if (replacing) (void)::fchmod(fd, former.st_mode & 07777);
  ::close(fd);
  if (writer_creates) ::unlink(temp_.c_str());
}

OutputFile::~OutputFile() {
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
  Pending({});
}

bool OutputFile::Written() const {
  struct stat st;
  return ::stat(temp_.c_str(), &st) == 0;
}

void OutputFile::Commit() {
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    Fail(target_ + ": cannot replace: " + std::strerror(errno));
  }
  committed_ = true;
  Pending({});
  SweepDeadSiblings(target_);
}

}  // namespace novra_tool
