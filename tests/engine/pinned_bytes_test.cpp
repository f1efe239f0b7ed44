// The bytes of real conversions, pinned by hash: transforms built from the standard profiles the
// engine makes and from profiles built here, the pixels they translate, their transform files,
// device links and hardware tables. The one table serves every build (Linux, and Windows under
// Wine), so a build whose C runtime or compiler changes any byte fails here. A device link's date
// (header bytes 24 to 35) is the moment of the save and is masked; its copyright text is the
// build's default sentence.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "novra/px2.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/icc_builder.h"
#include "tests/support/printer_fixture.h"
#include "tests/support/reset_state.h"
#include "tests/support/scratch_files.h"

namespace novra {
namespace {

// 64-bit FNV-1a: enough to tell any changed byte, and the same on every system.
uint64_t Fnv1a(const uint8_t* p, size_t n) {
  uint64_t h = 0xCBF29CE484222325u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3u;
  return h;
}
uint64_t Fnv1a(const std::vector<uint8_t>& v) { return Fnv1a(v.data(), v.size()); }

std::string Hex(uint64_t h) {
  char text[19];
  std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(h));
  return text;
}

// Samples spread over every channel's range: a fixed pseudo-random walk (a 32-bit LCG, so no
// library's generator is involved) plus the corners of the cube.
template <typename T>
std::vector<T> Samples(int channels, int count) {
  std::vector<T> s(static_cast<size_t>(channels) * static_cast<size_t>(count));
  uint32_t state = 12345u;
  for (T& v : s) {
    state = state * 1664525u + 1013904223u;
    v = static_cast<T>(state >> (sizeof(T) == 1 ? 24 : 16));
  }
  const T top = static_cast<T>(~T{0});
  for (size_t i = 0; i < 8 && (i + 1) * static_cast<size_t>(channels) <= s.size(); ++i) {
    for (int c = 0; c < channels; ++c)
      s[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
          ((i >> (c % 3)) & 1) ? top : 0;
  }
  return s;
}

enum ProfileId { kSrgb, kStd1, kLab, kPrinter, kDisplay18 };

ProfileHandle Open(ProfileId id) {
  switch (id) {
    case kSrgb:
      return PX2CreateStandardProfile(PX2_STD_SRGB);
    case kStd1:
      return PX2CreateStandardProfile(PX2_STD_FIRST);
    case kLab:
      return PX2CreateStandardProfile(PX2_STD_LAB);
    case kPrinter: {
      static const testkit::ProfileImage printer = testkit::SyntheticCmykPrinter().Build();
      return PX2OpenICCProfile(PX2_MODE_MEMORY, printer.data(),
                               static_cast<uint32_t>(printer.size()));
    }
    case kDisplay18: {
      static const testkit::ProfileImage display = testkit::MatrixTrcDisplay(1.8).Build();
      return PX2OpenICCProfile(PX2_MODE_MEMORY, display.data(),
                               static_cast<uint32_t>(display.size()));
    }
  }
  return nullptr;
}

struct Pinned {
  uint64_t record;  // the transform file image (PX2SaveTransform)
  uint64_t pixels;  // the translated samples
  uint64_t link;    // the device link, date masked; 0: not made for this case
  uint64_t table;   // the hardware table; 0: not made for this case
};

struct Case {
  const char* name;
  ProfileId source, destination;
  int32_t intent;
  int32_t type;
  uint32_t lut;  // device-link LUT type, 0 for none
  bool table;
  Pinned pinned;
};

// Measured on Linux (glibc) and on Windows (MinGW-w64, Wine): the same values.
const Case kCases[] = {
    {"sRGB to printer, 8-bit lattice",
     kSrgb,
     kPrinter,
     0,
     PX2_TYPE_8BIT,
     PX2_LUT_MFT1,
     true,
     {0x3F33364E9D967E5E, 0xCCBD96BD5ACC674A, 0x63DAC01C62B1A478, 0x396E88683944F141}},
    {"sRGB to printer, 16-bit lattice, relative",
     kSrgb,
     kPrinter,
     1,
     PX2_TYPE_16BIT,
     PX2_LUT_MFT2,
     false,
     {0xB1061DD91F68189E, 0x2479E3443AFC9D3D, 0x7725E1ABEEAB322E, 0}},
    {"printer to sRGB, 8-bit lattice",
     kPrinter,
     kSrgb,
     0,
     PX2_TYPE_8BIT,
     PX2_LUT_MFT2,
     false,
     {0x1A759B5311B66DAA, 0x0783D2D33989D5AC, 0xF441A377361AB068, 0}},
    {"standard RGB to sRGB, 8-bit matrix-shaper",
     kStd1,
     kSrgb,
     0,
     PX2_TYPE_8BIT,
     0,
     false,
     {0x96AAC5FDF28DBD15, 0x1E681F62DBF0CC7D, 0, 0}},
    {"gamma 1.8 display to sRGB, 16-bit matrix-shaper",
     kDisplay18,
     kSrgb,
     1,
     PX2_TYPE_16BIT,
     0,
     false,
     {0x96283117C1217A90, 0xC308E75D887EA870, 0, 0}},
    {"gamma 1.8 display to Lab, 16-bit lattice",
     kDisplay18,
     kLab,
     0,
     PX2_TYPE_LATTICE_16BIT,
     PX2_LUT_MFT2,
     false,
     {0xD059104F87A607F6, 0x9C51F332A7F7EB95, 0x4CA585F209221FAA, 0}},
};

// The x87 control word of the calling thread. A host may leave it at any precision (Windows starts
// threads at 53 bits, some graphics libraries set 24), and a maths library that computes on the
// x87 stack would round to it: the bytes must not change.
#if defined(__x86_64__) || defined(__i386__)
uint16_t X87ControlWord() {
  uint16_t word;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}
void SetX87ControlWord(uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }
#endif

class PinnedBytesTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::ResetAllStateForTest(); }
  void TearDown() override { testkit::ResetAllStateForTest(); }
};

void ExpectPinnedBytes() {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ProfileHandle profiles[2] = {Open(c.source), Open(c.destination)};
    ASSERT_NE(profiles[0], nullptr);
    ASSERT_NE(profiles[1], nullptr);
    const int32_t intents[2] = {c.intent, c.intent};
    PX2Handle h = PX2CreateTransform(profiles, 2, intents, 2, nullptr, 0, c.type);
    PX2CloseProfile(profiles[0]);
    PX2CloseProfile(profiles[1]);
    ASSERT_NE(h, nullptr);

    Pinned got{};
    std::vector<uint8_t> image(PX2GetTransformSize(h));
    ASSERT_EQ(
        PX2SaveTransform(h, PX2_MODE_MEMORY, image.data(), static_cast<uint32_t>(image.size())), 1);
    got.record = Fnv1a(image);
    // The transform file holds exactly the memory image: no byte added or changed on the way.
    const std::string file = testkit::ScratchPath("pinned.px2");
    ASSERT_EQ(PX2SaveTransform(h, PX2_MODE_FILE, const_cast<char*>(file.c_str()), 0), 1);
    EXPECT_EQ(testkit::ReadFileBytes(file), image);

    const int in = PX2GetInputChannels(h), out = PX2GetOutputChannels(h);
    constexpr int kCount = 4096;
    const bool wide = c.type == PX2_TYPE_16BIT || c.type == PX2_TYPE_LATTICE_16BIT;
    if (wide) {
      const std::vector<uint16_t> src = Samples<uint16_t>(in, kCount);
      std::vector<uint16_t> dst(static_cast<size_t>(out) * kCount);
      ASSERT_EQ(PX2TranslateColors16(h, src.data(), kCount, dst.data()), 1);
      // Hashed as little-endian bytes, whatever the machine.
      std::vector<uint8_t> bytes;
      for (uint16_t v : dst) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
      }
      got.pixels = Fnv1a(bytes);
    } else {
      const std::vector<uint8_t> src = Samples<uint8_t>(in, kCount);
      std::vector<uint8_t> dst(static_cast<size_t>(out) * kCount);
      ASSERT_EQ(PX2TranslateColors8(h, src.data(), kCount, dst.data()), 1);
      got.pixels = Fnv1a(dst);
    }

    if (c.lut != 0) {
      const std::string link = testkit::ScratchPath("pinned_link.icc");
      std::remove(link.c_str());
      ASSERT_EQ(PX2SaveTransformToIcc(h, c.lut, link.c_str()), 1);
      std::vector<uint8_t> bytes = testkit::ReadFileBytes(link);
      ASSERT_GT(bytes.size(), 128u);
      for (size_t i = 24; i < 36; ++i) bytes[i] = 0;  // the date of the save
      got.link = Fnv1a(bytes);
      std::remove(link.c_str());
      std::remove((link + ".bak").c_str());
    }
    if (c.table) {
      std::vector<uint8_t> table(PX2GetHWSize(h));
      ASSERT_FALSE(table.empty());
      ASSERT_EQ(PX2SaveTransformToHW(h, PX2_MODE_MEMORY, table.data(),
                                     static_cast<uint32_t>(table.size()), PX2_HW_ORDER_BIG_ENDIAN),
                1);
      got.table = Fnv1a(table);
    }
    EXPECT_EQ(PX2DeleteTransform(h), 1);
    std::remove(file.c_str());

    EXPECT_EQ(Hex(got.record), Hex(c.pinned.record)) << "transform";
    EXPECT_EQ(Hex(got.pixels), Hex(c.pinned.pixels)) << "translated samples";
    EXPECT_EQ(Hex(got.link), Hex(c.pinned.link)) << "device link";
    EXPECT_EQ(Hex(got.table), Hex(c.pinned.table)) << "hardware table";
  }
}

TEST_F(PinnedBytesTest, ConversionsGiveThePinnedBytes) { ExpectPinnedBytes(); }

// Precision control 24, 53 and 64 bits (bits 8 and 9), all exceptions masked, rounding to nearest.
TEST_F(PinnedBytesTest, TheHostsX87PrecisionChangesNoByte) {
#if defined(__x86_64__) || defined(__i386__)
  const uint16_t host = X87ControlWord();
  for (uint16_t word : {uint16_t{0x007F}, uint16_t{0x027F}, uint16_t{0x037F}}) {
    SCOPED_TRACE(word);
    SetX87ControlWord(word);
    ExpectPinnedBytes();
    EXPECT_EQ(X87ControlWord(), word) << "the library gives the host its control word back";
    SetX87ControlWord(host);
  }
#else
  GTEST_SKIP() << "no x87 unit on this processor";
#endif
}

}  // namespace
}  // namespace novra
