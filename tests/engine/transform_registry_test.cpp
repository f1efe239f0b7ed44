// Handles that are not live: deleted ones, ones whose slot now serves another transform, and values
// that were never handed out. Every export that takes a transform handle must refuse them with 11
// (deletion quietly with 0) and touch nothing, and no lookup may read through them.
#include "engine/transform_registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "engine/last_error.h"
#include "novra/px2.h"
#include "storage/transform_file.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/reset_state.h"

namespace novra {
namespace {

class TransformRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::ResetAllStateForTest(); }
  void TearDown() override { testkit::ResetAllStateForTest(); }

  static PX2Handle Register(RecordPtr r) {
    return RegisterTransform(MakeHandleRecord(std::move(r)));
  }
  static PX2Handle RegisterMatrix8() {
    RecordPtr r = AllocMatrix8(3, 3);
    testkit::FillRegions(r.get(), 11);
    return Register(std::move(r));
  }
  static PX2Handle RegisterLattice16() {
    return Register(testkit::FilledLattice16(3, 3, LayoutNoCurves));
  }
};

PX2Handle HandleFromValue(uintptr_t v) { return reinterpret_cast<PX2Handle>(v); }
uintptr_t ValueOf(PX2Handle h) { return reinterpret_cast<uintptr_t>(h); }

// Calls every export that takes a transform handle and checks that each refuses `h` with 11 (or,
// for deletion, 0 without a code) and writes nothing: no pixel, no buffer byte, no file.
void ExpectRefusedEverywhere(PX2Handle h, const std::string& scratch) {
  struct Getter {
    const char* name;
    uint32_t (*call)(PX2Handle);
  };
  const Getter getters[] = {
      {"size", [](PX2Handle x) { return PX2GetTransformSize(x); }},
      {"input space", [](PX2Handle x) { return PX2GetInputColorSpace(x); }},
      {"output space", [](PX2Handle x) { return PX2GetOutputColorSpace(x); }},
      {"input channels", [](PX2Handle x) { return uint32_t{PX2GetInputChannels(x)}; }},
      {"output channels", [](PX2Handle x) { return uint32_t{PX2GetOutputChannels(x)}; }},
  };
  for (const Getter& g : getters) {
    ResetLastError();
    EXPECT_EQ(g.call(h), 0u) << g.name;
    EXPECT_EQ(GetLastError(), 11u) << g.name;
  }

  uint8_t src8[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<uint8_t> dst8(16, 0xAB);
  ResetLastError();
  EXPECT_EQ(PX2TranslateColors8(h, src8, 4, dst8.data()), 0);
  EXPECT_EQ(GetLastError(), 11u);
  EXPECT_EQ(dst8, std::vector<uint8_t>(16, 0xAB));

  uint16_t src16[12] = {};
  std::vector<uint16_t> dst16(16, 0xABCD);
  ResetLastError();
  EXPECT_EQ(PX2TranslateColors16(h, src16, 4, dst16.data()), 0);
  EXPECT_EQ(GetLastError(), 11u);
  EXPECT_EQ(dst16, std::vector<uint16_t>(16, 0xABCD));

  std::vector<uint8_t> buffer(4096, 0x5A);
  ResetLastError();
  EXPECT_EQ(PX2SaveTransform(h, PX2_MODE_MEMORY, buffer.data(), 4096), 0);
  EXPECT_EQ(GetLastError(), 11u);
  EXPECT_EQ(buffer, std::vector<uint8_t>(4096, 0x5A));

  const std::string path = scratch + "/refused.wxx";
  ::unlink(path.c_str());
  ResetLastError();
  EXPECT_EQ(PX2SaveTransform(h, PX2_MODE_FILE, const_cast<char*>(path.c_str()), 0), 0);
  EXPECT_EQ(GetLastError(), 11u);
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "no file is created";

  const std::string link_path = scratch + "/refused.icc";
  ::unlink(link_path.c_str());
  ResetLastError();
  EXPECT_EQ(PX2SaveTransformToIcc(h, PX2_LUT_MFT2, link_path.c_str()), 0);
  EXPECT_EQ(GetLastError(), 11u);
  EXPECT_NE(::access(link_path.c_str(), F_OK), 0) << "no device link is created";

  ResetLastError();
  EXPECT_EQ(PX2ExpandTransform(h, 4, 4), 0);
  EXPECT_EQ(GetLastError(), 11u);
  ResetLastError();
  EXPECT_EQ(PX2GetHWSize(h), 0u);
  EXPECT_EQ(GetLastError(), 11u);
  ResetLastError();
  EXPECT_EQ(PX2SaveTransformToHW(h, PX2_MODE_MEMORY, buffer.data(), 4096, PX2_HW_ORDER_HOST), 0);
  EXPECT_EQ(GetLastError(), 11u);
  EXPECT_EQ(buffer, std::vector<uint8_t>(4096, 0x5A));
  ResetLastError();
  EXPECT_EQ(PX2SaveTransformToHW(h, PX2_MODE_FILE, const_cast<char*>(path.c_str()), 0, 0), 0);
  EXPECT_EQ(GetLastError(), 11u);
  EXPECT_NE(::access(path.c_str(), F_OK), 0) << "no hardware table is created";

  SetLastError(4);
  EXPECT_EQ(PX2DeleteTransform(h), 0);
  EXPECT_EQ(GetLastError(), 4u) << "deletion answers 0 and leaves the code";
}

TEST_F(TransformRegistryTest, DeadAndMadeUpHandlesAreRefusedByEveryExport) {
  PX2Handle live = RegisterMatrix8();
  PX2Handle other = RegisterLattice16();
  PX2Handle deleted = RegisterMatrix8();
  ASSERT_NE(live, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(PX2DeleteTransform(deleted), 1);
  // Its slot serves a new transform now; the old handle must not reach it.
  PX2Handle reuser = RegisterMatrix8();
  ASSERT_NE(reuser, nullptr);
  EXPECT_NE(reuser, deleted);

  int on_stack = 0;
  const TransformRecord* record = HandleRecordOf(live)->record;
  struct Case {
    const char* name;
    PX2Handle handle;
  };
  const Case cases[] = {
      {"deleted, slot reused", deleted},
      {"small integer", HandleFromValue(1)},
      {"slot never used", HandleFromValue(ValueOf(other) + 40)},
      {"slot beyond any chunk", HandleFromValue(0xFFFFFFF0u)},
      {"live slot, other generation", HandleFromValue(ValueOf(live) ^ (uintptr_t{1} << 40))},
      {"all bits set", HandleFromValue(~uintptr_t{0})},
      {"address of a local", &on_stack},
      {"address of a transform record", const_cast<TransformRecord*>(record)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefusedEverywhere(c.handle, testkit::ScratchDir());
  }
  // The refusals changed nothing: the live handles still answer and are deleted once each.
  EXPECT_EQ(RegisteredTransformCount(), 3u);
  EXPECT_EQ(PX2GetInputChannels(live), 3);
  EXPECT_EQ(PX2GetTransformSize(other), 40u + 4913u * 3u * 2u);
  EXPECT_EQ(PX2DeleteTransform(reuser), 1);
  EXPECT_EQ(PX2DeleteTransform(other), 1);
  EXPECT_EQ(PX2DeleteTransform(live), 1);
  EXPECT_EQ(PX2DeleteTransform(live), 0);
}

TEST_F(TransformRegistryTest, NullHandleKeepsItsQuietAnswers) {
  EXPECT_EQ(PX2GetTransformSize(nullptr), 0u);
  EXPECT_EQ(PX2GetOutputChannels(nullptr), 0u);
  EXPECT_EQ(HandleRecordOf(nullptr), nullptr);
  EXPECT_EQ(PX2DeleteTransform(nullptr), 0);
  EXPECT_EQ(GetLastError(), 0u);
  // A null handle record is never given a slot; its maker has reported the failure.
  EXPECT_EQ(RegisterTransform(HandlePtr()), nullptr);
  EXPECT_EQ(RegisteredTransformCount(), 0u);
}

// More live transforms than the static part of the table holds: the table grows and every handle
// keeps resolving to its own record until it is deleted, in any order.
TEST_F(TransformRegistryTest, ManyLiveHandlesStayDistinct) {
  constexpr int kCount = 5000;
  std::vector<PX2Handle> handles;
  for (int i = 0; i < kCount; ++i) {
    RecordPtr r = AllocMatrix8(3, 3);
    r->inputSpace = static_cast<uint32_t>(i);
    handles.push_back(Register(std::move(r)));
    ASSERT_NE(handles.back(), nullptr);
  }
  EXPECT_EQ(RegisteredTransformCount(), size_t{kCount});
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(PX2GetInputColorSpace(handles[i]), uint32_t(i));
  for (int i = 0; i < kCount; i += 2) ASSERT_EQ(PX2DeleteTransform(handles[i]), 1);
  for (int i = 0; i < kCount; ++i) {
    ResetLastError();
    ASSERT_EQ(PX2GetInputColorSpace(handles[i]), i % 2 ? uint32_t(i) : 0u) << i;
    ASSERT_EQ(GetLastError(), i % 2 ? 0u : 11u) << i;
  }
  for (int i = 1; i < kCount; i += 2) ASSERT_EQ(PX2DeleteTransform(handles[i]), 1);
  EXPECT_EQ(RegisteredTransformCount(), 0u);
}

}  // namespace
}  // namespace novra
