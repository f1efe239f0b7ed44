// What every translation kernel does with a call as a whole, whatever its width and kind: in-place
// calls give the bytes of separate buffers, only a widening in-place call allocates (and reports
// a failed allocation without touching the buffer), bad calls are refused without writing, and a
// call of no pixels succeeds and writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "base/sig.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/record_fixtures.h"
#include "translate/lattice16.h"
#include "translate/lattice8.h"
#include "translate/matrix_shaper.h"

namespace novra {
namespace {

using testkit::FillRandom;
using testkit::RandomPixels;

// Channel counts of one pixel; the buffer sizes below are pixels times these.
struct Shape {
  int in, out;
};
// 3->4 is the one widening shape here and 4->3 the one narrowing, so the branches that depend on
// pixel width are met through these two.
constexpr Shape kLatticeShapes[] = {{3, 3}, {3, 4}, {4, 3}, {4, 4}};
constexpr Shape kMatrixShapes[] = {{3, 3}};

using BadRecords = std::vector<std::pair<std::string, RecordPtr>>;

// Hands a null record on unedited, so a failed allocation shows up at the ASSERT_TRUE of the test
// that uses it instead of crashing here.
template <class T>
RecordPtr Edited(RecordPtr r, T edit) {
  if (r) edit(r.get());
  return r;
}

// One of four policy types with the same members, through which the typed tests reach a kernel:
// Run makes the call, Make builds a filled record the kernel accepts, and Bad lists records it
// must refuse.
struct Lattice8Kind {
  using Sample = uint8_t;
  static constexpr const Shape* kShapes = kLatticeShapes;
  // kShapes is a bare pointer without a length, so this count must be kept equal to the array's;
  // the tests index up to it.
  static constexpr size_t kShapeCount = 4;
  static ErrorCode Run(const TransformRecord* r, const Sample* s, Sample* d, int32_t n) {
    return TranslateLattice8(r, s, d, n);
  }
  static RecordPtr Make(Shape s, uint64_t seed) {
    RecordPtr r = AllocLattice8(s.in, s.out, 17);
    if (r) FillRandom(r.get(), seed);
    return r;
  }
  static BadRecords Bad() {
    BadRecords b;
    b.emplace_back("3 -> 5", AllocLattice8(3, 5, 17));
    b.emplace_back("4 -> 2", AllocLattice8(4, 2, 17));
    b.emplace_back("9 points",
                   Edited(AllocLattice8(3, 3, 17), [](TransformRecord* r) { r->gridPoints = 9; }));
    // Regions are laid out without gaps up to totalSize, so one byte less leaves the last one
    // ending past the stated size. Just the header field changes; the memory behind it stays
    // whole.
    b.emplace_back("region past the record",
                   Edited(AllocLattice8(3, 3, 17), [](TransformRecord* r) { r->totalSize -= 1; }));
    return b;
  }
};

struct Lattice16Kind {
  using Sample = uint16_t;
  static constexpr const Shape* kShapes = kLatticeShapes;
  static constexpr size_t kShapeCount = 4;
  static ErrorCode Run(const TransformRecord* r, const Sample* s, Sample* d, int32_t n) {
    return TranslateLattice16(r, s, d, n);
  }
  static RecordPtr Make(Shape s, uint64_t seed) {
    // Unlike AllocLattice8, this allocator takes a layout; with both curve regions kept, the calls
    // go through input curves, lattice and output curves.
    RecordPtr r = AllocLattice16(s.in, s.out, 17, LayoutBothCurves);
    if (r) FillRandom(r.get(), seed);
    return r;
  }
  static BadRecords Bad() {
    BadRecords b;
    b.emplace_back("3 -> 5", AllocLattice16(3, 5, 17, LayoutNoCurves));
    b.emplace_back("2 -> 3", AllocLattice16(2, 3, 17, LayoutNoCurves));
    // Nine points keep this record small: 9^5 is 59049 nodes, where 17^5 would be 1419857.
    b.emplace_back("5 -> 3", AllocLattice16(5, 3, 9, LayoutNoCurves));
    b.emplace_back("16 points", Edited(AllocLattice16(3, 3, 17, LayoutNoCurves),
                                       [](TransformRecord* r) { r->gridPoints = 16; }));
    // The last output curve runs past the record.
    b.emplace_back("region past the record", Edited(AllocLattice16(3, 3, 17, LayoutBothCurves),
                                                    [](TransformRecord* r) { r->totalSize -= 2; }));
    // Without curves the table starts at byte 40; 41 is odd, so 16-bit nodes would sit on odd
    // offsets.
    b.emplace_back("misaligned lattice", Edited(AllocLattice16(3, 3, 17, LayoutNoCurves),
                                                [](TransformRecord* r) { r->tableOffset = 41; }));
    return b;
  }
};

// The refusals of both matrix kinds: spaces the shifts do not cover, channel counts other than
// three, a region past the record.
template <class Alloc>
BadRecords MatrixBad(Alloc alloc) {
  // Starts from RGB -> RGB with three channels each way, which the kernels take, and then applies
  // one edit, so the edit is the reason for the refusal. The spaces are set first because some
  // edits replace them. The contents stay unfilled, as no result is expected.
  const auto with = [&](void (*edit)(TransformRecord*)) {
    RecordPtr r = alloc();
    if (r) {
      r->inputSpace = r->outputSpace = kSpaceRGB;
      edit(r.get());
    }
    return r;
  };
  BadRecords b;
  b.emplace_back("Lab -> Lab",
                 with([](TransformRecord* r) { r->inputSpace = r->outputSpace = kSpaceLab; }));
  b.emplace_back("Lab -> RGB", with([](TransformRecord* r) { r->inputSpace = kSpaceLab; }));
  b.emplace_back("RGB -> CMYK", with([](TransformRecord* r) { r->outputSpace = kSpaceCMYK; }));
  b.emplace_back("four inputs", with([](TransformRecord* r) { r->inputChannels = 4; }));
  b.emplace_back("two outputs", with([](TransformRecord* r) { r->outputChannels = 2; }));
  b.emplace_back("region past the record", with([](TransformRecord* r) { r->totalSize -= 2; }));
  return b;
}

template <class Alloc>
RecordPtr MakeMatrix(Alloc alloc, uint64_t seed) {
  RecordPtr r = alloc();
  if (!r) return r;
  // The matrix allocators take no colour spaces, so a pair the kernels accept has to be written
  // into the record before it is used.
  r->inputSpace = kSpaceRGB;
  r->outputSpace = kSpaceXYZ;
  FillRandom(r.get(), seed);
  return r;
}

struct Matrix8Kind {
  using Sample = uint8_t;
  static constexpr const Shape* kShapes = kMatrixShapes;
  static constexpr size_t kShapeCount = 1;
  static ErrorCode Run(const TransformRecord* r, const Sample* s, Sample* d, int32_t n) {
    return TranslateMatrix8(r, s, d, n);
  }
  // The shape goes unused: kMatrixShapes holds just 3->3, which the allocation spells out.
  static RecordPtr Make(Shape, uint64_t seed) {
    return MakeMatrix([] { return AllocMatrix8(3, 3); }, seed);
  }
  static BadRecords Bad() {
    return MatrixBad([] { return AllocMatrix8(3, 3); });
  }
};

struct Matrix16Kind {
  using Sample = uint16_t;
  static constexpr const Shape* kShapes = kMatrixShapes;
  static constexpr size_t kShapeCount = 1;
  static ErrorCode Run(const TransformRecord* r, const Sample* s, Sample* d, int32_t n) {
    return TranslateMatrix16(r, s, d, n);
  }
  static RecordPtr Make(Shape, uint64_t seed) {
    return MakeMatrix([] { return AllocMatrix16(3, 3, LayoutBothCurves); }, seed);
  }
  static BadRecords Bad() {
    return MatrixBad([] { return AllocMatrix16(3, 3, LayoutBothCurves); });
  }
};

// The fixture holds no state; what differs between kernels comes from the type parameter.
template <class K>
class KernelCallsTest : public ::testing::Test {};

using Kinds = ::testing::Types<Lattice8Kind, Lattice16Kind, Matrix8Kind, Matrix16Kind>;
TYPED_TEST_SUITE(KernelCallsTest, Kinds);

TYPED_TEST(KernelCallsTest, InPlaceCallsMatchSeparateBuffers) {
  using Sample = typename TypeParam::Sample;
  for (size_t i = 0; i < TypeParam::kShapeCount; ++i) {
    const Shape s = TypeParam::kShapes[i];
    RecordPtr r = TypeParam::Make(s, 40 + uint64_t(s.in * s.out));
    ASSERT_TRUE(r);
    // 1001 is 62 blocks of 16 pixels and 9 over, so a kernel working in such blocks also has a
    // tail to finish in place.
    const size_t count = 1001;
    const std::vector<Sample> src = RandomPixels<Sample>(count, s.in, 9);
    std::vector<Sample> separate(count * size_t(s.out));
    ASSERT_EQ(TypeParam::Run(r.get(), src.data(), separate.data(), int32_t(count)), kErrNone);
    // Sized for the wider side: 3->4 needs 4004 samples, of which the source fills the first 3003.
    std::vector<Sample> buf(count * size_t(std::max(s.in, s.out)));
    std::copy(src.begin(), src.end(), buf.begin());
    // Taken before the call overwrites buf. For 4->3 the results end at sample 3003 and the last
    // 1001 are compared with this copy; for the other shapes that range is empty.
    const std::vector<Sample> before = buf;
    ASSERT_EQ(TypeParam::Run(r.get(), buf.data(), buf.data(), int32_t(count)), kErrNone);
    EXPECT_TRUE(std::equal(separate.begin(), separate.end(), buf.begin())) << s.in << s.out;
    // Narrowing in place leaves the samples past the results as they were.
    EXPECT_TRUE(std::equal(buf.begin() + long(separate.size()), buf.end(),
                           before.begin() + long(separate.size())));
  }
}

// Only a call whose result pixels are wider than its source pixels needs memory; when it cannot
// have it, it reports so and leaves the buffer as it was.
TYPED_TEST(KernelCallsTest, InPlaceWideningAloneAllocatesAndReportsMemory) {
  using Sample = typename TypeParam::Sample;
  for (size_t i = 0; i < TypeParam::kShapeCount; ++i) {
    const Shape s = TypeParam::kShapes[i];
    RecordPtr r = TypeParam::Make(s, 77);
    ASSERT_TRUE(r);
    const size_t count = 300;
    const std::vector<Sample> src = RandomPixels<Sample>(count, s.in, 2);
    std::vector<Sample> want(count * size_t(s.out));
    // The reference is computed outside the failure run, so nothing it does is counted there.
    ASSERT_EQ(TypeParam::Run(r.get(), src.data(), want.data(), int32_t(count)), kErrNone);
    const size_t room = count * size_t(std::max(s.in, s.out));
    const Sample fill = static_cast<Sample>(0x5A5A);
    std::vector<Sample> buf;
    ErrorCode code = kErrNone;
    testkit::AllocFailureOptions options;
    // Reads the variable the call below assigns, so it has to be captured by reference.
    options.read_code = [&] { return uint32_t(code); };
    // Puts the source and the fill back, since an earlier attempt may have left results in the
    // buffer.
    options.before_each = [&] {
      buf.assign(room, fill);
      std::copy(src.begin(), src.end(), buf.begin());
    };
    // Checking back() against the fill holds only for a widening shape: in 3->4 the source takes
    // 900 of 1200 samples and the rest is fill. In the other shapes the last sample is source
    // data, but there no failure is expected.
    options.after_failure = [&] {
      EXPECT_TRUE(std::equal(src.begin(), src.end(), buf.begin()));
      EXPECT_EQ(buf.back(), fill);
    };
    const uint64_t failures = testkit::RunThroughAllocationFailures(
        [&] {
          code = TypeParam::Run(r.get(), buf.data(), buf.data(), int32_t(count));
          return code == kErrNone;
        },
        options);
    // One failure for 3->4 means a single allocation in the call; the other shapes must get
    // through with none.
    EXPECT_EQ(failures, s.out > s.in ? 1u : 0u) << s.in << "->" << s.out;
    // buf now holds the outcome of the attempt that succeeded, which must equal the
    // separate-buffer result even after a failed one.
    EXPECT_TRUE(std::equal(want.begin(), want.end(), buf.begin())) << s.in << "->" << s.out;
  }
}

TYPED_TEST(KernelCallsTest, RefusesBadCallsWithoutWriting) {
  using Sample = typename TypeParam::Sample;
  RecordPtr good = TypeParam::Make(TypeParam::kShapes[0], 1);
  ASSERT_TRUE(good);
  // 64 samples exceed what four pixels of any listed record need (20 at five channels), so a
  // kernel that wrongly accepted a call would show up in the comparison rather than overrun.
  const std::vector<Sample> src(64, static_cast<Sample>(0x1234));
  // The destination is created anew for each case, after this table is built, so a flag stands in
  // for its pointer. The record pointer is borrowed.
  struct Case {
    std::string name;
    const TransformRecord* record;
    const Sample* src;
    bool null_dst;
    int32_t count;
  };
  std::vector<Case> cases = {
      {"null record", nullptr, src.data(), false, 4},
      {"null src", good.get(), nullptr, false, 4},
      {"null dst", good.get(), src.data(), true, 4},
      {"negative count", good.get(), src.data(), false, -1},
      {"most negative count", good.get(), src.data(), false, INT32_MIN},
  };
  // Owns the records that cases points into, so it must outlive the loop over them.
  const BadRecords bad = TypeParam::Bad();
  for (const auto& [name, record] : bad) {
    // A null record is refused too, so without this check a failed allocation would pass as the
    // refusal under test.
    ASSERT_TRUE(record) << name;
    cases.push_back({name, record.get(), src.data(), false, 4});
  }
  for (const Case& c : cases) {
    // Differs from the source value in both widths (0xEF against 0x34 in 8 bits), so copied source
    // samples would be noticed.
    const Sample untouched = static_cast<Sample>(0xBEEF);
    std::vector<Sample> dst(64, untouched);
    EXPECT_EQ(TypeParam::Run(c.record, c.src, c.null_dst ? nullptr : dst.data(), c.count),
              kErrBadArgument)
        << c.name;
    EXPECT_EQ(dst, std::vector<Sample>(64, untouched)) << c.name;
  }
}

TYPED_TEST(KernelCallsTest, CountZeroSucceedsAndWritesNothing) {
  using Sample = typename TypeParam::Sample;
  for (size_t i = 0; i < TypeParam::kShapeCount; ++i) {
    RecordPtr r = TypeParam::Make(TypeParam::kShapes[i], 1);
    ASSERT_TRUE(r);
    std::vector<Sample> src(16, 7), dst(16, static_cast<Sample>(0xEE));
    EXPECT_EQ(TypeParam::Run(r.get(), src.data(), dst.data(), 0), kErrNone);
    // In place as well, including 3->4, where a call with pixels would need to allocate.
    EXPECT_EQ(TypeParam::Run(r.get(), src.data(), src.data(), 0), kErrNone);
    EXPECT_EQ(dst, std::vector<Sample>(16, static_cast<Sample>(0xEE)));
    EXPECT_EQ(src, std::vector<Sample>(16, 7));
  }
}

}  // namespace
}  // namespace novra
