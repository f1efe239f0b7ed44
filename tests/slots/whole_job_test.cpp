// Runs the C99 whole-job program against the shared library with a printer profile built here.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/alloc_failure.h"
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
  const std::string command =
      std::string(NOVRA_BINARY_DIR) + "/tests/novra_whole_job_c99 '" + path + "' '" + dir + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  EXPECT_EQ(WEXITSTATUS(status), 0) << command;
}

}  // namespace
}  // namespace novra
