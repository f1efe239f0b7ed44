// Arbitrary bytes as a profile memory image: open, load under every selection, ask the summary and
// the capability query, and read every loaded tag with every reader. Views handed out are walked
// to their last element, so a view reaching past its tag shows up under AddressSanitizer.
#include <cstddef>
#include <cstdint>

#include "novra/px2.h"
#include "profile/profile.h"
#include "profile/tag_accessors.h"
#include "profile/v4_tags.h"

namespace {

using namespace novra;

// The fuzz entry applies these in order to one open handle, so a selection runs on whatever state
// the earlier ones left; reordering them changes what is exercised.
constexpr int32_t kSelections[] = {-1,    0x101,  0x102,  0x104, 0x201,     0x202,
                                   0x204, 0xF0,   0x1F1,  0x2F1, 0xF000,    0x10000000,
                                   0,     0x1000, 0x2000, 0x103, 0x7FFFFFFF};

// Writes to a volatile must be kept, so the compiler cannot drop the reads whose results end up
// here.
volatile uint32_t g_sink;

// Reading just the two ends keeps big tables cheap, and a zero length never dereferences the
// pointer.
void Touch(const uint8_t* p, uint64_t n) {
  uint32_t s = 0;
  if (n > 0) s += p[0] + p[n - 1];
  g_sink = s;
}
void Touch(const uint16_t* p, uint64_t n) {
  uint32_t s = 0;
  if (n > 0) s += p[0] + p[n - 1];
  g_sink = s;
}

// Each reader is tried on each signature whatever the tag holds, and a record is looked at only
// after its reader returned true, since these locals start uninitialised.
void ReadEveryTag(ProfileHandle h) {
  TagCursor cursor{};
  TagView t{};
  while (NextTag(ProfileOf(h), &cursor, &t)) {
    const uint32_t sig = t.signature;
    Lut8Record l8;
    if (GetLut8Tag(h, sig, &l8)) {
      const uint64_t nodes = GridNodes(l8.grid_points, l8.input_channels);
      Touch(l8.input_tables, 256u * l8.input_channels);
      Touch(l8.lattice, nodes * l8.output_channels);
      Touch(l8.output_tables, 256u * l8.output_channels);
    }
    Lut16Record l16;
    if (GetLut16Tag(h, sig, &l16)) {
      const uint64_t nodes = GridNodes(l16.grid_points, l16.input_channels);
      // Widening one factor first makes the product 64-bit.
      Touch(l16.input_tables, uint64_t{l16.input_entries} * l16.input_channels);
      Touch(l16.lattice, nodes * l16.output_channels);
      Touch(l16.output_tables, uint64_t{l16.output_entries} * l16.output_channels);
    }
    CurveRecord c;
    if (GetCurveTag(h, sig, &c)) Touch(c.entries, c.count);
    ToneCurve tone;
    // The length is twice the count: 5 entries make index 9 the last one read.
    if (GetToneCurveTag(h, sig, &tone)) Touch(tone.entries, 2 * uint64_t{tone.count});
    PipelineRecord pipe;
    if (GetPipelineTag(h, sig, &pipe)) {
      const ToneCurve* sets[3] = {pipe.b, pipe.m, pipe.a};
      for (const ToneCurve* set : sets) {
        // This visits the full array, not just the channels in use, so a successful read must
        // leave spare slots with a zero count or a readable view.
        for (const ToneCurve* t = set; t != set + kPipelineMaxChannels; ++t) {
          Touch(t->entries, 2 * uint64_t{t->count});
        }
      }
      if (pipe.has_clut) {
        // The lattice's inputs and outputs, as the reader checked them.
        uint64_t values = pipe.output_channels;
        // With 3 inputs of 17 grid points and 3 outputs, values grows from 3 to 14739; a precision
        // of 2 then gives a length of 29478.
        for (uint32_t k = 0; k < pipe.input_channels; ++k) values *= pipe.grid[k];
        Touch(pipe.clut, values * pipe.precision);
      }
    }
    char text[256];
    size_t length = 0;
    if (GetTextOfTag(h, sig, text, sizeof text, &length)) g_sink = length;
    int32_t matrix[9];
    if (GetS15ArrayTag(h, sig, matrix, 9)) g_sink = static_cast<uint32_t>(matrix[8]);
    int32_t x, y, z;
    if (GetXYZTag(h, sig, &x, &y, &z)) {
      g_sink = static_cast<uint32_t>(x) ^ static_cast<uint32_t>(y) ^ static_cast<uint32_t>(z);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The open call takes a 32-bit length, so a larger size would be truncated by the cast below.
  if (size == 0 || size > UINT32_MAX) return 0;
  ProfileHandle h = PX2OpenICCProfile(PX2_MODE_MEMORY, data, static_cast<uint32_t>(size));
  if (h == nullptr) return 0;
  for (int32_t selection : kSelections) {
    // The result is ignored on purpose: the queries below must also cope with a selection that
    // failed to load.
    LoadProfileTags(h, selection);
    ProfileSummary summary;
    if (GetProfileSummary(h, &summary)) {
      // Two values per tag: a tag_count of 3 reads pairs[0] to pairs[5].
      for (uint32_t i = 0; i < 2 * summary.tag_count; ++i) g_sink = summary.pairs[i];
    }
    PX2SupportInfo info;
    PX2GetProfileSupportInfo(h, &info);
    ReadEveryTag(h);
  }
  PX2CloseProfile(h);
  return 0;
}
