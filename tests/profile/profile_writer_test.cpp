/*
 * Checks how a profile becomes bytes and how those bytes reach disk. One group serialises a
 * profile and reads sizes, offsets and padding back from the big-endian image. The other saves to
 * a path, mostly by closing a created profile, and inspects the new file, the .bak copy of the
 * former one and the store error. Closing writes only while the profile's created mark is set, so
 * tests that must not write clear it first.
 */
#include "profile/profile_writer.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "profile/tag_accessors.h"
#include "tests/profile/store_test_env.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/system_profiles.h"

namespace novra {
namespace {

using testkit::Bytes;
using testkit::ProfileImage;

using ProfileWriterTest = StoreTest;

// False whenever stat fails, so a path below a missing directory also counts as absent.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Only composes the path; nothing is created on disk.
std::string Scratch(const std::string& name) {
  return std::string(testkit::ScratchDir()) + "/" + name;
}

TEST_F(ProfileWriterTest, AnEmptyProfileIs132Bytes) {
  ProfileHandle h = CreateProfile(nullptr);
  size_t length = 0;
  Owned<uint8_t> image = SerializeProfile(ProfileOf(h), &length);
  ASSERT_TRUE(image);
  // The 128-byte header and a 4-byte tag count of zero.
  EXPECT_EQ(length, 132u);
  EXPECT_EQ(LoadBE32(image.get()), 132u);
  EXPECT_EQ(LoadBE32(image.get() + 128), 0u);
  EXPECT_EQ(LoadBE32(image.get() + 36), Sig("acsp"));
  EXPECT_EQ(LoadBE32(image.get() + 4), Sig("Win "));
  EXPECT_EQ(GetProfileHeader(h)->size, 132u);  // the object's own size field follows
}

TEST_F(ProfileWriterTest, TagsArePaddedToFourBytes) {
  ProfileHandle h = CreateProfile(nullptr);
  ASSERT_EQ(SetXYZTag(h, Sig("wtpt"), 1, 2, 3), 1);  // 20 bytes
  const uint16_t e = 0x0233;
  // A curve is 8 bytes of signature and reserved word, a 4-byte count and 2 bytes for each entry:
  // 12 + 2 = 14 here, and 12 for the empty curve below.
  ASSERT_EQ(SetCurveTag(h, Sig("rTRC"), CurveRecord{1, &e}), 1);       // 14 bytes
  ASSERT_EQ(SetCurveTag(h, Sig("gTRC"), CurveRecord{0, nullptr}), 1);  // 12 bytes
  size_t length = 0;
  Owned<uint8_t> image = SerializeProfile(ProfileOf(h), &length);
  ASSERT_TRUE(image);
  const uint8_t* b = image.get();
  // Header, count and three 12-byte entries end at 128 + 4 + 36 = 168. The tags follow at 168 and
  // 188; the second ends at 202 and is padded to 204, and the third ends at 216.
  EXPECT_EQ(length, 216u);
  EXPECT_EQ(LoadBE32(b), 216u);
  EXPECT_EQ(LoadBE32(b + 128), 3u);
  // Signature, offset and size of each entry. The size is the true 14, without padding; only the
  // next offset shows the two bytes added.
  const uint32_t want[3][3] = {
      {Sig("wtpt"), 168, 20}, {Sig("rTRC"), 188, 14}, {Sig("gTRC"), 204, 12}};
  for (int i = 0; i < 3; ++i) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(LoadBE32(b + 132 + 12 * i + 4 * k), want[i][k]) << i;
  }
  EXPECT_EQ(LoadBE32(b + 168), Sig("XYZ "));
  // Z, the third value: 168 + 8 + 2 * 4.
  EXPECT_EQ(LoadBE32(b + 184), 3u);
  EXPECT_EQ(LoadBE32(b + 188), Sig("curv"));
  EXPECT_EQ(LoadBE32(b + 196), 1u);
  EXPECT_EQ(LoadBE16(b + 200), 0x0233);
  EXPECT_EQ(b[202], 0);  // padding
  EXPECT_EQ(b[203], 0);
  EXPECT_EQ(LoadBE32(b + 204), Sig("curv"));
}

TEST_F(ProfileWriterTest, AnOpenedHeaderIsRewrittenCleanly) {
  ProfileImage img =
      testkit::MatrixTrcDisplay().HeaderByte(100, 0xAB).HeaderByte(127, 0xCD).Build();
  ProfileHandle h = OpenImage(img);
  ASSERT_EQ(LoadProfileTags(h, -1), 1);
  size_t length = 0;
  Owned<uint8_t> image = SerializeProfile(ProfileOf(h), &length);
  ASSERT_TRUE(image);
  for (size_t i = 100; i < 128; ++i) EXPECT_EQ(image.get()[i], 0) << i;
  EXPECT_EQ(LoadBE32(image.get()), length);
  // Same header fields, same tags and contents: the builder's image and ours agree byte for byte
  // except for the reserved bytes.
  Bytes expected = img.bytes;
  // The only two bytes in which the images may differ; size, tag order, offsets and padding have
  // to match.
  expected[100] = expected[127] = 0;
  EXPECT_EQ(Bytes(image.get(), image.get() + length), expected);
}

TEST_F(ProfileWriterTest, SavingKeepsTheFormerFileAsBackup) {
  const std::string path = Scratch("saved.icc");
  const std::string backup = path + ".bak";
  std::remove(path.c_str());
  std::remove(backup.c_str());
  // An older backup is already there, so the save has to replace it and not stop because the name
  // is taken.
  WriteScratch("saved.icc.bak", Bytes{'o', 'l', 'd'});
  WriteScratch("saved.icc", Bytes{'f', 'o', 'r', 'm', 'e', 'r'});
  ProfileHandle h = CreateProfile(path.c_str());
  ASSERT_EQ(SetXYZTag(h, Sig("wtpt"), 1, 2, 3), 1);
  // Closing a created profile that has a path is what saves it.
  ASSERT_EQ(CloseProfile(h), 1);
  EXPECT_EQ(testkit::ReadWholeFile(backup), (Bytes{'f', 'o', 'r', 'm', 'e', 'r'}));
  const Bytes saved = testkit::ReadWholeFile(path);
  // Header and count, one table entry and the 20-byte white point: 164 bytes.
  ASSERT_EQ(saved.size(), 132u + 12 + 20);
  EXPECT_EQ(testkit::GetBE32(saved, 0), saved.size());

  // A second save moves the first result into the backup.
  ProfileHandle again = CreateProfile(path.c_str());
  ASSERT_EQ(CloseProfile(again), 1);
  EXPECT_EQ(testkit::ReadWholeFile(backup), saved);
  EXPECT_EQ(testkit::ReadWholeFile(path).size(), 132u);
}

// A missing directory is not created for the save. The close answers 0 because of the failed
// write, not because the handle was bad.
TEST_F(ProfileWriterTest, SavingWhereNothingCanBeCreatedFailsWith4) {
  const std::string path = Scratch("no-such-dir/p.icc");
  ProfileHandle h = CreateProfile(path.c_str());
  EXPECT_EQ(CloseProfile(h), 0);  // the object is released all the same
  EXPECT_EQ(GetStoreError(), 4u);
  EXPECT_FALSE(Exists(path));
  EXPECT_FALSE(Exists(Scratch("no-such-dir")));
}

// A backup name that would not fit its 256-byte buffer is refused before the old file moves.
TEST_F(ProfileWriterTest, TooLongABackupNameIsRefusedBeforeRenaming) {
  const std::string dir = testkit::ScratchDir();
  // The backup name adds four characters and a terminating zero, so a 256-byte buffer leaves room
  // for a path of 251. The loop tries the longest path allowed and one character more.
  for (size_t length : {kMaxSavePathLength, kMaxSavePathLength + 1}) {
    SCOPED_TRACE(length);
    // Keeps the unsigned subtraction below from wrapping and leaves a file name of at least two
    // characters.
    ASSERT_LT(dir.size() + 2, length);
    const std::string name(length - dir.size() - 1, 'n');
    const std::string path = dir + "/" + name;
    ASSERT_EQ(path.size(), length);
    WriteScratch(name, Bytes{'k', 'e', 'e', 'p'});
    ResetStoreErrorForTest();
    ProfileHandle h = CreateProfile(path.c_str());
    const bool fits = length <= kMaxSavePathLength;
    EXPECT_EQ(CloseProfile(h), fits ? 1 : 0);
    EXPECT_EQ(GetStoreError(), fits ? 0u : 4u);
    EXPECT_EQ(Exists(path + ".bak"), fits);
    // 132 bytes are the new empty profile; 4 are the untouched "keep".
    EXPECT_EQ(testkit::ReadWholeFile(path).size(), fits ? 132u : 4u);
    std::remove(path.c_str());
    std::remove((path + ".bak").c_str());
  }
}

TEST_F(ProfileWriterTest, SerialisingAndSavingReportAllocationFailure) {
  ProfileHandle h = CreateProfile(nullptr);
  ASSERT_EQ(SetXYZTag(h, Sig("wtpt"), 1, 2, 3), 1);
  ASSERT_EQ(SetDescriptionTag(h, "d"), 1);
  Owned<uint8_t> image;
  // Serialising this two-tag profile makes exactly two allocations, and failing either gives no
  // image.
  EXPECT_EQ(testkit::RunThroughAllocationFailures(
                [&] { return (image = SerializeProfile(ProfileOf(h))) != nullptr; }, StoreCode()),
            2u);
  const std::string path = Scratch("alloc-save.icc");
  std::remove(path.c_str());
  ProfileHandle s = CreateProfile(path.c_str());
  ASSERT_EQ(SetXYZTag(s, Sig("wtpt"), 1, 2, 3), 1);
  testkit::AllocFailureOptions o = StoreCode();
  // Each attempt starts without a file at the path, so the size checked at the end is that of the
  // file written by the attempt that succeeded.
  o.before_each = [&] { std::remove(path.c_str()); };
  testkit::RunThroughAllocationFailures([&] { return SaveProfile(ProfileOf(s)) == 1; }, o);
  EXPECT_EQ(testkit::ReadWholeFile(path).size(), 132u + 12 + 20);
}

// A save that fails leaves the former file where it was, whole, and no partial file beside it:
// whether the image cannot be made (memory) or its write is cut short (the file-size limit, set in
// a child process, stands in for a full disk).
TEST_F(ProfileWriterTest, AFailedSaveKeepsTheFormerFile) {
  enum class How { kNoMemory, kFileSizeLimit };
  struct Case {
    const char* name;
    How how;
    uint32_t code;
    bool backup_is_former;  // else the older backup is still there
  };
  const Case cases[] = {{"no memory for the image", How::kNoMemory, 1, false},
                        {"write cut short", How::kFileSizeLimit, 5, true}};
  const Bytes former{'f', 'o', 'r', 'm', 'e', 'r'}, older{'o', 'l', 'd'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.how == How::kFileSizeLimit && testkit::FileSizeLimitMissing()) continue;
    // mkdtemp replaces the six X characters in place, so it needs a writable string. A fresh
    // directory lets the listing at the end reveal anything a failed save leaves there.
    std::string dir = Scratch("failed_save_XXXXXX");
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    const std::string path = dir + "/p.icc", backup = path + ".bak";
    // WriteScratch takes names relative to the scratch directory, so only the last path component
    // is passed on.
    const std::string leaf = dir.substr(dir.rfind('/') + 1);
    WriteScratch(leaf + "/p.icc", former);
    WriteScratch(leaf + "/p.icc.bak", older);
    ProfileHandle h = CreateProfile(path.c_str());
    // A long description makes the image much larger than the 100-byte limit used below, so its
    // write is bound to be cut short.
    ASSERT_EQ(SetDescriptionTag(h, std::string(300, 'd').c_str()), 1);
    if (c.how == How::kNoMemory) {
      // Fails the first allocation of the save, before any file is touched, so the older backup
      // survives.
      alloc_test::FailNthAllocation(1);
      EXPECT_EQ(SaveProfile(ProfileOf(h)), 0);
      alloc_test::FailNthAllocation(0);
      EXPECT_EQ(GetStoreError(), c.code);
    } else {
      // The store error is compared inside the callback because that runs in the child process;
      // the parent's error does not change.
      EXPECT_TRUE(testkit::PassesUnderFileSizeLimit(100, [&] {
        return SaveProfile(ProfileOf(h)) == 0 && GetStoreError() == c.code;
      })) << "the save fails with store error 5";
    }
    // Closing would otherwise save once more, this time successfully, and replace the former file.
    ProfileOf(h)->created = 0;  // close without saving
    EXPECT_EQ(CloseProfile(h), 1);
    EXPECT_EQ(testkit::ReadWholeFile(path), former);
    // When the write is cut short the backup has already been renewed, so path and backup both
    // hold the former contents.
    EXPECT_EQ(testkit::ReadWholeFile(backup), c.backup_is_former ? former : older);
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      }
      ::closedir(d);
    }
    // readdir gives no particular order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"p.icc", "p.icc.bak"})) << "no partial file";
    std::remove(path.c_str());
    std::remove(backup.c_str());
    ::rmdir(dir.c_str());
  }
}

TEST_F(ProfileWriterTest, AProfileWithAPathReloadsFromItsFile) {
  // A created profile with no image loads from the file at its save path.
  const std::string path = Scratch("reload.icc");
  WriteScratch("reload.icc", testkit::MatrixTrcDisplay().Build().bytes);
  ProfileHandle h = CreateProfile(path.c_str());
  // The fixture file has no lumi tag, so its absence after the load shows that the whole set was
  // replaced.
  ASSERT_EQ(SetXYZTag(h, Sig("lumi"), 1, 2, 3), 1);
  // 0xF0 selects the colorant and curve tags, gTRC among them.
  ASSERT_EQ(LoadProfileTags(h, 0xF0), 1);  // discards the written tag
  EXPECT_EQ(FindTag(ProfileOf(h), Sig("lumi")).data, nullptr);
  EXPECT_NE(FindTag(ProfileOf(h), Sig("gTRC")).data, nullptr);
  // The file is read for this load only and not kept, unlike the image of a profile opened from a
  // file.
  EXPECT_EQ(ProfileOf(h)->image, nullptr);
  ProfileOf(h)->created = 0;  // close without writing over the fixture
  EXPECT_EQ(CloseProfile(h), 1);
}

}  // namespace
}  // namespace novra
