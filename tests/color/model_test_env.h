// Shared fixture of the model and connection suites: each test starts with an empty profile
// registry and clean error values, and must release every block it took.
#ifndef NOVRA_TESTS_COLOR_MODEL_TEST_ENV_H_
#define NOVRA_TESTS_COLOR_MODEL_TEST_ENV_H_

#include <gtest/gtest.h>

#include "base/alloc.h"
#include "engine/last_error.h"
#include "profile/profile.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/icc_builder.h"

namespace novra {

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProfileRegistryForTest();
    ResetStoreErrorForTest();
    ResetLastError();
    live_ = alloc_test::LiveAllocations();
  }
  void TearDown() override {
    ResetProfileRegistryForTest();
    EXPECT_EQ(alloc_test::LiveAllocations(), live_) << "blocks left behind";
  }
  // Memory-mode profiles borrow the image: keep it alive as long as the handle.
  static ProfileHandle OpenImage(const testkit::ProfileImage& img) {
    return OpenProfile(kModeMemory, img.data(), img.size());
  }

 private:
  uint64_t live_ = 0;
};

}  // namespace novra

#endif  // NOVRA_TESTS_COLOR_MODEL_TEST_ENV_H_
