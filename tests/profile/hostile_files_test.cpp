// Profiles that try to cost more than they are worth: paths naming things that are not files,
// files claiming more than they hold, and tag tables naming one large tag over and over.
#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "novra/px2.h"
#include "profile/tag_accessors.h"
#include "tests/profile/store_test_env.h"

namespace novra {
namespace {

using testkit::Bytes;
using testkit::ProfileImage;

// A display whose wtpt is `tag_bytes` long and named by `entries` table entries. With
// `shrinking`, entry i names the same bytes less 4 × i at the end: every entry a different block.
ProfileImage DisplayWithLargeWhite(uint32_t entries, uint32_t tag_bytes, bool shrinking) {
  Bytes white = testkit::XYZTagData(0xF6D6, 0x10000, 0xD32D);
  white.resize(tag_bytes, 0);
  testkit::IccBuilder b = testkit::MatrixTrcDisplay().ReplaceTag(Sig("wtpt"), white);
  for (uint32_t i = 1; i < entries; ++i) b.SharedTag(Sig("wtpt"), Sig("wtpt"));
  ProfileImage img = b.Build();
  if (shrinking) {
    uint32_t k = 0;
    for (size_t i = 0; i < img.entries.size(); ++i) {
      if (img.entries[i].signature != Sig("wtpt")) continue;
      img.SetEntry(i, img.entries[i].offset, tag_bytes - 4 * k++);
    }
  }
  return img;
}

// The most bytes held at once, beyond what was held before, while every tag of `h` loads.
uint64_t PeakOfLoadingAll(ProfileHandle h, int32_t* result) {
  alloc_test::ResetPeakBytes();
  const uint64_t before = alloc_test::LiveBytes();
  *result = LoadProfileTags(h, kSelectAll);
  return alloc_test::PeakBytes() - before;
}

class HostileFilesTest : public StoreTest {};

TEST_F(HostileFilesTest, EntriesNamingOneBlockShareOneDecodedCopy) {
  constexpr uint32_t kTagBytes = 1u << 20;
  const ProfileImage img = DisplayWithLargeWhite(2000, kTagBytes, false);
  ProfileHandle h = OpenImage(img);
  ASSERT_NE(h, nullptr);
  int32_t loaded = 0;
  // One decoded wtpt, a node per entry and the load's own table: far below a second copy.
  EXPECT_LT(PeakOfLoadingAll(h, &loaded), kTagBytes + kTagBytes / 4);
  ASSERT_EQ(loaded, 1);
  uint32_t whites = 0;
  const uint8_t* first = nullptr;
  for (const TagNode* n = ProfileOf(h)->tags; n != nullptr; n = n->next) {
    if (n->signature != Sig("wtpt")) continue;
    if (first == nullptr) first = n->data;
    EXPECT_EQ(n->data, first);
    ++whites;
  }
  EXPECT_EQ(whites, 2000u);
  int32_t x, y, z;
  ASSERT_EQ(GetXYZTag(h, Sig("wtpt"), &x, &y, &z), 1);
  EXPECT_EQ(x, 0xF6D6);
  // Reloading another selection frees the shared block exactly once (the fixture counts blocks).
  ASSERT_EQ(LoadProfileTags(h, kSelectMatrixTrc), 1);
  EXPECT_EQ(CloseProfile(h), 1);
}

TEST_F(HostileFilesTest, EntriesNamingOneBlockUnderManySizesAreRefused) {
  constexpr uint32_t kTagBytes = 1u << 20;
  const ProfileImage img = DisplayWithLargeWhite(2000, kTagBytes, true);
  ProfileHandle h = OpenImage(img);
  ASSERT_NE(h, nullptr);
  int32_t loaded = 1;
  EXPECT_LT(PeakOfLoadingAll(h, &loaded), 256u * 1024);  // refused before decoding
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(GetStoreError(), 5u);
  // A few differing entries stay within twice the image and load.
  const ProfileImage few = DisplayWithLargeWhite(2, kTagBytes, true);
  ProfileHandle f = OpenImage(few);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(LoadProfileTags(f, kSelectAll), 1);
}

// A writer that replaces a tag whose block other entries share leaves them a block of their own.
TEST_F(HostileFilesTest, ReplacingASharedTagKeepsItsSharersValid) {
  const ProfileImage img = testkit::MatrixTrcDisplay()
                               .SharedTag(Sig("bkpt"), Sig("wtpt"))
                               .SharedTag(Sig("lumi"), Sig("wtpt"))
                               .Build();
  ProfileHandle h = CreateProfile(nullptr);
  ASSERT_NE(h, nullptr);
  Owned<uint8_t> copy(static_cast<uint8_t*>(Alloc(img.size())));
  std::memcpy(copy.get(), img.data(), img.size());
  AdoptProfileImage(ProfileOf(h), std::move(copy), img.size());
  ASSERT_EQ(LoadProfileTags(h, kSelectAll), 1);
  ASSERT_EQ(SetXYZTag(h, Sig("wtpt"), 1, 2, 3), 1);
  int32_t x, y, z;
  ASSERT_EQ(GetXYZTag(h, Sig("bkpt"), &x, &y, &z), 1);
  EXPECT_NE(x, 1);
  ASSERT_EQ(SetXYZTag(h, Sig("bkpt"), 4, 5, 6), 1);
  ASSERT_EQ(GetXYZTag(h, Sig("lumi"), &x, &y, &z), 1);
  EXPECT_NE(x, 4);
  ASSERT_EQ(GetXYZTag(h, Sig("wtpt"), &x, &y, &z), 1);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(CloseProfile(h), 1);  // no save path: nothing is written
}

// Sets the file's length; growing it leaves a hole that holds no data.
bool ResizeFile(const std::string& path, uint64_t size) {
  std::error_code error;
  std::filesystem::resize_file(path, size, error);
  return !error;
}

#if defined(_WIN32)
// No fork on Windows: the open runs here. Its device names (NUL) do not block a reader.
int OpenInChild(const std::string& path) {
  ProfileHandle h = OpenProfile(kModeFile, path.c_str(), 0);
  if (h == nullptr) return static_cast<int>(GetStoreError());
  CloseProfile(h);
  return 0;
}
#else
// Runs the open of `path` in a child process, so that an open that blocks fails the test instead
// of hanging it: the child is killed after a generous grace period. Answers the store error the
// child's open left (0 for success), or -1 when it had to be killed.
int OpenInChild(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    ProfileHandle h = OpenProfile(kModeFile, path.c_str(), 0);
    ::_exit(h != nullptr ? 0 : static_cast<int>(GetStoreError()));
  }
  if (child < 0) return -2;
  for (int waited_ms = 0; waited_ms < 20000; waited_ms += 10) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}
#endif

// What each system has that is not a regular file: Windows has no FIFO in the file system, and its
// character device is the reserved name NUL.
TEST_F(HostileFilesTest, OnlyRegularFilesAreOpened) {
  const std::string fifo = std::string(testkit::ScratchDir()) + "/profile.fifo";
  struct Case {
    const char* name;
    std::string path;
  };
#if defined(_WIN32)
  const std::vector<Case> cases = {{"a directory", testkit::ScratchDir()},
                                   {"a character device", "NUL"}};
#else
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<Case> cases = {{"a FIFO without a writer", fifo},
                                   {"a directory", testkit::ScratchDir()},
                                   {"a character device", "/dev/zero"}};
#endif
  for (const Case& c : cases) {
    EXPECT_EQ(OpenInChild(c.path), 4) << c.name;
    // The export tells these apart from a missing file.
    ResetLastError();
    EXPECT_EQ(PX2OpenICCProfile(PX2_MODE_FILE, c.path.c_str(), 0), nullptr) << c.name;
    EXPECT_EQ(PX2GetLastError(), 4u) << c.name;
  }
  std::remove(fifo.c_str());
}

// Files that claim more than they hold, or more than any profile needs, are refused at open before
// anything is allocated for their image.
TEST_F(HostileFilesTest, FilesPastTheCapAreRefusedWithoutReadingThem) {
  const ProfileImage display = testkit::MatrixTrcDisplay().Build();
  const std::string path = std::string(testkit::ScratchDir()) + "/sparse.icc";
  struct Case {
    const char* name;
    uint64_t file_size;
    uint32_t declared;
  };
  const uint32_t n = display.size();
  const Case cases[] = {
      {"4 GiB (sparse) claiming all it can", uint64_t{1} << 32, 0xFFFFFFFFu},
      {"one byte past the cap", uint64_t{kMaxProfileFileSize} + 1, kMaxProfileFileSize + 1},
      {"one byte longer than the file", n, n + 1},
      {"a small file claiming near 2 GiB", n, 0x7FFFFFF0u},
  };
  for (const Case& c : cases) {
    ProfileImage img = display;
    img.SetDeclaredSize(c.declared);
    WriteScratch("sparse.icc", img.bytes);
    ASSERT_TRUE(ResizeFile(path, c.file_size)) << c.name;
    ResetStoreErrorForTest();
    alloc_test::ResetPeakBytes();
    const uint64_t before = alloc_test::LiveBytes();
    EXPECT_EQ(OpenProfile(kModeFile, path.c_str(), 0), nullptr) << c.name;
    EXPECT_EQ(GetStoreError(), 5u) << c.name;
    EXPECT_LT(alloc_test::PeakBytes() - before, 4096u) << c.name;
  }
  // A large sparse file whose header claims only the profile opens: only the claim is read.
  WriteScratch("sparse.icc", display.bytes);
  ASSERT_TRUE(ResizeFile(path, uint64_t{1} << 32));
  alloc_test::ResetPeakBytes();
  const uint64_t before = alloc_test::LiveBytes();
  ProfileHandle h = OpenProfile(kModeFile, path.c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_LT(alloc_test::PeakBytes() - before, display.size() + 4096u);
  EXPECT_EQ(LoadProfileTags(h, kSelectMatrixTrc), 1);
  EXPECT_EQ(CloseProfile(h), 1);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace novra
