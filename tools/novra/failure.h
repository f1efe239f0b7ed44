// How the tool reports what went wrong: a sentence naming the file and the reason, and the exit
// code the shell sees (1 a run that failed, 2 a command line that cannot be run).
#ifndef NOVRA_TOOLS_NOVRA_FAILURE_H_
#define NOVRA_TOOLS_NOVRA_FAILURE_H_

#include <string>
#include <utility>

namespace novra_tool {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Thrown anywhere below the subcommands and caught once in main, which prints "novra: <message>".
// Library calls never throw; this only carries the tool's own verdicts up through its C++ code.
struct Failure {
  std::string message;
  int exit_code = kExitFailure;
};

[[noreturn]] inline void Fail(std::string message) { throw Failure{std::move(message)}; }
[[noreturn]] inline void FailUsage(std::string message) {
  throw Failure{std::move(message), kExitUsage};
}

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_FAILURE_H_
