// The host calls the exports from its own threads. Eight threads at once: half open profiles,
// create, translate and delete their own transforms; half translate through one shared transform
// while loading and deleting transforms of their own. Every translation must give exactly the bytes
// of a single-threaded run, no handle may be lost, and nothing may be left behind. The sanitizer
// builds run this under ThreadSanitizer, which reports any unguarded shared state it touches.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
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
#include "tests/support/reset_state.h"

namespace novra {
namespace {

constexpr int kThreads = 8;
constexpr int32_t kPixels = 2048;

std::vector<uint8_t> RgbPixels() {
  std::vector<uint8_t> px(3 * kPixels);
  uint32_t x = 12345;
  for (uint8_t& v : px) {
    x = x * 1103515245u + 12345u;
    v = static_cast<uint8_t>(x >> 23);
  }
  return px;
}

struct Images {
  testkit::ProfileImage display = testkit::MatrixTrcDisplay(2.2).Build();
  testkit::ProfileImage printer = testkit::SyntheticCmykPrinter().Build();
};

// Opens both profiles from the caller's images, builds an 8-bit transform and closes them.
PX2Handle CreateDisplayToPrinter(const Images& im, int32_t type) {
  ProfileHandle p[2] = {PX2OpenICCProfile(PX2_MODE_MEMORY, im.display.data(), im.display.size()),
                        PX2OpenICCProfile(PX2_MODE_MEMORY, im.printer.data(), im.printer.size())};
  PX2Handle h = nullptr;
  if (p[0] != nullptr && p[1] != nullptr) {
    const int32_t intent = 0;
    h = PX2CreateTransform(p, 2, &intent, 1, nullptr, 0, type);
  }
  for (ProfileHandle q : p) {
    if (q != nullptr) PX2CloseProfile(q);
  }
  return h;
}

std::vector<uint8_t> Translate8(PX2Handle h, const std::vector<uint8_t>& src, int out_channels) {
  std::vector<uint8_t> dst(static_cast<size_t>(out_channels) * kPixels, 0);
  if (PX2TranslateColors8(h, src.data(), kPixels, dst.data()) != 1) dst.clear();
  return dst;
}

TEST(HostThreadsTest, OwnAndSharedObjectsFromEightThreads) {
  testkit::ResetAllStateForTest();
  const uint64_t live_before = alloc_test::LiveAllocations();
  const Images images;
  const std::vector<uint8_t> src = RgbPixels();
  const std::string scratch = testkit::ScratchDir();

  // Single-threaded references: a created lattice transform, and its stored image.
  PX2Handle shared = CreateDisplayToPrinter(images, 0);
  ASSERT_NE(shared, nullptr) << PX2GetLastError();
  ASSERT_EQ(PX2GetOutputChannels(shared), 4);
  const std::vector<uint8_t> expected = Translate8(shared, src, 4);
  ASSERT_FALSE(expected.empty());
  std::vector<uint8_t> stored(PX2GetTransformSize(shared));
  ASSERT_EQ(PX2SaveTransform(shared, PX2_MODE_MEMORY, stored.data(),
                             static_cast<uint32_t>(stored.size())),
            1);

  struct Tally {
    std::atomic<int> failed_calls{0};
    std::atomic<int> wrong_bytes{0};
    std::atomic<int> lost_deletes{0};
    std::atomic<int> translations{0};
  } tally;
  auto check = [&](PX2Handle h) {
    if (h == nullptr) {
      tally.failed_calls.fetch_add(1);
      return;
    }
    const std::vector<uint8_t> got = Translate8(h, src, 4);
    tally.translations.fetch_add(1);
    if (got != expected) tally.wrong_bytes.fetch_add(1);
  };
  auto remove = [&](PX2Handle h) {
    if (h != nullptr && PX2DeleteTransform(h) != 1) tally.lost_deletes.fetch_add(1);
  };

  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Start together, so the threads overlap from their first call.
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      if (t % 2 == 0) {
        // Own objects: open, create, translate, delete, close.
        for (int i = 0; i < 6; ++i) {
          PX2Handle h = CreateDisplayToPrinter(images, 0);
          check(h);
          remove(h);
        }
      } else {
        // The shared transform, beside loads and deletes of transforms of this thread's own.
        // Every fifth round also saves its transform over a file of its own and loads it back.
        const std::string path = scratch + "/thread" + std::to_string(t) + ".wl08";
        for (int i = 0; i < 25; ++i) {
          check(shared);
          PX2Handle loaded = PX2LoadTransform(PX2_MODE_MEMORY, stored.data());
          check(loaded);
          if (i % 5 == 0 && loaded != nullptr) {
            if (PX2SaveTransform(loaded, PX2_MODE_FILE, const_cast<char*>(path.c_str()), 0) != 1) {
              tally.failed_calls.fetch_add(1);
            }
            PX2Handle reread = PX2LoadTransform(PX2_MODE_FILE, path.c_str());
            check(reread);
            remove(reread);
          }
          check(shared);
          remove(loaded);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();

  EXPECT_EQ(tally.failed_calls.load(), 0);
  EXPECT_EQ(tally.wrong_bytes.load(), 0);
  EXPECT_EQ(tally.lost_deletes.load(), 0);
  EXPECT_EQ(tally.translations.load(), 4 * 6 + 4 * (25 * 3 + 5));
  EXPECT_EQ(RegisteredTransformCount(), 1u);
  EXPECT_EQ(RegisteredProfileCount(), 0u);
  EXPECT_EQ(Translate8(shared, src, 4), expected);
  EXPECT_EQ(PX2DeleteTransform(shared), 1);
  EXPECT_EQ(alloc_test::LiveAllocations(), live_before) << "blocks left behind";
}

// Creating and closing writable profiles stamps their header with the local time; threads doing it
// at once must each get a whole date of their own.
TEST(HostThreadsTest, ConcurrentProfileCreationStampsWholeDates) {
  ResetProfileRegistryForTest();
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ProfileHandle h = CreateProfile(nullptr);
        const ProfileHeader* header = h ? GetProfileHeader(h) : nullptr;
        if (header == nullptr || header->date[0] < 2000 || header->date[1] < 1 ||
            header->date[1] > 12 || header->date[2] < 1 || header->date[2] > 31) {
          bad.fetch_add(1);
        }
        if (h == nullptr || CloseProfile(h) != 1) bad.fetch_add(1);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(RegisteredProfileCount(), 0u);
}

// A failed open reports its own reason even while another thread builds transforms: the builds'
// probes of the store must neither clear nor replace the code of this thread's failure.
TEST(HostThreadsTest, FailedOpensKeepTheirReasonWhileOthersBuild) {
  testkit::ResetAllStateForTest();
  const Images im;
  const uint8_t short_image[10] = {};
  std::atomic<bool> stop{false};
  std::atomic<int> builds{0};
  std::thread builder([&] {
    while (!stop.load()) {
      PX2Handle h = CreateDisplayToPrinter(im, 0);
      if (h != nullptr && PX2DeleteTransform(h) == 1) builds.fetch_add(1);
    }
  });
  int wrong = 0;
  for (int i = 0; i < 20000 || builds.load() < 20; ++i) {
    if (PX2OpenICCProfile(PX2_MODE_MEMORY, short_image, sizeof short_image) != nullptr ||
        PX2GetLastError() != PX2_ERR_MALFORMED) {
      ++wrong;
    }
  }
  stop.store(true);
  builder.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(builds.load(), 20);
}

}  // namespace
}  // namespace novra
