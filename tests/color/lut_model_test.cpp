/*
 * Tests the models opened from mft1 and mft2 profile tags: their geometry, their interpolation,
 * the choice of tag by intent, and the codes that failures leave. A typical case fills a lattice,
 * wraps it in an in-memory profile, opens the profile and then a model, and compares the
 * evaluators' output with a slow reference that reads the same model. The fixture's err is shared
 * by the opens of a test, so a check on it must allow for what an earlier call left there.
 * GetStoreError carries the reason for a failure that leaves err at kErrNone. Several tests close
 * the profile while a LutModelPtr still holds the model, so a model must stay freeable after its
 * handle is gone.
 */
#include "color/lut_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "color/pcs_encoding.h"
#include "engine/last_error.h"
#include "profile/tag_accessors.h"
#include "tests/support/alloc_failure.h"
#include "tests/support/forced_path.h"
#include "tests/support/icc_builder.h"
#include "tests/support/profile_test_base.h"
#include "tests/support/system_profiles.h"

namespace novra {
namespace {

using testkit::IccBuilder;
using testkit::LutContents;
using testkit::ProfileImage;

using LutModelTest = testkit::ProfileTestBase;

// A lattice filled with pseudo-random values (8-bit ones for mft1).
LutContents RandomLut(int in, int out, int grid, bool eight_bit, uint32_t seed) {
  LutContents s;
  // The shape must be set before LutNodes reads it to size the lattice.
  s.in = in, s.out = out, s.grid = grid;
  std::mt19937 rng(seed);
  s.clut.resize(testkit::LutNodes(s) * static_cast<uint64_t>(out));
  // 8-bit entries are held in 16-bit elements but stay within 0..255. The fixed seed makes a
  // failing lattice repeatable.
  for (uint16_t& v : s.clut) v = static_cast<uint16_t>(rng() % (eight_bit ? 256 : 65536));
  return s;
}

// A device profile (data in the LUT's input space, Lab PCS) with the LUT as A2B0 and its reverse
// shape as B2A0.
ProfileImage PrinterWith(const LutContents& a2b, bool eight_bit, uint32_t pcs = kSpaceLab) {
  LutContents b2a = a2b;
  std::swap(b2a.in, b2a.out);
  // The copied lattice no longer fits once the channel counts swap: 4 to 3 at grid 5 has 625 nodes
  // of 3 values, while 3 to 4 needs 125 nodes of 4.
  b2a.clut.clear();
  return testkit::LutPrinter(testkit::SpaceForChannels(a2b.in), pcs, a2b, b2a, !eight_bit).Build();
}

// The slow reference: the fractions sorted with their axes, each simplex vertex found from its
// grid coordinates, the weighted sum divided as each lattice type defines.
std::vector<uint16_t> ReferenceEval(const LutModel& m, const std::vector<uint16_t>& points) {
  // Exactly one of lut8 and lut16 is expected to be set; it decides the units of the cell width,
  // the widening of stored values and the final division.
  const bool eight = m.lut8 != nullptr;
  const int n = LutInputChannels(m), o = LutOutputChannels(m);
  const int g = LutGridPoints(m);
  // An mft1 cell width counts in 1/256 of the mft2 unit, so scaling it puts both types on the
  // 16-bit input scale: at grid 17, 16 x 256 = 4096.
  const int64_t w = eight ? int64_t{m.cell_width} * 256 : m.cell_width;
  auto value = [&](const std::vector<int>& coord, int j) -> int64_t {
    size_t node = 0;
    // Input 0 is the slowest axis of the lattice. At grid 17, node (1, 2, 3) is (1 x 17 + 2) x 17
    // + 3 = 326.
    for (int k = 0; k < n; ++k) node = node * static_cast<size_t>(g) + coord[k];
    const size_t at = node * static_cast<size_t>(o) + static_cast<size_t>(j);
    if (!eight) return m.lut16->lattice[at];
    // Lab output widens a byte by 256, so 255 becomes 0xFF00; other output spaces widen by 257, so
    // 255 becomes 0xFFFF.
    return m.output_space == kSpaceLab ? m.lut8->lattice[at] * 256 : m.lut8->lattice[at] * 257;
  };
  std::vector<uint16_t> out;
  for (size_t p = 0; p + n <= points.size(); p += n) {
    std::vector<int> idx(n);
    std::vector<std::pair<int64_t, int>> f(n);
    for (int k = 0; k < n; ++k) {
      const int64_t v = points[p + k];
      // Full scale belongs to the last cell with a full fraction, since a base index of g - 1
      // would let the step to the next node leave the lattice. Below it the shift already stays
      // within g - 2: at grid 17, 0xFFFE gives 16 x 65534 >> 16 = 15.
      idx[k] = v == 0xFFFF ? g - 2 : static_cast<int>(((g - 1) * v) >> 16);
      const int64_t fk = v == 0xFFFF ? w : v - idx[k] * w;
      // The clamp matters where the cell width is rounded. At grid 11 (mft2, width 6554) the input
      // 58983 has index 9 and fraction 58983 - 58986 = -3, taken as 0. On a 2-point mft1 grid the
      // width is 65280, so 0xFFFE is cut down to it.
      f[k] = {std::clamp<int64_t>(fk, 0, w), k};
    }
    // The order among equal fractions cannot change the sum, because the vertex between two tied
    // axes gets weight 0.
    std::stable_sort(f.begin(), f.end(), [](auto a, auto b) { return a.first > b.first; });
    for (int j = 0; j < o; ++j) {
      std::vector<int> c = idx;
      const int64_t v0 = value(c, j);
      // Starts with the whole cell weight on the base node; each step below moves part of it to
      // another vertex. With width 4096 and sorted fractions 3000, 1000, 500 the vertices weigh
      // 2000, 500 and 500, and the base keeps 1096.
      int64_t acc = w * v0;
      for (int i = 0; i < n; ++i) {
        // The coordinates accumulate: each vertex is the previous one stepped along the axis with
        // the next largest fraction, so the last vertex is the cell's far corner.
        ++c[f[i].second];
        const int64_t wi = f[i].first - (i + 1 < n ? f[i + 1].first : 0);
        acc += (value(c, j) - v0) * wi;
      }
      int64_t r;
      if (eight) {
        // mft1 divides in floating point and truncates, while mft2 below divides integers and
        // rounds to nearest. Exact comparison depends on keeping the two apart.
        const double q = static_cast<double>(acc) / static_cast<double>(w);
        r = q < 0 ? 0 : q > 65535 ? 65535 : static_cast<int64_t>(q);
      } else {
        r = std::clamp<int64_t>((acc + w / 2) / w, 0, 65535);
      }
      out.push_back(static_cast<uint16_t>(r));
    }
  }
  return out;
}

// Runs the evaluator that matches the model's type. The point list must hold whole points, as the
// count comes from dividing its size by the number of inputs. The status uses EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value.
std::vector<uint16_t> Eval(const LutModel& m, const std::vector<uint16_t>& points) {
  const int n = LutInputChannels(m), o = LutOutputChannels(m);
  // The 0xBEEF filler makes an output that the evaluator leaves unwritten stand out in the
  // comparison.
  std::vector<uint16_t> out(points.size() / n * o, 0xBEEF);
  const int32_t count = static_cast<int32_t>(points.size() / n);
  EXPECT_EQ((m.lut8 ? EvalClut8 : EvalClut16)(&m, points.data(), out.data(), count), kErrNone);
  return out;
}

// Points that matter: every node, both sides of every cell boundary, 0xFFFE and 0xFFFF, ties
// between inputs, and random ones.
std::vector<uint16_t> TestPoints(int n, int grid, uint32_t seed, size_t random_count) {
  std::vector<uint16_t> pts;
  std::vector<uint16_t> axis = {0, 1, 0x7FFF, 0x8000, 0x8001, 0xFFFE, 0xFFFF};
  for (int i = 1; i < grid; ++i) {
    // The smallest input whose cell index reaches i, that is 65536 x i / (grid - 1) rounded up. At
    // grid 11 the first edge is 6554: 10 x 6554 >> 16 is 1, while 6553 still gives 0. For i = grid
    // - 1 the edge is 65536, and the range check below keeps just 65534 and 65535.
    const uint32_t edge = static_cast<uint32_t>((65536ull * i + grid - 2) / (grid - 1));
    for (int d = -2; d <= 2; ++d) {
      const int64_t v = int64_t{edge} + d;
      if (v >= 0 && v <= 65535) axis.push_back(static_cast<uint16_t>(v));
    }
  }
  std::mt19937 rng(seed);
  // Draws eight random tuples for each axis entry instead of the full product, which at grid 33
  // would be 164 cubed, over four million points for three inputs.
  for (size_t i = 0; i < axis.size() * 8; ++i) {
    for (int k = 0; k < n; ++k) pts.push_back(axis[rng() % axis.size()]);
  }
  for (size_t i = 0; i < random_count; ++i) {
    // In the points that use it, inputs 0 and 2 get the same value and therefore equal fractions,
    // which exercises the tie handling of the simplex choice.
    const uint16_t shared = static_cast<uint16_t>(rng());
    for (int k = 0; k < n; ++k) {
      // One point in four repeats a fraction across inputs.
      pts.push_back(i % 4 == 0 && k % 2 == 0 ? shared : static_cast<uint16_t>(rng()));
    }
  }
  return pts;
}

// The width is 65536 / (grid - 1) for mft2 and 256 / (grid - 1) for mft1, as a whole number: at
// grid 11, 6553.6 becomes 6554 and 25.6 becomes 26. The 2-point grid is the exception, with 65535
// and 255.
TEST_F(LutModelTest, GeometryOfCommonGrids) {
  struct Case {
    int grid;
    bool eight;
    uint16_t width;
  };
  constexpr Case kCases[] = {{17, false, 4096}, {17, true, 16}, {33, false, 2048}, {33, true, 8},
                             {9, false, 8192},  {9, true, 32},  {2, false, 65535}, {2, true, 255},
                             {11, false, 6554}, {11, true, 26}};
  for (const Case& c : kCases) {
    for (int in : {3, 4}) {
      const ProfileImage img = PrinterWith(RandomLut(in, 3, c.grid, c.eight, 1), c.eight);
      ProfileHandle h = OpenImage(img);
      LutModelPtr m(c.eight ? OpenA2BLut8(h, 0, &err) : OpenA2BLut16(h, 0, &err));
      ASSERT_NE(m, nullptr) << c.grid << " " << GetStoreError();
      EXPECT_NE(m->corners, nullptr) << "the geometry is there from the open on";
      EXPECT_EQ(m->cell_width, c.width) << "grid " << c.grid << (c.eight ? " mft1" : " mft2");
      const uint32_t g = static_cast<uint32_t>(c.grid);
      // Strides count lattice elements, not nodes, so the three outputs are a factor: at grid 17
      // with three inputs they are 867, 51 and 3. The unused fourth stride must be 0.
      const uint32_t expect3[4] = {g * g * 3, g * 3, 3, 0};
      const uint32_t expect4[4] = {g * g * g * 3, g * g * 3, g * 3, 3};
      for (int k = 0; k < 4; ++k) EXPECT_EQ(m->strides[k], in == 3 ? expect3[k] : expect4[k]);
      // Corner e: bit n-1-k of e steps along input k.
      for (uint32_t e = 0; e < (1u << in); ++e) {
        // The expected offset is the sum of the strides of the inputs that step. With three inputs
        // at grid 17, corner 5 (binary 101) steps inputs 0 and 2: 867 + 3 = 870.
        uint32_t expect = 0;
        for (int k = 0; k < in; ++k) {
          if (e & (1u << (in - 1 - k))) expect += m->strides[k];
        }
        EXPECT_EQ(m->corners.get()[e], expect) << e;
      }
      EXPECT_EQ(m->input_space, testkit::SpaceForChannels(in));
      EXPECT_EQ(m->output_space, kSpaceLab);
      CloseProfile(h);
    }
  }
}

// Requires exact equality with the reference, with no tolerance, so a change to rounding, clamping
// or cell selection in an evaluator shows up here.
TEST_F(LutModelTest, EvaluationMatchesTheReference) {
  struct Case {
    int in, out, grid;
    bool eight;
  };
  constexpr Case kCases[] = {
      {3, 3, 17, false},
      {3, 4, 9, false},
      {4, 3, 17, false},
      {4, 4, 5, false},
      {3, 3, 2, false},
      {4, 1, 2, false},
      {3, 3, 11, false},
      {3, 3, 33, false},
      {3, 3, 17, true},
      {3, 4, 11, true},
      {4, 3, 9, true},
      {4, 4, 2, true},
      {3, 3, 2, true},
      {3, 2, 3, true},
      // Cells of a power-of-two width with three or four outputs, every such shape, take the
      // vector path; so does the widest such cell, of a 3-point grid.
      {4, 3, 9, false},
      {3, 4, 5, false},
      {4, 4, 17, false},
      {3, 4, 33, false},
      {3, 3, 3, false},
      {4, 2, 9, false},
      {3, 5, 5, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.in << "->" << c.out << " grid " << c.grid << (c.eight ? " mft1" : " mft2"));
    // Both connection spaces are run because the model's output space selects the factor that
    // widens mft1 values.
    for (uint32_t pcs : {kSpaceLab, kSpaceXYZ}) {
      const ProfileImage img =
          PrinterWith(RandomLut(c.in, c.out, c.grid, c.eight, 7), c.eight, pcs);
      ProfileHandle h = OpenImage(img);
      LutModelPtr m(c.eight ? OpenA2BLut8(h, 0, &err) : OpenA2BLut16(h, 0, &err));
      ASSERT_NE(m, nullptr);
      const std::vector<uint16_t> pts = TestPoints(c.in, c.grid, 3, 3000);
      EXPECT_EQ(Eval(*m, pts), ReferenceEval(*m, pts));
      CloseProfile(h);
    }
  }
}

// The vector form of mft2 interpolation against the scalar form, each forced, byte for byte: every
// shape it takes (3 or 4 inputs and outputs, cells of a power-of-two width, the widest of a 3-point
// grid among them) and, running scalar under both paths, shapes it leaves alone.
TEST_F(LutModelTest, VectorFormEqualsTheScalarForm) {
  if (!PathAvailable(ForcedPath::kAvx2Gather)) GTEST_SKIP() << "this processor has no AVX2";
  struct Case {
    int in, out, grid;
  };
  // The last two shapes are the ones left to the scalar code: grid 11 has a cell width of 6554,
  // not a power of two, and the other has two outputs.
  constexpr Case kCases[] = {{3, 3, 3},  {3, 3, 33}, {3, 4, 9}, {3, 4, 17}, {4, 3, 5},
                             {4, 3, 17}, {4, 4, 3},  {4, 4, 9}, {3, 3, 11}, {4, 2, 9}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.in << "->" << c.out << " grid " << c.grid);
    const ProfileImage img = PrinterWith(RandomLut(c.in, c.out, c.grid, false, 13), false);
    ProfileHandle h = OpenImage(img);
    LutModelPtr m(OpenA2BLut16(h, 0, &err));
    ASSERT_NE(m, nullptr);
    const std::vector<uint16_t> pts = TestPoints(c.in, c.grid, 5, 20000);
    // Both runs share one model and one point list, so the forced path is the only thing that
    // differs between the two results.
    const std::vector<uint16_t> scalar = testkit::Scalar([&] { return Eval(*m, pts); });
    EXPECT_EQ(testkit::WithPath(ForcedPath::kAvx2Gather, [&] { return Eval(*m, pts); }), scalar);
    CloseProfile(h);
  }
}

// On a node the interpolation must return the stored value unchanged: a zero fraction leaves the
// whole weight on the base node, and a full fraction at 0xFFFF moves it to the top node.
TEST_F(LutModelTest, NodesCellEdgesAndTheTopCorner) {
  const LutContents shape = RandomLut(3, 3, 17, false, 11);
  const ProfileImage img = PrinterWith(shape, false);
  ProfileHandle h = OpenImage(img);
  LutModelPtr m(OpenA2BLut16(h, 0, &err));
  ASSERT_NE(m, nullptr);
  // Multiples of 4096 land on nodes exactly (4096 x 16 is out of range: the top node is 0xFFFF).
  std::vector<uint16_t> pts, expect;
  for (int a = 0; a < 17; ++a) {
    for (int b = 0; b < 17; ++b) {
      for (int c = 0; c < 17; ++c) {
        for (int x : {a, b, c}) pts.push_back(static_cast<uint16_t>(x == 16 ? 0xFFFF : x * 4096));
        const size_t node = (size_t(a) * 17 + b) * 17 + c;
        for (int j = 0; j < 3; ++j) expect.push_back(shape.clut[node * 3 + j]);
      }
    }
  }
  EXPECT_EQ(Eval(*m, pts), expect);

  // 0xFFFE sits in the top cell at 4094 / 4096 of the way: V = (4094 V16 + 2 V15 + 2048) / 4096.
  const std::vector<uint16_t> near_top = {0xFFFE, 0xFFFF, 0xFFFF};
  const std::vector<uint16_t> got = Eval(*m, near_top);
  for (int j = 0; j < 3; ++j) {
    // The other two inputs are at full scale, so both nodes have index 16 on those axes. The
    // sorted fractions 4096, 4096, 4094 give weights 0, 2 and 4094, and nothing is left for the
    // base node.
    const int64_t v15 = shape.clut[((15 * 17 + 16) * 17 + 16) * 3 + j];
    const int64_t v16 = shape.clut[((16 * 17 + 16) * 17 + 16) * 3 + j];
    EXPECT_EQ(got[j], (4094 * v16 + 2 * v15 + 2048) / 4096) << j;
  }
  CloseProfile(h);
}

// A 2-point grid has a single cell, as wide as the whole input range. Its width of 65535 is no
// power of two, so the result needs a true rounded division.
TEST_F(LutModelTest, TwoPointGridInterpolatesHalfway) {
  LutContents shape;
  shape.in = 3, shape.out = 3, shape.grid = 2;
  shape.clut.assign(8 * 3, 0);
  for (int j = 0; j < 3; ++j) shape.clut[7 * 3 + j] = 60000;  // only the far corner is lit
  shape.clut[4 * 3 + 0] = 50000;                              // input 0 alone lights output 0
  const ProfileImage img = PrinterWith(shape, false);
  ProfileHandle h = OpenImage(img);
  LutModelPtr m(OpenA2BLut16(h, 0, &err));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->cell_width, 65535);
  // 0x8000 is 32768 of 65535 along each axis: W x V needs 33 bits here.
  const std::vector<uint16_t> got = Eval(*m, {0x8000, 0x8000, 0x8000});
  // All three fractions tie, so the far corner takes the entire weight and the 50000 at node 4
  // adds nothing: the rounded result is 30000.
  EXPECT_EQ(got[0], (32768ll * 60000 + 32767) / 65535);
  EXPECT_EQ(got[1], (32768ll * 60000 + 32767) / 65535);
  const std::vector<uint16_t> one_axis = Eval(*m, {0x8000, 0, 0});
  // With the other inputs at 0, node 4 is the one vertex besides the base with any weight, which
  // gives 25000.
  EXPECT_EQ(one_axis[0], (32768ll * 50000 + 32767) / 65535);
  EXPECT_EQ(one_axis[1], 0);
  EXPECT_EQ(Eval(*m, {0xFFFF, 0xFFFF, 0xFFFF}), (std::vector<uint16_t>{60000, 60000, 60000}));
  CloseProfile(h);
}

TEST_F(LutModelTest, EightBitValuesWidenByOutputSpace) {
  struct Case {
    uint32_t pcs;  // the A2B output space
    uint8_t stored;
    uint16_t expect;
  };
  constexpr Case kCases[] = {{kSpaceLab, 128, 0x8000},
                             {kSpaceLab, 255, 0xFF00},
                             {kSpaceXYZ, 255, 0xFFFF},
                             {kSpaceXYZ, 128, 0x8080}};
  for (const Case& c : kCases) {
    LutContents shape;
    shape.in = 3, shape.out = 3, shape.grid = 2;
    // A constant lattice interpolates to the same value at any point, so the result shows the
    // widening alone.
    shape.clut.assign(8 * 3, c.stored);
    const ProfileImage img = PrinterWith(shape, true, c.pcs);
    ProfileHandle h = OpenImage(img);
    LutModelPtr m(OpenA2BLut8(h, 0, &err));
    ASSERT_NE(m, nullptr);
    for (uint16_t v : {uint16_t{0}, uint16_t{0x4000}, uint16_t{0xFFFF}}) {
      const std::vector<uint16_t> got = Eval(*m, {v, v, uint16_t(0xFFFF - v)});
      EXPECT_EQ(got[0], c.expect) << int(c.stored) << " at " << v;
    }
    CloseProfile(h);
  }
  // The 8-bit division truncates: a point 1/3 up an edge from 0 to 255 x 257.
  LutContents ramp;
  ramp.in = 3, ramp.out = 3, ramp.grid = 2;
  ramp.clut.assign(8 * 3, 0);
  for (int e = 4; e < 8; ++e) ramp.clut[e * 3] = 255;  // output 0 follows input 0
  const ProfileImage img = PrinterWith(ramp, true, kSpaceXYZ);
  ProfileHandle h = OpenImage(img);
  LutModelPtr m(OpenA2BLut8(h, 0, &err));
  // The mft1 cell is 65280 wide, not 65535, so the output comes out a little above the input:
  // 21845 x 65535 / 65280 = 21930.33, truncated to 21930.
  const int64_t w = 255 * 256, v = 21845;
  const std::vector<uint16_t> got = Eval(*m, {uint16_t(v), 0, 0});
  EXPECT_EQ(got[0], static_cast<uint16_t>(static_cast<double>(v * 65535) / double(w)));
  CloseProfile(h);
}

// The decimal digits of each corner value spell which inputs have stepped, so 1010 means inputs 0
// and 2. SelectSimplex4 gives four vertices and leaves out the base corner. The weights are
// differences of the sorted fractions: 0, 4096, 7, 7 sort to 4096, 7, 7, 0 and give 4089, 0, 7, 0.
TEST_F(LutModelTest, SimplexSelectionOfFourInputs) {
  const uint32_t corners[16] = {0,    1,    10,   11,   100,  101,  110,  111,
                                1000, 1001, 1010, 1011, 1100, 1101, 1110, 1111};
  struct Case {
    int32_t f[4];
    uint32_t vertices[4];
    int32_t weights[4];
  };
  const Case kCases[] = {
      {{400, 300, 200, 100}, {corners[8], corners[12], corners[14], 1111}, {100, 100, 100, 100}},
      {{100, 200, 300, 400}, {corners[1], corners[3], corners[7], 1111}, {100, 100, 100, 100}},
      {{0, 4096, 7, 7}, {corners[4], corners[6], corners[7], 1111}, {4089, 0, 7, 0}},
      {{5, 5, 5, 5}, {corners[8], corners[12], corners[14], 1111}, {0, 0, 0, 5}},
  };
  for (const Case& c : kCases) {
    uint32_t v[4];
    int32_t w[4];
    SelectSimplex4(corners, c.f, v, w);
    // Vertices with weight 0 may be any of the tied corners; compare the weighted sum instead
    // of the vertex list where weights vanish.
    int64_t got = 0, expect = 0;
    for (int i = 0; i < 4; ++i) {
      got += int64_t{v[i]} * w[i];
      expect += int64_t{c.vertices[i]} * c.weights[i];
      EXPECT_EQ(w[i], c.weights[i]) << i;
      if (c.weights[i] != 0) {
        EXPECT_EQ(v[i], c.vertices[i]) << i;
      }
    }
    EXPECT_EQ(got, expect);
  }
}

TEST_F(LutModelTest, IntentsSelectTheirTags) {
  // Each tag's lattice is a constant that names it.
  auto constant = [](uint16_t value) {
    LutContents s;
    s.in = 3, s.out = 3, s.grid = 2;
    s.clut.assign(24, value);
    return s;
  };
  IccBuilder b = testkit::LutPrinter(kSpaceRGB, kSpaceLab, constant(1000), constant(2000));
  b.Lut16(Sig("A2B1"), constant(1001)).Lut16(Sig("A2B2"), constant(1002));
  b.Lut16(Sig("B2A1"), constant(2001)).Lut16(Sig("B2A2"), constant(2002));
  const ProfileImage img = b.Build();
  ProfileHandle h = OpenImage(img);
  // Intents 0 to 2 read the tag with their own number; intent 3 shares the tag of intent 1.
  const uint16_t expect_a2b[4] = {1000, 1001, 1002, 1001};
  const uint16_t expect_b2a[4] = {2000, 2001, 2002, 2001};
  for (int32_t intent = 0; intent < 4; ++intent) {
    LutModelPtr a(OpenA2BLut16(h, intent, &err));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Eval(*a, {1, 2, 3})[0], expect_a2b[intent]) << intent;
    EXPECT_EQ(a->input_space, kSpaceRGB);
    EXPECT_EQ(a->output_space, kSpaceLab);
    LutModelPtr r(OpenB2ALut16(h, intent, &err));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(Eval(*r, {1, 2, 3})[0], expect_b2a[intent]) << intent;
    EXPECT_EQ(r->input_space, kSpaceLab);
    EXPECT_EQ(r->output_space, kSpaceRGB);
  }
  for (int32_t intent : {-1, 4, 0x7FFFFFFF}) {
    EXPECT_EQ(OpenA2BLut16(h, intent, &err), nullptr);
    EXPECT_EQ(err, kErrBadArgument) << intent;
    // Cleared so that the next check sees the code set by the B2A open itself.
    err = kErrNone;
    EXPECT_EQ(OpenB2ALut8(h, intent, &err), nullptr);
    EXPECT_EQ(err, kErrBadArgument) << intent;
  }
  CloseProfile(h);
}

// The intent picks the tag first and its type is checked afterwards, so an open of the wrong width
// returns null even though A2B0 has the width asked for. Such a failure leaves err at kErrNone and
// its reason in the store error.
TEST_F(LutModelTest, TheTypeDecidesBetweenEightAndSixteenBitOpens) {
  // A2B0 mft1, A2B1 mft2: intent 1 gets the 16-bit relative tag, not the 8-bit perceptual one.
  LutContents s;
  s.in = 3, s.out = 3, s.grid = 2;
  IccBuilder b = testkit::LutPrinter(kSpaceRGB, kSpaceLab, s, s, /*sixteen_bit=*/false);
  b.Lut16(Sig("A2B1"), s);
  const ProfileImage img = b.Build();
  ProfileHandle h = OpenImage(img);
  // A marker value, read back at the end to show that neither the failed opens nor the successful
  // one touched the last error.
  SetLastError(77);
  EXPECT_EQ(OpenA2BLut8(h, 1, &err), nullptr);
  EXPECT_EQ(err, kErrNone) << "a tag of the other type fails quietly";
  EXPECT_EQ(GetStoreError(), kStoreTagWrongType);
  LutModelPtr m(OpenA2BLut16(h, 1, &err));
  ASSERT_NE(m, nullptr);
  EXPECT_NE(m->lut16, nullptr);
  EXPECT_EQ(m->lut8, nullptr);
  m.reset();
  EXPECT_EQ(OpenA2BLut16(h, 0, &err), nullptr);
  EXPECT_EQ(err, kErrNone);
  EXPECT_EQ(GetStoreError(), kStoreTagWrongType);
  EXPECT_EQ(OpenA2BLut16(h, 2, &err), nullptr);
  EXPECT_EQ(err, kErrNone);
  EXPECT_EQ(GetStoreError(), kStoreNoTags) << "A2B2 is absent: nothing of the selection loads";
  EXPECT_EQ(GetLastError(), 77u) << "opens answer through their result, never the last error";
  CloseProfile(h);
}

// Two kinds of refusal are told apart: a shape the model does not support sets kErrBadArgument,
// while a tag whose header disagrees with its size leaves kErrNone and reports kStoreMalformed.
TEST_F(LutModelTest, UnusableShapesAndMalformedTagsAreRefused) {
  struct Case {
    const char* name;
    int in, grid;
    ErrorCode code;
  };
  constexpr Case kCases[] = {{"five inputs", 5, 2, kErrBadArgument},
                             {"two inputs", 2, 5, kErrBadArgument},
                             {"one grid point", 3, 1, kErrBadArgument},
                             {"no grid points", 3, 0, kErrBadArgument}};
  for (const Case& c : kCases) {
    for (bool eight : {false, true}) {
      LutContents s;
      s.in = c.in, s.out = 3, s.grid = c.grid;
      const ProfileImage img = PrinterWith(s, eight);
      ProfileHandle h = OpenImage(img);
      err = kErrNone;
      EXPECT_EQ(eight ? OpenA2BLut8(h, 0, &err) : OpenA2BLut16(h, 0, &err), nullptr) << c.name;
      EXPECT_EQ(err, c.code) << c.name;
      CloseProfile(h);
    }
  }
  // A grid count that claims more nodes than the tag holds: no model may ever read them.
  for (bool eight : {false, true}) {
    LutContents s;
    s.in = 3, s.out = 3, s.grid = 9;
    ProfileImage img = PrinterWith(s, eight);
    // Byte 10 of an mft1 or mft2 tag is the grid count. Raising it from 9 to 40 claims 64000 nodes
    // where the tag was built for 729.
    img.Poke8(img.TagPos(Sig("A2B0")) + 10, 40);
    ProfileHandle h = OpenImage(img);
    ASSERT_NE(h, nullptr);
    // Primed with an error so that the kErrNone check below proves the open resets the code even
    // when it fails.
    err = kErrBadArgument;
    EXPECT_EQ(eight ? OpenA2BLut8(h, 0, &err) : OpenA2BLut16(h, 0, &err), nullptr);
    EXPECT_EQ(GetStoreError(), kStoreMalformed);
    EXPECT_EQ(err, kErrNone) << "a malformed tag fails quietly";
    CloseProfile(h);
  }
  // Too many output channels for the tag's size, on the 16-bit side.
  LutContents s;
  s.in = 4, s.out = 3, s.grid = 5;
  ProfileImage img = PrinterWith(s, false);
  // Byte 9 is the output channel count. At 200 channels the 625 nodes would take 250000 bytes of
  // lattice, against 3750 for the three channels built.
  img.Poke8(img.TagPos(Sig("A2B0")) + 9, 200);
  ProfileHandle h = OpenImage(img);
  EXPECT_EQ(OpenA2BLut16(h, 0, &err), nullptr);
  EXPECT_EQ(GetStoreError(), kStoreMalformed);
  CloseProfile(h);
}

TEST_F(LutModelTest, BadArgumentsToOpenAndEvaluate) {
  // A valid address that is not a profile handle; the opens must reject it with the same code as a
  // null handle.
  int not_a_profile = 0;
  for (auto open : {OpenA2BLut8, OpenA2BLut16, OpenB2ALut8, OpenB2ALut16}) {
    err = kErrNone;
    EXPECT_EQ(open(nullptr, 0, &err), nullptr);
    EXPECT_EQ(err, kErrBadArgument);
    err = kErrNone;
    EXPECT_EQ(open(&not_a_profile, 0, &err), nullptr);
    EXPECT_EQ(err, kErrBadArgument);
  }
  EXPECT_EQ(FreeLutModel(nullptr), 1);

  const ProfileImage img = PrinterWith(RandomLut(3, 3, 5, true, 2), true);
  ProfileHandle h = OpenImage(img);
  LutModelPtr m(OpenA2BLut8(h, 0, &err));
  ASSERT_NE(m, nullptr);
  uint16_t in[3] = {1, 2, 3}, out[3] = {9, 9, 9};
  struct Case {
    const char* name;
    ErrorCode result;
  };
  // The evaluator calls run while this table is initialized, so the later check that out still
  // holds 9 covers all of them.
  const Case kCases[] = {
      {"null model", EvalClut8(nullptr, in, out, 1)},
      {"null in", EvalClut8(m.get(), nullptr, out, 1)},
      {"null out", EvalClut8(m.get(), in, nullptr, 1)},
      {"negative count", EvalClut8(m.get(), in, out, -1)},
      {"8-bit model to the 16-bit evaluator", EvalClut16(m.get(), in, out, 1)},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.result, kErrBadArgument) << c.name;
  EXPECT_EQ(EvalClut16(m.get(), in, out, 1), kErrBadArgument);
  EXPECT_EQ(out[0], 9);
  // A zero count is a success, unlike the negative count above.
  EXPECT_EQ(EvalClut8(m.get(), in, out, 0), kErrNone);
  EXPECT_EQ(out[0], 9) << "count 0 writes nothing";
  CloseProfile(h);
}

TEST_F(LutModelTest, EveryAllocationFailureOfEveryOpen) {
  struct Case {
    LutModel* (*open)(ProfileHandle, int32_t, ErrorCode*);
    bool eight;
  };
  const Case kCases[] = {
      {OpenA2BLut8, true}, {OpenA2BLut16, false}, {OpenB2ALut8, true}, {OpenB2ALut16, false}};
  for (const Case& c : kCases) {
    const ProfileImage img = PrinterWith(RandomLut(4, 3, 5, c.eight, 4), c.eight);
    // Declared outside the callback so that the run that finally succeeds leaves its handle and
    // model for the checks after it.
    LutModel* m = nullptr;
    ProfileHandle h = nullptr;
    testkit::AllocFailureOptions options;
    options.read_code = [&] { return static_cast<uint32_t>(err); };
    const uint64_t failures = testkit::RunThroughAllocationFailures(
        [&] {
          h = OpenImage(img);
          if (h == nullptr) {
            err = static_cast<ErrorCode>(GetStoreError());  // as the open export reports it
            return false;
          }
          // Intent 3 asks for the absent relative tag first: its quiet failure must not hide a
          // memory failure, which stops the fallback.
          m = c.open(h, 3, &err);
          // Retries with the perceptual tag only after a quiet failure; an error code already in
          // err goes to the harness as it is.
          if (m == nullptr && err == kErrNone) m = c.open(h, 0, &err);
          if (m != nullptr) return true;
          if (err == kErrNone) err = kErrNothingUsable;  // a quiet failure is no memory failure
          // A failed attempt gives its handle back, since the next attempt opens the profile again
          // and overwrites h.
          CloseProfile(h);
          return false;
        },
        options);
    // Profile, model, view, tag loading, corner table.
    EXPECT_GE(failures, 5u);
    ASSERT_NE(m, nullptr);
    const std::vector<uint16_t> pts = TestPoints(LutInputChannels(*m), 5, 1, 100);
    // Evaluating the surviving model checks that the earlier failed attempts did not leave it with
    // wrong contents.
    EXPECT_EQ(Eval(*m, pts), ReferenceEval(*m, pts));
    FreeLutModel(m);
    CloseProfile(h);
  }
}

// Installed printer and device profiles with LUT tags: every lattice tag of a usable shape opens
// in both directions and interpolates exactly as the reference at a transform lattice's nodes.
TEST_F(LutModelTest, InstalledLutProfilesEvaluateAsTheReference) {
  int checked = 0;
  for (const testkit::SystemProfile& p : testkit::SystemProfiles()) {
    if (!p.IsVersion2()) continue;
    for (uint32_t tag : {Sig("A2B0"), Sig("B2A0"), Sig("A2B1")}) {
      const uint32_t type = p.TypeOf(tag);
      if (type != Sig("mft1") && type != Sig("mft2")) continue;
      const bool eight = type == Sig("mft1");
      const bool a2b = tag != Sig("B2A0");
      const int32_t intent = tag == Sig("A2B1") ? 1 : 0;
      ProfileHandle h = OpenProfile(kModeFile, p.path.c_str(), 0);
      ASSERT_NE(h, nullptr) << p.path;
      LutModelPtr m(a2b ? (eight ? OpenA2BLut8(h, intent, &err) : OpenA2BLut16(h, intent, &err))
                        : (eight ? OpenB2ALut8(h, intent, &err) : OpenB2ALut16(h, intent, &err)));
      const int n = m ? LutInputChannels(*m) : 0;
      // A refusal ends the case without counting it as checked, so a machine with nothing but
      // refused shapes still reports a skip.
      if (m == nullptr) {
        // Only shapes the model cannot serve may be refused.
        EXPECT_EQ(err, kErrBadArgument) << p.path;
        CloseProfile(h);
        continue;
      }
      std::vector<uint16_t> nodes;
      // 17 cubed is 4913 and 17 to the fourth is 83521: one point for each node of a 17-point
      // lattice over the model's inputs.
      const uint32_t total = n == 3 ? 4913 : 83521;
      for (uint32_t i = 0; i < total; ++i) {
        uint32_t rest = i;
        uint16_t c[4];
        // Reads i as a base-17 number whose last digit belongs to the last input, so that input
        // varies fastest.
        for (int k = n - 1; k >= 0; --k) {
          const uint32_t x = rest % 17;
          rest /= 17;
          // A small offset that grows with the digit moves points off the exact multiples of 4096:
          // digit 3 gives 12288 + 111 = 12399. Digit 0 stays at 0 and digit 16 maps to full scale.
          c[k] = static_cast<uint16_t>(x == 16 ? 0xFFFF : x * 4096 + (x * 37) % 4096);
        }
        nodes.insert(nodes.end(), c, c + n);
      }
      EXPECT_EQ(Eval(*m, nodes), ReferenceEval(*m, nodes)) << p.path;
      CloseProfile(h);
      ++checked;
    }
  }
  // Reports a skip rather than a pass when no installed profile was compared.
  if (checked == 0) GTEST_SKIP() << "no installed profile with LUT tags";
}

}  // namespace
}  // namespace novra
