// Base fixture of suites that open profiles: each test starts with an empty profile registry and
// clean error values, and must end having released every block it took. Memory-mode profiles
// borrow their image, so Open keeps a copy alive as long as the test.
#ifndef NOVRA_TESTS_SUPPORT_PROFILE_TEST_BASE_H_
#define NOVRA_TESTS_SUPPORT_PROFILE_TEST_BASE_H_

#include <gtest/gtest.h>

#include <deque>

#include "base/alloc.h"
#include "engine/last_error.h"
#include "profile/profile.h"
#include "tests/support/icc_builder.h"
#include "tests/support/reset_state.h"

namespace novra::testkit {

class ProfileTestBase : public ::testing::Test {
 protected:
  // Where a test's internal calls put the code they answer with through an out-parameter.
  ErrorCode err = kErrNone;

  void SetUp() override {
    ResetAllStateForTest();
    live_ = alloc_test::LiveAllocations();
  }
  void TearDown() override {
    ResetAllStateForTest();
    EXPECT_EQ(alloc_test::LiveAllocations(), live_) << "blocks left behind";
  }

  // Opens a copy of the bytes in memory mode; the copy lives until the test ends.
  ProfileHandle OpenBytes(const Bytes& bytes) {
    kept_.push_back(bytes);
    ProfileHandle h =
        OpenProfile(kModeMemory, kept_.back().data(), static_cast<uint32_t>(kept_.back().size()));
    EXPECT_NE(h, nullptr);
    return h;
  }
  ProfileHandle Open(const ProfileImage& image) { return OpenBytes(image.bytes); }
  // Opens the caller's image, which must outlive the handle.
  static ProfileHandle OpenImage(const ProfileImage& image) {
    return OpenProfile(kModeMemory, image.data(), image.size());
  }

 private:
  uint64_t live_ = 0;
  std::deque<Bytes> kept_;  // a deque never moves what it holds
};

}  // namespace novra::testkit

#endif  // NOVRA_TESTS_SUPPORT_PROFILE_TEST_BASE_H_
