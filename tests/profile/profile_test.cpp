/*
 * Drives the profile store through its handle API: images built by the testkit are opened from
 * memory or from a scratch file, loaded under a selection mask, and examined through the decoded
 * header, the summary pairs or the Profile object behind the handle. Opening checks the header,
 * while the tag table is checked when tags are loaded, so several tests expect an open to succeed
 * and the load after it to fail. The store error outlives the call that set it, so a test that
 * checks several failures resets it in between. The registered profile count shows whether a
 * failed or closed profile left an entry behind.
 */
#include "profile/profile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/profile/store_test_env.h"

namespace novra {
namespace {

using testkit::Bytes;
using testkit::IccBuilder;
using testkit::LutContents;
using testkit::ProfileImage;

// The summary is one flat array: value 2i is a tag signature and 2i+1 its type, so five tags fill
// ten values and the last tag sits at 8 and 9. An empty result can also mean that the summary
// failed, which writes the store error, so check the error before calling this.
std::vector<std::pair<uint32_t, uint32_t>> Pairs(ProfileHandle h) {
  ProfileSummary s{};
  std::vector<std::pair<uint32_t, uint32_t>> out;
  if (!GetProfileSummary(h, &s)) return out;
  for (uint32_t i = 0; i < s.tag_count; ++i) out.emplace_back(s.pairs[2 * i], s.pairs[2 * i + 1]);
  return out;
}

// Keeps the order of the tag list and repeats a signature that occurs twice, so callers can
// compare order and duplicates as well as membership.
std::vector<uint32_t> Loaded(ProfileHandle h) {
  std::vector<uint32_t> out;
  for (const auto& p : Pairs(h)) out.push_back(p.first);
  return out;
}

// The A2B lattice takes four CMYK channels in and the B2A lattice gives four out. The profile
// loads as five tags, and the tests that count tags or allocations rely on that number and on
// their order.
ProfileImage Printer() {
  LutContents a2b;
  a2b.in = 4;
  LutContents b2a;
  b2a.out = 4;
  return testkit::LutPrinter(kSpaceCMYK, kSpaceLab, a2b, b2a).Build();
}

using ProfileTest = StoreTest;

TEST_F(ProfileTest, OpensAMemoryImageAndDecodesItsHeader) {
  ProfileImage img = IccBuilder()
                         .DeviceClass(kClassPrinter)
                         .ColorSpace(kSpaceCMYK)
                         .Pcs(kSpaceLab)
                         .HeaderByte(110, 0x77)
                         .Build();
  ProfileHandle h = OpenImage(img);
  ASSERT_NE(h, nullptr);
  const ProfileHeader* hd = GetProfileHeader(h);
  EXPECT_EQ(hd->size, img.size());
  EXPECT_EQ(hd->version, 0x02200000u);
  EXPECT_EQ(hd->device_class, kClassPrinter);
  EXPECT_EQ(hd->color_space, kSpaceCMYK);
  EXPECT_EQ(hd->pcs, kSpaceLab);
  EXPECT_EQ(hd->date[0], 2024);
  EXPECT_EQ(hd->date[5], 45);
  EXPECT_EQ(hd->magic, kFileSignature);
  // Z of the D50 white point in 16.16 fixed point: 0xD32D / 65536 is about 0.8249.
  EXPECT_EQ(hd->illuminant[2], 0xD32D);
  // Byte 110 of the image was set to 0x77, so zeros here show that decoding clears the reserved
  // bytes instead of copying them.
  for (uint8_t b : hd->reserved) EXPECT_EQ(b, 0);
  // The created mark is what makes closing write a file, so an opened profile must not carry it.
  EXPECT_EQ(ProfileOf(h)->created, 0);
  EXPECT_EQ(ProfileOf(h)->path, nullptr);
  EXPECT_EQ(RegisteredProfileCount(), 1u);
}

TEST_F(ProfileTest, BadArgumentsAreRefusedWith11) {
  ProfileImage img = testkit::MatrixTrcDisplay().Build();
  struct Case {
    uint32_t mode;
    const void* source;
    uint32_t length;
  };
  // The first row has an unusable mode but a good source and length. An empty path is refused like
  // a null one, and a memory image needs a nonzero length, although file opens pass 0 there.
  const Case cases[] = {{0x30003, img.data(), img.size()},
                        {kModeMemory, nullptr, 100},
                        {kModeFile, nullptr, 0},
                        {kModeFile, "", 0},
                        {kModeMemory, img.data(), 0}};
  for (const Case& c : cases) {
    // Without the reset, the 11 left by the previous row would satisfy the check for this one.
    ResetStoreErrorForTest();
    EXPECT_EQ(OpenProfile(c.mode, c.source, c.length), nullptr) << c.mode;
    EXPECT_EQ(GetStoreError(), 11u) << c.mode;
  }
  // Only the empty path is an error here: a null path is accepted and makes a profile that has
  // nowhere to be saved.
  EXPECT_EQ(CreateProfile(""), nullptr);
  EXPECT_EQ(GetStoreError(), 11u);
  EXPECT_EQ(RegisteredProfileCount(), 0u);
}

TEST_F(ProfileTest, ShortOrForeignFilesAreMalformed) {
  ProfileImage img = testkit::MatrixTrcDisplay().Build();
  Bytes head(img.bytes.begin(), img.bytes.begin() + 128);
  // 127 bytes, one short of the fixed header.
  const std::string short_path = WriteScratch("short.icc", Bytes(head.begin(), head.end() - 1));
  EXPECT_EQ(OpenProfile(kModeFile, short_path.c_str(), 0), nullptr);
  EXPECT_EQ(GetStoreError(), 5u);

  Bytes foreign = head;
  // Bytes 36 to 39 hold the file signature, so one changed letter makes the file foreign while its
  // length and other fields stay plausible.
  foreign[36] = 'x';
  const std::string foreign_path = WriteScratch("foreign.icc", foreign);
  ResetStoreErrorForTest();
  EXPECT_EQ(OpenProfile(kModeFile, foreign_path.c_str(), 0), nullptr);
  EXPECT_EQ(GetStoreError(), 5u);

  // A bare 128-byte header still claims the whole profile: the file is read at open, and is
  // shorter than it says.
  const std::string bare_path = WriteScratch("bare.icc", head);
  ResetStoreErrorForTest();
  EXPECT_EQ(OpenProfile(kModeFile, bare_path.c_str(), 0), nullptr);
  EXPECT_EQ(GetStoreError(), 5u);
  // One that claims just its header opens; it has no tag table to load.
  Bytes bare = head;
  // The size field is big-endian in bytes 0 to 3, so 0, 0, 0, 128 declares exactly the header's
  // own length.
  bare[0] = bare[1] = bare[2] = 0;
  bare[3] = 128;
  ProfileHandle h = OpenProfile(kModeFile, WriteScratch("bare.icc", bare).c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(LoadProfileTags(h, -1), 0);
  EXPECT_EQ(GetStoreError(), 5u);

  const std::string dir = testkit::ScratchDir();
  ResetStoreErrorForTest();
  EXPECT_EQ(OpenProfile(kModeFile, (dir + "/missing.icc").c_str(), 0), nullptr);
  EXPECT_EQ(GetStoreError(), 4u);
  // Only the header-only profile is still registered; none of the refused opens left an entry.
  EXPECT_EQ(RegisteredProfileCount(), 1u);
}

// Memory images are bounded by the caller's length as well as by their own size field.
TEST_F(ProfileTest, MalformedMemoryImagesGive5) {
  ProfileImage good = testkit::MatrixTrcDisplay().Build();
  const uint32_t n = static_cast<uint32_t>(good.entries.size());
  struct Case {
    const char* what;
    ProfileImage img;
    uint32_t length;  // 0: the image's own size
    bool opens;
  };
  std::vector<Case> cases;
  cases.push_back({"length below a header", good, 127, false});
  cases.push_back({"declared size past the length",
                   ProfileImage(good).SetDeclaredSize(good.size() + 1), 0, false});
  // The tag count occupies bytes 128 to 131 and needs a size of at least 132. The header itself
  // fits in 131, so the open succeeds and the load finds the shortage.
  cases.push_back(
      {"declared size below the tag count", ProfileImage(good).SetDeclaredSize(131), 0, true});
  cases.push_back(
      {"tag table past the declared size", ProfileImage(good).SetTagCount(n + 1000), 0, true});
  // Each table entry takes 12 bytes, and 0x15555556 * 12 is 0x100000008. Computed in 32 bits that
  // is 8, which would pass a bounds check, so the check has to avoid the wrap.
  cases.push_back(
      {"tag count that wraps 32 bits", ProfileImage(good).SetTagCount(0x15555556u), 0, true});
  cases.push_back(
      {"entry offset past the end", ProfileImage(good).SetEntry(2, good.size(), 20), 0, true});
  cases.push_back({"entry size past the end",
                   ProfileImage(good).SetEntry(2, good.entries[2].offset, good.size()), 0, true});
  // 0xFFFFFFF0 + 0x20 wraps to 0x10, which looks like an end inside the image. The offset and the
  // size have to be checked without a 32-bit sum.
  cases.push_back({"offset + size wrapping 32 bits",
                   ProfileImage(good).SetEntry(2, 0xFFFFFFF0u, 0x20), 0, true});
  // An XYZ tag is 8 bytes of type signature and reserved word followed by three 4-byte values, 20
  // in all; 16 would cut off Z.
  cases.push_back({"XYZ tag below its 20 bytes",
                   ProfileImage(good).SetEntry(2, good.entries[2].offset, 16), 0, true});
  // Seven bytes are one short of the signature and reserved word that precede a tag's data.
  cases.push_back({"tag below its type signature",
                   ProfileImage(good).SetEntry(2, good.entries[2].offset, 7), 0, true});
  cases.push_back({"a skipped tag outside the image also spoils it",
                   ProfileImage(good).SetEntry(0, good.size() + 100, 4), 0, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetStoreErrorForTest();
    ProfileHandle h = OpenProfile(kModeMemory, c.img.data(), c.length ? c.length : c.img.size());
    // Header and length problems are caught at open, so there is no handle to go on with.
    if (!c.opens) {
      EXPECT_EQ(h, nullptr);
      EXPECT_EQ(GetStoreError(), 5u);
      continue;
    }
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(LoadProfileTags(h, -1), 0);
    EXPECT_EQ(GetStoreError(), 5u);
    // A failed load leaves the handle valid, and it must still be closed.
    EXPECT_EQ(CloseProfile(h), 1);
  }
}

TEST_F(ProfileTest, EveryLoadReplacesTheTagSet) {
  ProfileImage img = Printer();
  ProfileHandle h = OpenImage(img);
  ASSERT_NE(h, nullptr);
  ProfileSummary s{};
  // A summary needs loaded tags. Failure leaves the caller's pairs pointer null, so there is
  // nothing to read or release.
  EXPECT_EQ(GetProfileSummary(h, &s), 0);  // nothing loaded yet
  EXPECT_EQ(GetStoreError(), 12u);
  EXPECT_EQ(s.pairs, nullptr);

  ASSERT_EQ(LoadProfileTags(h, -1), 1);
  const std::vector<std::pair<uint32_t, uint32_t>> all = {{Sig("desc"), Sig("desc")},
                                                          {Sig("cprt"), Sig("text")},
                                                          {Sig("wtpt"), Sig("XYZ ")},
                                                          {Sig("A2B0"), Sig("mft2")},
                                                          {Sig("B2A0"), Sig("mft2")}};
  EXPECT_EQ(Pairs(h), all);
  // 0x200 asks for the B2A direction and 0x001 for number 0. The set shrinks from five tags to
  // two, which shows that a load starts afresh instead of adding to the earlier one.
  ASSERT_EQ(LoadProfileTags(h, 0x201), 1);
  EXPECT_EQ(Loaded(h), (std::vector<uint32_t>{Sig("wtpt"), Sig("B2A0")}));
  EXPECT_EQ(ProfileOf(h)->tag_count, 2u);
}

// Which tags each mask loads from a profile that holds all of them.
TEST_F(ProfileTest, SelectionMasksChooseTheirTags) {
  IccBuilder b;
  LutContents lut;
  for (uint32_t s :
       {Sig("A2B0"), Sig("A2B1"), Sig("A2B2"), Sig("B2A0"), Sig("B2A1"), Sig("B2A2")}) {
    b.Lut16(s, lut);
  }
  const uint32_t xyz[] = {Sig("wtpt"), Sig("bkpt"), Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ")};
  for (uint32_t s : xyz) b.XYZ(s, 1, 2, 3);
  for (uint32_t s : {Sig("rTRC"), Sig("gTRC"), Sig("bTRC"), Sig("iTRC")}) b.Gamma(s, 2.2);
  b.Text(Sig("cprt"), "c");
  ProfileImage img = b.Build();
  const std::set<uint32_t> six = {Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ"),
                                  Sig("rTRC"), Sig("gTRC"), Sig("bTRC")};
  // The white point goes into every expected set because it is loaded whatever the mask, even for
  // the masks that end in failure.
  auto with = [](std::set<uint32_t> s, std::set<uint32_t> more) {
    s.insert(more.begin(), more.end());
    s.insert(Sig("wtpt"));
    return s;
  };
  struct Case {
    int32_t mask;
    std::set<uint32_t> tags;
    int32_t result;
  };
  // 0x100 and 0x200 choose the A2B and B2A direction and the low bits 1, 2 and 4 choose the number
  // 0, 1 or 2, so 0x204 gives B2A2. 0xF0 stands for the six colorant and curve tags, and the
  // groups combine: 0x1F1 is 0x100 + 0xF0 + 1, the six and A2B0.
  const Case cases[] = {
      {0x101, with({}, {Sig("A2B0")}), 1},
      {0x102, with({}, {Sig("A2B1")}), 1},
      {0x104, with({}, {Sig("A2B2")}), 1},
      {0x201, with({}, {Sig("B2A0")}), 1},
      {0x202, with({}, {Sig("B2A1")}), 1},
      {0x204, with({}, {Sig("B2A2")}), 1},
      {0xF0, with(six, {}), 1},
      {0x1F1, with(six, {Sig("A2B0")}), 1},
      {0x2F1, with(six, {Sig("B2A0")}), 1},
      {0xF000, with({}, {Sig("bkpt")}), 1},
      {0x1000, with({}, {}), 1},  // wtpt asked for by name counts
      {0x10000000, with({}, {Sig("iTRC")}), 1},
      {0x103, with({}, {}), 0},  // two intent bits choose no lattice tag
      {0, with({}, {}), 0},
  };
  ProfileHandle h = OpenImage(img);
  ASSERT_NE(h, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.mask);
    ResetStoreErrorForTest();
    EXPECT_EQ(LoadProfileTags(h, c.mask), c.result);
    if (c.result == 0) {
      EXPECT_EQ(GetStoreError(), 12u);
    }
    const std::vector<uint32_t> loaded = Loaded(h);
    // Compared as sets, since this test is about which tags are chosen and not about their order.
    EXPECT_EQ(std::set<uint32_t>(loaded.begin(), loaded.end()), c.tags);
  }
  ASSERT_EQ(LoadProfileTags(h, -1), 1);
  // -1 has every bit set and takes the whole table, including cprt, which none of the masks above
  // brings in.
  EXPECT_EQ(ProfileOf(h)->tag_count, img.entries.size());
}

TEST_F(ProfileTest, TheWhitePointAloneDoesNotSatisfyASelection) {
  ProfileImage img = testkit::MatrixTrcDisplay().Build();
  ProfileHandle h = OpenImage(img);
  // A matrix profile has no A2B0. The white point is still loaded, but as it was not asked for by
  // name the result is 0 with code 12.
  EXPECT_EQ(LoadProfileTags(h, 0x101), 0);
  EXPECT_EQ(GetStoreError(), 12u);
  EXPECT_EQ(Loaded(h), std::vector<uint32_t>{Sig("wtpt")});

  // A builder with no tags gives a table of zero entries: well formed, so the code is 12 for
  // nothing selected and not 5 for malformed.
  ProfileImage empty = IccBuilder().Build();
  ProfileHandle e = OpenImage(empty);
  ResetStoreErrorForTest();
  EXPECT_EQ(LoadProfileTags(e, -1), 0);
  EXPECT_EQ(GetStoreError(), 12u);
  EXPECT_EQ(ProfileOf(e)->tag_count, 0u);
}

// Duplicate entries are not merged, and a lookup stops at the first match in table order. An entry
// that shares another's data is loaded as a tag of its own.
TEST_F(ProfileTest, ATagListedTwiceIsLoadedTwiceAndTheFirstWins) {
  ProfileImage img = IccBuilder()
                         .Tag(Sig("wtpt"), testkit::XYZTagData(1, 2, 3))
                         .Tag(Sig("wtpt"), testkit::XYZTagData(4, 5, 6))
                         .SharedTag(Sig("bkpt"), Sig("wtpt"))
                         .Build();
  ProfileHandle h = OpenImage(img);
  ASSERT_EQ(LoadProfileTags(h, -1), 1);
  EXPECT_EQ(Loaded(h), (std::vector<uint32_t>{Sig("wtpt"), Sig("wtpt"), Sig("bkpt")}));
  const TagView first = FindTag(ProfileOf(h), Sig("wtpt"));
  int32_t x;
  // The value starts after the 8 bytes of type signature and reserved word. A plain memcpy reads
  // it correctly because loaded tags are held in the host's byte order.
  std::memcpy(&x, first.data + 8, 4);
  EXPECT_EQ(x, 1);
}

TEST_F(ProfileTest, FilesAreReadOnceWhenOpened) {
  ProfileImage img = Printer();
  const std::string path = WriteScratch("printer.icc", img.bytes);
  ProfileHandle h = OpenProfile(kModeFile, path.c_str(), 0);
  ASSERT_NE(h, nullptr);
  EXPECT_STREQ(ProfileOf(h)->path, path.c_str());
  ASSERT_NE(ProfileOf(h)->image, nullptr);
  EXPECT_EQ(ProfileOf(h)->image_bound, img.size());
  // Later loads read the copy: what happens to the file after the open changes nothing.
  WriteScratch("printer.icc", Bytes(img.bytes.begin(), img.bytes.begin() + 3));
  ASSERT_EQ(LoadProfileTags(h, 0x101), 1);
  EXPECT_EQ(Loaded(h), (std::vector<uint32_t>{Sig("wtpt"), Sig("A2B0")}));
  std::remove(path.c_str());
  // With the file gone from disk, the full set can only come from the image kept since the open.
  ASSERT_EQ(LoadProfileTags(h, -1), 1);
  EXPECT_EQ(CloseProfile(h), 1);

  // Files that claim more than they hold or than the cap are refused at open (hostile_files_test).
  WriteScratch("printer.icc", Bytes(img.bytes.begin(), img.bytes.begin() + 3));
  ResetStoreErrorForTest();
  EXPECT_EQ(OpenProfile(kModeFile, path.c_str(), 0), nullptr);
  EXPECT_EQ(GetStoreError(), 5u);
}

TEST_F(ProfileTest, ClosingReleasesOnceAndNeverTouchesTheCallersImage) {
  ProfileImage img = Printer();
  // Taken before the open, so that any write into the caller's buffer while loading or closing
  // would show in the comparison below.
  const Bytes copy = img.bytes;
  ProfileHandle h = OpenImage(img);
  ASSERT_EQ(LoadProfileTags(h, -1), 1);
  ProfileSummary s{};
  ASSERT_EQ(GetProfileSummary(h, &s), 1);
  ASSERT_EQ(GetProfileSummary(h, &s), 1);  // replaces the previous pairs
  EXPECT_EQ(CloseProfile(nullptr), 1);
  EXPECT_EQ(CloseProfile(h), 1);
  // A second close of the same handle answers 0, while closing null counts as success.
  EXPECT_EQ(CloseProfile(h), 0);
  EXPECT_EQ(img.bytes, copy);
  EXPECT_EQ(RegisteredProfileCount(), 0u);
  // A closed handle is no longer followed.
  ResetStoreErrorForTest();
  EXPECT_EQ(LoadProfileTags(h, -1), 0);
  EXPECT_EQ(GetStoreError(), 11u);
  EXPECT_EQ(GetProfileHeader(h), nullptr);
}

TEST_F(ProfileTest, RegistryKeepsOpeningOrderAndUnlinksAnyEntry) {
  ProfileImage img = Printer();
  ProfileHandle a = OpenImage(img), b = CreateProfile(nullptr), c = OpenImage(img);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(RegisteredProfileCount(), 3u);
  // Removes from the middle, then the tail, so that only a is left. The next open must link behind
  // a and not behind the closed c; the last two closes then remove the head and the sole remaining
  // entry.
  EXPECT_EQ(CloseProfile(b), 1);
  EXPECT_EQ(CloseProfile(c), 1);
  ProfileHandle d = OpenImage(img);  // appended after the new tail
  EXPECT_NE(ProfileOf(d), nullptr);
  EXPECT_EQ(CloseProfile(a), 1);
  EXPECT_EQ(CloseProfile(d), 1);
  EXPECT_EQ(RegisteredProfileCount(), 0u);
}

TEST_F(ProfileTest, CreatedProfilesStartWithTheNewHeader) {
  ProfileHandle h = CreateProfile(nullptr);
  ASSERT_NE(h, nullptr);
  const ProfileHeader* hd = GetProfileHeader(h);
  // The size stays 0 until the profile is serialised.
  EXPECT_EQ(hd->size, 0u);
  EXPECT_EQ(hd->cmm, Sig("Win "));
  EXPECT_EQ(hd->version, 0x02200000u);
  EXPECT_EQ(hd->magic, Sig("acsp"));
  EXPECT_EQ(hd->platform, Sig("MSFT"));
  EXPECT_EQ(hd->manufacturer, Sig("TORV"));
  EXPECT_EQ(hd->creator, Sig("TORV"));
  // X and Z here are one unit in the last place below the usual D50 encoding: Z is 0xD32C, where
  // the opened image above has 0xD32D.
  EXPECT_EQ(static_cast<uint32_t>(hd->illuminant[0]), 0x0000F6D5u);
  EXPECT_EQ(static_cast<uint32_t>(hd->illuminant[1]), 0x00010000u);
  EXPECT_EQ(static_cast<uint32_t>(hd->illuminant[2]), 0x0000D32Cu);
  // The date comes from the clock, so only its range can be checked.
  EXPECT_GE(hd->date[0], 2000);
  EXPECT_GE(hd->date[1], 1);
  EXPECT_LE(hd->date[1], 12);
  EXPECT_EQ(ProfileOf(h)->created, 1);
  // Without an image or a path there is nothing to load from, and no new error.
  SetStoreError(77);
  EXPECT_EQ(LoadProfileTags(h, -1), 0);
  EXPECT_EQ(GetStoreError(), 77u);
}

TEST_F(ProfileTest, SetProfileTagReplacesInPlaceOrAppends) {
  ProfileHandle h = CreateProfile(nullptr);
  Profile* p = ProfileOf(h);
  // Builds a tag block with its type signature in host byte order. SetProfileTag takes ownership
  // of the block, whether it accepts or refuses it, so the test never frees one.
  auto block = [](uint32_t type) {
    auto* b = static_cast<uint8_t*>(AllocZeroed(12));
    std::memcpy(b, &type, 4);
    return b;
  };
  EXPECT_EQ(SetProfileTag(p, block(1), Sig("aaaa"), 12), 1);
  EXPECT_EQ(SetProfileTag(p, block(2), Sig("bbbb"), 12), 1);
  // The second aaaa takes over the first one's place, ahead of bbbb, with the new type. The size
  // kept is the 10 passed in, not the 12 bytes allocated.
  EXPECT_EQ(SetProfileTag(p, block(3), Sig("aaaa"), 10), 1);
  EXPECT_EQ(Pairs(h),
            (std::vector<std::pair<uint32_t, uint32_t>>{{Sig("aaaa"), 3}, {Sig("bbbb"), 2}}));
  EXPECT_EQ(p->tags->size, 10u);
  // A block too small to hold a type signature is refused and still released.
  EXPECT_EQ(SetProfileTag(p, block(4), Sig("cccc"), 4), 0);
  EXPECT_EQ(GetStoreError(), 11u);
  EXPECT_EQ(p->tag_count, 2u);
}

TEST_F(ProfileTest, AllocationFailuresLeaveNothingBehind) {
  ProfileImage img = Printer();
  const std::string path = WriteScratch("printer-alloc.icc", img.bytes);
  // Open and load as one operation, closing after a failed load: every failure, in the object,
  // the path copy, the registry entry, the file image, a tag block or a node, reports 1 and leaks
  // nothing.
  for (bool file : {true, false}) {
    SCOPED_TRACE(file ? "file" : "memory");
    ProfileHandle h = nullptr;
    testkit::AllocFailureOptions o = StoreCode();
    // Runs after each failed attempt, when neither a refused open nor a load closed by the lambda
    // may leave a registry entry.
    o.after_failure = [] { EXPECT_EQ(RegisteredProfileCount(), 0u); };
    const uint64_t failures = testkit::RunThroughAllocationFailures(
        [&] {
          h = file ? OpenProfile(kModeFile, path.c_str(), 0) : OpenImage(img);
          if (h == nullptr) return false;
          if (LoadProfileTags(h, -1) == 1) return true;
          CloseProfile(h);
          return false;
        },
        o);
    // Lower bounds, not exact counts: fewer failures would mean that some allocations of the open
    // and load were not reached. A file open needs more than a memory open, as it copies the path
    // and reads the image.
    EXPECT_GE(failures, file ? 13u : 12u);
    ProfileSummary s{};
    // The handle from the attempt that succeeded is still open, so the summary's own allocations
    // can be failed against its loaded tags.
    testkit::RunThroughAllocationFailures([&] { return GetProfileSummary(h, &s) == 1; },
                                          StoreCode());
    EXPECT_EQ(s.tag_count, 5u);
    EXPECT_EQ(CloseProfile(h), 1);
  }
  ProfileHandle c = nullptr;
  testkit::RunThroughAllocationFailures([&] { return (c = CreateProfile("x.icc")) != nullptr; },
                                        StoreCode());
  // One entry, for the attempt that succeeded; a failed one that stayed registered would raise the
  // count.
  EXPECT_EQ(RegisteredProfileCount(), 1u);  // released unsaved by the fixture
}

TEST_F(ProfileTest, AFailedLoadKeepsTheTagsBeforeTheFailure) {
  ProfileImage img = Printer();
  ProfileHandle h = OpenImage(img);
  ASSERT_NE(h, nullptr);
  // A whole load takes the reading of the table and then one block for each of the five tags,
  // desc, cprt, wtpt, A2B0 and B2A0, in that order: the third block from the end is wtpt's.
  ProfileHandle counted = OpenImage(img);
  // A trial load on a second handle measures the number of allocations, so the test does not fix
  // how many the table reading takes.
  const uint64_t before = alloc_test::TotalAllocations();
  ASSERT_EQ(LoadProfileTags(counted, -1), 1);
  const uint64_t whole_load = alloc_test::TotalAllocations() - before;
  EXPECT_EQ(CloseProfile(counted), 1);
  // If reading the table takes one allocation, the whole load takes 6 and this fails number 4:
  // table, desc, cprt, then wtpt.
  alloc_test::FailNthAllocation(whole_load - 2);
  EXPECT_EQ(LoadProfileTags(h, -1), 0);
  // Turns the failing off again before the results are examined.
  alloc_test::FailNthAllocation(0);
  EXPECT_EQ(GetStoreError(), 1u);
  EXPECT_EQ(Loaded(h), (std::vector<uint32_t>{Sig("desc"), Sig("cprt")}));
}

}  // namespace
}  // namespace novra
