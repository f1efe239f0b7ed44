#include "storage/transform_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "engine/last_error.h"
#include "novra/px2.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/not_regular_files.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/reset_state.h"
#include "tests/support/scratch_files.h"

namespace novra {
namespace {

using testkit::RecordBytes;

// The reader and writer answer with a code and the exports put it in LastError; these do the same,
// so every case checks the code where a caller of the exports would find it.
bool Save(const TransformRecord* r, uint32_t mode, void* destination, uint32_t capacity) {
  // In file mode the destination is a path and the capacity is passed as 0; in memory mode it is a
  // buffer and the capacity is its length in bytes. One pointer serves both, which is why callers
  // cast the const away from a path.
  const ErrorCode code = WriteTransformFile(r, mode, destination, capacity);
  if (code != kErrNone) SetLastError(code);
  return code == kErrNone;
}

RecordPtr Load(uint32_t mode, const void* source) {
  RecordPtr r;
  const ErrorCode code = ReadTransformFile(mode, source, &r);
  if (code != kErrNone) SetLastError(code);
  // Checked on each load, so a reader that returned a record along with an error, or neither,
  // would fail whichever test called it.
  EXPECT_EQ(code == kErrNone, r != nullptr) << "a record exactly when the code says so";
  return r;
}

bool Swap(uint32_t kind, uint32_t size, void* block) {
  // Works on the caller's block in place, unlike CopySwapped below, which leaves its source alone
  // and returns a new record.
  const ErrorCode code = SwapRecordOrder(kind, size, block);
  if (code != kErrNone) SetLastError(code);
  return code == kErrNone;
}

RecordPtr CopySwapped(uint32_t kind, uint32_t size, const void* source) {
  ErrorCode code = kErrNone;
  RecordPtr copy = CopyRecordSwapped(kind, size, source, &code);
  if (code != kErrNone) SetLastError(code);
  EXPECT_EQ(code == kErrNone, copy != nullptr) << "a copy exactly when the code says so";
  return copy;
}

// Gives the stored bytes without touching the disk. The buffer is exactly totalSize long, the
// smallest capacity the writer accepts; tests then patch the result to make damaged images.
std::vector<uint8_t> StoredImage(const TransformRecord* r) {
  std::vector<uint8_t> image(r->totalSize);
  EXPECT_TRUE(Save(r, kModeMemory, image.data(), r->totalSize));
  return image;
}

class TransformFileTest : public ::testing::Test {
 protected:
  // Cases such as FailedSaveKeepsTheFormerFile count on LastError being 0 at the start without
  // clearing it themselves.
  void SetUp() override { testkit::ResetAllStateForTest(); }
};

TEST_F(TransformFileTest, StoredImageIsBigEndianRecord) {
  RecordPtr r = testkit::FilledLattice16(3, 4, LayoutBothCurves);
  const std::string path = testkit::ScratchPath("rgb_cmyk.wl16");
  ASSERT_TRUE(Save(r.get(), kModeFile, const_cast<char*>(path.c_str()), 0));
  const std::vector<uint8_t> file = testkit::ReadFileBytes(path);
  // The header takes 40 bytes, the three input curves 3 * 65536 * 2 = 393216, the lattice 17^3 * 4
  // * 2 = 39304 and the four output curves 4 * 65536 * 2 = 524288, which adds up to 956848.
  ASSERT_EQ(file.size(), 956848u);
  // The kind as the letters "wl16", then the total size: 956848 is 0x000E99B0.
  const uint8_t head[] = {0x77, 0x6C, 0x31, 0x36, 0x00, 0x0E, 0x99, 0xB0};
  EXPECT_EQ(std::memcmp(file.data(), head, sizeof head), 0);
  // Bytes 28 to 31 hold the table offset: the lattice starts right after the input curves, at 40 +
  // 393216 = 393256.
  EXPECT_EQ(LoadBE32(&file[28]), 393256u);
  // First input-curve entry and first lattice value, big-endian.
  const auto* native = reinterpret_cast<const uint8_t*>(r.get());
  uint16_t v;
  // The value is read from the record in the host's own order and compared with the big-endian
  // read of the file, so the check holds whatever the host's byte order is.
  std::memcpy(&v, native + 40, 2);
  EXPECT_EQ(LoadBE16(&file[40]), v);
  std::memcpy(&v, native + 393256, 2);
  EXPECT_EQ(LoadBE16(&file[393256]), v);
  // The memory image is the same bytes.
  EXPECT_EQ(StoredImage(r.get()), file);
}

TEST_F(TransformFileTest, RoundTripIsByteIdentical) {
  struct Case {
    const char* name;
    // A function rather than a finished record, so each record is built in its own pass of the
    // loop and freed at the end of it.
    RecordPtr (*make)();
  };
  const Case cases[] = {
      {"wl16 4->4", [] { return testkit::FilledLattice16(4, 4, LayoutBothCurves); }},
      {"wl16 3->3 bare", [] { return testkit::FilledLattice16(3, 3, LayoutNoCurves); }},
      {"wl16 no input", [] { return testkit::FilledLattice16(3, 4, LayoutNoInputCurves); }},
      {"wl08 3->4",
       [] {
         RecordPtr r = AllocLattice8(3, 4, 17);
         testkit::FillRegions(r.get(), 3);
         return r;
       }},
      {"wm16",
       [] {
         RecordPtr r = AllocMatrix16(3, 3, LayoutNoOutputCurves);
         testkit::FillRegions(r.get(), 4);
         return r;
       }},
      {"wm08",
       [] {
         RecordPtr r = AllocMatrix8(3, 3);
         testkit::FillRegions(r.get(), 5);
         return r;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordPtr r = c.make();
    // Every case gets the same two spaces, even those with three outputs or four inputs, so a
    // round trip also shows that the reader does not hold the spaces against the channel counts.
    r->inputSpace = kSpaceRGB;
    r->outputSpace = kSpaceCMYK;
    r->intentHistory = 0x89;
    r->reserved = 0x12345678u;  // not converted, but carried
    // Taken before the save because the writer has to convert byte order: if it did so in the
    // record itself instead of in a copy, the next comparison would catch it.
    const std::vector<uint8_t> before = RecordBytes(r.get());
    const std::string path = testkit::ScratchPath("roundtrip");
    ASSERT_TRUE(Save(r.get(), kModeFile, const_cast<char*>(path.c_str()), 0));
    EXPECT_EQ(RecordBytes(r.get()), before) << "the record is never changed";
    RecordPtr from_file = Load(kModeFile, path.c_str());
    ASSERT_TRUE(from_file);
    EXPECT_EQ(RecordBytes(from_file.get()), before);
    const std::vector<uint8_t> image = StoredImage(r.get());
    RecordPtr from_memory = Load(kModeMemory, image.data());
    ASSERT_TRUE(from_memory);
    EXPECT_EQ(RecordBytes(from_memory.get()), before);
  }
}

TEST_F(TransformFileTest, TrailerTravelsUnswapped) {
  RecordPtr base = AllocMatrix8(3, 3);
  const uint32_t body = base->totalSize;
  RecordPtr r(static_cast<TransformRecord*>(Alloc(body + 6)));
  // Only the header is copied from the base record; it tells FillRegions where the regions lie.
  // The size and trailer offset are changed afterwards, so the six extra bytes start exactly where
  // the regions end.
  std::memcpy(r.get(), base.get(), kRecordHeaderSize);
  testkit::FillRegions(r.get(), 9);
  r->totalSize = body + 6;
  r->trailerOffset = body;
  // Six different values, so a swap would show: taken as 16-bit entries they would come out as 2,
  // 1, 4, 3, 6, 5.
  const uint8_t trailer[] = {1, 2, 3, 4, 5, 6};
  std::memcpy(reinterpret_cast<uint8_t*>(r.get()) + body, trailer, 6);
  const std::vector<uint8_t> image = StoredImage(r.get());
  EXPECT_EQ(std::memcmp(&image[body], trailer, 6), 0);
  RecordPtr back = Load(kModeMemory, image.data());
  ASSERT_TRUE(back);
  EXPECT_EQ(RecordBytes(back.get()), RecordBytes(r.get()));
}

TEST_F(TransformFileTest, MemoryCapacityOneShortIsRefusedUntouched) {
  RecordPtr r = testkit::FilledLattice16(3, 3, LayoutNoCurves);
  std::vector<uint8_t> buf(r->totalSize, 0xAB);
  // The buffer really is large enough and only the stated capacity is one byte short, so the
  // refusal must come from comparing sizes. The 0xAB fill then proves that not even the header was
  // written before that check.
  EXPECT_FALSE(Save(r.get(), kModeMemory, buf.data(), r->totalSize - 1));
  EXPECT_EQ(GetLastError(), 11u);
  EXPECT_EQ(buf, std::vector<uint8_t>(r->totalSize, 0xAB));
}

TEST_F(TransformFileTest, ArgumentErrors) {
  RecordPtr r = testkit::FilledLattice16(3, 3, LayoutNoCurves);
  uint8_t buf[64];
  struct Case {
    bool ok;
    uint32_t code;
  };
  // The first argument is evaluated before the body runs, so LastError already holds the code of
  // the call under test. It is cleared at the end so that a later call which fails without setting
  // a code cannot pass on the old one.
  auto check = [](bool result, uint32_t code) {
    EXPECT_FALSE(result);
    EXPECT_EQ(GetLastError(), code);
    ResetLastError();
  };
  check(Save(nullptr, kModeMemory, buf, 64), 11);
  check(Save(r.get(), kModeMemory, nullptr, 64), 11);
  check(Save(r.get(), 0x30003u, buf, 64), 11);
  check(Load(kModeFile, nullptr) != nullptr, 11);
  check(Load(0, buf) != nullptr, 11);
  check(Load(kModeFile, "") != nullptr, 11);
  // A missing file or directory gives 3, while a null or empty path gives 11 and the existing
  // directory below gives 4; callers can tell these apart.
  check(Load(kModeFile, testkit::ScratchPath("no-such-file").c_str()) != nullptr, 3);
  const std::string missing_dir = testkit::ScratchPath("no-such-dir/file");
  check(Save(r.get(), kModeFile, const_cast<char*>(missing_dir.c_str()), 0), 3);
  // A directory exists but cannot be written as a file.
  check(Save(r.get(), kModeFile, const_cast<char*>(testkit::ScratchDir()), 0), 4);
  // A block must hold at least the 40-byte header, so 39 is the largest size that is refused for
  // being too small.
  check(Swap(kKindLattice16, 39, buf), 11);
  check(CopySwapped(kKindLattice16, 0, buf) != nullptr, 11);
}

TEST_F(TransformFileTest, StoredSizeIsCheckedBeforeReading) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> huge(64, 0);
  StoreBE32(&huge[0], kKindLattice16);
  StoreBE32(&huge[4], 0x400001u);
  std::vector<uint8_t> tiny(40, 0);
  StoreBE32(&tiny[0], kKindLattice16);
  StoreBE32(&tiny[4], 20);
  std::vector<uint8_t> claims_more = tiny;
  StoreBE32(&claims_more[4], 4000);  // the file is shorter than it says
  std::vector<uint8_t> claims_the_cap = tiny;
  StoreBE32(&claims_the_cap[4], 0x400000u);
  const Case cases[] = {{"above 4 MiB", huge},
                        {"below a header", tiny},
                        {"shorter than stated", claims_more},
                        {"40 bytes claiming 4 MiB", claims_the_cap},
                        {"no size field", std::vector<uint8_t>(6, 0)}};
  for (const Case& c : cases) {
    const std::string path = testkit::ScratchPath("bad-size");
    testkit::WriteFileBytes(path, c.bytes);
    ResetLastError();
    alloc_test::ResetPeakBytes();
    const uint64_t before = alloc_test::LiveBytes();
    EXPECT_FALSE(Load(kModeFile, path.c_str())) << c.name;
    EXPECT_EQ(GetLastError(), 5u) << c.name;
    // Refused on the file's own size: nothing was allocated for the claim.
    EXPECT_LT(alloc_test::PeakBytes() - before, 4096u) << c.name;
  }
}

// A path that exists but names no regular file is refused with 4 at once, through the internal
// loader and the export alike, and a missing file keeps its 3. The loads run where a blocking open
// cannot hang the suite.
TEST_F(TransformFileTest, OnlyRegularFilesAreLoaded) {
  testkit::NotRegularPaths not_regular("transform.fifo");
  ASSERT_TRUE(not_regular.ready());
  std::vector<testkit::NotRegularPath> cases = not_regular.cases();
  cases.push_back({"a missing file", testkit::ScratchPath("no-such.wl16")});
  for (const testkit::NotRegularPath& c : cases) {
    const uint32_t expected = c.path == cases.back().path ? 3 : 4;
    EXPECT_EQ(testkit::AnswerWithinGrace([&] {
                ResetLastError();
                return Load(kModeFile, c.path.c_str()) == nullptr ? static_cast<int>(GetLastError())
                                                                  : 0;
              }),
              static_cast<int>(expected))
        << c.name;
    EXPECT_EQ(testkit::AnswerWithinGrace([&] {
                PX2ResetErrorCode();
                return PX2LoadTransform(PX2_MODE_FILE, c.path.c_str()) == nullptr
                           ? static_cast<int>(PX2GetLastError())
                           : 0;
              }),
              static_cast<int>(expected))
        << c.name;
  }
}

// Images whose header promises regions that the stored size cannot hold, or shapes no kernel
// serves: every one is refused at load, from a file and from memory alike.
TEST_F(TransformFileTest, InconsistentRecordsAreRefusedAtLoad) {
  struct Case {
    const char* name;
    void (*damage)(TransformRecord* r);
  };
  // Each case changes one field of a valid 3 to 4 record. For example, the input curves end at
  // 393256, so a table at 393254 overlaps them; the output curves start at 432560 and take 524288
  // bytes, so moving them by 2 makes them end at 956850, past the size of 956848.
  const Case cases[] = {
      {"grid of 16", [](TransformRecord* r) { r->gridPoints = 16; }},
      {"grid of 18", [](TransformRecord* r) { r->gridPoints = 18; }},
      {"five outputs", [](TransformRecord* r) { r->outputChannels = 5; }},
      {"two inputs", [](TransformRecord* r) { r->inputChannels = 2; }},
      {"table before input curves end", [](TransformRecord* r) { r->tableOffset -= 2; }},
      {"output curves past the end", [](TransformRecord* r) { r->outputCurvesOffset += 2; }},
      {"no table", [](TransformRecord* r) { r->tableOffset = 0; }},
      {"trailer inside output curves", [](TransformRecord* r) { r->trailerOffset = 1000; }},
      {"input curves not at the header", [](TransformRecord* r) { r->inputCurvesOffset = 44; }},
      {"size one short", [](TransformRecord* r) { r->totalSize -= 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordPtr r = testkit::FilledLattice16(3, 4, LayoutBothCurves);
    std::vector<uint8_t> image = StoredImage(r.get());
    // Damage the header, then store it by hand: the writer trusts records in memory.
    TransformRecord h = *r;
    c.damage(&h);
    // Puts the damaged fields back big-endian at their stored places: four words from byte 0,
    // three single bytes from 16 and four offsets from 24. A new case that damages some other
    // field needs it written here too, or the image stays valid.
    const uint32_t words[] = {h.kind, h.totalSize, h.inputSpace, h.outputSpace};
    for (int i = 0; i < 4; ++i) StoreBE32(&image[4 * i], words[i]);
    image[16] = h.inputChannels;
    image[17] = h.outputChannels;
    image[18] = h.gridPoints;
    const uint32_t offsets[] = {h.inputCurvesOffset, h.tableOffset, h.outputCurvesOffset,
                                h.trailerOffset};
    for (int i = 0; i < 4; ++i) StoreBE32(&image[24 + 4 * i], offsets[i]);
    ResetLastError();
    EXPECT_FALSE(Load(kModeMemory, image.data()));
    EXPECT_EQ(GetLastError(), 5u);
    const std::string path = testkit::ScratchPath("damaged");
    testkit::WriteFileBytes(path, image);
    ResetLastError();
    EXPECT_FALSE(Load(kModeFile, path.c_str()));
    EXPECT_EQ(GetLastError(), 5u);
  }
}

TEST_F(TransformFileTest, MatrixRecordsMustBeThreeToThree) {
  RecordPtr r = AllocMatrix16(3, 4, LayoutNoCurves);
  testkit::FillRegions(r.get(), 2);
  // StoredImage expects the save to succeed, so the writer accepts a 3 to 4 matrix and the refusal
  // below is the reader's own.
  const std::vector<uint8_t> image = StoredImage(r.get());
  EXPECT_FALSE(Load(kModeMemory, image.data()));
  EXPECT_EQ(GetLastError(), 5u);
}

TEST_F(TransformFileTest, SizeTooSmallForDeclaredTablesIsMalformed) {
  RecordPtr r = testkit::FilledLattice16(3, 3, LayoutBothCurves);
  std::vector<uint8_t> image = StoredImage(r.get());
  // Only the stated size changes; the buffer keeps all its bytes. The regions then end two bytes
  // past that size.
  StoreBE32(&image[4], r->totalSize - 2);
  EXPECT_FALSE(Load(kModeMemory, image.data()));
  EXPECT_EQ(GetLastError(), 5u);
}

// Header counts are untrusted: the largest a header can claim must be found too large for the
// block, not wrapped into a count that fits, and nothing may be converted.
TEST_F(TransformFileTest, HeadersClaimingHugeRegionsAreRefusedUntouched) {
  struct Case {
    uint32_t kind;
    uint8_t in, out, grid;
  };
  constexpr Case kCases[] = {{kKindLattice16, 255, 255, 255},
                             {kKindLattice16, 4, 255, 255},
                             {kKindLattice8, 255, 4, 17},
                             {kKindMatrix16, 255, 255, 0},
                             {kKindMatrix8, 255, 255, 0}};
  for (const Case& c : kCases) {
    std::vector<uint8_t> block(4096, 0xA5);
    StoreBE32(&block[0], c.kind);
    block[16] = c.in;
    block[17] = c.out;
    block[18] = c.grid;
    for (size_t offset : {24, 28, 32}) StoreBE32(&block[offset], 40);
    const std::vector<uint8_t> before = block;
    ResetLastError();
    EXPECT_FALSE(Swap(c.kind, static_cast<uint32_t>(block.size()), block.data())) << int(c.in);
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_EQ(block, before) << "nothing converted";
  }
}

TEST_F(TransformFileTest, Lattice8WithoutInputCurvesLoadsHeaderOnlyConverted) {
  // Only a stored image can lack an 8-bit record's input curves; its other regions are bytes.
  const uint32_t lattice = 4913 * 3, outputs = 3 * 4096;
  std::vector<uint8_t> image(40 + lattice + outputs);
  for (size_t i = 40; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  StoreBE32(&image[0], kKindLattice8);
  StoreBE32(&image[4], static_cast<uint32_t>(image.size()));
  StoreBE32(&image[8], kSpaceRGB);
  StoreBE32(&image[12], kSpaceRGB);
  image[16] = 3;
  image[17] = 3;
  image[18] = 17;
  // The input-curve offset at byte 24 stays 0, which means there are none, so the table follows
  // the header directly at 40.
  StoreBE32(&image[28], 40);
  StoreBE32(&image[32], 40 + lattice);
  RecordPtr r = Load(kModeMemory, image.data());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->inputCurvesOffset, 0u);
  EXPECT_EQ(r->tableOffset, 40u);
  EXPECT_EQ(r->inputSpace, kSpaceRGB);
  const auto* bytes = reinterpret_cast<const uint8_t*>(r.get());
  EXPECT_EQ(std::memcmp(bytes + 40, &image[40], image.size() - 40), 0);
}

TEST_F(TransformFileTest, UnknownKindsConvertOnlyTheirHeader) {
  std::vector<uint8_t> image(48);
  // The filler leaves 0x1C1D1E1F as the table offset, far beyond the 48 bytes. The image still
  // loads, because region checks apply only to known kinds; the offset is converted and the 8
  // bytes after the header are carried as they are.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
  StoreBE32(&image[0], Sig("xx16"));
  StoreBE32(&image[4], 48);
  RecordPtr r = Load(kModeMemory, image.data());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Sig("xx16"));
  EXPECT_EQ(r->totalSize, 48u);
  EXPECT_EQ(r->tableOffset, LoadBE32(&image[28]));
  EXPECT_EQ(std::memcmp(reinterpret_cast<uint8_t*>(r.get()) + 40, &image[40], 8), 0);
}

TEST_F(TransformFileTest, EveryAllocationFailureIsCleanForFileAndMemory) {
  RecordPtr r = testkit::FilledLattice16(3, 4, LayoutNoOutputCurves);
  const std::string path = testkit::ScratchPath("alloc.wl16");
  testkit::RunThroughAllocationFailures(
      [&] { return Save(r.get(), kModeFile, const_cast<char*>(path.c_str()), 0); });
  RecordPtr loaded;
  // The callback returns whether the load succeeded. The record is kept outside it so that the one
  // from the successful attempt can be compared with the original afterwards.
  testkit::RunThroughAllocationFailures([&] {
    loaded = Load(kModeFile, path.c_str());
    return loaded != nullptr;
  });
  EXPECT_EQ(RecordBytes(loaded.get()), RecordBytes(r.get()));
  const std::vector<uint8_t> image = StoredImage(r.get());
  loaded.reset();
  testkit::RunThroughAllocationFailures([&] {
    loaded = Load(kModeMemory, image.data());
    return loaded != nullptr;
  });
}

// A memory image carries no length, so a size field larger than the caller's block must be caught
// from the header alone. Each failing case hands over only the 40 header bytes in a block of
// exactly that size: the sanitizer build reports any read past them.
TEST_F(TransformFileTest, MemoryImageSizeIsJudgedFromTheHeaderBeforeCopying) {
  RecordPtr lattice = testkit::FilledLattice16(3, 4, LayoutBothCurves);
  RecordPtr matrix = AllocMatrix8(3, 3);
  testkit::FillRegions(matrix.get(), 6);
  const uint32_t lattice_size = lattice->totalSize, matrix_size = matrix->totalSize;
  struct Case {
    const char* name;
    const TransformRecord* record;
    uint32_t size;     // the size field written into the header
    uint32_t trailer;  // the trailer offset written into the header
    uint32_t output_channels;
    uint32_t code;
  };
  // Without a trailer the size must equal the end of the regions, so 2 bytes either way is enough
  // to fail. With one the size may run on, which leaves the 4 MiB limit to stop 0x400001. The
  // five-output case states 0x3FFFFF, just under that limit. A size of 39 gives 11 here, whereas a
  // file that states less than a header gives 5.
  const Case cases[] = {
      {"two bytes more than its regions", lattice.get(), lattice_size + 2, 0, 4, 5},
      {"two bytes fewer than its regions", lattice.get(), lattice_size - 2, 0, 4, 5},
      {"just past the file cap", lattice.get(), 0x400001u, 0, 4, 5},
      {"all bits set", matrix.get(), 0xFFFFFFFFu, 0, 3, 5},
      {"trailer, size below its offset", matrix.get(), matrix_size - 1, matrix_size, 3, 5},
      {"trailer, size past the file cap", matrix.get(), 0x400001u, matrix_size, 3, 5},
      {"five outputs, huge size", lattice.get(), 0x3FFFFFu, 0, 5, 5},
      {"size below a header", matrix.get(), 39, 0, 3, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> full = StoredImage(c.record);
    StoreBE32(&full[4], c.size);
    StoreBE32(&full[36], c.trailer);
    full[17] = static_cast<uint8_t>(c.output_channels);
    // A separate vector of exactly 40 bytes, not a view into the full image, so that reading byte
    // 40 leaves the allocation.
    const std::vector<uint8_t> header(full.begin(), full.begin() + 40);
    ResetLastError();
    EXPECT_FALSE(Load(kModeMemory, header.data()));
    EXPECT_EQ(GetLastError(), c.code);
  }
  // The same checks at the export: refused, nothing registered.
  std::vector<uint8_t> header = StoredImage(lattice.get());
  StoreBE32(&header[4], 0x400001u);
  header.resize(40);
  ResetLastError();
  EXPECT_EQ(PX2LoadTransform(PX2_MODE_MEMORY, header.data()), nullptr);
  EXPECT_EQ(GetLastError(), 5u);
}

TEST_F(TransformFileTest, MemoryImageSizesThatMatchTheirRegionsLoad) {
  struct Case {
    const char* name;
    // Used only as a flag: the length that counts is the slack. The empty trailer therefore sets 1
    // here and 0 there, which puts its offset exactly at the end of the record.
    uint32_t trailer_bytes;  // a trailing block of this many bytes when non-zero
    uint32_t slack;          // bytes past the trailer's offset, if any
  };
  // With a trailing block the size may run past the regions; without one it must end with them.
  const Case cases[] = {
      {"no trailer", 0, 0}, {"trailer of 9 bytes", 9, 9}, {"empty trailer", 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordPtr base = AllocMatrix16(3, 3, LayoutNoInputCurves);
    const uint32_t body = base->totalSize, size = body + c.slack;
    // Zeroed so that the slack bytes have a defined value when the whole records are compared.
    RecordPtr r(static_cast<TransformRecord*>(AllocZeroed(size)));
    std::memcpy(r.get(), base.get(), kRecordHeaderSize);
    testkit::FillRegions(r.get(), 8);
    r->totalSize = size;
    r->trailerOffset = c.trailer_bytes ? body : 0;
    const std::vector<uint8_t> image = StoredImage(r.get());
    RecordPtr back = Load(kModeMemory, image.data());
    ASSERT_TRUE(back);
    EXPECT_EQ(RecordBytes(back.get()), RecordBytes(r.get()));
  }
}

// A save cut short by the file-size limit (as by a full disk) reports 5 and leaves the former file
// exactly as it was, with no partial copy beside it. The limit is set in a child process.
// The new file takes the old one's place by a rename, which a read-only file would not stop: such a
// file is refused (4) and left alone, as when it was opened for writing in place.
TEST_F(TransformFileTest, AFileTheCallerMayNotWriteIsNotReplaced) {
  // The superuser could write to the file despite mode 0444, and the refusal would never happen.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  const std::string path = testkit::ScratchPath("read-only.wm08");
  testkit::WriteFileBytes(path, std::vector<uint8_t>{1, 2, 3});
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  RecordPtr r = AllocMatrix8(3, 3);
  testkit::FillRegions(r.get(), 2);
  EXPECT_FALSE(Save(r.get(), kModeFile, const_cast<char*>(path.c_str()), 0));
  EXPECT_EQ(GetLastError(), 4u);
  EXPECT_EQ(testkit::ReadFileBytes(path), (std::vector<uint8_t>{1, 2, 3}));
  ::chmod(path.c_str(), 0644);
  ::unlink(path.c_str());
}

TEST_F(TransformFileTest, FailedSaveKeepsTheFormerFile) {
  // A fresh directory of its own, so the listing further down shows only what these saves created.
  std::string dir = std::string(testkit::ScratchDir()) + "/failed_save_XXXXXX";
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string path = dir + "/target.wm08";
  RecordPtr former = AllocMatrix8(3, 3);
  testkit::FillRegions(former.get(), 1);
  ASSERT_TRUE(Save(former.get(), kModeFile, const_cast<char*>(path.c_str()), 0));
  const std::vector<uint8_t> before = testkit::ReadFileBytes(path);
  RecordPtr larger = testkit::FilledLattice16(3, 3, LayoutNoCurves);
  // The limit is the size of the former file, so the new one must be larger or the save would fit
  // under it and succeed.
  ASSERT_GT(larger->totalSize, before.size());

  // Calls the writer directly, not through Save, because Save would put the code in LastError and
  // the callback checks that the writer leaves it at 0.
  EXPECT_TRUE(testkit::PassesUnderFileSizeLimit(before.size(), [&] {
    const ErrorCode code =
        WriteTransformFile(larger.get(), kModeFile, const_cast<char*>(path.c_str()), 0);
    return code == kErrMalformed && GetLastError() == 0;
  })) << "the save reports 5 and leaves LastError to the export";
  EXPECT_EQ(testkit::ReadFileBytes(path), before);
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    ::closedir(d);
  }
  EXPECT_EQ(names, std::vector<std::string>{"target.wm08"});
  // Without the limit the same save replaces the file whole.
  ASSERT_TRUE(Save(larger.get(), kModeFile, const_cast<char*>(path.c_str()), 0));
  // Saved over the same path once more, which shows that the earlier failure came from the limit
  // and left nothing that blocks a later save.
  EXPECT_EQ(testkit::ReadFileBytes(path).size(), larger->totalSize);
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace novra
