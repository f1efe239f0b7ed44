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

// How the entries of DisplayWithLargeWhite name the white point's bytes.
enum class Naming {
  kSame,       // every entry all of them
  kShrinking,  // entry i the same bytes less 4 × i at the end: every entry a different block
  kSliding,    // entry i the 20 bytes from 4 × i on: many tiny different blocks, overlapping
};

// A display whose wtpt is `tag_bytes` long and named by `entries` table entries.
ProfileImage DisplayWithLargeWhite(uint32_t entries, uint32_t tag_bytes,
                                   Naming naming = Naming::kSame) {
  Bytes white = testkit::XYZTagData(0xF6D6, 0x10000, 0xD32D);
  white.resize(tag_bytes, 0);
  testkit::IccBuilder b = testkit::MatrixTrcDisplay().ReplaceTag(Sig("wtpt"), white);
  for (uint32_t i = 1; i < entries; ++i) b.SharedTag(Sig("wtpt"), Sig("wtpt"));
  ProfileImage img = b.Build();
  uint32_t k = 0;
  for (size_t i = 0; i < img.entries.size(); ++i) {
    if (img.entries[i].signature != Sig("wtpt")) continue;
    if (naming == Naming::kShrinking) img.SetEntry(i, img.entries[i].offset, tag_bytes - 4 * k);
    if (naming == Naming::kSliding) img.SetEntry(i, img.entries[i].offset + 4 * k, 20);
    ++k;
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
  const ProfileImage img = DisplayWithLargeWhite(2000, kTagBytes);
  ProfileHandle h = OpenImage(img);
  ASSERT_NE(h, nullptr);
  int32_t loaded = 0;
  // One decoded wtpt, a node per entry and the load's own table: far below a second copy.
  EXPECT_LT(PeakOfLoadingAll(h, &loaded), kTagBytes + kTagBytes / 4);
  ASSERT_EQ(loaded, 1);
  uint32_t whites = 0;
  const uint8_t* first = nullptr;
  TagCursor cursor{};
  TagView n{};
  while (NextTag(ProfileOf(h), &cursor, &n)) {
    if (n.signature != Sig("wtpt")) continue;
    if (first == nullptr) first = n.data;
    EXPECT_EQ(n.data, first);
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
  const ProfileImage img = DisplayWithLargeWhite(2000, kTagBytes, Naming::kShrinking);
  ProfileHandle h = OpenImage(img);
  ASSERT_NE(h, nullptr);
  int32_t loaded = 1;
  EXPECT_LT(PeakOfLoadingAll(h, &loaded), 256u * 1024);  // refused before decoding
  EXPECT_EQ(loaded, 0);
  EXPECT_EQ(GetStoreError(), 5u);
  // A few differing entries stay within twice the image and load.
  const ProfileImage few = DisplayWithLargeWhite(2, kTagBytes, Naming::kShrinking);
  ProfileHandle f = OpenImage(few);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(LoadProfileTags(f, kSelectAll), 1);
  // Thousands of tiny blocks, each 20 bytes of one 8 KB tag: their bytes alone fit twice the
  // image, but not with a block record each, which is what holding them costs.
  const ProfileImage sliding = DisplayWithLargeWhite(2000, 4 * 2000 + 20, Naming::kSliding);
  ProfileHandle s = OpenImage(sliding);
  ASSERT_NE(s, nullptr);
  ResetStoreErrorForTest();
  EXPECT_EQ(LoadProfileTags(s, kSelectAll), 0);
  EXPECT_EQ(GetStoreError(), 5u);
  // Twenty of them are harmless.
  const ProfileImage some = DisplayWithLargeWhite(20, 4 * 20 + 20, Naming::kSliding);
  ProfileHandle m = OpenImage(some);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(LoadProfileTags(m, kSelectAll), 1);
}

// A table of many entries naming one tag is read once per open: after the first load of each
// selection, loads take no memory at all, however many entries the table holds, and what they show
// is what a table without the extra entries shows, each extra entry counted.
TEST_F(HostileFilesTest, AHugeTableIsReadOncePerOpen) {
  constexpr uint32_t kEntries = 20000;
  const ProfileImage plain = DisplayWithLargeWhite(1, 20);
  const ProfileImage padded = DisplayWithLargeWhite(kEntries, 20);
  ProfileHandle p = OpenImage(plain);
  ProfileHandle h = OpenImage(padded);
  ASSERT_TRUE(p && h);
  // The first load reads the table: its index and blocks stay well within the image's size (a
  // node per entry took more than twice it).
  int32_t loaded = 0;
  EXPECT_LT(PeakOfLoadingAll(h, &loaded), padded.size());
  ASSERT_EQ(loaded, 1);
  const int32_t masks[] = {
      kSelectMatrixTrc, kSelectA2B0, kSelectB2A0, kSelectAll, kSelectWhitePoint | kSelectBlackPoint,
      kSelectITRC};
  for (int32_t m : masks) {
    LoadProfileTags(h, m);
    LoadProfileTags(p, m);
  }
  const uint64_t before = alloc_test::TotalAllocations();
  for (int round = 0; round < 3; ++round) {
    for (int32_t m : masks) {
      SCOPED_TRACE(testing::Message() << std::hex << m);
      ResetStoreErrorForTest();
      const int32_t expected = LoadProfileTags(p, m);
      const uint32_t expected_error = GetStoreError();
      ResetStoreErrorForTest();
      EXPECT_EQ(LoadProfileTags(h, m), expected);
      EXPECT_EQ(GetStoreError(), expected_error);
      // Every selection loads wtpt, so each extra entry shows in the count.
      EXPECT_EQ(ProfileOf(h)->tag_count, ProfileOf(p)->tag_count + kEntries - 1);
      int32_t x[2] = {}, y, z;
      EXPECT_EQ(GetXYZTag(h, Sig("wtpt"), &x[0], &y, &z), GetXYZTag(p, Sig("wtpt"), &x[1], &y, &z));
      EXPECT_EQ(x[0], x[1]);
    }
  }
  EXPECT_EQ(alloc_test::TotalAllocations() - before, 0u);
  // A summary is made once per view and handed out again while the view stands.
  ASSERT_EQ(LoadProfileTags(h, kSelectB2A0 | kSelectMatrixTrc), 1);
  ProfileSummary first{}, again{};
  ASSERT_EQ(GetProfileSummary(h, &first), 1);
  ASSERT_EQ(LoadProfileTags(h, kSelectAll), 1);
  ASSERT_EQ(LoadProfileTags(h, kSelectB2A0 | kSelectMatrixTrc), 1);
  const uint64_t summary_before = alloc_test::TotalAllocations();
  ASSERT_EQ(GetProfileSummary(h, &again), 1);
  EXPECT_EQ(alloc_test::TotalAllocations(), summary_before);
  EXPECT_EQ(again.pairs, first.pairs);
  EXPECT_EQ(again.tag_count, 6u + kEntries);
  EXPECT_EQ(CloseProfile(h), 1);
  EXPECT_EQ(CloseProfile(p), 1);
}

// Duplicates of a signature that are not next to each other, and blocks shared between
// signatures: the first entry of a signature wins under every selection, and loads that run out
// of memory on a table already read keep the entries before the failure and leak nothing.
TEST_F(HostileFilesTest, TheFirstOfEachSignatureWinsWhereverItsTwinsLie) {
  const ProfileImage img = testkit::MatrixTrcDisplay()
                               .SharedTag(Sig("bkpt"), Sig("rXYZ"))
                               .Tag(Sig("wtpt"), testkit::XYZTagData(1, 2, 3))
                               .SharedTag(Sig("rXYZ"), Sig("gXYZ"))
                               .Build();
  ProfileHandle h = OpenImage(img);
  ASSERT_NE(h, nullptr);
  int32_t first_white = 0, first_red = 0, first_black = 0, y, z;
  {
    // The builder's own tags come first: read their values from a profile without the twins.
    const ProfileImage plain = testkit::MatrixTrcDisplay().Build();
    ProfileHandle q = OpenImage(plain);
    ASSERT_EQ(LoadProfileTags(q, kSelectAll), 1);
    ASSERT_EQ(GetXYZTag(q, Sig("wtpt"), &first_white, &y, &z), 1);
    ASSERT_EQ(GetXYZTag(q, Sig("rXYZ"), &first_red, &y, &z), 1);
    first_black = first_red;  // bkpt names rXYZ's bytes
    EXPECT_EQ(CloseProfile(q), 1);
  }
  ASSERT_NE(first_white, 1);
  for (int32_t m : {kSelectAll, kSelectMatrixTrc, kSelectBlackPoint, kSelectAll}) {
    SCOPED_TRACE(m);
    ASSERT_EQ(LoadProfileTags(h, m), 1);
    int32_t x = 0;
    ASSERT_EQ(GetXYZTag(h, Sig("wtpt"), &x, &y, &z), 1);
    EXPECT_EQ(x, first_white);
    if (m != kSelectBlackPoint) {
      ASSERT_EQ(GetXYZTag(h, Sig("rXYZ"), &x, &y, &z), 1);
      EXPECT_EQ(x, first_red);
    }
    if (m != kSelectMatrixTrc) {
      ASSERT_EQ(GetXYZTag(h, Sig("bkpt"), &x, &y, &z), 1);
      EXPECT_EQ(x, first_black);
    }
  }
  EXPECT_EQ(ProfileOf(h)->tag_count, img.entries.size());
  ASSERT_EQ(CloseProfile(h), 1);
  // A handle whose table has been read, and whose matrix tags are decoded, loading everything
  // while allocation n fails: the profile keeps its table and blocks between the attempts (the
  // fixture checks that the close releases them).
  ProfileHandle f = OpenImage(img);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(LoadProfileTags(f, kSelectMatrixTrc), 1);
  int32_t all = 0;
  uint64_t failures = 0;
  for (uint64_t n = 1; all != 1 && n < 100; ++n) {
    ResetStoreErrorForTest();
    alloc_test::FailNthAllocation(n);
    all = LoadProfileTags(f, kSelectAll);
    alloc_test::FailNthAllocation(0);
    if (all == 1) break;
    ++failures;
    EXPECT_EQ(GetStoreError(), 1u);
    // Whatever the failed load kept, the summary lists exactly that: the entries before the
    // first one whose block was not decoded yet (the matrix tags' blocks were).
    ProfileSummary s{};
    if (ProfileOf(f)->tag_count != 0) {
      ASSERT_EQ(GetProfileSummary(f, &s), 1);
      EXPECT_EQ(s.tag_count, ProfileOf(f)->tag_count);
      EXPECT_LT(s.tag_count, img.entries.size());
    }
  }
  EXPECT_EQ(all, 1);
  EXPECT_GE(failures, 1u);
  EXPECT_EQ(ProfileOf(f)->tag_count, img.entries.size());
  EXPECT_EQ(CloseProfile(f), 1);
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
