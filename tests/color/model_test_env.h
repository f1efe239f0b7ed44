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
#include "tests/support/profile_test_base.h"

namespace novra {

class ModelTest : public testkit::ProfileTestBase {};

}  // namespace novra

#endif  // NOVRA_TESTS_COLOR_MODEL_TEST_ENV_H_
