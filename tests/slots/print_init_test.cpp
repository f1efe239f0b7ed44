// CMPColorMatching_Printinit and Printinit16: the engine's print transform in a slot, the plain
// openers' transform when nothing is asked, refusals of the record before any profile is opened,
// the engine's refusals and failures as the call's own status, and the slot's transform saved and
// reloaded like any other.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/cmp.h"
#include "novra/px2.h"
#include "profile/profile.h"
#include "slots/slot_table.h"
#include "tests/slots/slot_test_base.h"

namespace novra {
namespace {

using testkit::ProfileImage;

constexpr uint32_t kSize = sizeof(PX2PrintOptions);

PX2PrintOptions Print(uint32_t bpc, uint32_t preserve, uint32_t ink) {
  return PX2PrintOptions{kSize, bpc, preserve, ink};
}

using PrintOpener = CMPSlotStatus (*)(int32_t, int32_t, const CMPProfileDescriptor*,
                                      const CMPProfileDescriptor*, const PX2PrintOptions*);

struct Width {
  const char* name;
  PrintOpener open;
  CMPSlotStatus (*plain)(int32_t, int32_t, const CMPProfileDescriptor*,
                         const CMPProfileDescriptor*);
  int32_t type;  // the engine type the slot opener builds
};

const Width kWidths[] = {
    {"Printinit", CMPColorMatching_Printinit, CMPColorMatching_init, PX2_TYPE_8BIT},
    {"Printinit16", CMPColorMatching_Printinit16, CMPColorMatching_init16, PX2_TYPE_16BIT},
};

// A display whose tone curves lift its black to an eighth of the light, far from any printer's
// black: compensation from it changes the tables.
const ProfileImage& LiftedBlackDisplay() {
  static const ProfileImage image = [] {
    testkit::IccBuilder lifted = testkit::MatrixTrcDisplay();
    for (const uint32_t tag : {Sig("rTRC"), Sig("gTRC"), Sig("bTRC")}) {
      lifted.ReplaceTag(tag, testkit::CurveTagData({8192, 65535}));
    }
    return lifted.Build();
  }();
  return image;
}

class PrintInitTest : public testkit::SlotTestBase {
 protected:
  // The engine's print transform of the same images, intent and record, as bytes.
  std::vector<uint8_t> Engine(const ProfileImage& source, const ProfileImage& destination,
                              int32_t intent, int32_t type, const PX2PrintOptions* print) {
    ProfileHandle p[2] = {Open(source), Open(destination)};
    const int32_t intents[2] = {intent, intent};
    PX2Handle h = PX2CreatePrintTransform(p, 2, intents, 2, nullptr, 0, type, print);
    for (ProfileHandle q : p) PX2CloseProfile(q);
    std::vector<uint8_t> bytes = RecordOf(h);
    PX2DeleteTransform(h);
    return bytes;
  }
};

// Each record gives the slot the engine's transform of that record; a null or empty one gives
// the plain opener's transform.
TEST_F(PrintInitTest, SlotsHoldTheEnginesPrintTransform) {
  const CMPProfileDescriptor display = Memory(Display()), printer = Memory(Printer());
  const CMPProfileDescriptor lifted = Memory(LiftedBlackDisplay());
  const PX2PrintOptions zero = Print(0, 0, 0);
  const PX2PrintOptions records[] = {Print(1, 0, 0), Print(0, 0, 240), Print(1, 0, 300)};
  const PX2PrintOptions k_only = Print(0, PX2_PRESERVE_K_ONLY, 0);
  const PX2PrintOptions k_plane = Print(1, PX2_PRESERVE_K_PLANE, 260);
  for (const Width& w : kWidths) {
    SCOPED_TRACE(w.name);
    ASSERT_EQ(w.plain(0, 1, &display, &printer), 0);
    const std::vector<uint8_t> plain = SlotRecord(0);
    ASSERT_FALSE(plain.empty());
    ASSERT_EQ(w.open(1, 1, &display, &printer, nullptr), 0);
    ASSERT_EQ(w.open(2, 1, &display, &printer, &zero), 0);
    EXPECT_EQ(SlotRecord(1), plain);
    EXPECT_EQ(SlotRecord(2), plain);
    int32_t slot = 3;
    for (const PX2PrintOptions& r : records) {
      ASSERT_EQ(w.open(slot, 1, &lifted, &printer, &r), 0);
      EXPECT_EQ(SlotRecord(slot), Engine(LiftedBlackDisplay(), Printer(), 1, w.type, &r));
      ++slot;
    }
    // Printer to printer: the black-preserving forms.
    for (const PX2PrintOptions* r : {&k_only, &k_plane}) {
      ASSERT_EQ(w.open(slot, 0, &printer, &printer, r), 0);
      EXPECT_EQ(SlotRecord(slot), Engine(Printer(), Printer(), 0, w.type, r));
      ++slot;
    }
    // The compensation arrived: the lifted black moves, and the tables with it.
    EXPECT_NE(SlotRecord(3), Engine(LiftedBlackDisplay(), Printer(), 1, w.type, nullptr));
    for (int32_t s = 0; s < slot; ++s) ASSERT_EQ(CMPColorMatching_end(s), 0);
  }
}

// The slot's own refusals come before any profile is opened and leave the last error alone: a
// bad or taken slot, and a record whose own fields the engine would refuse. What the record asks
// of the colour spaces is the engine's refusal, reported as the call's status and left in the last
// error; engine failures on the way (a missing file) keep their own code.
TEST_F(PrintInitTest, RefusalsAndFailuresAreTheCallsOwn) {
  const CMPProfileDescriptor display = Memory(Display()), printer = Memory(Printer());
  const CMPProfileDescriptor missing = {CMP_PROFILE_FILE, 0, "/nonexistent/novra/absent.icc"};
  const PX2PrintOptions good = Print(1, 0, 0);
  const PX2PrintOptions fields[] = {{0, 0, 0, 0},         {kSize - 4, 0, 0, 0}, Print(0, 3, 0),
                                    Print(0, 0, 50),      Print(0, 0, 401),     Print(2, 0, 0),
                                    Print(1u << 31, 0, 0)};
  for (const Width& w : kWidths) {
    SCOPED_TRACE(w.name);
    ASSERT_EQ(w.plain(4, 0, &display, &printer), 0);
    const size_t transforms = RegisteredTransformCount();
    struct Case {
      std::string name;
      int32_t slot;
      const PX2PrintOptions* print;
    };
    std::vector<Case> cases = {
        {"slot -1", -1, &good}, {"slot 10", 10, &good}, {"taken slot", 4, &good}};
    for (const PX2PrintOptions& f : fields) {
      cases.push_back({"fields " + std::to_string(f.size) + " " + std::to_string(f.bpcJunctions) +
                           " " + std::to_string(f.preserveBlack) + " " + std::to_string(f.inkLimit),
                       5, &f});
    }
    for (const Case& c : cases) {
      ResetLastError();
      const uint64_t allocations = alloc_test::TotalAllocations();
      EXPECT_EQ(w.open(c.slot, 1, &display, &printer, c.print), 11) << c.name;
      EXPECT_EQ(alloc_test::TotalAllocations(), allocations) << c.name;
      EXPECT_EQ(PX2GetLastError(), 0u) << c.name;
      EXPECT_EQ(RegisteredTransformCount(), transforms) << c.name;
    }
    EXPECT_EQ(SlotTransform(5), nullptr);

    const PX2PrintOptions k_only = Print(0, PX2_PRESERVE_K_ONLY, 0);
    const PX2PrintOptions ink = Print(0, 0, 240);
    struct EngineCase {
      const char* name;
      std::function<CMPSlotStatus()> open;
      CMPSlotStatus status;
      bool engine_failed;  // the engine's reason, left in the last error too
    };
    const EngineCase engine_cases[] = {
        {"K only into a printer from a display",
         [&] { return w.open(5, 1, &display, &printer, &k_only); }, 11, true},
        {"ink limit onto a display", [&] { return w.open(5, 1, &printer, &display, &ink); }, 11,
         true},
        {"missing source file", [&] { return w.open(5, 1, &missing, &printer, &good); }, 3, true},
        {"null destination", [&] { return w.open(5, 1, &display, nullptr, &good); }, 11, false},
    };
    for (const EngineCase& c : engine_cases) {
      // Another call's reason in the last error first: the status must not be read from it.
      SetLastError(5);
      EXPECT_EQ(c.open(), c.status) << c.name;
      EXPECT_EQ(SlotTransform(5), nullptr) << c.name;
      EXPECT_EQ(RegisteredProfileCount(), 0u) << c.name;
      EXPECT_EQ(RegisteredTransformCount(), transforms) << c.name;
      EXPECT_EQ(PX2GetLastError(), c.engine_failed ? c.status : 5u) << c.name;
    }
    ASSERT_EQ(CMPColorMatching_end(4), 0);
  }
}

// A compensated slot is an ordinary transform: saved as a transform file and loaded into another
// slot, it converts to the same bytes.
TEST_F(PrintInitTest, CompensatedSlotsSaveAndReloadAsAnyOther) {
  const CMPProfileDescriptor lifted = Memory(LiftedBlackDisplay()), printer = Memory(Printer());
  const PX2PrintOptions bpc = Print(1, 0, 0);
  ASSERT_EQ(CMPColorMatching_Printinit(0, 1, &lifted, &printer, &bpc), 0);
  ASSERT_EQ(CMPColorMatching_init(2, 1, &lifted, &printer), 0);
  ASSERT_NE(SlotRecord(0), SlotRecord(2));
  const std::string path = Scratch("print_init.lut");
  ASSERT_EQ(CMPSaveInnerLut(0, path.c_str()), 0);
  ASSERT_EQ(CMPLoadInnerLut(1, path.c_str()), 0);
  EXPECT_EQ(SlotRecord(1), SlotRecord(0));
  std::vector<uint8_t> rgb(3 * 64);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 37 % 256);
  std::vector<uint8_t> a(4 * 64), b(4 * 64, 1);
  ASSERT_EQ(CMPColorMatching_exec(0, rgb.data(), a.data(), 64), 0);
  ASSERT_EQ(CMPColorMatching_exec(1, rgb.data(), b.data(), 64), 0);
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace novra
