// Shared fixture of the profile-store suites: every test starts with an empty registry and store
// error, and must end having released every block it took.
#ifndef NOVRA_TESTS_PROFILE_STORE_TEST_ENV_H_
#define NOVRA_TESTS_PROFILE_STORE_TEST_ENV_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/alloc.h"
#include "engine/last_error.h"
#include "profile/profile.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/icc_builder.h"
#include "tests/support/profile_test_base.h"

namespace novra {

class StoreTest : public testkit::ProfileTestBase {
 protected:
  // Writes bytes to a scratch file and returns its path.
  static std::string WriteScratch(const std::string& name, const testkit::Bytes& bytes) {
    std::string path = std::string(testkit::ScratchDir()) + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) {
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }
  static testkit::AllocFailureOptions StoreCode(uint32_t code = kStoreMemory) {
    testkit::AllocFailureOptions o;
    o.expected_code = code;
    o.read_code = [] { return GetStoreError(); };
    return o;
  }
};

}  // namespace novra

#endif  // NOVRA_TESTS_PROFILE_STORE_TEST_ENV_H_
