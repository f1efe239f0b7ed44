// Profiles under pressure from outside: a tag table naming one large tag thousands of times built
// into a transform, one profile pair shared by eight building threads, handles used after their
// close, and creations refused with the reason of their failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/alloc.h"
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "profile/profile.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/icc_builder.h"
#include "tests/support/printer_fixture.h"
#include "tests/support/profile_test_base.h"

namespace novra {
namespace {

using testkit::Bytes;
using testkit::ProfileImage;

constexpr int kThreads = 8;

// A display whose wtpt is 1 MiB and named by 2,000 table entries.
ProfileImage DisplayWithOneWhiteNamed2000Times() {
  Bytes white = testkit::XYZTagData(0xF6D6, 0x10000, 0xD32D);
  white.resize(1u << 20, 0);
  testkit::IccBuilder b = testkit::MatrixTrcDisplay().ReplaceTag(Sig("wtpt"), white);
  for (int i = 1; i < 2000; ++i) b.SharedTag(Sig("wtpt"), Sig("wtpt"));
  return b.Build();
}

std::string WriteScratch(const std::string& name, const ProfileImage& img) {
  const std::string path = std::string(testkit::ScratchDir()) + "/" + name;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f != nullptr) {
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
  }
  return path;
}

// The bytes of the transform record behind a handle; empty for null.
Bytes RecordBytes(PX2Handle h) {
  const HandleRecord* r = h != nullptr ? HandleRecordOf(h) : nullptr;
  if (r == nullptr) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(r->record);
  return Bytes(p, p + r->record->totalSize);
}

PX2Handle Create(const std::vector<ProfileHandle>& p, int32_t type) {
  const int32_t intent = PX2_INTENT_PERCEPTUAL;
  return PX2CreateTransform(p.data(), static_cast<uint32_t>(p.size()), &intent, 1, nullptr, 0,
                            type);
}

class SharedProfilesTest : public testkit::ProfileTestBase {};

// The peak of the memory held through the library's allocator while one profile (the source, and
// for a matrix-shaper the destination too) is opened from `path` or `image` and built from.
struct BuildPeak {
  uint64_t bytes = 0;
  bool built = false;
};
BuildPeak PeakOfBuild(const std::string& path, const ProfileImage& image, const ProfileImage& other,
                      bool file, int32_t type) {
  alloc_test::ResetPeakBytes();
  const uint64_t before = alloc_test::LiveBytes();
  ProfileHandle source = file ? PX2OpenICCProfile(PX2_MODE_FILE, path.c_str(), 0)
                              : PX2OpenICCProfile(PX2_MODE_MEMORY, image.data(), image.size());
  ProfileHandle second = PX2OpenICCProfile(PX2_MODE_MEMORY, other.data(), other.size());
  PX2Handle t = Create({source, second}, type);
  BuildPeak r;
  r.built = t != nullptr;
  PX2CloseProfile(source);
  PX2CloseProfile(second);
  r.bytes = alloc_test::PeakBytes() - before;
  PX2DeleteTransform(t);
  return r;
}

TEST_F(SharedProfilesTest, ATagNamedThousandsOfTimesCostsItOnceThroughAWholeBuild) {
  const ProfileImage big = DisplayWithOneWhiteNamed2000Times();
  const ProfileImage plain = testkit::MatrixTrcDisplay().Build();
  const ProfileImage printer = testkit::SyntheticCmykPrinter().Build();
  const std::string big_path = WriteScratch("white2000.icc", big);
  const std::string plain_path = WriteScratch("plain.icc", plain);
  struct Case {
    const char* name;
    bool file;
    int32_t type;
    bool matrix_pair;  // the large profile on both sides
  };
  const Case cases[] = {
      {"file, 8-bit auto to a printer", true, PX2_TYPE_8BIT, false},
      {"memory, 16-bit lattice to a printer", false, PX2_TYPE_LATTICE_16BIT, false},
      {"file, matrix-shaper to itself", true, PX2_TYPE_MATRIX_SHAPER_16BIT, true}};
  for (const Case& c : cases) {
    // The same build from the same display without the large tag gives the transform's own cost.
    const BuildPeak base =
        PeakOfBuild(plain_path, plain, c.matrix_pair ? plain : printer, c.file, c.type);
    const BuildPeak peak =
        PeakOfBuild(big_path, big, c.matrix_pair ? big : printer, c.file, c.type);
    ASSERT_TRUE(base.built && peak.built) << c.name;
    // What the large tag adds: the file's copy, one decoded block per open profile, a node per
    // entry. Copying it per entry would add two gigabytes.
    const uint64_t profiles = c.matrix_pair ? 2 : 1;
    EXPECT_LT(peak.bytes - base.bytes, 3 * profiles * uint64_t{big.size()}) << c.name;
    RecordProperty(
        std::string("peak_bytes_") + (c.file ? "file_" : "memory_") + std::to_string(c.type),
        std::to_string(peak.bytes));
  }
}

// Eight threads build every type from one pair of profiles opened once, as a host that opens its
// printer profile at start does; each record must be the one a lone thread builds.
TEST_F(SharedProfilesTest, EightThreadsBuildFromOneProfilePair) {
  const ProfileImage display = testkit::MatrixTrcDisplay(1.8).Build();
  const ProfileImage display22 = testkit::MatrixTrcDisplay(2.2).Build();
  const ProfileImage printer = testkit::SyntheticCmykPrinter().Build();
  const std::string printer_path = WriteScratch("shared_printer.icc", printer);
  const std::vector<ProfileHandle> to_printer = {
      PX2OpenICCProfile(PX2_MODE_MEMORY, display.data(), display.size()),
      PX2OpenICCProfile(PX2_MODE_FILE, printer_path.c_str(), 0)};
  const std::vector<ProfileHandle> to_display = {
      to_printer[0], PX2OpenICCProfile(PX2_MODE_MEMORY, display22.data(), display22.size())};
  for (ProfileHandle p : to_printer) ASSERT_NE(p, nullptr);
  ASSERT_NE(to_display[1], nullptr);

  struct Job {
    const std::vector<ProfileHandle>* sequence;
    int32_t type;
    Bytes expected;
  };
  std::vector<Job> jobs;
  for (int32_t type = PX2_TYPE_8BIT; type <= PX2_TYPE_LATTICE_16BIT; ++type) {
    jobs.push_back({&to_printer, type, {}});
    jobs.push_back({&to_display, type, {}});
  }
  jobs.push_back({&to_display, PX2_TYPE_MATRIX_SHAPER_8BIT, {}});
  for (Job& j : jobs) {
    PX2Handle t = Create(*j.sequence, j.type);
    j.expected = RecordBytes(t);
    ASSERT_FALSE(j.expected.empty()) << j.type << ": " << PX2GetLastError();
    PX2DeleteTransform(t);
  }

  std::atomic<int> wrong{0}, failed{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      for (size_t i = 0; i < 2 * jobs.size(); ++i) {
        const Job& j = jobs[(i + static_cast<size_t>(k)) % jobs.size()];
        PX2Handle t = Create(*j.sequence, j.type);
        if (t == nullptr) {
          failed.fetch_add(1);
          continue;
        }
        if (RecordBytes(t) != j.expected) wrong.fetch_add(1);
        PX2DeleteTransform(t);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  for (ProfileHandle p : {to_printer[0], to_printer[1], to_display[1]}) {
    EXPECT_EQ(PX2CloseProfile(p), 1);
  }
  EXPECT_EQ(RegisteredProfileCount(), 0u);
}

// A profile closed while other threads build from it: the close waits for the builds that hold it,
// which finish with the right record; the ones that come after are refused with 11. Once the close
// has returned the caller may free the image it lent (the sanitizer build would see a late read),
// and nothing is freed twice or left behind.
TEST_F(SharedProfilesTest, AProfileClosedDuringBuildsLivesUntilTheyAreDone) {
  const ProfileImage display = testkit::MatrixTrcDisplay().Build();
  auto lent = std::make_unique<Bytes>(testkit::SyntheticCmykPrinter().Build().bytes);
  const std::vector<ProfileHandle> p = {
      PX2OpenICCProfile(PX2_MODE_MEMORY, display.data(), display.size()),
      PX2OpenICCProfile(PX2_MODE_MEMORY, lent->data(), static_cast<uint32_t>(lent->size()))};
  PX2Handle reference = Create(p, PX2_TYPE_LATTICE_16BIT);
  const Bytes expected = RecordBytes(reference);
  ASSERT_FALSE(expected.empty());
  PX2DeleteTransform(reference);

  std::atomic<int> built{0}, refused{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&] {
      // Each thread keeps building until it has been refused once.
      for (;;) {
        PX2Handle t = Create(p, PX2_TYPE_LATTICE_16BIT);
        if (t == nullptr) {
          if (PX2GetLastError() != PX2_ERR_BAD_ARGUMENT) wrong.fetch_add(1);
          refused.fetch_add(1);
          return;
        }
        if (RecordBytes(t) != expected) wrong.fetch_add(1);
        PX2DeleteTransform(t);
        built.fetch_add(1);
      }
    });
  }
  while (built.load() < kThreads) std::this_thread::yield();
  EXPECT_EQ(PX2CloseProfile(p[1]), 1);
  std::fill(lent->begin(), lent->end(), uint8_t{0xA5});
  lent.reset();
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(refused.load(), kThreads);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(PX2CloseProfile(p[0]), 1);
}

TEST_F(SharedProfilesTest, StaleAndMadeUpProfileHandlesAreRefusedAndCloseNothing) {
  const ProfileImage display = testkit::MatrixTrcDisplay().Build();
  const ProfileImage printer = testkit::SyntheticCmykPrinter().Build();
  ProfileHandle stale = PX2OpenICCProfile(PX2_MODE_MEMORY, display.data(), display.size());
  ASSERT_NE(stale, nullptr);
  ASSERT_EQ(PX2CloseProfile(stale), 1);
  // The next open takes the same place in the registry under a new generation.
  ProfileHandle live = PX2OpenICCProfile(PX2_MODE_MEMORY, printer.data(), printer.size());
  ASSERT_NE(live, nullptr);
  EXPECT_NE(live, stale);

  int local = 0;
  const ProfileHandle bad[] = {stale, reinterpret_cast<ProfileHandle>(uintptr_t{1}),
                               reinterpret_cast<ProfileHandle>(uintptr_t{0xDEADBEEF}), &local};
  for (ProfileHandle h : bad) {
    ResetLastError();
    EXPECT_EQ(Create({h}, PX2_TYPE_LATTICE_16BIT), nullptr);
    EXPECT_EQ(PX2GetLastError(), PX2_ERR_BAD_ARGUMENT);
    ResetLastError();
    PX2SupportInfo info;
    EXPECT_EQ(PX2GetProfileSupportInfo(h, &info), 0);
    EXPECT_EQ(PX2GetLastError(), PX2_ERR_BAD_ARGUMENT);
    ResetLastError();
    EXPECT_EQ(PX2CloseProfile(h), 0);
    EXPECT_EQ(PX2GetLastError(), 0u) << "a refused close leaves LastError alone";
  }
  // The profile opened after the stale one is untouched by all of that.
  EXPECT_EQ(RegisteredProfileCount(), 1u);
  PX2Handle t = Create({live}, PX2_TYPE_LATTICE_16BIT);
  EXPECT_NE(t, nullptr) << PX2GetLastError();
  EXPECT_EQ(PX2GetInputChannels(t), 4);
  PX2DeleteTransform(t);
  EXPECT_EQ(PX2CloseProfile(live), 1);
}

// Every refused creation names its reason, the same one for the same cause wherever the profile
// stands in the sequence; and nothing is registered for it.
TEST_F(SharedProfilesTest, RefusedCreationsSayWhy) {
  const ProfileImage display = testkit::MatrixTrcDisplay().Build();
  const ProfileImage printer = testkit::SyntheticCmykPrinter().Build();
  ProfileImage outside = display;
  outside.SetEntry(1, display.size() - 4, 20);
  ProfileImage too_many_tags = display;
  too_many_tags.SetTagCount(100000);
  ProfileImage short_colorant = display;
  for (size_t i = 0; i < display.entries.size(); ++i) {
    if (display.entries[i].signature == Sig("rXYZ")) {
      short_colorant.SetEntry(i, display.entries[i].offset, 12);
    }
  }
  const ProfileImage gray_header = testkit::MatrixTrcDisplay().ColorSpace(Sig("GRAY")).Build();
  testkit::LutContents five;
  five.out = 5;
  five.grid = 5;
  const ProfileImage five_outputs = testkit::DeviceLink(kSpaceRGB, Sig("5CLR"), five).Build();
  const ProfileImage printer5 = testkit::LutPrinter(kSpaceCMYK, kSpaceLab, {}, five).Build();

  ProfileHandle srgb = PX2CreateStandardProfile(PX2_STD_SRGB);
  ASSERT_NE(srgb, nullptr);
  struct Case {
    const char* name;
    const ProfileImage* image;  // null: sRGB only
    int where;                  // 0 alone, 1 first before sRGB, 2 second after sRGB
    int32_t type;
    uint32_t code;
  };
  const Case cases[] = {
      {"matrix-only type, LUT destination", &printer, 2, PX2_TYPE_MATRIX_SHAPER_8BIT, 12},
      {"matrix-only type, LUT source", &printer, 1, PX2_TYPE_MATRIX_SHAPER_16BIT, 12},
      {"a tag outside the image, alone", &outside, 0, PX2_TYPE_8BIT, 5},
      {"a tag outside the image, first", &outside, 1, PX2_TYPE_8BIT, 5},
      {"a tag outside the image, second", &outside, 2, PX2_TYPE_16BIT, 5},
      {"a table longer than the image, first", &too_many_tags, 1, PX2_TYPE_LATTICE_16BIT, 5},
      {"a table longer than the image, second", &too_many_tags, 2, PX2_TYPE_8BIT, 5},
      {"a colorant cut short, alone", &short_colorant, 0, PX2_TYPE_LATTICE_16BIT, 5},
      {"a colorant cut short, first", &short_colorant, 1, PX2_TYPE_8BIT, 5},
      {"a colorant cut short, second", &short_colorant, 2, PX2_TYPE_16BIT, 5},
      {"GRAY header over RGB tags, first", &gray_header, 1, PX2_TYPE_8BIT, 11},
      {"GRAY header over RGB tags, second", &gray_header, 2, PX2_TYPE_16BIT, 11},
      {"GRAY header over RGB tags, lattice", &gray_header, 1, PX2_TYPE_LATTICE_8BIT, 11},
      {"a link with five outputs", &five_outputs, 0, PX2_TYPE_8BIT, 12},
      {"a printer with five outputs", &printer5, 2, PX2_TYPE_LATTICE_16BIT, 12},
  };
  for (const Case& c : cases) {
    ProfileHandle p = PX2OpenICCProfile(PX2_MODE_MEMORY, c.image->data(), c.image->size());
    ASSERT_NE(p, nullptr) << c.name;
    std::vector<ProfileHandle> seq = {p};
    if (c.where == 1) seq = {p, srgb};
    if (c.where == 2) seq = {srgb, p};
    ResetLastError();
    EXPECT_EQ(Create(seq, c.type), nullptr) << c.name;
    EXPECT_EQ(PX2GetLastError(), c.code) << c.name;
    EXPECT_EQ(RegisteredTransformCount(), 0u) << c.name;
    EXPECT_EQ(PX2CloseProfile(p), 1);
  }
  EXPECT_EQ(PX2CloseProfile(srgb), 1);
}

// A chain of 64 profiles builds; one more is refused before any work is done.
TEST_F(SharedProfilesTest, OneCreationChainsAtMost64Profiles) {
  const ProfileImage display = testkit::MatrixTrcDisplay().Build();
  ProfileHandle p = PX2OpenICCProfile(PX2_MODE_MEMORY, display.data(), display.size());
  ASSERT_NE(p, nullptr);
  std::vector<ProfileHandle> chain(64, p);
  PX2Handle t = Create(chain, PX2_TYPE_LATTICE_16BIT);
  EXPECT_NE(t, nullptr) << PX2GetLastError();
  PX2DeleteTransform(t);
  chain.push_back(p);
  ResetLastError();
  EXPECT_EQ(Create(chain, PX2_TYPE_LATTICE_16BIT), nullptr);
  EXPECT_EQ(PX2GetLastError(), PX2_ERR_BAD_ARGUMENT);
  EXPECT_EQ(PX2CloseProfile(p), 1);
}

}  // namespace
}  // namespace novra
