#include "base/save_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/scratch_files.h"

namespace novra {
namespace {

// Every outcome of a whole-file write, with the store's code and the engine's when something is
// at the path and when nothing is. Only the failures that leave the file out of its place depend
// on the path; a write cut short stays 5 even where it left nothing behind.
TEST(SaveCodeTest, EachWriteOutcomeHasOneCodeForTheStoreAndOneForTheEngine) {
  const std::string present = testkit::ScratchPath("save_code_present");
  testkit::WriteFileBytes(present, {'x'});
  const std::string absent = testkit::ScratchPath("save_code_gone/target");
  const struct {
    ReplaceResult result;
    uint32_t store, engine_present, engine_absent;
  } cases[] = {
      {ReplaceResult::kDone, 0, 0, 0},         {ReplaceResult::kNoMemory, 1, 1, 1},
      {ReplaceResult::kRefused, 4, 4, 3},      {ReplaceResult::kCannotCreate, 4, 4, 3},
      {ReplaceResult::kShortWrite, 5, 5, 5},   {ReplaceResult::kCannotBackUp, 4, 4, 3},
      {ReplaceResult::kCannotRename, 4, 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.result));
    EXPECT_EQ(SaveCode(c.result), c.store);
    EXPECT_EQ(EngineSaveCode(c.result, present.c_str()), c.engine_present);
    EXPECT_EQ(EngineSaveCode(c.result, absent.c_str()), c.engine_absent);
  }
  std::remove(present.c_str());
}

// The device link reads the store's code with the same rule: only a 4 turns into 3, so memory, a
// short write and the store's own refusals keep their codes where the path holds nothing.
TEST(SaveCodeTest, OnlyFileAccessBecomesNoSuchFile) {
  const std::string absent = testkit::ScratchPath("save_code_gone/target");
  for (const ErrorCode code :
       {kErrNone, kErrMemory, kErrMalformed, kErrBadArgument, kErrNothingUsable})
    EXPECT_EQ(EngineSaveCode(code, absent.c_str()), code) << code;
  EXPECT_EQ(EngineSaveCode(kErrFileAccess, absent.c_str()), kErrNoSuchFile);
  EXPECT_EQ(EngineSaveCode(kErrFileAccess, testkit::ScratchDir()), kErrFileAccess);
}

}  // namespace
}  // namespace novra
