// Hardware colour matching end to end: device links and hardware tables from described profile
// sequences, in files and buffers, with and without widening, and what the result record holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/cmp.h"
#include "novra/px2.h"
#include "slots/slot_table.h"
#include "tests/slots/slot_test_base.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/system_profiles.h"

namespace novra {
namespace {

using testkit::Bytes;
using testkit::ProfileImage;

// A 48-byte header comes first, then three 256-entry input tables, a 17-point lattice over three
// inputs with four bytes per node, and four 256-entry output tables: 48 + 768 + 19652 + 1024 =
// 21492.
constexpr uint32_t kTableSize = 21492;  // 48 + 3 x 256 + 17^3 x 4 + 4 x 256

class HardwareMatchingTest : public testkit::SlotTestBase {
 protected:
  void SetUp() override {
    SlotTestBase::SetUp();
    display_ = Memory(Display());
    printer_ = Memory(Printer());
    cmy_ = Memory(CmyPrinter());
  }
  // The static is built on first use and then shared, so the image stays in place for the rest of
  // the run. Its three inks give Init a destination with only three output channels.
  static const ProfileImage& CmyPrinter() {
    static const ProfileImage image = [] {
      testkit::LutContents a2b, b2a;
      a2b.grid = 5;
      b2a.grid = 9;
      return testkit::LutPrinter(kSpaceCMY, kSpaceLab, a2b, b2a).Build();
    }();
    return image;
  }
  // One intent is supplied for the two profiles, so the call must not read a second entry. A null
  // path is handed on as it is, because buffer output needs none.
  CMPSlotStatus Init(CMPHardwareResult* r, const CMPProfileDescriptor& dst, uint16_t flags,
                     const char* path) {
    const CMPProfileDescriptor* seq[2] = {&display_, &dst};
    const int32_t intent = 0;
    return CMPHardwareColorMatching_init(r, 2, &intent, seq, flags, path);
  }
  static Bytes ReadFile(const std::string& path) { return testkit::ReadWholeFile(path); }
  static bool Exists(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f != nullptr) std::fclose(f);
    return f != nullptr;
  }
  // The 8-bit transform the call builds, converted through the slot exports.
  std::vector<uint8_t> ConvertThroughLink(const std::string& path,
                                          const std::vector<uint8_t>& rgb) {
    // A function that returns a value can't use the ASSERT macros, so a failed load is recorded
    // and the conversion still runs. Slot 9 must be empty on entry and is emptied again below,
    // which lets one test read back several links.
    EXPECT_EQ(CMPLoadDeviceLinkProfile(9, path.c_str()), 0);
    // Three bytes in become four out: the 375 bytes from SomeRgb are 125 pixels and need 500
    // bytes. The 0xEE fill keeps unwritten samples from passing as zero ink.
    std::vector<uint8_t> out(rgb.size() / 3 * 4, 0xEE);
    EXPECT_EQ(
        CMPColorMatching_exec(9, rgb.data(), out.data(), static_cast<int32_t>(rgb.size() / 3)), 0);
    EXPECT_EQ(CMPColorMatching_end(9), 0);
    return out;
  }

  CMPProfileDescriptor display_{}, printer_{}, cmy_{};
};

// Walks a 5 x 5 x 5 grid with red changing fastest and steps of 63, so values run from 0 to 252.
// Index 0 is black; index 37 gives (126, 126, 63), from 37 % 5 = 2, 37 / 5 % 5 = 2 and 37 / 25 =
// 1.
std::vector<uint8_t> SomeRgb() {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 125; ++i) {
    rgb.push_back(static_cast<uint8_t>(i % 5 * 63));
    rgb.push_back(static_cast<uint8_t>(i / 5 % 5 * 63));
    rgb.push_back(static_cast<uint8_t>(i / 25 * 63));
  }
  return rgb;
}

TEST_F(HardwareMatchingTest, WidenedSequenceWritesAnEightBitDeviceLink) {
  const std::string path = Scratch("hw_link.icc");
  CMPHardwareResult r = {0, 0, nullptr};
  ASSERT_EQ(Init(&r, printer_, 0x0001, path.c_str()), 0);
  EXPECT_EQ(r.kind, 1);
  // The size counts the terminating zero of the path, not the bytes of the file.
  EXPECT_EQ(r.size, path.size() + 1);
  ASSERT_NE(r.data, nullptr);
  EXPECT_STREQ(static_cast<const char*>(r.data), path.c_str());
  EXPECT_NE(r.data, static_cast<const void*>(path.c_str())) << "a copy";
  EXPECT_EQ(RegisteredTransformCount(), 0u);
  EXPECT_EQ(RegisteredProfileCount(), 0u);

  // Little CMS reads it as an RGB to CMYK link whose A2B0 is an 8-bit LUT.
  testkit::ExpectLcmsReadsRgbToCmykLink(path, "mft1", true);

  // So does our own store: a usable link that opens a slot.
  const CMPProfileDescriptor written = {CMP_PROFILE_FILE, 0, path.c_str()};
  CMPValidityResult verdict{};
  EXPECT_EQ(CMPCheckProfileValid(nullptr, &written, &verdict), 0);
  EXPECT_EQ(verdict.validity, 0);
  const std::vector<uint8_t> cmyk = ConvertThroughLink(path, SomeRgb());
  EXPECT_GT(cmyk[4 * 0 + 3], 0) << "black takes black ink";

  // The record owns its copy of the path. End frees the copy and clears the pointer, and the null
  // pointer is what lets a repeated end return 0 without freeing again.
  EXPECT_EQ(CMPHardwareColorMatching_end(&r), 0);
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(r.kind, 1) << "kind and size stay";
  EXPECT_EQ(r.size, path.size() + 1);
  EXPECT_EQ(CMPHardwareColorMatching_end(&r), 0) << "a second end releases nothing";
}

TEST_F(HardwareMatchingTest, TablesGoToBuffersInEitherOrderAndToFiles) {
  CMPHardwareResult big = {0, 0, nullptr}, host = {0, 0, nullptr}, file = {0, 0, nullptr};
  // Bit 0 asks for widening. The second nibble from the top selects a table and its byte order, 1
  // for big-endian and 2 for this machine's order. A top nibble of 1 sends the table to a buffer,
  // so these two calls need no path; with a top nibble of 0, as in 0x0101, a path is required.
  ASSERT_EQ(Init(&big, printer_, 0x1101, nullptr), 0);
  ASSERT_EQ(Init(&host, printer_, 0x1201, nullptr), 0);
  const std::string path = Scratch("hw_table.bin");
  ASSERT_EQ(Init(&file, printer_, 0x0101, path.c_str()), 0);
  EXPECT_EQ(RegisteredTransformCount(), 0u);

  EXPECT_EQ(big.kind, 2);
  EXPECT_EQ(host.kind, 2);
  ASSERT_EQ(big.size, kTableSize);
  ASSERT_EQ(host.size, kTableSize);
  const auto* b = static_cast<const uint8_t*>(big.data);
  const auto* h = static_cast<const uint8_t*>(host.data);
  // As big-endian numbers, bytes 4 to 7 are 0x53F4 = 21492, the total size, and bytes 12 to 15 are
  // 0x10000. Between them lie four single bytes: 3 inputs, 4 outputs, 17 grid points and a zero.
  // Being single bytes, they are the same in both orders.
  const uint8_t big_head[16] = {'H', 'L', 'U', 'T', 0, 0, 0x53, 0xF4, 3, 4, 17, 0, 0, 1, 0, 0};
  EXPECT_EQ(std::memcmp(b, big_head, 16), 0);
  // Host order: the eleven header words as this machine holds numbers.
  uint32_t word = 0;
  std::memcpy(&word, h, 4);
  EXPECT_EQ(word, 0x484C5554u);
  std::memcpy(&word, h + 4, 4);
  EXPECT_EQ(word, kTableSize);
  std::memcpy(&word, h + 12, 4);
  EXPECT_EQ(word, 0x10000u);
  EXPECT_EQ(std::memcmp(b + 8, h + 8, 4), 0);
  EXPECT_EQ(std::memcmp(b + 48, h + 48, kTableSize - 48), 0) << "tables and lattice are bytes";

  EXPECT_EQ(file.kind, 1);
  EXPECT_STREQ(static_cast<const char*>(file.data), path.c_str());
  const Bytes stored = ReadFile(path);
  ASSERT_EQ(stored.size(), kTableSize);
  EXPECT_EQ(std::memcmp(stored.data(), b, kTableSize), 0) << "a file is big-endian";

  for (CMPHardwareResult* r : {&big, &host, &file}) {
    EXPECT_EQ(CMPHardwareColorMatching_end(r), 0);
    EXPECT_EQ(r->data, nullptr);
    EXPECT_EQ(CMPHardwareColorMatching_end(r), 0);
  }
}

TEST_F(HardwareMatchingTest, ThreeOutputsNeedWidening) {
  const std::string refused = Scratch("hw_cmy_refused.icc");
  CMPHardwareResult r = {0, 0, nullptr};
  // Display to CMY has three outputs and flags 0 leave the widening bit clear, hence 11. The
  // record's data stays null, so it can be used again below without an end call.
  EXPECT_EQ(Init(&r, cmy_, 0, refused.c_str()), 11);
  EXPECT_FALSE(Exists(refused));
  EXPECT_EQ(r.data, nullptr);
  EXPECT_EQ(RegisteredTransformCount(), 0u);
  EXPECT_EQ(RegisteredProfileCount(), 0u);

  const std::string widened = Scratch("hw_cmy.icc");
  ASSERT_EQ(Init(&r, cmy_, 0x0001, widened.c_str()), 0);
  const std::vector<uint8_t> out = ConvertThroughLink(widened, SomeRgb());
  // The fourth sample must be zero in each pixel, which an output of nothing but zeros would
  // satisfy too. any_ink rules that out by asking for a first sample above zero somewhere.
  bool any_ink = false;
  for (size_t i = 0; i < out.size(); i += 4) {
    EXPECT_EQ(out[i + 3], 0) << "pixel " << i / 4;
    any_ink = any_ink || out[i] != 0;
  }
  EXPECT_TRUE(any_ink);
  EXPECT_EQ(CMPHardwareColorMatching_end(&r), 0);

  // An already 3-to-4 sequence needs no flags at all.
  const std::string plain = Scratch("hw_plain.icc");
  ASSERT_EQ(Init(&r, printer_, 0, plain.c_str()), 0);
  EXPECT_TRUE(Exists(plain));
  EXPECT_EQ(CMPHardwareColorMatching_end(&r), 0);
}

TEST_F(HardwareMatchingTest, RefusalsComeBeforeAnythingIsOpened) {
  const std::string path = Scratch("hw_refused");
  const CMPProfileDescriptor* seq[2] = {&display_, &printer_};
  const int32_t intent = 0;
  // Each case spoils one thing, either the flags, one pointer or the path, so the valid arguments
  // around it leave only that as the reason for the refusal.
  struct Case {
    const char* name;
    bool null_record, null_intents, null_profiles;
    uint16_t flags;
    bool null_path;
  };
  const Case cases[] = {
      {"flags 0x0040", false, false, false, 0x0040, false},
      {"flags 0x0002", false, false, false, 0x0002, false},
      {"flags 0x0300", false, false, false, 0x0300, false},
      {"flags 0x2000", false, false, false, 0x2000, false},
      {"flags 0xF0F0", false, false, false, 0xF0F0, false},
      {"null record", true, false, false, 0x0001, false},
      {"null intents", false, true, false, 0x0001, false},
      {"null profiles", false, false, true, 0x1101, false},
      {"device link without a path", false, false, false, 0x0001, true},
      {"table file without a path", false, false, false, 0x0101, true},
      {"table file (host nibble) without a path", false, false, false, 0x0201, true},
  };
  for (const Case& c : cases) {
    // The 7s are values a refused call must not touch. The allocation count is taken right before
    // the call, with the path string already built, so an equal count afterwards means the call
    // itself allocated nothing.
    CMPHardwareResult r = {7, 7, nullptr};
    const uint64_t allocations = alloc_test::TotalAllocations();
    EXPECT_EQ(CMPHardwareColorMatching_init(
                  c.null_record ? nullptr : &r, 2, c.null_intents ? nullptr : &intent,
                  c.null_profiles ? nullptr : seq, c.flags, c.null_path ? nullptr : path.c_str()),
              11)
        << c.name;
    EXPECT_EQ(alloc_test::TotalAllocations(), allocations) << c.name;
    EXPECT_EQ(r.kind, 7) << c.name;
    EXPECT_FALSE(Exists(path)) << c.name;
  }
  EXPECT_EQ(CMPHardwareColorMatching_end(nullptr), 11);
  // A record that never held anything ends quietly.
  CMPHardwareResult empty = {0, 0, nullptr};
  EXPECT_EQ(CMPHardwareColorMatching_end(&empty), 0);
}

TEST_F(HardwareMatchingTest, FailuresReportTheirCause) {
  CMPHardwareResult r = {0, 0, nullptr};
  const CMPProfileDescriptor missing = {CMP_PROFILE_FILE, 0, "/nonexistent/novra/p.icc"};
  EXPECT_EQ(Init(&r, missing, 0x0001, Scratch("hw_never.icc").c_str()), 3);
  EXPECT_EQ(r.data, nullptr);
  // A profile on its own has to be a device link. A display is not one, which gives 5, while a
  // count of 0 is a bad argument and gives 11.
  const CMPProfileDescriptor* alone[1] = {&display_};
  const int32_t intent = 0;
  EXPECT_EQ(
      CMPHardwareColorMatching_init(&r, 1, &intent, alone, 0x0001, Scratch("hw_never.icc").c_str()),
      5);
  EXPECT_EQ(
      CMPHardwareColorMatching_init(&r, 0, &intent, alone, 0x0001, Scratch("hw_never.icc").c_str()),
      11);

  // The table writer's own code for a path it cannot create; the record still names the path.
  const char* bad_dir = "/nonexistent/novra/dir/table.bin";
  // The record holds its path copy even though no table was written, so a caller must end it after
  // this failure as well.
  const CMPSlotStatus status = Init(&r, printer_, 0x0101, bad_dir);
  EXPECT_TRUE(status == 3 || status == 4) << status;
  EXPECT_EQ(status, PX2GetLastError());
  EXPECT_EQ(r.kind, 1);
  EXPECT_STREQ(static_cast<const char*>(r.data), bad_dir);
  EXPECT_EQ(CMPHardwareColorMatching_end(&r), 0);
  // A device link that cannot be written leaves the record alone.
  CMPHardwareResult untouched = {0, 0, nullptr};
  const CMPSlotStatus link_status = Init(&untouched, printer_, 0x0001, bad_dir);
  EXPECT_NE(link_status, 0);
  // A slot status has only 16 bits, so the engine's code is cut to its low 16 bits before the two
  // are compared.
  EXPECT_EQ(link_status, PX2GetLastError() & 0xFFFF);
  EXPECT_EQ(untouched.data, nullptr);
  EXPECT_EQ(RegisteredTransformCount(), 0u);
  EXPECT_EQ(RegisteredProfileCount(), 0u);
}

TEST_F(HardwareMatchingTest, AllocationFailuresAreStatus1AndLeaveNothingBehind) {
  // A slot in use meanwhile stays exactly as it was.
  const CMPProfileDescriptor* pair[2] = {&display_, &printer_};
  const int32_t intent = 1;
  ASSERT_EQ(CMPColorMatching_Proofinit(4, 2, &intent, pair), 0);
  // The bytes of slot 4 before the first failure; matching them after each one shows that a
  // failing call did not disturb a slot it does not use.
  const std::vector<uint8_t> bystander = SlotRecord(4);
  struct Case {
    const char* name;
    uint16_t flags;
    std::string path;
  };
  const Case cases[] = {
      {"device link", 0x0001, Scratch("hw_alloc.icc")},
      {"table in a buffer", 0x1101, ""},
      {"table in a file", 0x0101, Scratch("hw_alloc.bin")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMPHardwareResult r = {0, 0, nullptr};
    CMPSlotStatus status = 0;
    testkit::AllocFailureOptions options;
    options.read_code = [&] { return uint32_t{status}; };
    // The one transform allowed to remain is the one in slot 4; a second would be a leak from the
    // failed call.
    options.after_failure = [&] {
      EXPECT_EQ(RegisteredTransformCount(), 1u);
      EXPECT_EQ(RegisteredProfileCount(), 0u);
      EXPECT_EQ(SlotRecord(4), bystander);
    };
    const uint64_t failures = testkit::RunThroughAllocationFailures(
        [&] {
          // A table-file call can fail with the path copy already in the record, so a failed run
          // ends the record at once. A successful run keeps it for the end call after the helper
          // returns.
          status = Init(&r, printer_, c.flags, c.path.empty() ? nullptr : c.path.c_str());
          // A partly successful call leaves its record for the caller to end.
          if (status != 0) CMPHardwareColorMatching_end(&r);
          return status == 0;
        },
        options);
    EXPECT_GT(failures, 1u);
    EXPECT_EQ(CMPHardwareColorMatching_end(&r), 0);
  }
}

}  // namespace
}  // namespace novra
