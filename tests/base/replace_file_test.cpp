#include "base/replace_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/alloc.h"
#include "base/link_target.h"
#include "base/path_exists.h"
#include "tests/support/scratch_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/file_size_limit.h"
#include "tests/support/other_user.h"
#endif

namespace novra {
namespace {

namespace fs = std::filesystem;

// Every byte of the file at `path`; false when it cannot be opened.
bool ReadWhole(const std::string& path, std::string* bytes) {
  bytes->clear();
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes->append(chunk, n);
  std::fclose(f);
  return true;
}

std::string Contents(const std::string& path) {
  std::string bytes;
  (void)ReadWhole(path, &bytes);
  return bytes;
}

// The names in `dir`, sorted.
std::vector<std::string> Listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("NOVRA_TEST_TMP");
    const fs::path root = base != nullptr ? base : fs::temp_directory_path().string();
    std::error_code ignored;
    fs::create_directories(root, ignored);
    static std::atomic<unsigned> made{0};
    const std::string leaf =
        "replace_file_" + std::to_string(ProcessId()) + "_" + std::to_string(made.fetch_add(1));
    dir_ = (root / leaf).string();
    fs::remove_all(dir_, ignored);
    ASSERT_TRUE(fs::create_directory(dir_));
    path_ = dir_ + "/target.bin";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::all, ignored);
    fs::remove_all(dir_, ignored);
  }

  static unsigned long ProcessId() {
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
  }

  // The names in the test's directory, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir_))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Contents() const { return novra::Contents(path_); }

  std::string dir_, path_;
};

// Every byte value comes back as written, so no system may translate line ends, and a file that
// shrinks loses its old tail.
TEST_F(ReplaceFileTest, WritesEveryByteAndReplacesWhole) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  all += "\r\n\n\x1a\r";
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), all.data(), all.size()), ReplaceResult::kDone);
  EXPECT_EQ(Contents(), all);
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), "\n", 1), ReplaceResult::kDone);
  EXPECT_EQ(Contents(), "\n");
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), "", 0), ReplaceResult::kDone);
  EXPECT_TRUE(PathExists(path_.c_str()));
  EXPECT_EQ(Contents(), "");
  EXPECT_EQ(Entries(), std::vector<std::string>{"target.bin"});  // no sibling left behind
}

// An empty path names nothing: no file is made anywhere, not even in the working directory.
TEST_F(ReplaceFileTest, EmptyPathIsRefused) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  EXPECT_EQ(WriteFileReplacing("", "x", 1), ReplaceResult::kRefused);
  EXPECT_EQ(WriteFileReplacing("", "x", 1, Backup::kKeepFormer), ReplaceResult::kRefused);
  fs::current_path(before);
  EXPECT_TRUE(Entries().empty());
}

TEST_F(ReplaceFileTest, MissingDirectoryCannotCreate) {
  const std::string missing = dir_ + "/no/such/dir/file";
  EXPECT_EQ(WriteFileReplacing(missing.c_str(), "x", 1), ReplaceResult::kCannotCreate);
  EXPECT_EQ(WriteFileReplacing(missing.c_str(), "x", 1, Backup::kKeepFormer),
            ReplaceResult::kCannotCreate);
  EXPECT_TRUE(Entries().empty());
}

// Directly and through a link (whose following allocates too) where the system makes links.
TEST_F(ReplaceFileTest, OutOfMemoryTouchesNothing) {
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), "keep", 4), ReplaceResult::kDone);
  std::vector<std::string> names{path_};
  const std::string link = dir_ + "/link.bin";
  if (testkit::MakeLink("target.bin", link)) names.push_back(link);
  for (const std::string& name : names) {
    for (const Backup backup : {Backup::kNone, Backup::kKeepFormer}) {
      // Each allocation the call makes fails in turn, until one run gets through.
      for (uint64_t n = 1;; ++n) {
        const uint64_t live = alloc_test::LiveAllocations();
        alloc_test::FailNthAllocation(n);
        const ReplaceResult result = WriteFileReplacing(name.c_str(), "keep", 4, backup);
        alloc_test::FailNthAllocation(0);
        EXPECT_EQ(alloc_test::LiveAllocations(), live);
        if (result == ReplaceResult::kDone) break;
        ASSERT_EQ(result, ReplaceResult::kNoMemory) << name << ", allocation " << n;
        EXPECT_EQ(Contents(), "keep");
        ASSERT_LT(n, 20u);
      }
    }
  }
  EXPECT_EQ(fs::is_symlink(fs::symlink_status(link)), names.size() == 2);
}

// A directory is never a saved file, and a backup step must not move it aside either: the
// directory and what it holds stay where they were, and nothing is made beside them.
TEST_F(ReplaceFileTest, DirectoryIsRefusedAndLeftWhereItWas) {
  ASSERT_TRUE(fs::create_directory(path_));
  ASSERT_EQ(WriteFileReplacing((path_ + "/inner").c_str(), "in", 2), ReplaceResult::kDone);
  for (const Backup backup : {Backup::kNone, Backup::kKeepFormer}) {
    EXPECT_EQ(WriteFileReplacing(path_.c_str(), "x", 1, backup), ReplaceResult::kRefused);
    EXPECT_EQ(Entries(), std::vector<std::string>{"target.bin"});
    EXPECT_TRUE(fs::is_directory(path_));
    EXPECT_EQ(novra::Contents(path_ + "/inner"), "in");
  }
}

// The former file stays at its name and is also kept as the backup; an older backup gives way.
TEST_F(ReplaceFileTest, BackupKeepsTheFormerFileAndReplacesAnOlderBackup) {
  const std::string backup = path_ + ".bak";
  // No file yet: nothing to keep.
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), "one", 3, Backup::kKeepFormer), ReplaceResult::kDone);
  EXPECT_EQ(Entries(), std::vector<std::string>{"target.bin"});
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), "two", 3, Backup::kKeepFormer), ReplaceResult::kDone);
  EXPECT_EQ(Contents(), "two");
  EXPECT_EQ(novra::Contents(backup), "one");
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), "three", 5, Backup::kKeepFormer),
            ReplaceResult::kDone);
  EXPECT_EQ(Contents(), "three");
  EXPECT_EQ(novra::Contents(backup), "two");
  // Without the backup step the backup is left as it is.
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), "four", 4), ReplaceResult::kDone);
  EXPECT_EQ(novra::Contents(backup), "two");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"target.bin", "target.bin.bak"}));
}

// A backup name held by a directory cannot be replaced: the save stops before the target.
TEST_F(ReplaceFileTest, BackupThatCannotBeMadeLeavesTheTarget) {
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), "keep", 4), ReplaceResult::kDone);
  ASSERT_TRUE(fs::create_directory(path_ + ".bak"));
  ASSERT_EQ(WriteFileReplacing((path_ + ".bak/inner").c_str(), "in", 2), ReplaceResult::kDone);
  EXPECT_EQ(WriteFileReplacing(path_.c_str(), "lost", 4, Backup::kKeepFormer),
            ReplaceResult::kCannotBackUp);
  EXPECT_EQ(Contents(), "keep");
  EXPECT_EQ(novra::Contents(path_ + ".bak/inner"), "in");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"target.bin", "target.bin.bak"}));
}

// A link in sa/ that leads, somehow, to sb/real.bin (or to nothing, or to a directory).
struct LinkCase {
  const char* name;
  // Builds the links in sa/ and sb/ (the real file, holding "old", is already in sb/); false
  // where the system makes no links.
  std::function<bool(const fs::path& sa, const fs::path& sb)> make;
  ReplaceResult expected;  // kDone: sb/real.bin is replaced
};

// Saving to a symbolic link replaces the file behind it, however the link leads there: the links
// stay links with their own text, the real file gets the new bytes, its backup is made beside it
// with the old ones, and nothing is made beside the links. A link that leads to no file, or to a
// directory, is refused as a missing directory or a directory at the path is, touching nothing.
TEST_F(ReplaceFileTest, SavesThroughALinkReplaceTheFileBehindIt) {
  const fs::path up = fs::path("..") / "sb";
  const LinkCase cases[] = {
      {"link to the file by its full name",
       [](const fs::path& sa, const fs::path& sb) {
         return testkit::MakeLink(fs::absolute(sb / "real.bin"), sa / "link.bin");
       },
       ReplaceResult::kDone},
      {"relative target, read from the link's directory",
       [&](const fs::path& sa, const fs::path&) {
         return testkit::MakeLink(up / "real.bin", sa / "link.bin");
       },
       ReplaceResult::kDone},
      {"chain of three links, relative and absolute",
       [&](const fs::path& sa, const fs::path& sb) {
         return testkit::MakeLink("hop.bin", sa / "link.bin") &&
                testkit::MakeLink(fs::absolute(sb / "hop.bin"), sa / "hop.bin") &&
                testkit::MakeLink("real.bin", sb / "hop.bin");
       },
       ReplaceResult::kDone},
      {"dangling link",
       [&](const fs::path& sa, const fs::path&) {
         return testkit::MakeLink(up / "gone.bin", sa / "link.bin");
       },
       ReplaceResult::kCannotCreate},
      {"dangling at the end of a chain",
       [&](const fs::path& sa, const fs::path& sb) {
         return testkit::MakeLink(up / "hop.bin", sa / "link.bin") &&
                testkit::MakeLink("gone.bin", sb / "hop.bin");
       },
       ReplaceResult::kCannotCreate},
      {"loop of links",
       [](const fs::path& sa, const fs::path&) {
         return testkit::MakeLink("loop.bin", sa / "link.bin") &&
                testkit::MakeLink("link.bin", sa / "loop.bin");
       },
       ReplaceResult::kCannotCreate},
      {"link to a directory",
       [&](const fs::path& sa, const fs::path& sb) {
         fs::create_directory(sb / "folder");
         return testkit::MakeLink(up / "folder", sa / "link.bin", true);
       },
       ReplaceResult::kRefused},
  };
  const fs::path sa = fs::path(dir_) / "sa", sb = fs::path(dir_) / "sb";
  const fs::path link = sa / "link.bin", real = sb / "real.bin";
  for (const LinkCase& c : cases) {
    for (const Backup backup : {Backup::kNone, Backup::kKeepFormer}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(backup == Backup::kNone ? "no backup" : "with a backup");
      fs::remove_all(sa);
      fs::remove_all(sb);
      ASSERT_TRUE(fs::create_directory(sa) && fs::create_directory(sb));
      ASSERT_EQ(WriteFileReplacing(real.string().c_str(), "old", 3), ReplaceResult::kDone);
      if (!c.make(sa, sb)) GTEST_SKIP() << "this system makes no symbolic links";
      std::vector<std::pair<fs::path, fs::path>> links;
      for (const fs::path& d : {sa, sb}) {
        for (const fs::directory_entry& e : fs::directory_iterator(d))
          if (fs::is_symlink(e.symlink_status())) links.emplace_back(e.path(), fs::read_symlink(e));
      }
      const std::vector<std::string> in_sa = Listing(sa);
      std::vector<std::string> in_sb = Listing(sb);

      EXPECT_EQ(WriteFileReplacing(link.string().c_str(), "new!", 4, backup), c.expected);
      for (const auto& [name, text] : links) {
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(name))) << name;
        std::error_code not_a_link;
        EXPECT_EQ(fs::read_symlink(name, not_a_link), text) << name;
      }
      EXPECT_EQ(novra::Contents(real.string()),
                c.expected == ReplaceResult::kDone ? "new!" : "old");
      if (c.expected == ReplaceResult::kDone && backup == Backup::kKeepFormer) {
        EXPECT_EQ(novra::Contents(real.string() + ".bak"), "old");
        in_sb.push_back("real.bin.bak");
        std::sort(in_sb.begin(), in_sb.end());
      }
      EXPECT_EQ(Listing(sa), in_sa);
      EXPECT_EQ(Listing(sb), in_sb);
      if (fs::is_directory(sb / "folder")) {
        EXPECT_TRUE(fs::is_empty(sb / "folder"));
      }
    }
  }
}

// Two writers replace one path while a reader keeps opening it: every look finds a whole file,
// one writer's or the other's, never none and never a mixture.
TEST_F(ReplaceFileTest, TwoWritersNeverLeaveThePathMissingOrPartial) {
  const std::string a(64 * 1024, 'a'), b(64 * 1024, 'b');
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), a.data(), a.size()), ReplaceResult::kDone);
  std::atomic<int> writing{2};
  std::atomic<int> saved{0}, failed{0};
  auto writer = [&](const std::string& bytes) {
    for (int i = 0; i < 150; ++i) {
      const ReplaceResult r =
          WriteFileReplacing(path_.c_str(), bytes.data(), bytes.size(), Backup::kKeepFormer);
      (r == ReplaceResult::kDone ? saved : failed).fetch_add(1);
    }
    writing.fetch_sub(1);
  };
  int looks = 0, missing = 0, busy = 0, partial = 0;
  std::thread first(writer, std::cref(a)), second(writer, std::cref(b));
  while (writing.load() > 0) {
    ++looks;
    std::string seen;
    if (!ReadWhole(path_, &seen)) {
      ++(PathExists(path_.c_str()) ? busy : missing);
    } else if (seen != a && seen != b) {
      ++partial;
    }
  }
  first.join();
  second.join();
  EXPECT_EQ(missing, 0) << "of " << looks << " looks";
  EXPECT_EQ(partial, 0) << "of " << looks << " looks";
#ifdef _WIN32
  // A reader's open handle does not share deletion, so a replacement meeting it fails (and keeps
  // the former file), and a reader may find the file busy while it is being replaced; the name is
  // never missing all the same, and most saves land.
  EXPECT_GT(saved.load(), 0);
#else
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(failed.load(), 0);
#endif
  const std::string last = Contents();
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"target.bin", "target.bin.bak"}));
}

// The sweep after a save removes only the names a dead writer of the same target made: not this
// process's own, not a living process's, not other files' nor names of another form.
TEST_F(ReplaceFileTest, SaveRemovesOnlyDeadWritersSiblings) {
#ifdef _WIN32
  // Windows process ids are multiples of four below 2^32; this one is never in use.
  const std::string dead = "4294967292";
  const std::string living = "";
#else
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string living = "1";  // init
#endif
  const std::string self = std::to_string(ProcessId());
  struct Case {
    std::string name;
    bool removed;
  };
  std::vector<Case> cases = {
      {"target.bin.~" + dead + ".0", true},
      {"target.bin.~" + dead + ".12", true},
      {"target.bin.~" + self + ".3", false},  // this process: maybe another thread's, in flight
      {"target.bin.~" + dead + ".", false},
      {"target.bin.~" + dead + ".1x", false},
      {"target.bin.~" + dead, false},
      {"target.bin.~x" + dead + ".1", false},
      {"target.bin.~12345678901.1", false},  // more digits than any process id
      {"target.bin.bak", false},
      {"other.bin.~" + dead + ".0", false},
      {"xtarget.bin.~" + dead + ".0", false},
  };
  if (!living.empty()) cases.push_back({"target.bin.~" + living + ".0", false});
  for (const Case& c : cases) {
    std::FILE* f = std::fopen((dir_ + "/" + c.name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), "x", 1), ReplaceResult::kDone);
  for (const Case& c : cases)
    EXPECT_EQ(PathExists((dir_ + "/" + c.name).c_str()), !c.removed) << c.name;
}

#ifndef _WIN32

TEST_F(ReplaceFileTest, ReplacedFileKeepsItsMode) {
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), "first", 5), ReplaceResult::kDone);
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), "second!", 7, Backup::kKeepFormer),
            ReplaceResult::kDone);
  EXPECT_EQ(Contents(), "second!");
  for (const std::string& name : {path_, path_ + ".bak"}) {
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << name;
  }
}

// A write cut short by the file-size limit must leave the former file whole. The limit is set in a
// child so the test process keeps its own.
TEST_F(ReplaceFileTest, FileSizeLimitKeepsFormerFile) {
  const std::string former(3000, 'a');
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), former.data(), former.size()), ReplaceResult::kDone);
  EXPECT_TRUE(testkit::PassesUnderFileSizeLimit(1024, [&] {
    const std::string larger(8192, 'b');
    return WriteFileReplacing(path_.c_str(), larger.data(), larger.size(), Backup::kKeepFormer) ==
           ReplaceResult::kShortWrite;
  }));
  EXPECT_EQ(Contents(), former);
  EXPECT_EQ(novra::Contents(path_ + ".bak"), former);
  EXPECT_EQ(Entries(), (std::vector<std::string>{"target.bin", "target.bin.bak"}));
}

// The permission check is the one an open for writing would face: the superuser passes it, so the
// refusal is seen through a file the test itself may not write (as another user when root).
TEST_F(ReplaceFileTest, FileTheCallerMayNotWriteIsRefused) {
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), "keep", 4), ReplaceResult::kDone);
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  if (::geteuid() == 0)
    GTEST_SKIP() << "permissions do not bind the superuser; the savers' suite "
                    "checks this as another user";
  for (const Backup backup : {Backup::kNone, Backup::kKeepFormer})
    EXPECT_EQ(WriteFileReplacing(path_.c_str(), "lost", 4, backup), ReplaceResult::kRefused);
  EXPECT_EQ(Contents(), "keep");
  EXPECT_EQ(Entries(), std::vector<std::string>{"target.bin"});
}

// A link into a directory the caller may not write leads to a file that cannot be replaced there:
// the save is refused as a save to the real file itself is, and neither the link nor the file
// changes. (The superuser passes the check; the savers' suite runs this as another user.)
TEST_F(ReplaceFileTest, LinkIntoADirectoryTheCallerMayNotWriteIsRefused) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "permissions do not bind the superuser; the savers' suite checks this as "
                    "another user";
  const std::string sa = dir_ + "/sa", sb = dir_ + "/sb";
  const std::string link = sa + "/link.bin", real = sb + "/real.bin";
  ASSERT_EQ(::mkdir(sa.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(sb.c_str(), 0755), 0);
  ASSERT_EQ(WriteFileReplacing(real.c_str(), "old", 3), ReplaceResult::kDone);
  ASSERT_EQ(::symlink("../sb/real.bin", link.c_str()), 0);
  ASSERT_EQ(::chmod(sb.c_str(), 0555), 0);
  const struct {
    Backup backup;
    ReplaceResult expected;
  } cases[] = {{Backup::kNone, ReplaceResult::kCannotCreate},
               {Backup::kKeepFormer, ReplaceResult::kCannotBackUp}};
  for (const auto& c : cases) {
    EXPECT_EQ(WriteFileReplacing(real.c_str(), "new!", 4, c.backup), c.expected);
    EXPECT_EQ(WriteFileReplacing(link.c_str(), "new!", 4, c.backup), c.expected);
  }
  ::chmod(sb.c_str(), 0755);
  EXPECT_EQ(novra::Contents(real), "old");
  char text[64] = {};
  EXPECT_EQ(::readlink(link.c_str(), text, sizeof text - 1), 14);
  EXPECT_STREQ(text, "../sb/real.bin");
  EXPECT_EQ(Listing(sa), std::vector<std::string>{"link.bin"});
  EXPECT_EQ(Listing(sb), std::vector<std::string>{"real.bin"});
}

// Whether the kernel refuses second names for files the caller does not own when they are
// set-user-id, as fs.protected_hardlinks = 1 asks.
bool HardLinksProtected() {
  std::FILE* f = std::fopen("/proc/sys/fs/protected_hardlinks", "rb");
  if (f == nullptr) return false;
  const int setting = std::fgetc(f);
  std::fclose(f);
  return setting == '1';
}

// Where the former file may not get a second name, its backup is a copy: the backup holds the
// former bytes, the file at the path the new ones, and the backup is the saver's own file, so it
// cannot be the former one under another name. The refused name comes from the kernel's
// protection of other users' set-user-id files, so the save runs as another user.
TEST_F(ReplaceFileTest, BackupIsACopyWhereNoSecondNameMayBeMade) {
  if (!testkit::CanActAsAnotherUser() || !HardLinksProtected())
    GTEST_SKIP() << "needs the superuser (to act as another user) and protected hard links";
  // The test's directory must be reachable by the other user.
  std::string shared = fs::temp_directory_path().string() + "/novra_backup_XXXXXX";
  ASSERT_NE(::mkdtemp(shared.data()), nullptr);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  const std::string path = shared + "/former.bin", backup = path + ".bak";
  ASSERT_EQ(WriteFileReplacing(path.c_str(), "former", 6), ReplaceResult::kDone);
  ASSERT_EQ(::chmod(path.c_str(), 04666), 0);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  const std::vector<uint32_t> answers = testkit::RunAsNobody([&] {
    const bool linkable = ::link(path.c_str(), (path + ".probe").c_str()) == 0;
    const ReplaceResult r = WriteFileReplacing(path.c_str(), "new", 3, Backup::kKeepFormer);
    return std::vector<uint32_t>{linkable ? 1u : 0u, static_cast<uint32_t>(r)};
  });
  ASSERT_EQ(answers.size(), 2u) << "the child could not act as nobody";
  EXPECT_EQ(answers[0], 0u) << "the other user could give the file a second name";
  EXPECT_EQ(answers[1], static_cast<uint32_t>(ReplaceResult::kDone));
  EXPECT_EQ(novra::Contents(path), "new");
  EXPECT_EQ(novra::Contents(backup), "former");
  struct stat kept;
  ASSERT_EQ(::stat(backup.c_str(), &kept), 0);
  EXPECT_NE(kept.st_ino, before.st_ino);
  EXPECT_NE(kept.st_uid, before.st_uid);
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(shared))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"former.bin", "former.bin.bak"}));
  fs::remove_all(shared);
}

// Whether this directory's file system makes unnamed files.
bool MakesUnnamedFiles(const std::string& dir) {
#ifdef O_TMPFILE
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
#else
  (void)dir;
  return false;
#endif
}

// A writer killed at any moment leaves the target whole (old or new). Its new file has no name
// until just before it replaces the target, so only a kill in the two calls that name and rename
// it can leave one behind, and the next save of the target removes that.
TEST_F(ReplaceFileTest, KilledWritersLeaveNoTemporaryFiles) {
  if (!MakesUnnamedFiles(dir_))
    GTEST_SKIP() << "the scratch file system makes no unnamed files; a killed writer's named "
                    "sibling stays until the next save";
  const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), a.data(), a.size()), ReplaceResult::kDone);
  unsigned seed = 12345;
  int left_by_kill = 0, left_after_save = 0, damaged = 0;
  const int kRounds = 300;
  const std::vector<std::string> settled{"target.bin", "target.bin.bak"};
  for (int round = 0; round < kRounds; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (unsigned i = 0;; ++i) {
        const std::string& bytes = (i & 1) != 0 ? b : a;
        (void)WriteFileReplacing(path_.c_str(), bytes.data(), bytes.size(), Backup::kKeepFormer);
      }
    }
    seed = seed * 1103515245u + 12345u;
    ::usleep(200 + (seed >> 16) % 3000);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string seen = Contents();
    if (seen != a && seen != b) ++damaged;
    if (Entries().size() > 2) ++left_by_kill;
    ASSERT_EQ(WriteFileReplacing(path_.c_str(), seen.data(), seen.size(), Backup::kKeepFormer),
              ReplaceResult::kDone);
    if (Entries() != settled) ++left_after_save;
  }
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(left_after_save, 0) << "after " << kRounds << " kills";
  std::printf("kills leaving a name until the next save: %d of %d\n", left_by_kill, kRounds);
}

#else  // _WIN32

// What Windows has no form of is reported, not dropped.
TEST_F(ReplaceFileTest, ReplacedFileKeepsItsMode) {
  GTEST_SKIP() << "Windows files have no permission bits to carry over";
}
TEST_F(ReplaceFileTest, FileSizeLimitKeepsFormerFile) {
  GTEST_SKIP() << "Windows has no per-process file-size limit to cut a write short";
}
TEST_F(ReplaceFileTest, FileTheCallerMayNotWriteIsRefused) {
  GTEST_SKIP() << "Windows marks such files read-only: ReadOnlyAttributeIsRefused";
}
TEST_F(ReplaceFileTest, LinkIntoADirectoryTheCallerMayNotWriteIsRefused) {
  GTEST_SKIP() << "a Windows directory's read-only attribute does not stop files being made in it";
}
TEST_F(ReplaceFileTest, BackupIsACopyWhereNoSecondNameMayBeMade) {
  GTEST_SKIP() << "Windows has no protection that refuses a writable file a second name; the "
                  "copy is made only on file systems without hard links";
}
TEST_F(ReplaceFileTest, KilledWritersLeaveNoTemporaryFiles) {
  GTEST_SKIP() << "Windows makes no unnamed files and has no fork to kill a writer mid-save; "
                  "SaveRemovesOnlyDeadWritersSiblings checks that the next save removes what a "
                  "dead writer left";
}

// Another handle holding the target open without sharing stops the replacement: the save fails
// and the former file stays whole, with nothing left beside it.
TEST_F(ReplaceFileTest, TargetHeldOpenWithoutSharingKeepsFormerFile) {
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), "keep", 4), ReplaceResult::kDone);
  const HANDLE held = ::CreateFileA(path_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WriteFileReplacing(path_.c_str(), "lost", 4), ReplaceResult::kCannotRename);
  ::CloseHandle(held);
  EXPECT_EQ(Contents(), "keep");
  EXPECT_EQ(Entries(), std::vector<std::string>{"target.bin"});
}

// A move would replace a read-only file all the same: the attribute is honoured by a refusal.
TEST_F(ReplaceFileTest, ReadOnlyAttributeIsRefused) {
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), "keep", 4), ReplaceResult::kDone);
  ASSERT_NE(::SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_READONLY), 0);
  for (const Backup backup : {Backup::kNone, Backup::kKeepFormer})
    EXPECT_EQ(WriteFileReplacing(path_.c_str(), "lost", 4, backup), ReplaceResult::kRefused);
  ::SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(Contents(), "keep");
  EXPECT_EQ(Entries(), std::vector<std::string>{"target.bin"});
}

// The forms a symbolic link's reparse data takes, read as the link follower reads them: NT names
// become the names the narrow calls take, relative targets stay relative (rooted ones go to the
// link's drive), other reparse points are no links, and data cut short names nothing.
TEST_F(ReplaceFileTest, SymbolicLinkReparseDataIsRead) {
  constexpr uint32_t kSymlink = 0xA000000Cu, kJunction = 0xA0000003u;
  const auto data = [](uint32_t tag, const std::wstring& name, uint32_t flags) {
    std::vector<unsigned char> d(20 + 4 * name.size());
    const auto put16 = [&](size_t at, size_t v) {
      const auto u = static_cast<uint16_t>(v);
      std::memcpy(&d[at], &u, 2);
    };
    std::memcpy(&d[0], &tag, 4);
    put16(4, d.size() - 8);
    put16(8, 0);  // substitute name first
    put16(10, 2 * name.size());
    put16(12, 2 * name.size());  // the print name after it, the same characters
    put16(14, 2 * name.size());
    std::memcpy(&d[16], &flags, 4);
    std::memcpy(&d[20], name.data(), 2 * name.size());
    std::memcpy(&d[20 + 2 * name.size()], name.data(), 2 * name.size());
    return d;
  };
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    LinkStep step;
    const char* text;
    bool absolute;
  };
  std::vector<Case> cases = {
      {"drive path", data(kSymlink, L"\\??\\C:\\sb\\real.icc", 0), LinkStep::kLink,
       "C:\\sb\\real.icc", true},
      {"share", data(kSymlink, L"\\??\\UNC\\host\\share\\real.icc", 0), LinkStep::kLink,
       "\\\\host\\share\\real.icc", true},
      {"volume name", data(kSymlink, L"\\??\\Volume{1}\\real.icc", 0), LinkStep::kLink,
       "\\\\?\\Volume{1}\\real.icc", true},
      {"relative", data(kSymlink, L"..\\sb\\real.icc", 1), LinkStep::kLink, "..\\sb\\real.icc",
       false},
      {"rooted, on the link's drive", data(kSymlink, L"\\sb\\real.icc", 1), LinkStep::kLink,
       "D:\\sb\\real.icc", true},
      {"a junction", data(kJunction, L"\\??\\C:\\sb", 0), LinkStep::kNotALink, nullptr, false},
  };
  std::vector<unsigned char> cut = data(kSymlink, L"..\\real.icc", 1);
  cut.resize(19);
  cases.push_back({"cut inside the header", cut, LinkStep::kUnreadable, nullptr, false});
  std::vector<unsigned char> past = data(kSymlink, L"..\\real.icc", 1);
  past.resize(20 + 10);  // the name claims 22 bytes
  cases.push_back({"name past the data", past, LinkStep::kUnreadable, nullptr, false});
  std::vector<unsigned char> odd = data(kSymlink, L"..\\real.icc", 1);
  odd[8] = 1;
  cases.push_back({"odd name offset", odd, LinkStep::kUnreadable, nullptr, false});
  if (::GetACP() != CP_UTF8) {
    cases.push_back({"a character the code page cannot spell", data(kSymlink, L"..\\\u4E2D.icc", 1),
                     LinkStep::kUnreadable, nullptr, false});
  }
  for (const Case& c : cases) {
    LinkText link;
    EXPECT_EQ(ReadSymlinkReparseData(c.bytes.data(), c.bytes.size(), "D:\\sa\\link.icc", &link),
              c.step)
        << c.name;
    if (c.text != nullptr) {
      ASSERT_TRUE(link.text) << c.name;
      EXPECT_STREQ(link.text.get(), c.text) << c.name;
      EXPECT_EQ(link.absolute, c.absolute) << c.name;
    }
  }
}

// A narrow name is read in the process's code page, as fopen reads it: the file made is the one
// the wide name of that character finds, and its backup sits beside it.
TEST_F(ReplaceFileTest, NonAsciiNameInTheProcessCodePage) {
  const UINT page = ::GetACP();
  const char* e_acute = page == CP_UTF8 ? "\xC3\xA9" : page == 1252 ? "\xE9" : nullptr;
  if (e_acute == nullptr) GTEST_SKIP() << "code page " << page << " has no e-acute chosen here";
  const std::string narrow = dir_ + "/caf" + e_acute + ".icc";
  ASSERT_EQ(WriteFileReplacing(narrow.c_str(), "one", 3), ReplaceResult::kDone);
  ASSERT_EQ(WriteFileReplacing(narrow.c_str(), "two", 3, Backup::kKeepFormer),
            ReplaceResult::kDone);
  EXPECT_TRUE(PathExists(narrow.c_str()));
  EXPECT_EQ(novra::Contents(narrow), "two");
  const fs::path wide = fs::path(dir_) / L"caf\u00e9.icc";
  EXPECT_TRUE(fs::exists(wide));
  EXPECT_EQ(fs::file_size(wide), 3u);
  EXPECT_TRUE(fs::exists(fs::path(dir_) / L"caf\u00e9.icc.bak"));
}

#endif  // _WIN32

}  // namespace
}  // namespace novra
