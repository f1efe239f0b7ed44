// The validity check: built profiles for every verdict, the expected-header comparison, open and
// load failures, and every installed system profile judged against a verdict worked out here from
// the file's own header and tag table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/alloc.h"
#include "engine/last_error.h"
#include "novra/cmp.h"
#include "profile/profile.h"
#include "tests/slots/slot_test_base.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/platform.h"
#include "tests/support/system_profiles.h"

namespace novra {
namespace {

using testkit::Bytes;
using testkit::IccBuilder;
using testkit::LutContents;
using testkit::ProfileImage;

// Runs CMPCheckProfileValid on built, damaged and installed profiles and compares the status, the
// verdict and the four header fields it reports. Check fills the result with markers such as this
// one before the call, so a test can tell a written field from an untouched one. Built cases carry
// their verdicts in tables, while ExpectedVerdict derives one for an installed file from its
// class, spaces and tag types. The tests also watch the count of registered profiles, which must
// return to zero after a check.
constexpr uint32_t kUnset = 0xDEADBEEF;

class ValidityCheckTest : public testkit::SlotTestBase {
 protected:
  struct Outcome {
    CMPSlotStatus status;
    CMPValidityResult result;
  };
  static Outcome Check(const CMPProfileDescriptor& d, const CMPExpectedHeader* expected = nullptr) {
    // The validity field has 16 bits and cannot hold kUnset, so it gets a marker of its own,
    // 0x1234, which no case expects from a completed check.
    Outcome o{0, {0x1234, kUnset, kUnset, kUnset, kUnset}};
    o.status = CMPCheckProfileValid(expected, &d, &o.result);
    return o;
  }
};

// Tags of a lattice of one shape under any signature.
Bytes Lut(int in, int out) {
  LutContents lut;
  lut.in = in;
  lut.out = out;
  return testkit::Lut16TagData(lut);
}
// A multi-process-element table: a version-4 type the engine still does not read.
Bytes UnreadableLut() { return testkit::RawTagData(Sig("mpet"), Bytes(32, 0)); }

// Carries no colorants or curves, so the matrix model is missing and the verdict rests on the two
// lattices alone. Cases add, remove or replace tags on the builder returned here.
IccBuilder DisplayWithLuts() {
  return IccBuilder()
      .Desc(Sig("desc"), "lut display")
      .XYZ(Sig("wtpt"), 0xF6D6, 0x10000, 0xD32D)
      .Tag(Sig("A2B0"), Lut(3, 3))
      .Tag(Sig("B2A0"), Lut(3, 3));
}

TEST_F(ValidityCheckTest, BuiltProfilesGetTheVerdictTheirClassAndModelsCallFor) {
  const LutContents rgb_to_cmyk = [] {
    LutContents l;
    l.out = 4;
    return l;
  }();
  struct Case {
    const char* name;
    IccBuilder builder;
    uint16_t validity;
  };
  // 0x8011 rejects the class, 0x8012 the colour space and 0x8013 the connection space. For the
  // model tags, 0x8014 means present with a type that is not read, and 0x8021 means absent. A
  // display needs the whole matrix set or both lattices, a printer just one lattice, a scanner the
  // matrix set or A2B0, and a link its A2B0. One complete model is enough, even when the other is
  // broken.
  const Case cases[] = {
      {"matrix/TRC display", testkit::MatrixTrcDisplay(), 0},
      {"display without bTRC", testkit::MatrixTrcDisplay().RemoveTag(Sig("bTRC")), 0x8021},
      {"display with gTRC unreadable",
       testkit::MatrixTrcDisplay().ReplaceTag(Sig("gTRC"),
                                              testkit::RawTagData(Sig("mpet"), Bytes(12, 0))),
       0x8014},
      {"display without bTRC but unreadable bXYZ",
       testkit::MatrixTrcDisplay().RemoveTag(Sig("bTRC")).ReplaceTag(Sig("bXYZ"), Lut(3, 3)),
       0x8021},
      {"display with both lattices", DisplayWithLuts(), 0},
      {"display with A2B0 only", DisplayWithLuts().RemoveTag(Sig("B2A0")), 0x8021},
      {"display with an unreadable B2A0",
       DisplayWithLuts().ReplaceTag(Sig("B2A0"), UnreadableLut()), 0x8014},
      {"display whose lattices rescue a broken matrix",
       DisplayWithLuts()
           .XYZ(Sig("rXYZ"), 1, 2, 3)
           .Tag(Sig("gXYZ"), testkit::RawTagData(Sig("sf32"), Bytes(12, 0))),
       0},
      {"printer with B2A0 only",
       testkit::SyntheticCmykPrinter(kSpaceLab, 3, 3).RemoveTag(Sig("A2B0")), 0},
      {"printer with A2B0 only",
       testkit::SyntheticCmykPrinter(kSpaceLab, 3, 3).RemoveTag(Sig("B2A0")), 0},
      {"printer with neither lattice",
       testkit::SyntheticCmykPrinter(kSpaceXYZ, 3, 3).RemoveTag(Sig("A2B0")).RemoveTag(Sig("B2A0")),
       0x8021},
      {"printer with an unreadable A2B0 only",
       testkit::SyntheticCmykPrinter(kSpaceLab, 3, 3)
           .RemoveTag(Sig("B2A0"))
           .ReplaceTag(Sig("A2B0"), UnreadableLut()),
       0x8014},
      {"printer with mft1 lattices", testkit::SyntheticCmykPrinter(kSpaceLab, 3, 3, true), 0},
      {"link RGB to CMYK", testkit::DeviceLink(kSpaceRGB, kSpaceCMYK, rgb_to_cmyk), 0},
      {"link without A2B0",
       testkit::DeviceLink(kSpaceRGB, kSpaceCMYK, rgb_to_cmyk)
           .RemoveTag(Sig("A2B0"))
           .Desc(Sig("desc"), "empty link"),
       0x8021},
      {"link with an unreadable A2B0",
       testkit::DeviceLink(kSpaceRGB, kSpaceCMYK, rgb_to_cmyk)
           .ReplaceTag(Sig("A2B0"), UnreadableLut()),
       0x8014},
      {"link whose output is no known space",
       testkit::DeviceLink(kSpaceRGB, Sig("GRAY"), rgb_to_cmyk), 0x8012},
      {"link into Lab", testkit::DeviceLink(kSpaceCMYK, kSpaceLab, LutContents{}), 0},
      {"scanner with A2B0", testkit::SyntheticRgbLutSource(3), 0},
      {"scanner with a matrix", testkit::MatrixTrcDisplay().DeviceClass(kClassScanner), 0},
      {"scanner with neither",
       testkit::SyntheticRgbLutSource(3).RemoveTag(Sig("A2B0")).Desc(Sig("desc"), "bare"), 0x8021},
      {"scanner with PCS RGB", testkit::SyntheticRgbLutSource(3).Pcs(kSpaceRGB), 0x8013},
      {"display with PCS CMYK", testkit::MatrixTrcDisplay().Pcs(kSpaceCMYK), 0x8013},
      {"abstract class", testkit::MatrixTrcDisplay().DeviceClass(Sig("abst")), 0x8011},
      {"colour-space class", testkit::MatrixTrcDisplay().DeviceClass(Sig("spac")), 0x8011},
      {"grey display", testkit::MatrixTrcDisplay().ColorSpace(Sig("GRAY")), 0x8012},
      {"3CLR display", testkit::MatrixTrcDisplay().ColorSpace(kSpace3CLR), 0},
      {"class checked before spaces",
       testkit::MatrixTrcDisplay().DeviceClass(Sig("nmcl")).ColorSpace(Sig("GRAY")), 0x8011},
  };
  for (const Case& c : cases) {
    const ProfileImage image = c.builder.Build();
    for (bool file : {false, true}) {
      // Each file case overwrites the same scratch name, which works because the previous check
      // has finished with it.
      const CMPProfileDescriptor d = file ? File(image, "validity.icc") : Memory(image);
      const Outcome o = Check(d);
      EXPECT_EQ(o.status, 0) << c.name;
      EXPECT_EQ(o.result.validity, c.validity) << c.name << (file ? " (file)" : " (memory)");
      // The expected fields are read from the image itself, big-endian at offsets 8, 12, 16 and
      // 20. They must be reported for unusable profiles too, not just for verdict 0.
      EXPECT_EQ(o.result.version, testkit::GetBE32(image.bytes, 8)) << c.name;
      EXPECT_EQ(o.result.deviceClass, testkit::GetBE32(image.bytes, 12)) << c.name;
      EXPECT_EQ(o.result.colorSpace, testkit::GetBE32(image.bytes, 16)) << c.name;
      EXPECT_EQ(o.result.pcs, testkit::GetBE32(image.bytes, 20)) << c.name;
      // Counted inside the loop, so a profile left open is reported under the case that left it.
      EXPECT_EQ(RegisteredProfileCount(), 0u) << c.name;
    }
  }
}

TEST_F(ValidityCheckTest, ExpectedHeaderFieldsAreComparedWhenNonZero) {
  // The version is set explicitly so that the table below can match it and, with 0x02200000, miss
  // it.
  const ProfileImage display = testkit::MatrixTrcDisplay().Version(0x02100000).Build();
  const CMPProfileDescriptor d = Memory(display);
  struct Case {
    CMPExpectedHeader expected;
    uint16_t validity;
  };
  // The fields run version, class, colour space, connection space, and a zero accepts anything.
  // One differing field is enough: the last row matches three of the four and still gives 0x8000.
  const Case cases[] = {
      {{0, 0, 0, 0}, 0},
      {{0x02100000, kClassMonitor, kSpaceRGB, kSpaceXYZ}, 0},
      {{0, kClassPrinter, 0, 0}, 0x8000},
      {{0x02200000, 0, 0, 0}, 0x8000},
      {{0, 0, kSpaceCMYK, 0}, 0x8000},
      {{0, 0, 0, kSpaceLab}, 0x8000},
      {{0x02100000, kClassMonitor, kSpaceRGB, kSpaceLab}, 0x8000},
  };
  for (const Case& c : cases) {
    const Outcome o = Check(d, &c.expected);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.result.validity, c.validity) << c.expected.deviceClass << " " << c.expected.pcs;
    // The header summary shows the profile, whatever was expected.
    EXPECT_EQ(o.result.version, 0x02100000u);
    EXPECT_EQ(o.result.deviceClass, kClassMonitor);
    EXPECT_EQ(o.result.colorSpace, kSpaceRGB);
    EXPECT_EQ(o.result.pcs, kSpaceXYZ);
  }
  // A mismatch is judged before the class: an unusable profile that was not expected reads so.
  const ProfileImage abstract = testkit::MatrixTrcDisplay().DeviceClass(Sig("abst")).Build();
  // Without an expectation an abstract profile gets 0x8011. Asking for a display turns that into
  // 0x8000, which shows which test comes first.
  const CMPExpectedHeader want_display = {0, kClassMonitor, 0, 0};
  EXPECT_EQ(Check(Memory(abstract), &want_display).result.validity, 0x8000);
  EXPECT_EQ(RegisteredProfileCount(), 0u);
}

TEST_F(ValidityCheckTest, ProfilesThatCannotBeReadAreVerdictsOrStatuses) {
  const ProfileImage display = testkit::MatrixTrcDisplay().Build();
  ProfileImage not_icc = display;
  // Byte 36 starts the 'acsp' signature that every ICC header carries, so this one change makes
  // the image something other than a profile.
  not_icc.Poke8(36, 'x');
  ProfileImage tag_outside = display;
  // The entry starts 4 bytes before the end and claims 20, so it reaches 16 bytes past the image.
  tag_outside.SetEntry(1, display.size() - 4, 20);
  const ProfileImage no_tags = IccBuilder().Build();
  // Kept in a named string because the descriptor below holds just a pointer to its characters.
  const std::string dir = testkit::ScratchDir();

  struct Case {
    const char* name;
    CMPProfileDescriptor descriptor;
    CMPSlotStatus status;
    uint16_t validity;
    uint32_t last_error;  // 0: not looked at
  };
  // A profile that cannot be opened or read is an answer, not a failure of the call: the status
  // stays 0 and the verdict is 0xFF00 plus the error code, so error 3 gives 0xFF03. The image
  // without tags goes the other way, with status 12 and verdict 0xFFFF.
  const Case cases[] = {
      {"missing file", {CMP_PROFILE_FILE, 0, "/nonexistent/novra/absent.icc"}, 0, 0xFF03, 3},
      {"100-byte file", File(Bytes(100, 0), "short.icc"), 0, 0xFF05, 5},
      {"100-byte image", Memory(Bytes(100, 0)), 0, 0xFF05, 5},
      {"a directory", {CMP_PROFILE_FILE, 0, dir.c_str()}, 0, 0xFF04, 4},
      {"not acsp", Memory(not_icc), 0, 0xFF05, 5},
      {"a tag reaching outside (memory)", Memory(tag_outside), 0, 0xFF05, 5},
      {"a tag reaching outside (file)", File(tag_outside, "outside.icc"), 0, 0xFF05, 5},
      {"no tags at all", Memory(no_tags), 12, 0xFFFF, 12},
      {"an image shorter than it says",
       {CMP_PROFILE_MEMORY, static_cast<int32_t>(display.size() - 1), display.data()},
       0,
       0xFF05,
       5},
  };
  for (const Case& c : cases) {
    // Clears the code left by the previous case, so the one read after the check belongs to this
    // check.
    ResetLastError();
    const Outcome o = Check(c.descriptor);
    EXPECT_EQ(o.status, c.status) << c.name;
    EXPECT_EQ(o.result.validity, c.validity) << c.name;
    EXPECT_EQ(PX2GetLastError(), c.last_error) << c.name;
    // Nothing was opened and loaded, so no header field is written.
    EXPECT_EQ(o.result.version, kUnset) << c.name;
    EXPECT_EQ(o.result.deviceClass, kUnset) << c.name;
    EXPECT_EQ(o.result.colorSpace, kUnset) << c.name;
    EXPECT_EQ(o.result.pcs, kUnset) << c.name;
    EXPECT_EQ(RegisteredProfileCount(), 0u) << c.name;
  }
}

// A path that exists but cannot be opened, whatever the rights of the test: a socket on Linux, a
// file held without sharing on Windows.
TEST_F(ValidityCheckTest, APathThatCannotBeOpenedIsVerdict4) {
  const std::string path = Scratch("profile.sock");
  // Declared outside the block so that the outcome can be examined after the path has been
  // released.
  Outcome o{};
  {
    // The object must live through the check, since the path is held unopenable only during its
    // lifetime.
    const testkit::UnopenablePath unopenable(path);
    ASSERT_TRUE(unopenable.ready());
    o = Check({CMP_PROFILE_FILE, 0, path.c_str()});
  }
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.result.validity, 0xFF04);
  EXPECT_EQ(PX2GetLastError(), 4u);
  EXPECT_EQ(RegisteredProfileCount(), 0u);
}

TEST_F(ValidityCheckTest, BadArgumentsAre11) {
  const ProfileImage display = testkit::MatrixTrcDisplay().Build();
  const CMPProfileDescriptor memory = Memory(display);
  struct Case {
    const char* name;
    CMPProfileDescriptor descriptor;
  };
  const Case cases[] = {
      {"standard profile", Standard(17)},
      {"kind 0", {0, 0, display.data()}},
      {"kind 4", {4, static_cast<int32_t>(display.size()), display.data()}},
      {"negative image length", {CMP_PROFILE_MEMORY, -5, display.data()}},
  };
  for (const Case& c : cases) {
    // Taken just before the check; an equal count afterwards shows that the descriptor was refused
    // before anything was allocated.
    const uint64_t allocations = alloc_test::TotalAllocations();
    const Outcome o = Check(c.descriptor);
    EXPECT_EQ(o.status, 11) << c.name;
    EXPECT_EQ(o.result.validity, 0xFFFF) << c.name;
    EXPECT_EQ(o.result.version, kUnset) << c.name;
    EXPECT_EQ(alloc_test::TotalAllocations(), allocations) << c.name;
  }
  // A null descriptor leaves even the verdict untouched, unlike the bad descriptors above, which
  // set it to 0xFFFF.
  CMPValidityResult result = {0x1234, 1, 2, 3, 4};
  EXPECT_EQ(CMPCheckProfileValid(nullptr, nullptr, &result), 11);
  EXPECT_EQ(result.validity, 0x1234) << "nothing written";
  EXPECT_EQ(CMPCheckProfileValid(nullptr, &memory, nullptr), 11);
  EXPECT_EQ(RegisteredProfileCount(), 0u);
}

TEST_F(ValidityCheckTest, AllocationFailuresAreStatus1AndLeaveNothingOpen) {
  const ProfileImage printer = testkit::SyntheticCmykPrinter(kSpaceLab, 3, 5).Build();
  for (bool file : {false, true}) {
    // The descriptor, with its image copy or scratch file, is made before the failure run, so the
    // fixture's own allocations are not among those made to fail.
    const CMPProfileDescriptor d = file ? File(printer, "alloc_validity.icc") : Memory(printer);
    Outcome o{};
    testkit::AllocFailureOptions options;
    // Both callbacks and the work below share o by reference: each check stores its outcome there,
    // and the callbacks read the status and verdict from it.
    options.read_code = [&] { return uint32_t{o.status}; };
    options.after_failure = [&] {
      EXPECT_EQ(o.result.validity, 0xFFFF);
      EXPECT_EQ(PX2GetLastError(), 1u);
      EXPECT_EQ(RegisteredProfileCount(), 0u);
    };
    const uint64_t failures = testkit::RunThroughAllocationFailures(
        [&] {
          o = Check(d);
          return o.status == 0;
        },
        options);
    // More than one failure shows that the run got past the first allocation and failed later ones
    // as well.
    EXPECT_GT(failures, 1u);
    // The last outcome must be a full success, so the earlier failures did not spoil the later
    // check.
    EXPECT_EQ(o.result.validity, 0);
  }
}

// The verdict on an installed profile, worked out from its own header and tag table: which model
// tags it lists, and with which type each one's data starts.
uint16_t ExpectedVerdict(const testkit::SystemProfile& p) {
  auto known = [](uint32_t s) {
    for (uint32_t k :
         {kSpaceXYZ, kSpaceLab, kSpaceRGB, kSpaceCMYK, kSpaceCMY, kSpace3CLR, kSpace4CLR}) {
      if (s == k) return true;
    }
    return false;
  };
  const uint32_t c = p.device_class;
  // The tests run in the order class, colour space, connection space, and the first to fail
  // decides. A named-colour profile in grey is therefore 0x8011, not 0x8012.
  if (c != kClassScanner && c != kClassMonitor && c != kClassPrinter && c != kClassLink) {
    return 0x8011;
  }
  // In a link the connection space field holds the output device space, so it is judged here with
  // the colour spaces and is exempt from the XYZ or Lab rule below.
  if (!known(p.color_space) || (c == kClassLink && !known(p.pcs))) return 0x8012;
  if (c != kClassLink && p.pcs != kSpaceXYZ && p.pcs != kSpaceLab) return 0x8013;
  // kOk is a tag listed with a type that is read, kNone one not listed, and kOther one listed with
  // some other type.
  enum Model { kOk, kNone, kOther };
  // A tag listed twice counts as its last entry.
  auto tag = [&](uint32_t signature, std::initializer_list<uint32_t> types) {
    Model m = kNone;
    for (const auto& t : p.tags) {
      if (t.first != signature) continue;
      // Each matching entry starts again from kOther, which drops the result of an earlier one:
      // 'mft2' followed by 'mpet' ends as kOther.
      m = kOther;
      for (uint32_t type : types) {
        if (t.second == type) m = kOk;
      }
    }
    return m;
  };
  // The version-4 lattice types depend on direction: 'mAB ' counts only under A2B0 and 'mBA ' only
  // under B2A0. The older 'mft1' and 'mft2' count under both.
  const Model a = tag(Sig("A2B0"), {Sig("mft1"), Sig("mft2"), Sig("mAB ")});
  const Model b = tag(Sig("B2A0"), {Sig("mft1"), Sig("mft2"), Sig("mBA ")});
  Model m = kOk;
  bool any_missing = false;
  for (uint32_t s :
       {Sig("rXYZ"), Sig("gXYZ"), Sig("bXYZ"), Sig("rTRC"), Sig("gTRC"), Sig("bTRC")}) {
    const bool colorant = s == Sig("rXYZ") || s == Sig("gXYZ") || s == Sig("bXYZ");
    const Model t = colorant ? tag(s, {Sig("XYZ ")}) : tag(s, {Sig("curv"), Sig("para")});
    any_missing = any_missing || t == kNone;
    if (t == kOther) m = kOther;
  }
  // Applied after the loop so that an absent tag outranks an unreadable one whatever their order.
  // With bTRC missing and bXYZ of the wrong type, m is first kOther and then kNone, which gives
  // 0x8021.
  if (any_missing) m = kNone;
  bool usable = false, missing = false;
  if (c == kClassLink) {
    usable = a == kOk;
    missing = a == kNone;
  } else if (c == kClassMonitor) {
    usable = m == kOk || (a == kOk && b == kOk);
    // Missing means that neither model is complete in tags. A display without matrix tags, with a
    // good A2B0 and an unreadable B2A0, has m == kNone but neither lattice absent, so it falls
    // through to 0x8014.
    missing = m == kNone && (a == kNone || b == kNone);
  } else if (c == kClassPrinter) {
    usable = a == kOk || b == kOk;
    missing = a == kNone && b == kNone;
  } else {
    // B2A0 plays no part for a scanner, which is used only as a source.
    usable = m == kOk || a == kOk;
    missing = m == kNone && a == kNone;
  }
  return usable ? 0 : missing ? 0x8021 : 0x8014;
}

TEST_F(ValidityCheckTest, InstalledProfilesGetTheVerdictTheirFilesCallFor) {
  const auto& profiles = testkit::SystemProfiles();
  if (profiles.empty()) GTEST_SKIP() << "no system profiles installed";
  int usable = 0, judged_unusable = 0;

  for (const testkit::SystemProfile& p : profiles) {
    // The verdict is worked out before the check is called and from the parsed tag table, so it
    // does not depend on the code under test.
    const uint16_t want = ExpectedVerdict(p);
    (want == 0 ? usable : judged_unusable)++;

    // Must outlive the inner loop, because the memory descriptor points into this buffer.
    const std::vector<uint8_t> bytes = testkit::ReadWholeFile(p.path);
    const CMPProfileDescriptor descriptors[2] = {
        {CMP_PROFILE_FILE, 0, p.path.c_str()},
        {CMP_PROFILE_MEMORY, static_cast<int32_t>(bytes.size()), bytes.data()}};
    for (const CMPProfileDescriptor& d : descriptors) {
      const Outcome o = Check(d);
      const char* mode = d.kind == CMP_PROFILE_FILE ? " (file)" : " (memory)";
      // An unusable profile is still a completed check, so the status is 0 whatever the verdict.
      EXPECT_EQ(o.status, 0) << p.path << mode;
      EXPECT_EQ(o.result.validity, want) << p.path << mode;
      EXPECT_EQ(o.result.version, p.version) << p.path;
      EXPECT_EQ(o.result.deviceClass, p.device_class) << p.path;
      EXPECT_EQ(o.result.colorSpace, p.color_space) << p.path;
      EXPECT_EQ(o.result.pcs, p.pcs) << p.path;
    }
  }
  EXPECT_EQ(RegisteredProfileCount(), 0u);
  // The installed set holds both kinds of answer, so the comparison means something either way.
  EXPECT_GT(usable, 0);
  // A set in which each profile is usable fails here instead of passing with half of the verdicts
  // untried.
  EXPECT_GT(judged_unusable, 0);
}

}  // namespace
}  // namespace novra
