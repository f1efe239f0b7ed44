// Runs the C99 whole-job program against the shared library with a printer profile built here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/alloc_failure.h"
#include "tests/support/platform.h"
#include "tests/support/printer_fixture.h"

namespace novra {
namespace {

TEST(WholeJobTest, ACProgramRunsAJobThroughTheSlotsOnly) {
  const testkit::ProfileImage printer = testkit::SyntheticCmykPrinter().Build();
  const std::string dir = testkit::ScratchDir();
  const std::string path = dir + "/whole_job_printer.icc";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(printer.data(), 1, printer.size(), f), printer.size());
  ASSERT_EQ(std::fclose(f), 0);
  EXPECT_EQ(testkit::RunBuiltProgram("novra_whole_job_c99", {path, dir}), 0) << path;
}

}  // namespace
}  // namespace novra
