// Builds ICC profile images in code for tests (version 2 tags, and the version-4 `para`, `mAB `,
// `mBA `, `mluc` and `sf32` tags): matrix/TRC display profiles, LUT printer
// profiles with `mft1`/`mft2` tags of any shape, device links, Lab or XYZ connection spaces, and
// malformed variants. The writer is independent of the library's own serialiser, so a test that
// reads an image built here checks the store against a second implementation of the layout.
//
// Typical use:
//   ProfileImage img = MatrixTrcDisplay().Gamma(Sig("gTRC"), 1.8).Build();
//   img.SetEntry(2, img.size() + 4, 20);     // lie about a tag's place
//   PX2OpenICCProfile(PX2_MODE_MEMORY, img.data(), img.size());
//
// Everything written is big-endian, tags in the order added, each on a 4-byte boundary.
#ifndef NOVRA_TESTS_SUPPORT_ICC_BUILDER_H_
#define NOVRA_TESTS_SUPPORT_ICC_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace novra::testkit {

using Bytes = std::vector<uint8_t>;

// Big-endian access to a byte vector (the vector grows when writing past its end).
void PutBE16(Bytes& b, size_t at, uint16_t v);
void PutBE32(Bytes& b, size_t at, uint32_t v);
uint16_t GetBE16(const Bytes& b, size_t at);
uint32_t GetBE32(const Bytes& b, size_t at);

// s15Fixed16 of a double, rounded to nearest (test data only; the library truncates).
int32_t ToS15(double v);

// The shape and contents of a LUT tag. Empty tables are filled with defaults: identity ramps for
// the curves and, for the lattice, each node's grid coordinates (output k follows input k mod in),
// so a 3-to-3 LUT is the identity. For `mft1` every value must fit 8 bits; defaults then use 8-bit
// ramps. Matrix entries are s15Fixed16 (identity by default).
struct LutContents {
  int in = 3;
  int out = 3;
  int grid = 2;
  int32_t matrix[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000};
  uint16_t input_entries = 256;         // `mft2` only; `mft1` tables always have 256
  uint16_t output_entries = 256;        // `mft2` only
  std::vector<uint16_t> input_tables;   // in × input entries
  std::vector<uint16_t> clut;           // grid^in × out, first input slowest
  std::vector<uint16_t> output_tables;  // out × output entries
};
uint64_t LutNodes(const LutContents& lut);
// The shape with every empty table filled as described above for 8-bit (`mft1`) or 16-bit values.
LutContents FilledLutContents(LutContents lut, bool eight_bit);

// Complete tag data (type signature, reserved word, body), big-endian.
Bytes RawTagData(uint32_t type, const Bytes& body);
Bytes XYZTagData(int32_t x, int32_t y, int32_t z);
Bytes CurveTagData(const std::vector<uint16_t>& entries);  // count = entries.size()
Bytes GammaTagData(double gamma);                          // one u8Fixed8 entry
Bytes TextTagData(const std::string& text);                // with its terminating zero
Bytes DescTagData(const std::string& text);                // ASCII part, empty Unicode/ScriptCode
Bytes Lut8TagData(const LutContents& lut);
Bytes Lut16TagData(const LutContents& lut);

// Version-4 tag data. `para`: function type and its parameters (g, a, b, c, d, e, f), rounded to
// s15Fixed16; the count written is the one given, so a short list makes a malformed tag.
Bytes ParaTagData(uint16_t function, const std::vector<double>& params);
// `mluc` from (language+country, e.g. "enUS", text) records; the text is written as UTF-16BE
// (ASCII and two-byte UTF-8 in the test strings are enough).
Bytes MlucTagData(const std::vector<std::pair<std::string, std::string>>& records);
// `sf32` of the values given, rounded to s15Fixed16.
Bytes Sf32TagData(const std::vector<double>& values);

// An element pipeline (`mAB ` when a_to_b, else `mBA `). Empty curve sets are absent; curves are
// complete tag data (CurveTagData, ParaTagData), one per channel. `grid` empty means no lattice;
// the lattice holds product(grid) × lattice outputs values of `precision` bytes (1 or 2), each
// given 16-bit value written as its high byte for precision 1. Empty lattice data gets each
// node's grid coordinate ramp (output k follows input k mod inputs), as LutContents does.
struct PipelineContents {
  bool a_to_b = true;
  int in = 3, out = 3;
  std::vector<Bytes> b, m, a;
  bool matrix = false;
  double matrix_values[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::vector<uint8_t> grid;
  int precision = 2;
  std::vector<uint16_t> clut;
};
Bytes PipelineTagData(const PipelineContents& p);
// Identity curve sets of `n` curves: `curv` with no entries, or `para` type 0 with exponent 1.
std::vector<Bytes> IdentityCurves(int n, bool parametric = false);
// The sRGB decoding curve (device code to linear light): as `para` type 3, or sampled into a
// `curv` of `entries` entries rounded to 16 bits.
Bytes SrgbDecodingPara();
Bytes SrgbDecodingCurve(int entries);

// A built image with its tag table, and ways to damage it.
struct ProfileImage {
  struct Entry {
    uint32_t signature, offset, size;
  };
  Bytes bytes;
  std::vector<Entry> entries;

  const uint8_t* data() const { return bytes.data(); }
  uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
  // Byte position of table entry i (its signature; offset at +4, size at +8).
  static size_t EntryPos(size_t i) { return 132 + 12 * i; }
  const Entry* Find(uint32_t signature) const;  // first entry of that signature, or null
  // Position of a tag's data in the image (asserts the tag exists).
  size_t TagPos(uint32_t signature) const;

  ProfileImage& Poke8(size_t at, uint8_t v);
  ProfileImage& Poke16(size_t at, uint16_t v);
  ProfileImage& Poke32(size_t at, uint32_t v);
  ProfileImage& SetDeclaredSize(uint32_t v);  // header bytes 0 to 3 only
  ProfileImage& SetTagCount(uint32_t v);      // bytes 128 to 131 only
  ProfileImage& SetEntry(size_t i, uint32_t offset, uint32_t size);
  ProfileImage& Truncate(size_t n);  // keeps the first n bytes; the header still claims the rest
};

class IccBuilder {
 public:
  // An empty v2.2 monitor profile, RGB data, XYZ connection space, D50 illuminant.
  IccBuilder();

  IccBuilder& DeviceClass(uint32_t v);
  IccBuilder& ColorSpace(uint32_t v);
  IccBuilder& Pcs(uint32_t v);
  IccBuilder& Version(uint32_t v);
  IccBuilder& Cmm(uint32_t v);
  IccBuilder& RenderingIntent(uint32_t v);
  // Any header byte (applied last, so it can break `acsp` or fill the reserved bytes).
  IccBuilder& HeaderByte(size_t offset, uint8_t v);

  // Adds a tag; a signature added twice appears twice in the table.
  IccBuilder& Tag(uint32_t signature, const Bytes& data);
  // A table entry pointing at the data of a tag added before (real profiles share data so).
  IccBuilder& SharedTag(uint32_t signature, uint32_t existing_signature);
  // Replaces the data of the first tag of that signature (or adds it).
  IccBuilder& ReplaceTag(uint32_t signature, const Bytes& data);
  IccBuilder& RemoveTag(uint32_t signature);

  // Typed tags: each replaces the data of the first tag of its signature, or adds the tag.
  IccBuilder& XYZ(uint32_t signature, int32_t x, int32_t y, int32_t z);
  IccBuilder& Curve(uint32_t signature, const std::vector<uint16_t>& entries);
  IccBuilder& Gamma(uint32_t signature, double gamma);
  IccBuilder& Lut8(uint32_t signature, const LutContents& lut);
  IccBuilder& Lut16(uint32_t signature, const LutContents& lut);
  IccBuilder& Text(uint32_t signature, const std::string& text);
  IccBuilder& Desc(uint32_t signature, const std::string& text);

  ProfileImage Build() const;

 private:
  struct PendingTag {
    uint32_t signature;
    Bytes data;
    int shares = -1;  // index of the tag whose data this entry reuses
  };
  Bytes header_;
  std::vector<std::pair<size_t, uint8_t>> header_bytes_;
  std::vector<PendingTag> tags_;
};

// A display profile with desc, cprt, wtpt (D50), colorants near sRGB's (adapted to D50) and three
// gamma curves: a matrix/TRC RGB profile with XYZ connection space.
IccBuilder MatrixTrcDisplay(double gamma = 2.2);
// A printer profile with A2B0 and B2A0 (and wtpt, desc, cprt); a2b goes from the device's
// channels to 3, b2a from 3 to the device's. `space` is the data colour space.
IccBuilder LutPrinter(uint32_t space, uint32_t pcs, const LutContents& a2b, const LutContents& b2a,
                      bool sixteen_bit = true);
// A version-4.3 scanner profile, RGB data and XYZ connection space, whose A2B0 is an `mAB ` with
// the curves `a` (one per channel; empty: none) ahead of a 16-bit lattice of `grid` points per
// input, linear in its inputs with sRGB's colorants adapted to D50, and identity B curves. With
// the sRGB decoding curves as `a` it describes sRGB with its linear part in the lattice.
IccBuilder V4LinearLatticeScanner(const std::vector<Bytes>& a, int grid);
// A device link from `in_space` to `out_space` with one A2B0 tag.
IccBuilder DeviceLink(uint32_t in_space, uint32_t out_space, const LutContents& lut,
                      bool sixteen_bit = true);
// The colour space signature usual for a channel count (1 GRAY, 2 2CLR, 3 RGB, 4 CMYK, n nCLR).
uint32_t SpaceForChannels(int channels);

}  // namespace novra::testkit

#endif  // NOVRA_TESTS_SUPPORT_ICC_BUILDER_H_
