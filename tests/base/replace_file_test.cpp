#include "base/replace_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "tests/support/file_size_limit.h"

namespace novra {
namespace {

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("NOVRA_TEST_TMP");
    std::string root = base != nullptr ? base : "/tmp";
    ::mkdir(root.c_str(), 0777);
    dir_ = root + "/replace_file_XXXXXX";
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
    path_ = dir_ + "/target.bin";
  }
  void TearDown() override {
    for (const std::string& name : Entries()) ::unlink((dir_ + "/" + name).c_str());
    ::rmdir(dir_.c_str());
  }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir_.c_str())) {
      while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
      }
      ::closedir(d);
    }
    return names;
  }

  std::string Contents() const {
    std::string bytes;
    if (std::FILE* f = std::fopen(path_.c_str(), "rb")) {
      int c;
      while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<char>(c));
      std::fclose(f);
    }
    return bytes;
  }

  std::string dir_, path_;
};

TEST_F(ReplaceFileTest, WritesNewFileAndReplacesOldOneKeepingItsMode) {
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), "first", 5), ReplaceResult::kDone);
  EXPECT_EQ(Contents(), "first");
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), "second!", 7), ReplaceResult::kDone);
  EXPECT_EQ(Contents(), "second!");
  struct stat st;
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"target.bin"});  // no sibling left behind
}

TEST_F(ReplaceFileTest, MissingDirectoryCannotCreate) {
  const std::string missing = dir_ + "/no/such/dir/file";
  EXPECT_EQ(WriteFileReplacing(missing.c_str(), "x", 1), ReplaceResult::kCannotCreate);
}

TEST_F(ReplaceFileTest, OutOfMemoryTouchesNothing) {
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), "keep", 4), ReplaceResult::kDone);
  const uint64_t live = alloc_test::LiveAllocations();
  alloc_test::FailNthAllocation(1);
  EXPECT_EQ(WriteFileReplacing(path_.c_str(), "lost", 4), ReplaceResult::kNoMemory);
  alloc_test::FailNthAllocation(0);
  EXPECT_EQ(alloc_test::LiveAllocations(), live);
  EXPECT_EQ(Contents(), "keep");
}

TEST_F(ReplaceFileTest, DirectoryIsRefusedAndLeavesNoSibling) {
  ASSERT_EQ(::mkdir(path_.c_str(), 0777), 0);
  EXPECT_EQ(WriteFileReplacing(path_.c_str(), "x", 1), ReplaceResult::kRefused);
  EXPECT_EQ(Entries(), std::vector<std::string>{"target.bin"});
}

// A write cut short by the file-size limit must leave the former file whole. The limit is set in a
// child so the test process keeps its own.
TEST_F(ReplaceFileTest, FileSizeLimitKeepsFormerFile) {
  const std::string former(3000, 'a');
  ASSERT_EQ(WriteFileReplacing(path_.c_str(), former.data(), former.size()), ReplaceResult::kDone);
  EXPECT_TRUE(testkit::PassesUnderFileSizeLimit(1024, [&] {
    const std::string larger(8192, 'b');
    return WriteFileReplacing(path_.c_str(), larger.data(), larger.size()) ==
           ReplaceResult::kShortWrite;
  }));
  EXPECT_EQ(Contents(), former);
  EXPECT_EQ(Entries(), std::vector<std::string>{"target.bin"});
}

}  // namespace
}  // namespace novra
