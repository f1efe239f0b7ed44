#include "tools/novra/output_file.h"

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
}

}  // namespace novra_tool
