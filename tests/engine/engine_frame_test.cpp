/*
 * Exercises the exported calls in two ways. The SharedLibraryTest cases load the built library at
 * run time, look its functions up by name and call them through typed pointers, from the test
 * thread or from threads that come and go. The EngineFrameTest cases call the engine directly:
 * they put hand-made records into the transform registry, then read, save, load or delete them
 * through the exports and look at the registry count and the last error code. That code and the
 * registry outlive a single call, so these cases depend on a reset around each test and often
 * reset the code again before provoking a failure.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/last_error.h"
#include "engine/transform_registry.h"
#include "novra/px2.h"
#include "storage/transform_file.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/platform.h"
#include "tests/support/record_fixtures.h"
#include "tests/support/reset_state.h"
#include "transform/kind_conversions.h"

namespace novra {
namespace {

// Several tests compare RegisteredTransformCount() or the last error with exact numbers, and some
// leave handles registered when they end. The reset before and after each test keeps one test's
// leftovers out of the next one's counts.
class EngineFrameTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::ResetAllStateForTest(); }
  void TearDown() override { testkit::ResetAllStateForTest(); }

  // A registered handle for a small record of the given kind.
  static PX2Handle Register(RecordPtr r) {
    // The record moves into the handle record, so a caller that wants to compare bytes later has
    // to keep a record of its own. A null record is accepted too and still gives a handle, which
    // GettersOnHandleWithoutRecordReportBadArgument uses.
    return RegisterTransform(MakeHandleRecord(std::move(r)));
  }
  static PX2Handle RegisterLattice(int in, int out) {
    return Register(testkit::FilledLattice16(in, out, LayoutNoCurves));
  }
};

TEST(SharedLibraryTest, FreshLibraryStartsWithoutErrorAndExportsOnlyItsFamilies) {
  const testkit::SharedLibrary lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  // The pointer types are written out by hand, and the cast hides any mismatch from the compiler.
  // A changed export signature has to be changed here as well.
  auto get_error = reinterpret_cast<uint32_t (*)()>(lib.Find("PX2GetLastError"));
  auto save = reinterpret_cast<int32_t (*)(PX2Handle, uint32_t, void*, uint32_t)>(
      lib.Find("PX2SaveTransform"));
  ASSERT_NE(get_error, nullptr);
  ASSERT_NE(save, nullptr);
  // This has to be the first call into the library: the null-handle save below sets the code to
  // 11, after which the starting value can no longer be seen.
  EXPECT_EQ(get_error(), 0u);
  EXPECT_EQ(save(nullptr, kModeMemory, nullptr, 0), 0);
  EXPECT_EQ(get_error(), 11u);
  // Internal names stay hidden.
  EXPECT_EQ(lib.Find("_ZN5novra5AllocEm"), nullptr);
  EXPECT_EQ(lib.Find("_ZN5novra5AllocEy"), nullptr);  // size_t is unsigned long long on Win64
  // These strings are Itanium C++ ABI manglings; this one is novra::SetLastError(unsigned int). If
  // the function's name, namespace or parameter types change, the string must follow, or the
  // lookup finds nothing for the wrong reason.
  EXPECT_EQ(lib.Find("_ZN5novra12SetLastErrorEj"), nullptr);
}

// Where the platform lists a library's exports (a DLL's export table), the list is exactly the two
// families' names: nothing internal, and no runtime symbol dragged in by static linking.
// The host calls the loaded library from threads of its own that start and end while it stays
// loaded (the library asked not to hear of them): each thread's calls work, its failure stays its
// own reason, and the library unloads cleanly after the threads are gone.
TEST(SharedLibraryTest, HostThreadsThatComeAndGoUseTheLoadedLibrary) {
  // Declared before the threads, which are joined inside the round loop, so no thread can still be
  // running library code when this object goes out of scope.
  const testkit::SharedLibrary lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  using CreateStandard = ProfileHandle (*)(uint32_t);
  using Close = int32_t (*)(ProfileHandle);
  using Create = PX2Handle (*)(const ProfileHandle*, uint32_t, const int32_t*, int32_t,
                               const uint32_t*, int32_t, int32_t);
  using Translate = int32_t (*)(PX2Handle, const uint8_t*, int32_t, uint8_t*);
  using Delete = int32_t (*)(PX2Handle);
  using Open = ProfileHandle (*)(uint32_t, const void*, uint32_t);
  const auto create_standard =
      reinterpret_cast<CreateStandard>(lib.Find("PX2CreateStandardProfile"));
  const auto close = reinterpret_cast<Close>(lib.Find("PX2CloseProfile"));
  const auto create = reinterpret_cast<Create>(lib.Find("PX2CreateTransform"));
  const auto translate = reinterpret_cast<Translate>(lib.Find("PX2TranslateColors8"));
  const auto erase = reinterpret_cast<Delete>(lib.Find("PX2DeleteTransform"));
  const auto open = reinterpret_cast<Open>(lib.Find("PX2OpenICCProfile"));
  // GoogleTest's fatal assertions return from the function they stand in, so a missing export ends
  // the test here, before a thread could call through a null pointer.
  ASSERT_TRUE(create_standard && close && create && translate && erase && open);

  constexpr int kThreads = 4, kRounds = 3;
  const uint8_t src[6] = {0, 0, 0, 255, 128, 7};
  // Both vectors get their full size, 4 * 3 = 12 slots, before a thread starts. Each thread
  // touches just its own slot and neither vector is resized, so no lock is needed.
  std::vector<std::vector<uint8_t>> results(kThreads * kRounds);
  std::vector<int> failures(kThreads * kRounds, 0);
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop goes on changing it while the thread runs; a reference would
      // race and could give two threads the same slot.
      threads.emplace_back([&, t, round] {
        // Round 0 uses slots 0 to 3 and round 2 uses 8 to 11: for round 2, t 3 the slot is 2 * 4 +
        // 3 = 11, the last one.
        const int slot = round * kThreads + t;
        // A failed open first: the store's reason for this thread is set while others succeed.
        if (open(PX2_MODE_MEMORY, src, sizeof src) != nullptr) ++failures[slot];
        ProfileHandle p[2] = {create_standard(PX2_STD_SRGB), create_standard(PX2_STD_LAB)};
        const int32_t intents[2] = {0, 0};
        PX2Handle h = create(p, 2, intents, 2, nullptr, 0, PX2_TYPE_8BIT);
        // The profiles are closed before the transform is used, so translate below must work
        // without them. A null profile counts as a failure and is not passed to close.
        for (ProfileHandle q : p) {
          if (q == nullptr || close(q) != 1) ++failures[slot];
        }
        // The slot's result stays empty here, so besides the counted failure it will differ from
        // any slot that did translate.
        if (h == nullptr) {
          ++failures[slot];
          return;
        }
        // Two pixels of three 8-bit channels each, 2 * 3 = 6 bytes, for the input and the Lab
        // output alike.
        results[slot].resize(6);
        if (translate(h, src, 2, results[slot].data()) != 1) ++failures[slot];
        if (erase(h) != 1) ++failures[slot];
      });
    }
    // Joining inside the round makes the next round start with new threads after these have ended.
    // It is also required by the language: destroying a std::thread that is still joinable
    // terminates the program.
    for (std::thread& th : threads) th.join();
  }
  // Slot 0 serves as the reference, so the check is that all twelve threads got the same bytes.
  // The failure counters are read without atomics, which is sound because every thread has been
  // joined.
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(failures[i], 0) << i;
    EXPECT_EQ(results[i], results[0]) << i;
  }
}

// A host that loads the library for each job and unloads it after (a print spooler may) can go on
// doing so for as long as it runs: each load of novra.dll takes per-thread storage indices from
// Windows, which has about a thousand for a whole process, and each unload must give them back.
// Every round also fails an open, so that the thread's own store reason goes into its slot, and
// runs a transform through a profile use, which links itself into its thread's slot.
TEST(SharedLibraryTest, LoadsAndUnloadsAgainAndAgain) {
#ifdef _WIN32
  // More rounds than the roughly one thousand indices a process has, so losing even one index per
  // load would make a load fail before the loop ends.
  constexpr int kRounds = 1200;
#else
  constexpr int kRounds = 40;  // no per-process resource at stake: one unload and load again
#endif
  const uint8_t bad[6] = {0, 0, 0, 255, 128, 7};
  for (int round = 0; round < kRounds; ++round) {
    // Scoped to the loop body, so the library is released at the end of each round, also when an
    // assertion returns early. The function pointers below are looked up again every round, since
    // an address from an earlier load means nothing after the unload.
    const testkit::SharedLibrary lib;
    ASSERT_TRUE(lib.loaded()) << round << ": " << lib.error();
    const auto open = reinterpret_cast<ProfileHandle (*)(uint32_t, const void*, uint32_t)>(
        lib.Find("PX2OpenICCProfile"));
    const auto last_error = reinterpret_cast<uint32_t (*)()>(lib.Find("PX2GetLastError"));
    const auto create_standard =
        reinterpret_cast<ProfileHandle (*)(uint32_t)>(lib.Find("PX2CreateStandardProfile"));
    const auto close = reinterpret_cast<int32_t (*)(ProfileHandle)>(lib.Find("PX2CloseProfile"));
    const auto create =
        reinterpret_cast<PX2Handle (*)(const ProfileHandle*, uint32_t, const int32_t*, int32_t,
                                       const uint32_t*, int32_t, int32_t)>(
            lib.Find("PX2CreateTransform"));
    const auto erase = reinterpret_cast<int32_t (*)(PX2Handle)>(lib.Find("PX2DeleteTransform"));
    ASSERT_TRUE(open && last_error && create_standard && close && create && erase);
    // Six bytes cannot hold an ICC profile, whose header alone takes 128, so the open must fail.
    // Its code is read at once, before the later calls in the round can affect it.
    ASSERT_EQ(open(PX2_MODE_MEMORY, bad, sizeof bad), nullptr) << round;
    ASSERT_EQ(last_error(), 5u) << round;
    ProfileHandle p[2] = {create_standard(PX2_STD_SRGB), create_standard(PX2_STD_LAB)};
    const int32_t intents[2] = {0, 0};
    const PX2Handle h = create(p, 2, intents, 2, nullptr, 0, PX2_TYPE_8BIT);
    ASSERT_NE(h, nullptr) << round << ": error " << last_error();
    // Here the transform goes before its profiles, the reverse of the thread test above, so
    // between them both orders are covered.
    EXPECT_EQ(erase(h), 1);
    for (ProfileHandle q : p) EXPECT_EQ(close(q), 1);
  }
}

TEST(SharedLibraryTest, ExportTableHoldsExactlyTheFamilyNames) {
  const testkit::SharedLibrary lib;
  ASSERT_TRUE(lib.loaded()) << lib.error();
  const std::vector<std::string> names = lib.ExportedNames();
  if (names.empty()) GTEST_SKIP() << "an ELF library's exports are bounded by its version script";
  // The comparison includes order, and the list is in byte order: capitals sort before small
  // letters, so Linkinit precedes end, and TranslateColors16 precedes TranslateColors8 because '1'
  // is below '8'. A new export must be inserted at its sorted place.
  const std::vector<std::string> expected = {"CMPCheckProfileValid",
                                             "CMPColorMatching_Linkinit",
                                             "CMPColorMatching_Linkinit16",
                                             "CMPColorMatching_Printinit",
                                             "CMPColorMatching_Printinit16",
                                             "CMPColorMatching_Proofinit",
                                             "CMPColorMatching_Proofinit16",
                                             "CMPColorMatching_end",
                                             "CMPColorMatching_end16",
                                             "CMPColorMatching_exec",
                                             "CMPColorMatching_exec16",
                                             "CMPColorMatching_init",
                                             "CMPColorMatching_init16",
                                             "CMPGetColorMatching_unitno",
                                             "CMPGetImageMode",
                                             "CMPGetInputChannels",
                                             "CMPGetInputColorSpace",
                                             "CMPGetOutputChannels",
                                             "CMPGetOutputColorSpace",
                                             "CMPGetVersion",
                                             "CMPHardwareColorMatching_end",
                                             "CMPHardwareColorMatching_init",
                                             "CMPLoadDeviceLinkProfile",
                                             "CMPLoadDeviceLinkProfile16",
                                             "CMPLoadInnerLut",
                                             "CMPSaveDeviceLinkProfile",
                                             "CMPSaveInnerLut",
                                             "PX2CloseProfile",
                                             "PX2CreatePrintTransform",
                                             "PX2CreateStandardProfile",
                                             "PX2CreateTransform",
                                             "PX2DeleteTransform",
                                             "PX2ExpandTransform",
                                             "PX2GetHWSize",
                                             "PX2GetInputChannels",
                                             "PX2GetInputColorSpace",
                                             "PX2GetLastError",
                                             "PX2GetOutputChannels",
                                             "PX2GetOutputColorSpace",
                                             "PX2GetProfileSupportInfo",
                                             "PX2GetTransformSize",
                                             "PX2GetVersion",
                                             "PX2LoadTransform",
                                             "PX2OpenICCProfile",
                                             "PX2ResetErrorCode",
                                             "PX2SaveTransform",
                                             "PX2SaveTransformToHW",
                                             "PX2SaveTransformToIcc",
                                             "PX2TranslateColors16",
                                             "PX2TranslateColors8"};
  EXPECT_EQ(names, expected);
}

TEST_F(EngineFrameTest, VersionFillsItsThreeWordsInOrder) {
  // The nines differ from all three expected values, so a word the call leaves unwritten shows up.
  PX2Version v{9, 9, 9};
  EXPECT_EQ(PX2GetVersion(&v), &v);
  EXPECT_EQ(v.version, 0x02010002u);
  EXPECT_EQ(v.reserved, 0u);
  EXPECT_EQ(v.date, 20031205u);
  // Refused like every other null, not written through.
  ResetLastError();
  EXPECT_EQ(PX2GetVersion(nullptr), nullptr);
  EXPECT_EQ(PX2GetLastError(), 11u);
}

// An empty path names no file, exactly as a null one: every transform save and load refuses both
// with 11 before the file system is asked, and nothing is created.
TEST_F(EngineFrameTest, EmptyAndNullPathsAreBadArgumentsForEveryTransformFile) {
  // An 8-bit 3 → 4 lattice, which every one of the savers takes.
  ErrorCode error = kErrNone;
  RecordPtr wide = testkit::FilledLattice16(3, 4, LayoutBothCurves);
  // The conversion reads the 16-bit record through a plain pointer, so wide keeps owning it, and
  // the new 8-bit record goes to the handle.
  PX2Handle h = Register(Lattice16To8(wide.get(), &error));
  ASSERT_NE(h, nullptr);
  char empty[1] = {'\0'};
  struct Case {
    const char* name;
    // One signature for all four calls lets captureless lambdas convert to plain function
    // pointers. The load ignores the handle and turns its pointer result into 1 or 0, so a refusal
    // reads as 0 throughout.
    int32_t (*call)(PX2Handle, char*);
  };
  const Case cases[] = {
      {"save", [](PX2Handle x, char* p) { return PX2SaveTransform(x, PX2_MODE_FILE, p, 0); }},
      {"load",
       [](PX2Handle, char* p) { return PX2LoadTransform(PX2_MODE_FILE, p) != nullptr ? 1 : 0; }},
      {"device link",
       [](PX2Handle x, char* p) { return PX2SaveTransformToIcc(x, PX2_LUT_MFT2, p); }},
      {"hardware table",
       [](PX2Handle x, char* p) {
         return PX2SaveTransformToHW(x, PX2_MODE_FILE, p, 0, PX2_HW_ORDER_BIG_ENDIAN);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cast gives both list elements the type char*; with a bare nullptr the element type could
    // not be deduced.
    for (char* path : {empty, static_cast<char*>(nullptr)}) {
      ResetLastError();
      EXPECT_EQ(c.call(h, path), 0);
      EXPECT_EQ(PX2GetLastError(), 11u) << (path ? "empty" : "null");
    }
  }
}

TEST_F(EngineFrameTest, LastErrorSticksThroughSuccessUntilReset) {
  // Plants the code 11 that the successful save and getter below must leave standing.
  EXPECT_EQ(PX2SaveTransform(nullptr, kModeMemory, nullptr, 0), 0);
  EXPECT_EQ(PX2GetLastError(), 11u);
  PX2Handle h = RegisterLattice(3, 3);
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> buf(PX2GetTransformSize(h));
  EXPECT_EQ(PX2SaveTransform(h, kModeMemory, buf.data(), static_cast<uint32_t>(buf.size())), 1);
  EXPECT_EQ(PX2GetInputChannels(h), 3);
  EXPECT_EQ(PX2GetLastError(), 11u);
  PX2ResetErrorCode();
  EXPECT_EQ(PX2GetLastError(), 0u);
}

TEST_F(EngineFrameTest, GettersReadTheRecordHeader) {
  PX2Handle h = RegisterLattice(4, 3);
  // 17 grid points on each of 4 input axes give 17^4 = 83521 nodes, each with 3 outputs of 2
  // bytes: 501126 bytes, plus 40 ahead of the table, 501166 in all. A layout without curves adds
  // nothing more.
  EXPECT_EQ(PX2GetTransformSize(h), 40u + 83521u * 3u * 2u);
  EXPECT_EQ(PX2GetInputColorSpace(h), kSpaceCMYK);
  EXPECT_EQ(PX2GetOutputColorSpace(h), kSpaceRGB);
  EXPECT_EQ(PX2GetInputChannels(h), 4);
  EXPECT_EQ(PX2GetOutputChannels(h), 3);
}

TEST_F(EngineFrameTest, GettersOnNullHandleAnswerZeroQuietly) {
  EXPECT_EQ(PX2GetTransformSize(nullptr), 0u);
  EXPECT_EQ(PX2GetInputColorSpace(nullptr), 0u);
  EXPECT_EQ(PX2GetOutputColorSpace(nullptr), 0u);
  EXPECT_EQ(PX2GetInputChannels(nullptr), 0);
  EXPECT_EQ(PX2GetOutputChannels(nullptr), 0);
  // A null handle sets no code, unlike a registered handle with no record, which answers 0 as well
  // but reports 11 in the next test.
  EXPECT_EQ(PX2GetLastError(), 0u);
}

TEST_F(EngineFrameTest, GettersOnHandleWithoutRecordReportBadArgument) {
  PX2Handle h = Register(nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(PX2GetOutputChannels(h), 0);
  EXPECT_EQ(PX2GetLastError(), 11u);
}

TEST_F(EngineFrameTest, DeleteUnlinksAnyPositionAndRefusesUnknownHandles) {
  PX2Handle a = RegisterLattice(3, 3), b = RegisterLattice(3, 4), c = RegisterLattice(4, 4);
  ASSERT_EQ(RegisteredTransformCount(), 3u);
  // b was registered between the other two, so this unlinks from the middle; a and c must both
  // stay reachable. With b gone they are the two ends of the list, which the later deletes remove.
  EXPECT_EQ(PX2DeleteTransform(b), 1);
  EXPECT_EQ(PX2GetOutputChannels(a), 3);
  EXPECT_EQ(PX2GetOutputChannels(c), 4);
  // A marker code: a refused delete must neither clear it nor replace it with 11, though other
  // calls report 11 for bad arguments.
  SetLastError(4);
  EXPECT_EQ(PX2DeleteTransform(b), 0);
  EXPECT_EQ(PX2DeleteTransform(nullptr), 0);
  EXPECT_EQ(PX2GetLastError(), 4u);
  EXPECT_EQ(PX2DeleteTransform(a), 1);
  EXPECT_EQ(PX2DeleteTransform(c), 1);
  EXPECT_EQ(RegisteredTransformCount(), 0u);
  // The list is usable again after being emptied from both ends.
  PX2Handle d = RegisterLattice(3, 3);
  EXPECT_EQ(RegisteredTransformCount(), 1u);
  EXPECT_EQ(PX2DeleteTransform(d), 1);
}

TEST_F(EngineFrameTest, LoadSetsKindCodeFromSignature) {
  struct Case {
    uint32_t kind;
    int32_t code;
  };
  // The last entry is a signature that matches none of the four kinds: such an image still loads,
  // with kind code 0.
  const Case cases[] = {{kKindLattice16, 3},
                        {kKindLattice8, 2},
                        {kKindMatrix16, 5},
                        {kKindMatrix8, 4},
                        {Sig("abcd"), 0}};
  for (const Case& c : cases) {
    RecordPtr r;
    if (c.kind == kKindLattice16) r = AllocLattice16(3, 3, 17, LayoutBothCurves);
    if (c.kind == kKindLattice8) r = AllocLattice8(3, 4, 17);
    if (c.kind == kKindMatrix16) r = AllocMatrix16(3, 3, LayoutBothCurves);
    if (c.kind == kKindMatrix8 || c.kind == Sig("abcd")) r = AllocMatrix8(3, 3);
    testkit::FillRegions(r.get(), 7);
    // The unknown signature borrows the 8-bit matrix layout, so its kind is overwritten after
    // allocation and before the image is written.
    r->kind = c.kind;
    std::vector<uint8_t> image(r->totalSize);
    ASSERT_EQ(WriteTransformFile(r.get(), kModeMemory, image.data(), r->totalSize), kErrNone);
    PX2Handle h = PX2LoadTransform(kModeMemory, image.data());
    ASSERT_NE(h, nullptr) << c.code;
    EXPECT_EQ(HandleRecordOf(h)->kind_code, c.code);
    EXPECT_EQ(PX2GetTransformSize(h), r->totalSize);
  }
}

TEST_F(EngineFrameTest, LoadFailuresLeaveNothingRegistered) {
  RecordPtr r = testkit::FilledLattice16(3, 4, LayoutBothCurves);
  std::vector<uint8_t> image(r->totalSize);
  ASSERT_EQ(WriteTransformFile(r.get(), kModeMemory, image.data(), r->totalSize), kErrNone);
  PX2Handle h = nullptr;
  // The body returns true once a load succeeds. On each failed attempt the registry must be empty,
  // so a load that linked its handle and then failed would be caught.
  testkit::RunThroughAllocationFailures([&] {
    h = PX2LoadTransform(kModeMemory, image.data());
    if (h == nullptr) {
      EXPECT_EQ(RegisteredTransformCount(), 0u);
    }
    return h != nullptr;
  });
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(testkit::RecordBytes(HandleRecordOf(h)->record), testkit::RecordBytes(r.get()));

  // An unrecognised mode is refused even though the image itself is good. The count stays at 1
  // because h from the successful load above is still registered.
  EXPECT_EQ(PX2LoadTransform(0x30003u, image.data()), nullptr);
  EXPECT_EQ(PX2GetLastError(), 11u);
  EXPECT_EQ(RegisteredTransformCount(), 1u);
}

}  // namespace
}  // namespace novra
