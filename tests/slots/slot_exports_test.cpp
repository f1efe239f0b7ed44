#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/cmp.h"
#include "novra/px2.h"
#include "profile/profile.h"
#include "slots/slot_codes.h"
#include "slots/slot_table.h"
#include "tests/slots/slot_test_base.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/not_regular_files.h"
#include "tests/support/record_fixtures.h"

namespace novra {
namespace {

using testkit::Bytes;
using testkit::ProfileImage;

class SlotExportsTest : public testkit::SlotTestBase {
 protected:
  // The transform the engine makes from the same profiles and per-profile intents, as bytes.
  std::vector<uint8_t> Direct(const std::vector<const ProfileImage*>& images,
                              const std::vector<int32_t>& intents, int32_t type) {
    // The handles are opened in the order of the images, since position decides which profile is
    // source and which is destination. DirectFrom then takes them over and closes them, so they
    // must not be used afterwards.
    std::vector<ProfileHandle> profiles;
    for (const ProfileImage* image : images) profiles.push_back(Open(*image));
    return DirectFrom(profiles, intents, type);
  }
  static std::vector<uint8_t> DirectFrom(const std::vector<ProfileHandle>& profiles,
                                         const std::vector<int32_t>& intents, int32_t type) {
    // The intent count is passed separately from the profile count, and there must be one intent
    // for each profile. The slot exports take fewer, one per junction or one in all, so callers
    // here write out the expanded list they expect.
    PX2Handle h =
        PX2CreateTransform(profiles.data(), static_cast<uint32_t>(profiles.size()), intents.data(),
                           static_cast<int32_t>(intents.size()), nullptr, 0, type);
    // Closing before the record is read matches what the slot exports do: the finished transform
    // has to stand without its profiles. Deleting it afterwards keeps the registered transform
    // count unchanged by the comparison.
    for (ProfileHandle p : profiles) PX2CloseProfile(p);
    std::vector<uint8_t> bytes = RecordOf(h);
    PX2DeleteTransform(h);
    return bytes;
  }

  // Fills a slot with the display to printer transform (8-bit lattice).
  void FillSlot(int32_t slot) {
    // Works only on an empty slot, as an occupied one is refused with 11. A failed ASSERT returns
    // from this helper alone, so the calling test goes on and its later checks fail as well.
    const CMPProfileDescriptor src = Memory(Display()), dst = Memory(Printer());
    ASSERT_EQ(CMPColorMatching_init(slot, 0, &src, &dst), 0);
  }
};

TEST_F(SlotExportsTest, UnitCountAndVersion) {
  // Starting from -1 shows that the count was written by the call and was not there before.
  int32_t units = -1;
  EXPECT_EQ(CMPGetColorMatching_unitno(&units), 0);
  EXPECT_EQ(units, 10);
  EXPECT_EQ(CMPGetColorMatching_unitno(nullptr), 11);

  CMPVersion v;
  // The 0xAB fill matters for the fields expected to be 0: they pass only if the call writes them,
  // the reserved one included.
  std::memset(&v, 0xAB, sizeof v);
  EXPECT_EQ(CMPGetVersion(&v), 0);
  EXPECT_EQ(v.major, 2);
  EXPECT_EQ(v.minor, 1);
  EXPECT_EQ(v.third, 0);
  EXPECT_EQ(v.reserved, 0);
  EXPECT_EQ(v.fourth, 2);
  EXPECT_EQ(v.year, 2003);
  EXPECT_EQ(v.month, 12);
  EXPECT_EQ(v.day, 5);
  EXPECT_EQ(CMPGetVersion(nullptr), 11);
}

// Plain functions of their arguments, so no fixture, slot or profile is needed.
TEST(SlotCodesTest, StandardIdsAndColorSpaceCodes) {
  struct IdCase {
    int32_t slot_id;
    uint32_t profile_id;
  };
  // Ids 17 to 27 run in step with 0x40001 to 0x4000B, so 24 gives 0x40001 + 7 = 0x40008. The ids
  // 4, 5, 28 and 29 break that pattern and need their own entries. Everything else listed here
  // falls back to 0x40000, including 16 and 30 on either side of the range and the negative
  // values.
  const IdCase ids[] = {{4, 0x4000D},   {5, 0x4000C},        {17, 0x40001}, {18, 0x40002},
                        {19, 0x40003},  {20, 0x40004},       {21, 0x40005}, {22, 0x40006},
                        {23, 0x40007},  {24, 0x40008},       {25, 0x40009}, {26, 0x4000A},
                        {27, 0x4000B},  {28, 0x4000E},       {29, 0x4000F}, {0, 0x40000},
                        {3, 0x40000},   {6, 0x40000},        {16, 0x40000}, {30, 0x40000},
                        {-17, 0x40000}, {INT32_MIN, 0x40000}};
  for (const IdCase& c : ids) EXPECT_EQ(StandardIdToProfile(c.slot_id), c.profile_id) << c.slot_id;

  struct SpaceCase {
    uint32_t space;
    int32_t code;
  };
  // The 3CLR and 4CLR codes are 240 plus the channel count. That rule stops there: 5CLR gives 0,
  // the answer for a space without a code, and not 245.
  const SpaceCase spaces[] = {
      {kSpaceXYZ, 4},    {kSpaceLab, 5},    {kSpaceRGB, 16},  {kSpaceCMYK, 32}, {kSpaceCMY, 48},
      {kSpace3CLR, 243}, {kSpace4CLR, 244}, {Sig("GRAY"), 0}, {Sig("5CLR"), 0}, {0, 0}};
  for (const SpaceCase& c : spaces) EXPECT_EQ(ColorSpaceCode(c.space), c.code) << c.space;
}

// Refusals come before any engine call: nothing is allocated, no error is recorded and the
// occupant of a taken slot stays as it was.
TEST_F(SlotExportsTest, OpeningExportsRefuseBadOrTakenSlotsBeforeTheEngine) {
  const CMPProfileDescriptor src = Memory(Display()), dst = Memory(Printer());
  const CMPProfileDescriptor link = Memory(RgbToCmykLink());
  const CMPProfileDescriptor link_file = File(RgbToCmykLink(), "refuse_link.icc");
  const CMPProfileDescriptor* seq[2] = {&src, &dst};
  const int32_t intents[1] = {0};
  const std::string lut_path = Scratch("refuse.lut");
  // Slot 3 does two jobs: it provides the transform file for the last opener, and it is the taken
  // slot that no opener may replace.
  FillSlot(3);
  ASSERT_EQ(CMPSaveInnerLut(3, lut_path.c_str()), 0);
  const std::vector<uint8_t> occupant = SlotRecord(3);
  const size_t transforms = RegisteredTransformCount();

  struct Opener {
    const char* name;
    // Each opener gets valid arguments and leaves only the slot number open, so the slot is the
    // one possible reason for a refusal.
    std::function<CMPSlotStatus(int32_t)> open;
  };
  const Opener openers[] = {
      {"init", [&](int32_t s) { return CMPColorMatching_init(s, 0, &src, &dst); }},
      {"init16", [&](int32_t s) { return CMPColorMatching_init16(s, 0, &src, &dst); }},
      {"Proofinit", [&](int32_t s) { return CMPColorMatching_Proofinit(s, 2, intents, seq); }},
      {"Proofinit16", [&](int32_t s) { return CMPColorMatching_Proofinit16(s, 2, intents, seq); }},
      {"Linkinit", [&](int32_t s) { return CMPColorMatching_Linkinit(s, &link); }},
      {"Linkinit16", [&](int32_t s) { return CMPColorMatching_Linkinit16(s, &link); }},
      {"LoadDeviceLinkProfile",
       [&](int32_t s) {
         return CMPLoadDeviceLinkProfile(s, static_cast<const char*>(link_file.pointer));
       }},
      {"LoadDeviceLinkProfile16",
       [&](int32_t s) {
         return CMPLoadDeviceLinkProfile16(s, static_cast<const char*>(link_file.pointer));
       }},
      {"LoadInnerLut", [&](int32_t s) { return CMPLoadInnerLut(s, lut_path.c_str()); }},
  };
  for (const Opener& o : openers) {
    // Valid numbers are 0 to 9, so -1 and 10 are the nearest misses and the two extremes would
    // expose arithmetic done before the range check. Slot 3 is in range but taken, and gets the
    // same status.
    for (int32_t slot : {-1, 10, INT32_MIN, INT32_MAX, 3}) {
      // The count is read again for each slot, so an opener that allocates or opens a profile
      // before it looks at the slot is caught at the exact pair that did it.
      const uint64_t allocations = alloc_test::TotalAllocations();
      EXPECT_EQ(o.open(slot), 11) << o.name << " slot " << slot;
      EXPECT_EQ(alloc_test::TotalAllocations(), allocations) << o.name << " slot " << slot;
      EXPECT_EQ(PX2GetLastError(), 0u) << o.name;
    }
    EXPECT_EQ(SlotRecord(3), occupant) << o.name;
    EXPECT_EQ(RegisteredTransformCount(), transforms) << o.name;
  }
  // Every slot is usable, the last one included.
  EXPECT_EQ(CMPColorMatching_Linkinit(9, &link), 0);
  EXPECT_EQ(CMPColorMatching_Linkinit(0, &link), 0);
}

TEST_F(SlotExportsTest, ExportsOnASlotRefuseBadEmptySlotsAndNullOutputs) {
  FillSlot(2);
  uint8_t u8 = 0;
  int32_t i32 = 0;
  // Eight samples hold one pixel of input at the start and one of four output samples from index 4
  // on, so the two areas don't overlap and can't be the reason for a refusal.
  uint8_t pixels[8] = {};
  uint16_t samples[8] = {};
  const std::string path = Scratch("refused.lut");
  struct User {
    const char* name;
    std::function<CMPSlotStatus(int32_t)> use;
    bool null_output;  // the same call with its output pointer null
  };
  const User users[] = {
      {"exec", [&](int32_t s) { return CMPColorMatching_exec(s, pixels, pixels + 4, 1); }, false},
      {"exec16", [&](int32_t s) { return CMPColorMatching_exec16(s, samples, samples + 4, 1); },
       false},
      {"end", [&](int32_t s) { return CMPColorMatching_end(s); }, false},
      {"end16", [&](int32_t s) { return CMPColorMatching_end16(s); }, false},
      {"SaveInnerLut", [&](int32_t s) { return CMPSaveInnerLut(s, path.c_str()); }, false},
      {"SaveDeviceLinkProfile",
       [&](int32_t s) { return CMPSaveDeviceLinkProfile(s, path.c_str()); }, false},
      {"GetInputChannels", [&](int32_t s) { return CMPGetInputChannels(s, &u8); }, false},
      {"GetOutputChannels", [&](int32_t s) { return CMPGetOutputChannels(s, &u8); }, false},
      {"GetInputColorSpace", [&](int32_t s) { return CMPGetInputColorSpace(s, &i32); }, false},
      {"GetOutputColorSpace", [&](int32_t s) { return CMPGetOutputColorSpace(s, &i32); }, false},
      {"GetImageMode", [&](int32_t s) { return CMPGetImageMode(s, &i32); }, false},
      {"GetInputChannels null", [&](int32_t s) { return CMPGetInputChannels(s, nullptr); }, true},
      {"GetOutputChannels null", [&](int32_t s) { return CMPGetOutputChannels(s, nullptr); }, true},
      {"GetInputColorSpace null", [&](int32_t s) { return CMPGetInputColorSpace(s, nullptr); },
       true},
      {"GetOutputColorSpace null", [&](int32_t s) { return CMPGetOutputColorSpace(s, nullptr); },
       true},
      {"GetImageMode null", [&](int32_t s) { return CMPGetImageMode(s, nullptr); }, true},
  };
  for (const User& u : users) {
    // Three numbers are out of range, while 0 and 9 are in range but empty. Both kinds give 11, so
    // a caller can't tell them apart by status.
    std::vector<int32_t> slots = {-1, 10, INT32_MIN, 0, 9};
    // Slot 2 holds a transform, so there the null output is the only thing wrong. The other calls
    // must not get slot 2: they would succeed, and the end calls would empty it for the users that
    // follow.
    if (u.null_output) slots.push_back(2);
    for (int32_t slot : slots) {
      const uint64_t allocations = alloc_test::TotalAllocations();
      EXPECT_EQ(u.use(slot), 11) << u.name << " slot " << slot;
      EXPECT_EQ(alloc_test::TotalAllocations(), allocations) << u.name;
      EXPECT_EQ(PX2GetLastError(), 0u) << u.name;
    }
    EXPECT_NE(SlotTransform(2), nullptr) << u.name;
  }
  // Reached after the save calls were tried on each bad and empty slot; the check opens for
  // reading, so it can't create the file it is looking for.
  EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr) << "nothing was saved";
}

TEST_F(SlotExportsTest, InitOpensBothProfilesWithTheOneIntent) {
  const ProfileImage display18 = testkit::MatrixTrcDisplay(1.8).Build();
  using Init =
      CMPSlotStatus (*)(int32_t, int32_t, const CMPProfileDescriptor*, const CMPProfileDescriptor*);
  // type is the engine's output type, 0 for 8-bit and 1 for 16-bit samples; mode is what the slot
  // reports for the same choice, 1 or 2. Mixing the two up would shift each expected value by one.
  struct Case {
    const char* name;
    const ProfileImage* source;
    const ProfileImage* destination;
    Init init;
    int32_t intent, type;
    uint32_t kind;
    int32_t mode, in_code, out_code;
    uint8_t in, out;
  };
  // A pair that includes the CMYK printer becomes a lattice, while two matrix displays stay a
  // matrix. The second display has gamma 1.8, so source and destination differ. The last case
  // swaps the direction, which puts four channels on the input side.
  const Case cases[] = {
      {"8-bit lattice", &Display(), &Printer(), CMPColorMatching_init, 1, 0, kKindLattice8, 1, 16,
       32, 3, 4},
      {"16-bit lattice", &Display(), &Printer(), CMPColorMatching_init16, 2, 1, kKindLattice16, 2,
       16, 32, 3, 4},
      {"8-bit matrix", &display18, &Display(), CMPColorMatching_init, 0, 0, kKindMatrix8, 1, 16, 16,
       3, 3},
      {"16-bit matrix", &display18, &Display(), CMPColorMatching_init16, 3, 1, kKindMatrix16, 2, 16,
       16, 3, 3},
      {"printer to display", &Printer(), &Display(), CMPColorMatching_init, 0, 0, kKindLattice8, 1,
       32, 16, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CMPProfileDescriptor src = Memory(*c.source), dst = Memory(*c.destination);
    ASSERT_EQ(c.init(4, c.intent, &src, &dst), 0);
    EXPECT_EQ(RegisteredProfileCount(), 0u) << "profiles closed";
    const std::vector<uint8_t> record = SlotRecord(4);
    // The single intent has to reach both profiles, so the reference lists it twice. The cases use
    // intents 0 to 3, so an export that ignored its argument would not go unnoticed in all of
    // them.
    EXPECT_EQ(record, Direct({c.source, c.destination}, {c.intent, c.intent}, c.type));
    EXPECT_EQ(HandleRecordOf(SlotTransform(4))->record->kind, c.kind);

    uint8_t in = 0, out = 0;
    // No real answer is -1, so a getter that returns 0 without writing is caught below.
    int32_t in_code = -1, out_code = -1, mode = -1;
    EXPECT_EQ(CMPGetInputChannels(4, &in), 0);
    EXPECT_EQ(CMPGetOutputChannels(4, &out), 0);
    EXPECT_EQ(CMPGetInputColorSpace(4, &in_code), 0);
    EXPECT_EQ(CMPGetOutputColorSpace(4, &out_code), 0);
    EXPECT_EQ(CMPGetImageMode(4, &mode), 0);
    EXPECT_EQ(in, c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(in_code, c.in_code);
    EXPECT_EQ(out_code, c.out_code);
    EXPECT_EQ(mode, c.mode);

    // Converting through the slot is converting through its transform.
    constexpr int32_t kPixels = 37;
    PX2Handle h = SlotTransform(4);
    if (c.mode == 1) {
      // The two outputs start with different fills, 0xEE and 0x11. If neither call wrote a sample,
      // the buffers would still differ and the comparison would fail.
      std::vector<uint8_t> src_px(kPixels * c.in), via_slot(kPixels * c.out, 0xEE),
          via_engine(kPixels * c.out, 0x11);
      // The cast wraps at 256, which spreads the samples over the whole range: index 6 gives 233,
      // and index 7 gives 270 - 256 = 14.
      for (size_t i = 0; i < src_px.size(); ++i) src_px[i] = static_cast<uint8_t>(i * 37 + 11);
      EXPECT_EQ(CMPColorMatching_exec(4, src_px.data(), via_slot.data(), kPixels), 0);
      // The engine call returns 1 for success, whereas the slot export returns 0, so the two
      // expectations differ on purpose.
      EXPECT_EQ(PX2TranslateColors8(h, src_px.data(), kPixels, via_engine.data()), 1);
      EXPECT_EQ(via_slot, via_engine);
    } else {
      std::vector<uint16_t> src_px(kPixels * c.in), via_slot(kPixels * c.out, 0xEEEE),
          via_engine(kPixels * c.out, 0x1111);
      // The same idea at 16 bits: index 9 gives 71274, which wraps to 71274 - 65536 = 5738.
      for (size_t i = 0; i < src_px.size(); ++i) src_px[i] = static_cast<uint16_t>(i * 7919 + 3);
      EXPECT_EQ(CMPColorMatching_exec16(4, src_px.data(), via_slot.data(), kPixels), 0);
      EXPECT_EQ(PX2TranslateColors16(h, src_px.data(), kPixels, via_engine.data()), 1);
      EXPECT_EQ(via_slot, via_engine);
    }
    // Each case opens slot 4 again, which would be refused with 11 if the transform were still
    // there.
    EXPECT_EQ(CMPColorMatching_end(4), 0);
  }
}

TEST_F(SlotExportsTest, StandardIdsOpenTheirStandardProfiles) {
  struct Case {
    int32_t slot_id;
    uint32_t profile_id;
  };
  for (const Case& c : {Case{17, 0x40001}, Case{24, 0x40008}, Case{29, 0x4000F}}) {
    const CMPProfileDescriptor src = Standard(c.slot_id), dst = Memory(Printer());
    ASSERT_EQ(CMPColorMatching_init(0, 0, &src, &dst), 0) << c.slot_id;
    // The reference opens the standard profile by its engine number and the slot by its short id,
    // so equal bytes confirm the translation between them, for example 24 to 0x40008.
    EXPECT_EQ(SlotRecord(0),
              DirectFrom({PX2CreateStandardProfile(c.profile_id), Open(Printer())}, {0, 0}, 0))
        << c.slot_id;
    EXPECT_EQ(CMPColorMatching_end(0), 0);
  }
  // Lab (5) as the destination of a display: the output side is the connection space.
  const CMPProfileDescriptor src = Memory(Display()), lab = Standard(5);
  // Two meanings of 5 meet here: the id of the standard profile passed in and the code for Lab
  // read back below. They come from separate tables and agree only by coincidence.
  ASSERT_EQ(CMPColorMatching_init16(1, 0, &src, &lab), 0);
  int32_t code = 0;
  EXPECT_EQ(CMPGetOutputColorSpace(1, &code), 0);
  EXPECT_EQ(code, 5);
}

// A CMYK printer whose tags differ by intent: the lattices of intent k lose k eighths of the ink
// (and of the lightness), so every intent choice shows in the transform.
ProfileImage IntentPrinter() {
  const testkit::PrinterLuts luts = testkit::SyntheticCmykLuts(kSpaceLab, 5, 9, false);
  testkit::IccBuilder b = testkit::SyntheticCmykPrinter(kSpaceLab, 5, 9);
  for (int k = 1; k <= 2; ++k) {
    testkit::LutContents a2b = testkit::FilledLutContents(luts.a2b, false);
    testkit::LutContents b2a = testkit::FilledLutContents(luts.b2a, false);
    // Integer division comes first, so 65535 loses 8191 for k = 1 and 16382 for k = 2, leaving
    // 57344 and 49153. At most a quarter is taken away, so the value can't fall below zero.
    for (uint16_t& v : a2b.clut) v = static_cast<uint16_t>(v - v / 8 * k);
    for (uint16_t& v : b2a.clut) v = static_cast<uint16_t>(v - v / 8 * k);
    // The loop number is also the digit in the tag name, so the lattices reduced by one eighth
    // belong to intent 1 and those reduced by two eighths to intent 2.
    b.Lut16(k == 1 ? Sig("A2B1") : Sig("A2B2"), a2b).Lut16(k == 1 ? Sig("B2A1") : Sig("B2A2"), b2a);
  }
  return b.Build();
}

// Three profiles with junction intents (2, 1) run as per-profile intents (2, 2, 1); two profiles
// read only the first junction intent, one profile only its single entry.
TEST_F(SlotExportsTest, JunctionIntentsExpandToPerProfileIntents) {
  const ProfileImage printer_image = IntentPrinter();
  const CMPProfileDescriptor display = Memory(Display()), printer = Memory(printer_image);
  const CMPProfileDescriptor link = Memory(RgbToCmykLink());
  // The printer comes twice in a row, so the middle profile is left under one intent and the last
  // entered under another. Proof + 1 below reuses the tail as a sequence of two.
  const CMPProfileDescriptor* proof[3] = {&display, &printer, &printer};
  const std::vector<const ProfileImage*> sequence = {&Display(), &printer_image, &printer_image};
  // Heap arrays of exactly the entries that may be read, so reading past them is caught.
  const std::vector<int32_t> junctions = {2, 1};
  ASSERT_EQ(CMPColorMatching_Proofinit(0, 3, junctions.data(), proof), 0);
  EXPECT_EQ(SlotRecord(0), Direct(sequence, {2, 2, 1}, 0));
  // Each rejected list is a plausible wrong expansion: the last junction repeated, the junctions
  // used as they are with a zero added, and the first two swapped. They differ only because
  // IntentPrinter gives each intent its own lattices.
  EXPECT_NE(SlotRecord(0), Direct(sequence, {2, 1, 1}, 0));
  EXPECT_NE(SlotRecord(0), Direct(sequence, {2, 1, 0}, 0));
  EXPECT_NE(SlotRecord(0), Direct(sequence, {1, 2, 1}, 0));

  const std::vector<int32_t> one = {2};
  // The vector holds one entry for two profiles, and that entry has to serve both. The list (2, 0)
  // below is what would result if the second profile were left at the default.
  ASSERT_EQ(CMPColorMatching_Proofinit16(1, 2, one.data(), proof + 1), 0);
  EXPECT_EQ(SlotRecord(1), Direct({&printer_image, &printer_image}, {2, 2}, 1));
  EXPECT_NE(SlotRecord(1), Direct({&printer_image, &printer_image}, {2, 0}, 1));
  const CMPProfileDescriptor* alone[1] = {&link};
  // A lone profile has no junction, yet its intent is still read from the first entry; it has to
  // be a device link to open at all.
  ASSERT_EQ(CMPColorMatching_Proofinit(2, 1, one.data(), alone), 0);
  EXPECT_EQ(SlotRecord(2), Direct({&RgbToCmykLink()}, {2}, 0));
}

TEST_F(SlotExportsTest, FailedOpeningsReportWhyAndLeaveTheSlotEmpty) {
  const CMPProfileDescriptor display = Memory(Display()), printer = Memory(Printer());
  const CMPProfileDescriptor display_file = File(Display(), "display.icc");
  const CMPProfileDescriptor missing = {CMP_PROFILE_FILE, 0, "/nonexistent/novra/absent.icc"};
  const CMPProfileDescriptor short_image = Memory(Bytes(100, 0));
  const CMPProfileDescriptor bad_id = Standard(6), unknown_kind = {4, 0, nullptr};
  // The pointer is good and only the length is wrong, so the refusal has to come from checking the
  // sign before the length is used as a size.
  const CMPProfileDescriptor negative_length = {CMP_PROFILE_MEMORY, -1, Display().data()};
  const CMPProfileDescriptor* thirteen[13] = {};
  // All thirteen entries are valid, and the same goes for the twelve junction intents, so the
  // count alone is what gets refused.
  for (auto& d : thirteen) d = &display;
  // The bad descriptor comes last, after two profiles have been opened. Those two must be closed
  // on the way out, which the profile count of 0 checks.
  const CMPProfileDescriptor* kind4_third[3] = {&display, &printer, &unknown_kind};
  const CMPProfileDescriptor* null_second[2] = {&display, nullptr};
  const CMPProfileDescriptor* pair[2] = {&display, &printer};
  const int32_t intents[12] = {};
  const std::string lut_missing = Scratch("absent.lut");
  const std::string display_path = static_cast<const char*>(display_file.pointer);

  struct Case {
    const char* name;
    std::function<CMPSlotStatus()> open;
    CMPSlotStatus status;
  };
  // A lone profile that is not a link is the opener's own verdict, not an engine failure.
  const Case not_links[] = {
      {"link slot with a display", [&] { return CMPColorMatching_Linkinit(5, &display); }, 5},
      {"link slot with a display file",
       [&] { return CMPLoadDeviceLinkProfile(5, display_path.c_str()); }, 5},
      {"one printer in a proof",
       [&] { return CMPColorMatching_Proofinit(5, 1, intents, pair + 1); }, 5},
  };
  for (const Case& c : not_links) {
    // The last error stays set until it is reset, so without this a code from an earlier case
    // could be mistaken for this one's.
    ResetLastError();
    EXPECT_EQ(c.open(), c.status) << c.name;
    EXPECT_EQ(SlotTransform(5), nullptr) << c.name;
    EXPECT_EQ(RegisteredProfileCount(), 0u) << c.name;
    // The status is 5 while the engine's last error stays 0: the slot layer rejects the profile by
    // itself. In the cases further down a 5 also shows up as the last error.
    EXPECT_EQ(PX2GetLastError(), 0u) << c.name;
  }
  const Case cases[] = {
      {"missing file", [&] { return CMPColorMatching_init(5, 0, &missing, &printer); }, 3},
      {"missing link file",
       [&] { return CMPLoadDeviceLinkProfile16(5, "/nonexistent/novra/link.icc"); }, 3},
      {"null link path", [&] { return CMPLoadDeviceLinkProfile(5, nullptr); }, 11},
      {"100-byte image", [&] { return CMPColorMatching_init(5, 0, &display, &short_image); }, 5},
      {"standard id 6", [&] { return CMPColorMatching_init16(5, 0, &bad_id, &printer); }, 11},
      {"13 profiles", [&] { return CMPColorMatching_Proofinit(5, 13, intents, thirteen); }, 11},
      {"no profiles", [&] { return CMPColorMatching_Proofinit(5, 0, intents, pair); }, 11},
      {"negative count", [&] { return CMPColorMatching_Proofinit16(5, -2, intents, pair); }, 11},
      {"kind 4 after two opened",
       [&] { return CMPColorMatching_Proofinit(5, 3, intents, kind4_third); }, 11},
      {"null descriptor", [&] { return CMPColorMatching_Proofinit(5, 2, intents, null_second); },
       11},
      {"null destination", [&] { return CMPColorMatching_init(5, 0, &display, nullptr); }, 11},
      {"null intents", [&] { return CMPColorMatching_Proofinit(5, 2, nullptr, pair); }, 11},
      {"null descriptors", [&] { return CMPColorMatching_Proofinit(5, 2, intents, nullptr); }, 11},
      {"negative image length",
       [&] { return CMPColorMatching_init(5, 0, &negative_length, &printer); }, 11},
      {"missing transform file", [&] { return CMPLoadInnerLut(5, lut_missing.c_str()); }, 3},
      {"null transform path", [&] { return CMPLoadInnerLut(5, nullptr); }, 11},
      {"a profile is no transform file", [&] { return CMPLoadInnerLut(5, display_path.c_str()); },
       5},
  };
  for (const Case& c : cases) {
    ResetLastError();
    EXPECT_EQ(c.open(), c.status) << c.name;
    EXPECT_EQ(SlotTransform(5), nullptr) << c.name;
    EXPECT_EQ(RegisteredProfileCount(), 0u) << c.name;
    // Slot 5 was never filled and no other slot is in use, so the count must be zero and not just
    // unchanged.
    EXPECT_EQ(RegisteredTransformCount(), 0u) << c.name;
    // An engine failure leaves its reason for the caller too.
    if (c.status != 11) {
      EXPECT_EQ(PX2GetLastError(), c.status) << c.name;
    }
  }
}

// A transform-file path that exists but names no regular file (a FIFO with no writer, a device, a
// directory) answers 4 at once and leaves the slot empty; each load runs where a blocking open
// cannot hang the suite, and reports whether the slot, the registry and LastError agree.
TEST_F(SlotExportsTest, LoadInnerLutRefusesWhatIsNoRegularFile) {
  testkit::NotRegularPaths not_regular("inner_lut.fifo");
  ASSERT_TRUE(not_regular.ready());
  for (const testkit::NotRegularPath& c : not_regular.cases()) {
    EXPECT_EQ(testkit::AnswerWithinGrace([&] {
                ResetLastError();
                const CMPSlotStatus status = CMPLoadInnerLut(5, c.path.c_str());
                const bool clean = SlotTransform(5) == nullptr && RegisteredTransformCount() == 0 &&
                                   PX2GetLastError() == status;
                return clean ? static_cast<int>(status) : 200;
              }),
              4)
        << c.name;
  }
}

// The 8-bit call refuses a count of 0 or below before the engine is asked; the 16-bit call hands
// its count over: 0 converts nothing and succeeds, a negative count is the engine's 11.
TEST_F(SlotExportsTest, PixelCountsOfZeroAndBelowAtBothWidths) {
  FillSlot(0);
  const CMPProfileDescriptor src = Memory(Display()), dst = Memory(Printer());
  ASSERT_EQ(CMPColorMatching_init16(1, 0, &src, &dst), 0);
  uint8_t px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t px_untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint16_t samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint16_t untouched[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  struct Case {
    const char* name;
    bool sixteen;
    int32_t count;
    CMPSlotStatus status;
    uint32_t last_error;  // 0: the engine was not asked, or succeeded
  };
  const Case cases[] = {
      {"8-bit, 0", false, 0, 11, 0},
      {"8-bit, -1", false, -1, 11, 0},
      {"16-bit, 0", true, 0, 0, 0},
      {"16-bit, -1", true, -1, 11, 11},
      {"16-bit, most negative", true, INT32_MIN, 11, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PX2ResetErrorCode();
    EXPECT_EQ(c.sixteen ? CMPColorMatching_exec16(1, samples, samples + 4, c.count)
                        : CMPColorMatching_exec(0, px, px + 4, c.count),
              c.status);
    EXPECT_EQ(PX2GetLastError(), c.last_error);
    EXPECT_EQ(std::memcmp(px, px_untouched, sizeof px), 0) << "nothing converted";
    EXPECT_EQ(std::memcmp(samples, untouched, sizeof samples), 0) << "nothing converted";
  }
  // A count of 0 is still checked for its slot: an empty one is refused.
  EXPECT_EQ(CMPColorMatching_exec16(2, samples, samples + 4, 0), 11);
  EXPECT_EQ(CMPColorMatching_exec16(1, samples, samples + 4, 1), 0);
  // The wrong sample width for the slot's transform is the engine's refusal.
  PX2ResetErrorCode();
  EXPECT_EQ(CMPColorMatching_exec(1, px, px + 4, 1), 11);
  EXPECT_EQ(PX2GetLastError(), 11u);
}

// The exec calls pass the engine's refusal of buffers that overlap without being the same one.
TEST_F(SlotExportsTest, PartlyOverlappingBuffersAreRefusedAtBothWidths) {
  FillSlot(0);
  const CMPProfileDescriptor src = Memory(Display()), dst = Memory(Printer());
  ASSERT_EQ(CMPColorMatching_init16(1, 0, &src, &dst), 0);
  // Twelve samples are enough for the furthest access tried: two pixels read from index 5 end at
  // 10, and two written from index 3 also end at 10.
  uint8_t px[12] = {10, 20, 30, 40, 50, 60};
  uint16_t samples[12] = {1000, 2000, 3000, 4000, 5000, 6000};
  const std::vector<uint8_t> px_before(px, px + 12);
  const std::vector<uint16_t> samples_before(samples, samples + 12);
  // Two pixels take 6 samples in and 8 out. Here input 0 to 5 meets output 1 to 8; next, input 5
  // to 10 meets output 0 to 7; at 16 bits, input 0 to 5 meets output 3 to 10. The output thus
  // starts both before and after the input.
  EXPECT_EQ(CMPColorMatching_exec(0, px, px + 1, 2), 11);
  EXPECT_EQ(CMPColorMatching_exec(0, px + 5, px, 2), 11);
  EXPECT_EQ(CMPColorMatching_exec16(1, samples, samples + 3, 2), 11);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 12), px_before);
  EXPECT_EQ(std::vector<uint16_t>(samples, samples + 12), samples_before);
  // In place is allowed, the pixels growing from three samples to four.
  EXPECT_EQ(CMPColorMatching_exec(0, px, px, 2), 0);
  EXPECT_EQ(CMPColorMatching_exec16(1, samples, samples, 2), 0);
}

TEST_F(SlotExportsTest, EndDeletesTheTransformOnceUnderEitherName) {
  FillSlot(0);
  FillSlot(7);
  EXPECT_EQ(RegisteredTransformCount(), 2u);
  // A slot is empty after the first end, so a second one is refused with 11 and can't delete the
  // transform twice. Slot 7 shows the same across the two names: what one has ended, the other
  // refuses.
  EXPECT_EQ(CMPColorMatching_end(0), 0);
  EXPECT_EQ(RegisteredTransformCount(), 1u);
  EXPECT_EQ(CMPColorMatching_end(0), 11);
  EXPECT_EQ(CMPColorMatching_end16(7), 0);
  EXPECT_EQ(CMPColorMatching_end16(7), 11);
  EXPECT_EQ(CMPColorMatching_end(7), 11);
  EXPECT_EQ(RegisteredTransformCount(), 0u);
  // A freed slot takes a new transform.
  FillSlot(0);
}

// A slot whose handle the engine cannot answer for: the getters pass the engine's failure on and
// leave their outputs alone.
TEST_F(SlotExportsTest, GettersWriteNothingWhenTheEngineAnswersZero) {
  // The qualified name is needed because the fixture's own FillSlot hides the slot table's
  // function. The handle is registered but has no transform record behind it, so the slot counts
  // as taken and the engine still can't answer questions about it.
  ASSERT_TRUE(novra::FillSlot(6, RegisterTransform(MakeHandleRecord(nullptr))));
  ASSERT_NE(SlotTransform(6), nullptr);
  // 77 is not a value a getter would report for these slots, so finding it again afterwards shows
  // that a failing getter leaves its output alone.
  uint8_t channels = 77;
  int32_t code = 77;
  EXPECT_EQ(CMPGetInputChannels(6, &channels), 11);
  EXPECT_EQ(CMPGetOutputChannels(6, &channels), 11);
  EXPECT_EQ(CMPGetInputColorSpace(6, &code), 11);
  EXPECT_EQ(CMPGetOutputColorSpace(6, &code), 11);
  EXPECT_EQ(CMPGetImageMode(6, &code), 11);
  EXPECT_EQ(channels, 77);
  EXPECT_EQ(code, 77);
  EXPECT_EQ(PX2GetLastError(), 11u);
}

TEST_F(SlotExportsTest, UnlistedSpacesAndKindsAreCodeZero) {
  FillSlot(0);
  // Changes the live record inside the slot, because no profile used here would produce these
  // values. The getters read the record at each call, so the new values take effect at once.
  TransformRecord* r = HandleRecordOf(SlotTransform(0))->record;
  r->inputSpace = Sig("YCbr");
  int32_t code = -1;
  // A space without a code is an ordinary answer: the call succeeds and writes 0. The output side
  // was not touched and still gives 32 for CMYK.
  EXPECT_EQ(CMPGetInputColorSpace(0, &code), 0);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(CMPGetOutputColorSpace(0, &code), 0);
  EXPECT_EQ(code, 32);
  r->kind = Sig("wx08");
  EXPECT_EQ(CMPGetImageMode(0, &code), 0);
  EXPECT_EQ(code, 0);
  // Puts the real kind back, so the slot again holds a record that describes its own tables when
  // the test ends.
  r->kind = kKindLattice8;
}

TEST_F(SlotExportsTest, SavedTransformsReloadIntoAnotherSlot) {
  const CMPProfileDescriptor src = Memory(Display()), dst = Memory(Printer());
  for (int wide = 0; wide < 2; ++wide) {
    SCOPED_TRACE(wide ? "16-bit" : "8-bit");
    const std::string path = Scratch(wide ? "saved16.lut" : "saved8.lut");
    // The conditional picks one of two functions with the same signature, and the chosen one is
    // then called. Both slots are ended at the bottom of the loop, since the second round opens
    // them again.
    ASSERT_EQ((wide ? CMPColorMatching_init16 : CMPColorMatching_init)(0, 1, &src, &dst), 0);
    ASSERT_EQ(CMPSaveInnerLut(0, path.c_str()), 0);
    ASSERT_EQ(CMPLoadInnerLut(1, path.c_str()), 0);
    // The whole record has to survive the trip through the file byte for byte. The mode is checked
    // as well, because loading takes no width argument and must find it in the file.
    EXPECT_EQ(SlotRecord(1), SlotRecord(0));
    int32_t mode = 0;
    EXPECT_EQ(CMPGetImageMode(1, &mode), 0);
    EXPECT_EQ(mode, wide ? 2 : 1);
    EXPECT_EQ(CMPColorMatching_end(0), 0);
    EXPECT_EQ(CMPColorMatching_end(1), 0);
  }
  // A failed save reports the writer's code.
  FillSlot(0);
  const CMPSlotStatus failed = CMPSaveInnerLut(0, "/nonexistent/novra/dir/x.lut");
  EXPECT_NE(failed, 0);
  EXPECT_EQ(failed, PX2GetLastError() & 0xFFFF);
  PX2ResetErrorCode();
  // The null path goes down to the engine, which records 11. Resetting first shows that the 11
  // belongs to this call and not to the failed save before it.
  EXPECT_EQ(CMPSaveInnerLut(0, nullptr), 11);
  EXPECT_EQ(PX2GetLastError(), 11u);
}

// A slot's transform saved as a 16-bit device link: Little CMS reads it, and it opens a slot of its
// own that converts like the original within the rounding of the link's tables.
TEST_F(SlotExportsTest, SlotsSaveAsDeviceLinks) {
  const CMPProfileDescriptor src = Memory(Display()), dst = Memory(Printer());
  for (int wide = 0; wide < 2; ++wide) {
    SCOPED_TRACE(wide ? "16-bit" : "8-bit");
    const std::string path = Scratch(wide ? "slot_link16.icc" : "slot_link8.icc");
    ASSERT_EQ((wide ? CMPColorMatching_init16 : CMPColorMatching_init)(0, 0, &src, &dst), 0);
    ASSERT_EQ(CMPSaveDeviceLinkProfile(0, path.c_str()), 0);

    // Both rounds expect a 16-bit table tag, so the saved link does not follow the sample width of
    // the slot it came from.
    testkit::ExpectLcmsReadsRgbToCmykLink(path, "mft2", false);

    ASSERT_EQ(CMPLoadDeviceLinkProfile(1, path.c_str()), 0);
    std::vector<uint8_t> rgb;
    // Steps of 53 wrap at 256, so 64 pixels cover the range without a regular ramp: index 4 gives
    // 219, and index 5 gives 272 - 256 = 16.
    for (int i = 0; i < 64 * 3; ++i) rgb.push_back(static_cast<uint8_t>(i * 53 + 7));
    std::vector<uint8_t> original(64 * 4), reopened(64 * 4);
    // The link in slot 1 was opened for 8-bit samples, and an 8-bit exec on a 16-bit transform is
    // refused. Slot 0 is therefore ended and filled again from the same profiles and intent, after
    // the link has been written.
    if (wide) {
      // The original is 16-bit; compare through an 8-bit copy of it.
      ASSERT_EQ(CMPColorMatching_end(0), 0);
      ASSERT_EQ(CMPColorMatching_init(0, 0, &src, &dst), 0);
    }
    ASSERT_EQ(CMPColorMatching_exec(0, rgb.data(), original.data(), 64), 0);
    ASSERT_EQ(CMPColorMatching_exec(1, rgb.data(), reopened.data(), 64), 0);
    for (size_t i = 0; i < original.size(); ++i) {
      // The link passes through 16-bit tables before it is rebuilt as an 8-bit transform, so each
      // sample may differ by up to 3 steps of 255 but no more.
      EXPECT_NEAR(original[i], reopened[i], 3) << "sample " << i;
    }
    EXPECT_EQ(CMPColorMatching_end(0), 0);
    EXPECT_EQ(CMPColorMatching_end(1), 0);
  }
  FillSlot(0);
  const CMPSlotStatus failed = CMPSaveDeviceLinkProfile(0, "/nonexistent/novra/dir/x.icc");
  EXPECT_NE(failed, 0);
  EXPECT_EQ(failed, PX2GetLastError() & 0xFFFF);
  PX2ResetErrorCode();
  EXPECT_EQ(CMPSaveDeviceLinkProfile(0, nullptr), 11);
  EXPECT_EQ(PX2GetLastError(), 11u);
}

TEST_F(SlotExportsTest, DeviceLinksOpenFromDescriptorsAndFiles) {
  const CMPProfileDescriptor link = Memory(RgbToCmykLink());
  const CMPProfileDescriptor link_file = File(RgbToCmykLink(), "link.icc");
  const char* path = static_cast<const char*>(link_file.pointer);
  ASSERT_EQ(CMPColorMatching_Linkinit(0, &link), 0);
  ASSERT_EQ(CMPLoadDeviceLinkProfile(1, path), 0);
  // The 16-bit pair uses a file descriptor here and a path below, while the 8-bit pair used an
  // image in memory. Equal records in both pairs show that the way a link is reached leaves no
  // trace in the transform.
  ASSERT_EQ(CMPColorMatching_Linkinit16(2, &link_file), 0);
  ASSERT_EQ(CMPLoadDeviceLinkProfile16(3, path), 0);
  // Linkinit takes no intent argument; the reference shows that the slot layer supplies 0.
  EXPECT_EQ(SlotRecord(0), Direct({&RgbToCmykLink()}, {0}, 0));
  EXPECT_EQ(SlotRecord(1), SlotRecord(0));
  EXPECT_EQ(SlotRecord(2), Direct({&RgbToCmykLink()}, {0}, 1));
  EXPECT_EQ(SlotRecord(3), SlotRecord(2));
  EXPECT_EQ(RegisteredProfileCount(), 0u);
}

// Every export that allocates, made to fail at each of its allocations in turn: status 1, nothing
// left behind, the target slot still empty and the others untouched.
TEST_F(SlotExportsTest, AllocationFailuresReportMemoryAndChangeNothing) {
  const CMPProfileDescriptor display = Memory(Display()), printer = Memory(Printer());
  const CMPProfileDescriptor printer_file = File(Printer(), "printer.icc");
  const CMPProfileDescriptor link = Memory(RgbToCmykLink());
  const CMPProfileDescriptor link_file = File(RgbToCmykLink(), "alloc_link.icc");
  const CMPProfileDescriptor srgb = Standard(24);
  // A standard, an in-memory and a file profile in one sequence, so the failures fall in each of
  // the three ways of opening, with earlier profiles already open. Three profiles need the two
  // junction intents below.
  const CMPProfileDescriptor* proof[3] = {&srgb, &printer, &printer_file};
  const int32_t intents[2] = {0, 1};
  const std::string lut_path = Scratch("alloc.lut");
  // Slot 8 is the source for the file to load and for both save cases, and it is also the slot
  // that must come through each failure unchanged.
  FillSlot(8);
  ASSERT_EQ(CMPSaveInnerLut(8, lut_path.c_str()), 0);
  const std::vector<uint8_t> bystander = SlotRecord(8);

  struct Case {
    const char* name;
    std::function<CMPSlotStatus()> run;
    // Openers must leave slot 0 filled once they succeed, while the save cases work on slot 8 and
    // must leave slot 0 empty.
    bool fills_slot;
  };
  const Case cases[] = {
      {"init", [&] { return CMPColorMatching_init(0, 0, &display, &printer); }, true},
      {"init16 from a file", [&] { return CMPColorMatching_init16(0, 1, &display, &printer_file); },
       true},
      {"Proofinit", [&] { return CMPColorMatching_Proofinit(0, 3, intents, proof); }, true},
      {"Linkinit16", [&] { return CMPColorMatching_Linkinit16(0, &link); }, true},
      {"LoadDeviceLinkProfile",
       [&] { return CMPLoadDeviceLinkProfile(0, static_cast<const char*>(link_file.pointer)); },
       true},
      {"LoadInnerLut", [&] { return CMPLoadInnerLut(0, lut_path.c_str()); }, true},
      {"SaveInnerLut", [&] { return CMPSaveInnerLut(8, Scratch("alloc_save.lut").c_str()); },
       false},
      {"SaveDeviceLinkProfile",
       [&] { return CMPSaveDeviceLinkProfile(8, Scratch("alloc_save.icc").c_str()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMPSlotStatus status = 0;
    // The baseline is taken for each case and covers the transform in slot 8, so a higher number
    // after a failure means the failed call left one registered.
    const size_t transforms = RegisteredTransformCount();
    testkit::AllocFailureOptions options;
    options.read_code = [&] { return uint32_t{status}; };
    options.after_failure = [&] {
      // An opener has to give up its slot when it fails; otherwise the next attempt in the same
      // case would be refused with 11 and could never succeed.
      EXPECT_EQ(SlotTransform(0), nullptr);
      EXPECT_EQ(RegisteredProfileCount(), 0u);
      EXPECT_EQ(RegisteredTransformCount(), transforms);
      EXPECT_EQ(SlotRecord(8), bystander);
    };
    const uint64_t failures = testkit::RunThroughAllocationFailures(
        [&] {
          // Returning true only for status 0 tells the helper when the call has finally gone
          // through. The status is kept outside the lambda so that read_code and the checks below
          // can see it too.
          status = c.run();
          return status == 0;
        },
        options);
    // At least one failure must have happened, or the case would pass without testing a thing. The
    // final status of 0 shows that the call still works after all the failed attempts.
    EXPECT_GT(failures, 0u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(SlotTransform(0) != nullptr, c.fills_slot);
    // The successful run leaves its transform in slot 0, which the next case needs empty.
    if (c.fills_slot) {
      EXPECT_EQ(CMPColorMatching_end(0), 0);
    }
  }
}

}  // namespace
}  // namespace novra
