// The manual page keeps up with the program: every command has its subsection, and every long
// option a command's --help lists is on the page.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tests/tools/tool_fixture.h"

namespace novra::tooltest {
namespace {

// The page beside the tool's sources, found from this file's place in the tree.
std::string ManualSource() {
  std::string here = __FILE__;  // .../tests/tools/manual_test.cpp
  for (int up = 0; up < 3; ++up) here = here.substr(0, here.find_last_of('/'));
  return Slurp(here + "/tools/novra/novra.1");
}

// The long options of a --help text: "--name" words at the start of its option lines.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> names;
  const std::regex option(R"(^\s+(?:-\w,)?--([a-z][a-z0-9-]*))");
  std::istringstream in(help);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, option) && m[1] != "help") names.insert(m[1]);
  }
  return names;
}

TEST(ToolManual, DescribesEveryOptionOfEveryCommand) {
  const std::string page = ManualSource();
  ASSERT_FALSE(page.empty()) << "novra.1 not found beside the sources";
  for (const char* command : {"convert", "info", "values", "link", "hwtable"}) {
    const RunResult r = RunNovra({command, "--help"});
    ASSERT_EQ(r.exit_code, 0) << command;
    // The command has its own subsection, and its options appear in roff's escaped form.
    const size_t section = page.find(std::string(".SS \"") + command);
    ASSERT_NE(section, std::string::npos) << command << " has no subsection";
    const std::set<std::string> options = HelpOptions(r.out);
    if (std::string(command) == "convert") {
      EXPECT_GE(options.size(), 10u) << r.out;
    }
    for (const std::string& name : options) {
      std::string roff = "\\-\\-";
      for (char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_NE(page.find(roff), std::string::npos) << command << " --" << name;
    }
  }
  const RunResult top = RunNovra({"--help"});
  for (const std::string& name : HelpOptions(top.out)) {
    EXPECT_NE(page.find("\\-\\-" + name), std::string::npos) << "--" << name;
  }
}

}  // namespace
}  // namespace novra::tooltest
