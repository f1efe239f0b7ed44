// The library's four savers (transform file, hardware table, device link, profile store) share one
// way of replacing a file, so each of them is put through the same hostile situations here: a
// directory at the path, a file the caller may not write, and two writers racing a reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/alloc.h"
#include "base/path_exists.h"
#include "base/replace_file.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "profile/profile.h"
#include "tests/storage/storage_records.h"
#include "tests/support/profile_test_base.h"
#include "tests/support/scratch_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/file_size_limit.h"
#include "tests/support/other_user.h"
#endif

namespace novra {
namespace {

namespace fs = std::filesystem;

enum class Saver { kTransformFile, kHardwareTable, kDeviceLink, kProfileStore };

struct SaverCase {
  const char* name;
  Saver saver;
  bool keeps_backup;
};

constexpr SaverCase kSavers[] = {
    {"transform file", Saver::kTransformFile, false},
    {"hardware table", Saver::kHardwareTable, false},
    {"device link", Saver::kDeviceLink, true},
    {"profile store", Saver::kProfileStore, true},
};

// Saves through `saver` to `path` and answers 0 on success, else the failure's code.
uint32_t SaveWith(Saver saver, PX2Handle h, const std::string& path) {
  char* target = const_cast<char*>(path.c_str());
  switch (saver) {
    case Saver::kTransformFile:
      return PX2SaveTransform(h, PX2_MODE_FILE, target, 0) == 1 ? 0 : PX2GetLastError();
    case Saver::kHardwareTable:
      return PX2SaveTransformToHW(h, PX2_MODE_FILE, target, 0, PX2_HW_ORDER_BIG_ENDIAN) == 1
                 ? 0
                 : PX2GetLastError();
    case Saver::kDeviceLink:
      return PX2SaveTransformToIcc(h, PX2_LUT_MFT2, path.c_str()) == 1 ? 0 : PX2GetLastError();
    case Saver::kProfileStore: {
      ClearStoreErrorOfThisThread();
      ProfileHandle p = CreateProfile(path.c_str());
      if (p == nullptr) return StoreErrorOfThisThread();
      return CloseProfile(p) == 1 ? 0 : StoreErrorOfThisThread();
    }
  }
  return 99;
}

class SavesTest : public testkit::ProfileTestBase {
 protected:
  void SetUp() override {
    ProfileTestBase::SetUp();
    static std::atomic<unsigned> made{0};
    dir_ = testkit::ScratchPath("saves_" + std::to_string(made.fetch_add(1)));
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    ASSERT_TRUE(fs::create_directory(dir_));
    // An 8-bit 3 -> 4 lattice: the one kind every saver takes.
    handle_ = RegisterTransform(MakeHandleRecord(testkit::FilledLattice8(3, 4)));
    ASSERT_NE(handle_, nullptr);
  }
  void TearDown() override {
    PX2DeleteTransform(handle_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    ProfileTestBase::TearDown();
  }

  // Removes what a case left, for the next one.
  void EmptyDir() const {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
  }

  std::vector<std::string> Entries(const std::string& dir) const {
    std::vector<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(dir))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
  PX2Handle handle_ = nullptr;
};

// A directory at the path is refused with 4 by every saver: it stays at its name with what it
// holds, and nothing (no backup, no sibling) is made beside it.
TEST_F(SavesTest, EverySaverRefusesADirectory) {
  for (const SaverCase& c : kSavers) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/target";
    ASSERT_TRUE(fs::create_directory(path));
    testkit::WriteFileBytes(path + "/inner", {1, 2, 3});
    EXPECT_EQ(SaveWith(c.saver, handle_, path), 4u);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(testkit::ReadFileBytes(path + "/inner"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(Entries(dir_), std::vector<std::string>{"target"});
    fs::remove_all(path);
  }
}

// How a failure case is brought about around the write.
enum class Around {
  kNothing,
  kWriteAllocationFails,  // the first allocation of the write, which comes last in every save
  kFileSizeLimit,         // a child whose files may not grow past 100 bytes, as on a full disk
  kAsNobody,              // a child acting as another user, in a directory everyone may write
};

// Each way a whole-file write fails, met with real files, and what it answers: the write itself
// (column 0, with a backup kept, as the savers that keep one ask) and then each saver, in the order
// of kSavers. The store has no "no such file"; the others answer 3 when nothing is at the path.
struct FailureCase {
  const char* name;
  Around around;
  // Makes what the case needs in `dir` and answers the path to save to.
  std::string (*arrange)(const std::string& dir);
  ReplaceResult write;
  uint32_t codes[std::size(kSavers)];
};

std::string FreshPath(const std::string& dir) { return dir + "/target"; }
std::string FormerFile(const std::string& dir) {
  testkit::WriteFileBytes(dir + "/target", {'o', 'l', 'd'});
  return dir + "/target";
}

const FailureCase kFailures[] = {
    {"memory runs out",
     Around::kWriteAllocationFails,
     FreshPath,
     ReplaceResult::kNoMemory,
     {1, 1, 1, 1}},
    {"a directory at the path",
     Around::kNothing,
     [](const std::string& dir) {
       fs::create_directory(dir + "/target");
       return dir + "/target";
     },
     ReplaceResult::kRefused,
     {4, 4, 4, 4}},
    {"a path into a missing directory",
     Around::kNothing,
     [](const std::string& dir) { return dir + "/gone/target"; },
     ReplaceResult::kCannotCreate,
     {3, 3, 3, 4}},
    // Only the savers that keep a backup meet it; the others replace the file.
    {"the backup name held by a directory",
     Around::kNothing,
     [](const std::string& dir) {
       fs::create_directory(dir + "/target.bak");
       testkit::WriteFileBytes(dir + "/target.bak/inner", {1});
       return FormerFile(dir);
     },
     ReplaceResult::kCannotBackUp,
     {0, 0, 4, 4}},
#ifndef _WIN32
    // A device link that leaves nothing at its path says so, whichever step failed.
    {"a write cut short, nothing at the path",
     Around::kFileSizeLimit,
     FreshPath,
     ReplaceResult::kShortWrite,
     {5, 5, 3, 5}},
    {"a write cut short over a former file",
     Around::kFileSizeLimit,
     FormerFile,
     ReplaceResult::kShortWrite,
     {5, 5, 5, 5}},
    // In a sticky directory only a file's owner may rename over it, though anyone may write it:
    // the new file is made and written, and then cannot take the former one's place.
    {"another user's file in a sticky directory",
     Around::kAsNobody,
     [](const std::string& dir) {
       const std::string path = FormerFile(dir);
       fs::permissions(path, fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec |
                                                fs::perms::others_exec));
       return path;
     },
     ReplaceResult::kCannotRename,
     {4, 4, 4, 4}},
#endif
};

// Every failure of the shared write answers the same code from every saver, apart from the store's
// missing 3 and the device link's 3 for a path left empty. (A file held open without sharing, which
// makes the rename fail on Windows, is EverySaverKeepsAFileHeldOpenWithoutSharing.)
TEST_F(SavesTest, EachWriteFailureAnswersOneCodeFromEverySaver) {
  // The write itself is column 0; each saver follows.
  const auto answer = [&](size_t column, const std::string& path) -> uint32_t {
    if (column > 0) return SaveWith(kSavers[column - 1].saver, handle_, path);
    const std::vector<uint8_t> bytes(200, 'n');
    return static_cast<uint32_t>(
        WriteFileReplacing(path.c_str(), bytes.data(), bytes.size(), Backup::kKeepFormer));
  };
  for (const FailureCase& c : kFailures) {
    for (size_t column = 0; column <= std::size(kSavers); ++column) {
      SCOPED_TRACE(std::string(c.name) + ", " + (column > 0 ? kSavers[column - 1].name : "write"));
      const uint32_t expected = column > 0 ? c.codes[column - 1] : static_cast<uint32_t>(c.write);
      std::string dir = dir_;
      EmptyDir();
      uint32_t code = 99;
      switch (c.around) {
        case Around::kNothing:
          code = answer(column, c.arrange(dir));
          break;
        case Around::kWriteAllocationFails: {
          // What a successful save allocates, counted in a second run, once whatever a first call
          // sets up for good is in place. The write's allocations are the save's last ones (a
          // sweep after the write may allocate too, so the last one would not do).
          const auto allocations = [&](size_t through) {
            uint64_t made = 0;
            for (int run = 0; run < 2; ++run) {
              const std::string path = c.arrange(dir);
              const uint64_t before = alloc_test::TotalAllocations();
              EXPECT_EQ(answer(through, path), 0u);
              made = alloc_test::TotalAllocations() - before;
              EmptyDir();
            }
            return made;
          };
          const uint64_t save = allocations(column), write = allocations(0);
          ASSERT_GT(write, 0u);
          ASSERT_GE(save, write);
          const std::string path = c.arrange(dir);
          alloc_test::FailNthAllocation(save - write + 1);
          code = answer(column, path);
          alloc_test::FailNthAllocation(0);
          EXPECT_FALSE(PathExists(path.c_str()));
          break;
        }
#ifndef _WIN32
        case Around::kFileSizeLimit: {
          const std::string path = c.arrange(dir);
          EXPECT_TRUE(testkit::PassesUnderFileSizeLimit(
              100, [&] { return answer(column, path) == expected; }))
              << "the child's save should answer " << expected;
          code = expected;
          break;
        }
        case Around::kAsNobody: {
          if (!testkit::CanActAsAnotherUser()) continue;  // reported once the rest is checked
          dir = fs::temp_directory_path().string() + "/novra_sticky_XXXXXX";
          ASSERT_NE(::mkdtemp(dir.data()), nullptr);
          ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
          const std::string path = c.arrange(dir);
          const std::vector<uint32_t> codes =
              testkit::RunAsNobody([&] { return std::vector<uint32_t>{answer(column, path)}; });
          ASSERT_EQ(codes.size(), 1u) << "the child could not act as nobody";
          code = codes[0];
          EXPECT_EQ(testkit::ReadFileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
          fs::remove_all(dir);
          break;
        }
#else
        case Around::kFileSizeLimit:
        case Around::kAsNobody:
          break;
#endif
      }
      EXPECT_EQ(code, expected);
    }
  }
  EmptyDir();
#ifndef _WIN32
  if (!testkit::CanActAsAnotherUser())
    GTEST_SKIP() << "the sticky-directory case acts as another user, which needs the superuser";
#endif
}

// A save over a former file keeps it as a backup where the saver promises one, and only there.
TEST_F(SavesTest, BackupsOnlyWhereTheSaverKeepsThem) {
  for (const SaverCase& c : kSavers) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/target";
    testkit::WriteFileBytes(path, {'o', 'l', 'd'});
    ASSERT_EQ(SaveWith(c.saver, handle_, path), 0u);
    EXPECT_GT(testkit::ReadFileBytes(path).size(), 3u);
    if (c.keeps_backup) {
      EXPECT_EQ(testkit::ReadFileBytes(path + ".bak"), (std::vector<uint8_t>{'o', 'l', 'd'}));
      EXPECT_EQ(Entries(dir_), (std::vector<std::string>{"target", "target.bak"}));
    } else {
      EXPECT_EQ(Entries(dir_), std::vector<std::string>{"target"});
    }
    EmptyDir();
  }
}

// The symbolic links in `dirs`, with the text each holds.
std::vector<std::pair<fs::path, fs::path>> LinksIn(const std::vector<fs::path>& dirs) {
  std::vector<std::pair<fs::path, fs::path>> links;
  for (const fs::path& d : dirs) {
    for (const fs::directory_entry& e : fs::directory_iterator(d))
      if (fs::is_symlink(e.symlink_status())) links.emplace_back(e.path(), fs::read_symlink(e));
  }
  return links;
}

// How a link at sa/link reaches sb/real, or fails to.
struct LinkCase {
  const char* name;
  std::function<bool(const fs::path& sa, const fs::path& sb)> make;
  enum Outcome { kSaved, kAsMissing, kAsDirectory } outcome;
};

// Every saver, given a symbolic link, replaces the file behind it: the links stay links with their
// own text, the real file holds the new save, a backup (where the saver keeps one) sits beside the
// real file with the former bytes, and nothing is made beside the link. A link that leads to no
// file answers what a path into a missing directory answers; a link to a directory, what a
// directory at the path answers (4).
TEST_F(SavesTest, EverySaverWritesThroughALinkToTheFileBehindIt) {
  const fs::path up = fs::path("..") / "sb";
  const LinkCase cases[] = {
      {"link to the file",
       [](const fs::path& sa, const fs::path& sb) {
         return testkit::MakeLink(fs::absolute(sb / "real"), sa / "link");
       },
       LinkCase::kSaved},
      {"chain of links",
       [&](const fs::path& sa, const fs::path& sb) {
         return testkit::MakeLink("hop", sa / "link") &&
                testkit::MakeLink(up / "hop", sa / "hop") && testkit::MakeLink("real", sb / "hop");
       },
       LinkCase::kSaved},
      {"relative link target",
       [&](const fs::path& sa, const fs::path&) {
         return testkit::MakeLink(up / "real", sa / "link");
       },
       LinkCase::kSaved},
      {"dangling link",
       [&](const fs::path& sa, const fs::path&) {
         return testkit::MakeLink(up / "gone", sa / "link");
       },
       LinkCase::kAsMissing},
      {"link to a directory",
       [&](const fs::path& sa, const fs::path& sb) {
         fs::create_directory(sb / "folder");
         return testkit::MakeLink(up / "folder", sa / "link", true);
       },
       LinkCase::kAsDirectory},
  };
  const fs::path sa = fs::path(dir_) / "sa", sb = fs::path(dir_) / "sb";
  const std::vector<uint8_t> former{'o', 'l', 'd'};
  for (const SaverCase& saver : kSavers) {
    const uint32_t missing = SaveWith(saver.saver, handle_, dir_ + "/no-such-dir/target");
    ASSERT_NE(missing, 0u) << saver.name;
    for (const LinkCase& c : cases) {
      SCOPED_TRACE(std::string(saver.name) + ", " + c.name);
      EmptyDir();
      ASSERT_TRUE(fs::create_directory(sa) && fs::create_directory(sb));
      testkit::WriteFileBytes((sb / "real").string(), former);
      if (!c.make(sa, sb)) GTEST_SKIP() << "this system makes no symbolic links";
      const auto links = LinksIn({sa, sb});
      const std::vector<std::string> in_sa = Entries(sa.string());
      std::vector<std::string> in_sb = Entries(sb.string());

      const uint32_t code = SaveWith(saver.saver, handle_, (sa / "link").string());
      const uint32_t expected = c.outcome == LinkCase::kSaved       ? 0
                                : c.outcome == LinkCase::kAsMissing ? missing
                                                                    : 4;
      EXPECT_EQ(code, expected);
      EXPECT_EQ(LinksIn({sa, sb}), links);
      const std::vector<uint8_t> now = testkit::ReadFileBytes((sb / "real").string());
      if (c.outcome == LinkCase::kSaved) {
        EXPECT_GT(now.size(), former.size());
        if (saver.keeps_backup) {
          EXPECT_EQ(testkit::ReadFileBytes((sb / "real.bak").string()), former);
          in_sb.push_back("real.bak");
          std::sort(in_sb.begin(), in_sb.end());
        }
      } else {
        EXPECT_EQ(now, former);
      }
      EXPECT_EQ(Entries(sa.string()), in_sa);
      EXPECT_EQ(Entries(sb.string()), in_sb);
      if (c.outcome == LinkCase::kAsDirectory) {
        EXPECT_TRUE(fs::is_empty(sb / "folder"));
      }
    }
  }
  EmptyDir();
}

#ifndef _WIN32

// A link into a directory the caller may not write: every saver refuses it exactly as it refuses
// a save to the real file itself (4), and the link, the file and both directories stay as they
// were. The superuser passes every permission check, so as the superuser the saves run as another
// user, in directories that user can reach.
TEST_F(SavesTest, EverySaverRefusesALinkIntoADirectoryItMayNotWrite) {
  const bool as_nobody = testkit::CanActAsAnotherUser();
  std::string shared = fs::temp_directory_path().string() + "/novra_link_XXXXXX";
  ASSERT_NE(::mkdtemp(shared.data()), nullptr);
  ASSERT_EQ(::chmod(shared.c_str(), 0755), 0);
  const std::string sa = shared + "/sa", sb = shared + "/sb";
  const std::string link = sa + "/link", real = sb + "/real";
  ASSERT_EQ(::mkdir(sa.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(sa.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(sb.c_str(), 0755), 0);
  const std::vector<uint8_t> former{'o', 'l', 'd'};
  testkit::WriteFileBytes(real, former);
  // The file itself may be written by anyone: only its directory stands in the way.
  ASSERT_EQ(::chmod(real.c_str(), 0666), 0);
  ASSERT_EQ(::symlink("../sb/real", link.c_str()), 0);

  const auto saves = [&] {
    std::vector<uint32_t> answered;
    for (const SaverCase& c : kSavers) {
      answered.push_back(SaveWith(c.saver, handle_, real));
      answered.push_back(SaveWith(c.saver, handle_, link));
    }
    return answered;
  };
  std::vector<uint32_t> codes;
  if (as_nobody) {
    codes = testkit::RunAsNobody(saves);
  } else {
    ASSERT_EQ(::chmod(sb.c_str(), 0555), 0);
    codes = saves();
    ::chmod(sb.c_str(), 0755);
  }
  ASSERT_EQ(codes.size(), 2 * std::size(kSavers)) << "the child could not act as nobody";
  for (size_t i = 0; i < std::size(kSavers); ++i) {
    EXPECT_EQ(codes[2 * i], 4u) << kSavers[i].name << ", the real file";
    EXPECT_EQ(codes[2 * i + 1], 4u) << kSavers[i].name << ", through the link";
  }
  EXPECT_EQ(testkit::ReadFileBytes(real), former);
  char text[32] = {};
  EXPECT_EQ(::readlink(link.c_str(), text, sizeof text - 1), 10);
  EXPECT_STREQ(text, "../sb/real");
  EXPECT_EQ(Entries(sa), std::vector<std::string>{"link"});
  EXPECT_EQ(Entries(sb), std::vector<std::string>{"real"});
  fs::remove_all(shared);
}

// Another user's read-only file in a directory everyone may write: renaming over it, or moving it
// aside for a backup, would succeed, so every saver must refuse it (4) and leave it as it was,
// with its owner, its bytes and nothing new beside it.
TEST_F(SavesTest, EverySaverRefusesAnotherUsersReadOnlyFile) {
  if (!testkit::CanActAsAnotherUser())
    GTEST_SKIP() << "acting as another user needs the superuser to change ids in a child";
  // The scratch directory is private to its owner; this one must be reachable by the other user.
  std::string shared = fs::temp_directory_path().string() + "/novra_saves_XXXXXX";
  ASSERT_NE(::mkdtemp(shared.data()), nullptr);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  const std::string path = shared + "/owned.bin";
  const std::vector<uint8_t> former{'r', 'o', 'o', 't'};
  testkit::WriteFileBytes(path, former);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);

  const std::vector<uint32_t> codes = testkit::RunAsNobody([&] {
    std::vector<uint32_t> answered;
    for (const SaverCase& c : kSavers) answered.push_back(SaveWith(c.saver, handle_, path));
    return answered;
  });
  ASSERT_EQ(codes.size(), std::size(kSavers)) << "the child could not act as nobody";
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], 4u) << kSavers[i].name;
  EXPECT_EQ(testkit::ReadFileBytes(path), former);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(Entries(shared), std::vector<std::string>{"owned.bin"});
  fs::remove_all(shared);
}

// Two processes save to one path over and over while this one keeps opening it: the path is never
// missing, and what it holds is always one whole save.
TEST_F(SavesTest, TwoWritersNeverLeaveThePathMissing) {
  for (const SaverCase& c : kSavers) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/raced";
    ASSERT_EQ(SaveWith(c.saver, handle_, path), 0u);
    const size_t size = testkit::ReadFileBytes(path).size();
    pid_t writers[2];
    for (pid_t& writer : writers) {
      writer = ::fork();
      ASSERT_GE(writer, 0);
      if (writer == 0) {
        int failed = 0;
        for (int i = 0; i < 100; ++i) failed += SaveWith(c.saver, handle_, path) != 0 ? 1 : 0;
        ::_exit(failed > 0 ? 1 : 0);
      }
    }
    int looks = 0, missing = 0, partial = 0, running = 2;
    int statuses[2] = {0, 0};
    while (running > 0) {
      std::FILE* f = std::fopen(path.c_str(), "rb");
      ++looks;
      if (f == nullptr) {
        if (errno == ENOENT) ++missing;
      } else {
        std::vector<uint8_t> bytes(size + 1);
        if (std::fread(bytes.data(), 1, bytes.size(), f) != size) ++partial;
        std::fclose(f);
      }
      for (int w = 0; w < 2; ++w) {
        if (writers[w] > 0 && ::waitpid(writers[w], &statuses[w], WNOHANG) == writers[w]) {
          writers[w] = 0;
          --running;
        }
      }
    }
    EXPECT_EQ(missing, 0) << "of " << looks << " looks";
    EXPECT_EQ(partial, 0) << "of " << looks << " looks";
    for (const int status : statuses)
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "every save succeeded";
    const std::vector<std::string> expected = c.keeps_backup
                                                  ? std::vector<std::string>{"raced", "raced.bak"}
                                                  : std::vector<std::string>{"raced"};
    EXPECT_EQ(Entries(dir_), expected);
    EmptyDir();
  }
}

#else  // _WIN32

TEST_F(SavesTest, EverySaverRefusesALinkIntoADirectoryItMayNotWrite) {
  GTEST_SKIP() << "a Windows directory's read-only attribute does not stop files being made in it";
}
TEST_F(SavesTest, EverySaverRefusesAnotherUsersReadOnlyFile) {
  GTEST_SKIP() << "Windows marks such files read-only: EverySaverRefusesAReadOnlyFile";
}
TEST_F(SavesTest, TwoWritersNeverLeaveThePathMissing) {
  GTEST_SKIP() << "Windows has no fork for two writing processes; the replacement routine's "
                  "suite races two writing threads against a reader there";
}

// The read-only attribute is Windows's "may not write": every saver refuses the file with 4.
TEST_F(SavesTest, EverySaverRefusesAReadOnlyFile) {
  const std::string path = dir_ + "/owned.bin";
  const std::vector<uint8_t> former{'k', 'e', 'e', 'p'};
  testkit::WriteFileBytes(path, former);
  ASSERT_NE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY), 0);
  for (const SaverCase& c : kSavers) EXPECT_EQ(SaveWith(c.saver, handle_, path), 4u) << c.name;
  ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(testkit::ReadFileBytes(path), former);
  EXPECT_EQ(Entries(dir_), std::vector<std::string>{"owned.bin"});
}

// A file another handle holds open without sharing cannot be replaced: every saver fails with 4
// and the former file is whole once the handle closes. A backup the saver made before the
// replacement failed is a copy of the former file, never a loss.
TEST_F(SavesTest, EverySaverKeepsAFileHeldOpenWithoutSharing) {
  const std::string path = dir_ + "/held.bin";
  const std::vector<uint8_t> former{'h', 'e', 'l', 'd'};
  testkit::WriteFileBytes(path, former);
  const HANDLE held = ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  for (const SaverCase& c : kSavers) EXPECT_EQ(SaveWith(c.saver, handle_, path), 4u) << c.name;
  ::CloseHandle(held);
  EXPECT_EQ(testkit::ReadFileBytes(path), former);
  for (const std::string& name : Entries(dir_)) {
    EXPECT_TRUE(name == "held.bin" || name == "held.bin.bak") << name;
    if (name == "held.bin.bak") {
      EXPECT_EQ(testkit::ReadFileBytes(dir_ + "/" + name), former);
    }
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace novra
