/*
 * Holds EvalLattice16 to TranslateLattice16: both get the same source pixels and must return
 * identical 16-bit values, with no tolerance. The comparison runs over 16 combinations of channel
 * counts and curve layouts. A second test passes one bad argument or record field at a time and
 * expects an error code with the destination untouched.
 */
#include "transform/lattice_eval.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/support/forced_path.h"
#include "tests/support/record_fixtures.h"
#include "translate/lattice16.h"

namespace novra {
namespace {

// The evaluation the finishing steps use must give what translating the same pixels gives, for
// every channel combination and curve layout, at the points that stress the rule: nodes, the top
// corner, ties between fractions and random ones.
TEST(LatticeEvalTest, MatchesTheTranslationOfTheSamePixels) {
  const uint32_t layouts[] = {LayoutBothCurves, LayoutNoInputCurves, LayoutNoOutputCurves,
                              LayoutNoCurves};
  // The fixed seed makes every run use the same pixels. The generator is shared by all
  // combinations, so adding or reordering one changes the random pixels of those after it.
  std::mt19937 rng(5);
  for (int in : {3, 4}) {
    for (int out : {3, 4}) {
      for (uint32_t layout : layouts) {
        SCOPED_TRACE(testing::Message() << in << "->" << out << " layout " << std::hex << layout);
        RecordPtr r = testkit::FilledLattice16(in, out, layout, static_cast<uint32_t>(in * out));
        ASSERT_NE(r, nullptr);
        std::vector<uint16_t> src;
        for (uint16_t v : {uint16_t{0}, uint16_t{4096}, uint16_t{0xFFFE}, uint16_t{0xFFFF}}) {
          for (int c = 0; c < in; ++c) src.push_back(v);
        }
        for (int p = 0; p < 500; ++p) {
          const uint16_t tie = static_cast<uint16_t>(rng());
          for (int c = 0; c < in; ++c) {
            // Every fifth pixel, 100 of the 500, repeats one value in its first two channels; the
            // cast keeps the low 16 bits of each draw.
            src.push_back(p % 5 == 0 && c < 2 ? tie : static_cast<uint16_t>(rng()));
          }
        }
        // Four fixed pixels plus 500 random ones: with three inputs, 1512 values make 504 pixels.
        const int32_t count = static_cast<int32_t>(src.size() / static_cast<size_t>(in));
        std::vector<uint16_t> got(static_cast<size_t>(count * out));
        std::vector<uint16_t> want(got.size());
        // Both buffers start zeroed, so the status must be asserted first: two calls that wrote
        // nothing would compare equal.
        ASSERT_EQ(EvalLattice16(r.get(), src.data(), got.data(), count), kErrNone);
        ASSERT_EQ(testkit::Scalar(
                      [&] { return TranslateLattice16(r.get(), src.data(), want.data(), count); }),
                  kErrNone);
        EXPECT_EQ(got, want);
      }
    }
  }
}

TEST(LatticeEvalTest, RefusesWhatItCannotEvaluate) {
  RecordPtr r = testkit::FilledLattice16(3, 3, LayoutBothCurves);
  RecordPtr eight = AllocLattice8(3, 3, kLatticePoints);
  RecordPtr two_in = testkit::FilledLattice16(3, 3, LayoutBothCurves);
  two_in->inputChannels = 2;
  RecordPtr short_record = testkit::FilledLattice16(3, 3, LayoutBothCurves);
  // Only the recorded size shrinks, by one 16-bit value; the allocation stays whole.
  short_record->totalSize -= 2;
  uint16_t in[3] = {1, 2, 3}, out[3] = {7, 7, 7};
  struct Case {
    const char* name;
    const TransformRecord* record;
    const uint16_t* in;
    uint16_t* out;
    int32_t count;
  };
  // Each row departs from the valid call (r, in, out, 1) in one respect, so a refusal points to
  // that cause.
  const Case kCases[] = {{"null record", nullptr, in, out, 1},
                         {"null source", r.get(), nullptr, out, 1},
                         {"null destination", r.get(), in, nullptr, 1},
                         {"negative count", r.get(), in, out, -1},
                         {"8-bit record", eight.get(), in, out, 1},
                         {"two inputs", two_in.get(), in, out, 1},
                         {"regions past the size", short_record.get(), in, out, 1}};
  for (const Case& c : kCases) {
    EXPECT_EQ(EvalLattice16(c.record, c.in, c.out, c.count), kErrBadArgument) << c.name;
    EXPECT_EQ(out[0], 7) << c.name << ": nothing written";
  }
  // Zero pixels is a valid request, unlike the count of -1 above.
  EXPECT_EQ(EvalLattice16(r.get(), in, out, 0), kErrNone);
}

}  // namespace
}  // namespace novra
