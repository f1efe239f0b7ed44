/*
 * Builds ICC profile images in memory, writing numbers big-endian at fixed offsets. The tag-data
 * functions return one finished tag element, and IccBuilder collects such elements beside a
 * 128-byte header. Build then lays out header, tag count, tag table and padded data, and records
 * where each tag landed in a ProfileImage. The image's own methods alter bytes after that without
 * updating those records, which is how a test makes a malformed profile. The ready-made profiles
 * near the end return the builder rather than the image, so a test can still change tags before
 * calling Build.
 */
#include "tests/support/icc_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/sig.h"

namespace novra::testkit {

// Grows the buffer when the field ends past it, filling any gap with zeros, so callers can write
// fields at rising offsets without sizing the buffer first. Writing at b.size() appends.
void PutBE16(Bytes& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

void PutBE32(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Unlike the writers, the readers never grow the buffer: at() throws std::out_of_range when the
// field runs past the end.
uint16_t GetBE16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>((b.at(at) << 8) | b.at(at + 1));
}

uint32_t GetBE32(const Bytes& b, size_t at) {
  return (uint32_t{b.at(at)} << 24) | (uint32_t{b.at(at + 1)} << 16) |
         (uint32_t{b.at(at + 2)} << 8) | b.at(at + 3);
}

// Signed 16.16 fixed point, rounded to nearest: 1.0 gives 65536 and 0.4361 gives 28580.
int32_t ToS15(double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); }

// The grid size raised to the number of inputs, so 17 points and 4 inputs give 83521. With no
// inputs the product stays 1.
uint64_t LutNodes(const LutContents& lut) {
  uint64_t n = 1;
  for (int i = 0; i < lut.in; ++i) n *= static_cast<uint64_t>(lut.grid);
  return n;
}

namespace {

// Returns the tables back to back, each rising from 0 to max. Adding half the divisor rounds to
// nearest: with max 255 and 3 entries the middle is (255 + 1) / 2 = 128. A single entry is 0,
// which avoids dividing by zero.
std::vector<uint16_t> Ramps(int tables, int entries, uint32_t max) {
  std::vector<uint16_t> v;
  for (int t = 0; t < tables; ++t) {
    for (int i = 0; i < entries; ++i) {
      v.push_back(entries < 2 ? 0
                              : static_cast<uint16_t>((uint64_t{max} * static_cast<uint64_t>(i) +
                                                       static_cast<uint64_t>(entries - 1) / 2) /
                                                      static_cast<uint64_t>(entries - 1)));
    }
  }
  return v;
}

}  // namespace

// Fills in only the tables the caller left empty. Supplied tables are kept as they are, and their
// lengths are not checked against the channel counts.
LutContents FilledLutContents(LutContents s, bool eight_bit) {
  const uint32_t max = eight_bit ? 255 : 65535;
  // An mft1 element has no fields for the entry counts, which are fixed at 256, so they must be
  // set before the ramps are sized.
  if (eight_bit) s.input_entries = s.output_entries = 256;
  if (s.input_tables.empty()) s.input_tables = Ramps(s.in, s.input_entries, max);
  if (s.output_tables.empty()) s.output_tables = Ramps(s.out, s.output_entries, max);
  if (s.clut.empty()) {
    const uint64_t nodes = LutNodes(s);
    s.clut.resize(nodes * static_cast<uint64_t>(s.out));
    for (uint64_t node = 0; node < nodes; ++node) {
      // Coordinates of the node, first input channel slowest.
      std::vector<int> coord(static_cast<size_t>(s.in));
      // Peels off base-grid digits from the last channel up. With 3 inputs and grid 3, node 5
      // gives 2, then 1, then 0, so the coordinates are (0, 1, 2).
      uint64_t rest = node;
      for (int c = s.in - 1; c >= 0; --c) {
        coord[static_cast<size_t>(c)] = static_cast<int>(rest % static_cast<uint64_t>(s.grid));
        rest /= static_cast<uint64_t>(s.grid);
      }
      for (int k = 0; k < s.out; ++k) {
        // Output k follows input k modulo the input count, so equal counts give an identity
        // lattice and a fourth output of a three-input table repeats the first input.
        const int axis = s.in == 0 ? 0 : coord[static_cast<size_t>(k % s.in)];
        // This division truncates, unlike the one in Ramps: for max 255 and grid 3 the middle node
        // is 127, not 128.
        s.clut[node * static_cast<uint64_t>(s.out) + static_cast<uint64_t>(k)] =
            s.in == 0 || s.grid < 2 ? 0
                                    : static_cast<uint16_t>(max * static_cast<uint32_t>(axis) /
                                                            static_cast<uint32_t>(s.grid - 1));
      }
    }
  }
  return s;
}

// The common start of a tag element: type signature, four reserved zero bytes, then the body from
// byte 8.
Bytes RawTagData(uint32_t type, const Bytes& body) {
  Bytes b;
  PutBE32(b, 0, type);
  PutBE32(b, 4, 0);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The coordinates are already 16.16 fixed point; use ToS15 to convert from real numbers.
Bytes XYZTagData(int32_t x, int32_t y, int32_t z) {
  Bytes b = RawTagData(Sig("XYZ "), {});
  PutBE32(b, 8, static_cast<uint32_t>(x));
  PutBE32(b, 12, static_cast<uint32_t>(y));
  PutBE32(b, 16, static_cast<uint32_t>(z));
  return b;
}

// The entry count is stored at byte 8 and the entries follow at 12. ICC reads a count of 0 as the
// identity and a single entry as a gamma exponent, which IdentityCurves and GammaTagData rely on.
Bytes CurveTagData(const std::vector<uint16_t>& entries) {
  Bytes b = RawTagData(Sig("curv"), {});
  PutBE32(b, 8, static_cast<uint32_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) PutBE16(b, 12 + 2 * i, entries[i]);
  return b;
}

// The exponent is unsigned 8.8 fixed point, so 2.2 is stored as 563, about 2.199. It must stay
// below 256 to fit.
Bytes GammaTagData(double gamma) {
  return CurveTagData({static_cast<uint16_t>(std::lround(gamma * 256.0))});
}

// The number of parameters is not checked against the function type; type 0 takes one and type 3
// takes five.
Bytes ParaTagData(uint16_t function, const std::vector<double>& params) {
  Bytes b = RawTagData(Sig("para"), {});
  PutBE16(b, 8, function);
  PutBE16(b, 10, 0);
  for (size_t i = 0; i < params.size(); ++i) {
    PutBE32(b, 12 + 4 * i, static_cast<uint32_t>(ToS15(params[i])));
  }
  return b;
}

Bytes MlucTagData(const std::vector<std::pair<std::string, std::string>>& records) {
  Bytes b = RawTagData(Sig("mluc"), {});
  PutBE32(b, 8, static_cast<uint32_t>(records.size()));
  PutBE32(b, 12, 12);
  // Text starts after the whole record table, and offsets count from the start of the element. One
  // record with 12 ASCII characters has its text at 28, 24 bytes long.
  size_t text_at = 16 + 12 * records.size();
  for (size_t i = 0; i < records.size(); ++i) {
    const std::string& code = records[i].first;
    const std::string& text = records[i].second;
    // UTF-8 of one or two bytes per character to UTF-16BE.
    std::vector<uint16_t> units;
    for (size_t k = 0; k < text.size(); ++k) {
      const auto c = static_cast<uint8_t>(text[k]);
      if (c >= 0xC0 && k + 1 < text.size()) {
        // Joins the low five bits of the lead byte with the low six of the next: C3 A9 becomes
        // 0xE9. The increment consumes the second byte.
        units.push_back(static_cast<uint16_t>(((c & 0x1F) << 6) | (text[++k] & 0x3F)));
      } else {
        units.push_back(c);
      }
    }
    const size_t at = 16 + 12 * i;
    // The code letters are stored by plain indexing, so the record must exist first. Taking the
    // larger size keeps text already written for earlier records.
    b.resize(std::max(b.size(), at + 12), 0);
    for (size_t k = 0; k < 4 && k < code.size(); ++k) b[at + k] = static_cast<uint8_t>(code[k]);
    PutBE32(b, at + 4, static_cast<uint32_t>(2 * units.size()));
    PutBE32(b, at + 8, static_cast<uint32_t>(text_at));
    for (size_t k = 0; k < units.size(); ++k) PutBE16(b, text_at + 2 * k, units[k]);
    text_at += 2 * units.size();
  }
  b.resize(std::max(b.size(), text_at));
  return b;
}

// No count is stored; the length of the element alone tells how many values it holds.
Bytes Sf32TagData(const std::vector<double>& values) {
  Bytes b = RawTagData(Sig("sf32"), {});
  for (size_t i = 0; i < values.size(); ++i) {
    PutBE32(b, 8 + 4 * i, static_cast<uint32_t>(ToS15(values[i])));
  }
  return b;
}

// Both forms leave values unchanged: a parametric curve with exponent 1.0, or a sampled curve with
// no entries.
std::vector<Bytes> IdentityCurves(int n, bool parametric) {
  return std::vector<Bytes>(static_cast<size_t>(n),
                            parametric ? ParaTagData(0, {1.0}) : CurveTagData({}));
}

// Parameters in the order g, a, b, c, d: (a * x + b) to the power g from d upward, and c * x below
// it.
Bytes SrgbDecodingPara() {
  return ParaTagData(3, {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045});
}

// Samples the same decoding function at even steps, scaled to 65535. It needs at least two
// entries, since the step is 1 / (entries - 1).
Bytes SrgbDecodingCurve(int entries) {
  std::vector<uint16_t> e(static_cast<size_t>(entries));
  for (int i = 0; i < entries; ++i) {
    const double v = i / double(entries - 1);
    const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    e[static_cast<size_t>(i)] = static_cast<uint16_t>(std::lround(linear * 65535));
  }
  return CurveTagData(e);
}

// Writes the parts in the order B, matrix, M, lattice, A for both directions; only the signature
// tells them apart. The 32-byte head holds an offset slot per part, and a slot left at zero means
// the part is absent.
Bytes PipelineTagData(const PipelineContents& p) {
  Bytes b = RawTagData(Sig(p.a_to_b ? "mAB " : "mBA "), {});
  b.resize(32, 0);
  b[8] = static_cast<uint8_t>(p.in);
  b[9] = static_cast<uint8_t>(p.out);
  // Rounds the size up to a multiple of 4: a 14-byte gamma curve placed at 32 ends at 46 and is
  // padded to 48.
  auto align = [&] { b.resize((b.size() + 3) & ~size_t{3}, 0); };
  auto curves = [&](const std::vector<Bytes>& set, size_t field) {
    if (set.empty()) return;
    // Only the first curve of a set has its offset stored. A reader finds the next ones by the
    // length of each curve and the padding, so every curve must be aligned.
    PutBE32(b, field, static_cast<uint32_t>(b.size()));
    for (const Bytes& c : set) {
      b.insert(b.end(), c.begin(), c.end());
      align();
    }
  };
  curves(p.b, 12);
  if (p.matrix) {
    PutBE32(b, 16, static_cast<uint32_t>(b.size()));
    const size_t at = b.size();
    for (size_t i = 0; i < 12; ++i) {
      PutBE32(b, at + 4 * i, static_cast<uint32_t>(ToS15(p.matrix_values[i])));
    }
  }
  curves(p.m, 20);
  if (!p.grid.empty()) {
    PutBE32(b, 24, static_cast<uint32_t>(b.size()));
    const size_t at = b.size();
    // The lattice head is 20 bytes: 16 grid sizes, unused ones zero, then the precision byte and
    // three zero bytes.
    b.resize(at + 20, 0);
    for (size_t i = 0; i < p.grid.size() && i < 16; ++i) b[at + i] = p.grid[i];
    b[at + 16] = static_cast<uint8_t>(p.precision);
    const int clut_in = static_cast<int>(p.grid.size());
    const int clut_out = p.out;
    size_t nodes = 1;
    for (uint8_t g : p.grid) nodes *= g;
    std::vector<uint16_t> values = p.clut;
    // An empty lattice gets the same kind of pass-through contents as FilledLutContents makes, but
    // here each channel has its own grid size, which must be at least 2.
    if (values.empty()) {
      for (size_t node = 0; node < nodes; ++node) {
        size_t rest = node;
        std::vector<uint16_t> coords(static_cast<size_t>(clut_in));
        for (int k = clut_in - 1; k >= 0; --k) {
          const size_t g = p.grid[static_cast<size_t>(k)];
          coords[static_cast<size_t>(k)] = static_cast<uint16_t>((rest % g) * 65535 / (g - 1));
          rest /= g;
        }
        for (int o = 0; o < clut_out; ++o)
          values.push_back(coords[static_cast<size_t>(o % clut_in)]);
      }
    }
    for (uint16_t v : values) {
      // Values are held on the 16-bit scale whatever the precision; one-byte precision keeps the
      // high byte, so 0x8000 is stored as 0x80.
      if (p.precision == 1) {
        b.push_back(static_cast<uint8_t>(v >> 8));
      } else {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
      }
    }
    align();
  }
  curves(p.a, 28);
  return b;
}

Bytes TextTagData(const std::string& text) {
  Bytes b = RawTagData(Sig("text"), Bytes(text.begin(), text.end()));
  b.push_back(0);
  return b;
}

Bytes DescTagData(const std::string& text) {
  Bytes b = RawTagData(Sig("desc"), {});
  // The count includes the terminating zero, so "test display" is stored as 13.
  PutBE32(b, 8, static_cast<uint32_t>(text.size() + 1));
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(0);
  b.resize(b.size() + 78, 0);  // empty Unicode and ScriptCode parts
  return b;
}

Bytes Lut8TagData(const LutContents& lut) {
  const LutContents s = FilledLutContents(lut, true);
  Bytes b = RawTagData(Sig("mft1"), {});
  b.push_back(static_cast<uint8_t>(s.in));
  b.push_back(static_cast<uint8_t>(s.out));
  b.push_back(static_cast<uint8_t>(s.grid));
  b.push_back(0);
  // The four bytes pushed above end at 12, so the matrix takes 12 to 47 and the tables can simply
  // be appended.
  for (int i = 0; i < 9; ++i)
    PutBE32(b, 12 + 4 * static_cast<size_t>(i), static_cast<uint32_t>(s.matrix[i]));
  for (const auto* table : {&s.input_tables, &s.clut, &s.output_tables}) {
    for (uint16_t v : *table) {
      // The expectation does not stop the function: a value that is too large fails the test and
      // its low byte is still written.
      EXPECT_LE(v, 255) << "an mft1 value must fit 8 bits";
      b.push_back(static_cast<uint8_t>(v));
    }
  }
  return b;
}

Bytes Lut16TagData(const LutContents& lut) {
  const LutContents s = FilledLutContents(lut, false);
  Bytes b = RawTagData(Sig("mft2"), {});
  b.push_back(static_cast<uint8_t>(s.in));
  b.push_back(static_cast<uint8_t>(s.out));
  b.push_back(static_cast<uint8_t>(s.grid));
  b.push_back(0);
  for (int i = 0; i < 9; ++i)
    PutBE32(b, 12 + 4 * static_cast<size_t>(i), static_cast<uint32_t>(s.matrix[i]));
  // The two entry counts come between the matrix and the tables, which therefore start at byte 52
  // rather than 48.
  PutBE16(b, 48, s.input_entries);
  PutBE16(b, 50, s.output_entries);
  for (const auto* table : {&s.input_tables, &s.clut, &s.output_tables}) {
    for (uint16_t v : *table) PutBE16(b, b.size(), v);
  }
  return b;
}

// Returns the first entry with the signature, or null. The pointer refers into entries and lasts
// only while that vector is left alone.
const ProfileImage::Entry* ProfileImage::Find(uint32_t signature) const {
  for (const Entry& e : entries) {
    if (e.signature == signature) return &e;
  }
  return nullptr;
}

// A missing tag fails the test without ending it, and the answer is then 0, the start of the
// header.
size_t ProfileImage::TagPos(uint32_t signature) const {
  const Entry* e = Find(signature);
  EXPECT_NE(e, nullptr) << "no such tag in the built image";
  return e ? e->offset : 0;
}

// Throws when the position is past the end, whereas Poke16 and Poke32 extend the image.
ProfileImage& ProfileImage::Poke8(size_t at, uint8_t v) {
  bytes.at(at) = v;
  return *this;
}
ProfileImage& ProfileImage::Poke16(size_t at, uint16_t v) {
  PutBE16(bytes, at, v);
  return *this;
}
ProfileImage& ProfileImage::Poke32(size_t at, uint32_t v) {
  PutBE32(bytes, at, v);
  return *this;
}
ProfileImage& ProfileImage::SetDeclaredSize(uint32_t v) { return Poke32(0, v); }
ProfileImage& ProfileImage::SetTagCount(uint32_t v) { return Poke32(128, v); }
// Changes the table in the bytes only. The entries vector keeps the layout from Build, so TagPos
// still gives the place where the data really is.
ProfileImage& ProfileImage::SetEntry(size_t i, uint32_t offset, uint32_t size) {
  Poke32(EntryPos(i) + 4, offset);
  return Poke32(EntryPos(i) + 8, size);
}
// Only ever shortens, and leaves the size declared in the header as it was.
ProfileImage& ProfileImage::Truncate(size_t n) {
  if (n < bytes.size()) bytes.resize(n);
  return *this;
}

// Starts as a version 2.2 RGB display profile with an XYZ connection space. The words at 68 to 76
// are the D50 illuminant in 16.16 fixed point, about 0.9642, 1.0 and 0.8249. Bytes not set here
// stay zero.
IccBuilder::IccBuilder() : header_(128, 0) {
  PutBE32(header_, 4, Sig("test"));
  PutBE32(header_, 8, 0x02200000);
  PutBE32(header_, 12, Sig("mntr"));
  PutBE32(header_, 16, Sig("RGB "));
  PutBE32(header_, 20, Sig("XYZ "));
  const uint16_t date[6] = {2024, 5, 17, 12, 30, 45};
  for (size_t i = 0; i < 6; ++i) PutBE16(header_, 24 + 2 * i, date[i]);
  PutBE32(header_, 36, Sig("acsp"));
  PutBE32(header_, 40, Sig("APPL"));
  PutBE32(header_, 68, 0x0000F6D6);
  PutBE32(header_, 72, 0x00010000);
  PutBE32(header_, 76, 0x0000D32D);
  PutBE32(header_, 80, Sig("test"));
}

IccBuilder& IccBuilder::DeviceClass(uint32_t v) {
  PutBE32(header_, 12, v);
  return *this;
}
IccBuilder& IccBuilder::ColorSpace(uint32_t v) {
  PutBE32(header_, 16, v);
  return *this;
}
IccBuilder& IccBuilder::Pcs(uint32_t v) {
  PutBE32(header_, 20, v);
  return *this;
}
IccBuilder& IccBuilder::Version(uint32_t v) {
  PutBE32(header_, 8, v);
  return *this;
}
IccBuilder& IccBuilder::Cmm(uint32_t v) {
  PutBE32(header_, 4, v);
  return *this;
}
IccBuilder& IccBuilder::RenderingIntent(uint32_t v) {
  PutBE32(header_, 64, v);
  return *this;
}
// Held back until the end of Build, so it overrides the other setters and even the computed file
// size.
IccBuilder& IccBuilder::HeaderByte(size_t offset, uint8_t v) {
  header_bytes_.emplace_back(offset, v);
  return *this;
}

// Appends without looking for the signature, so a test can produce duplicate tags. ReplaceTag is
// the one that avoids them.
IccBuilder& IccBuilder::Tag(uint32_t signature, const Bytes& data) {
  tags_.push_back(PendingTag{signature, data, -1});
  return *this;
}

// Stores the position of a tag that owns its data, which must have been added before. If there is
// none, the test fails and no tag is added.
IccBuilder& IccBuilder::SharedTag(uint32_t signature, uint32_t existing_signature) {
  for (size_t i = 0; i < tags_.size(); ++i) {
    if (tags_[i].signature == existing_signature && tags_[i].shares < 0) {
      tags_.push_back(PendingTag{signature, {}, static_cast<int>(i)});
      return *this;
    }
  }
  ADD_FAILURE() << "SharedTag: no tag to share";
  return *this;
}

// Keeps the tag's place in the table, and tags sharing its data follow the new contents when Build
// runs. Without an owning tag of that signature, a new one is appended.
IccBuilder& IccBuilder::ReplaceTag(uint32_t signature, const Bytes& data) {
  for (PendingTag& t : tags_) {
    if (t.signature == signature && t.shares < 0) {
      t.data = data;
      return *this;
    }
  }
  return Tag(signature, data);
}

IccBuilder& IccBuilder::RemoveTag(uint32_t signature) {
  for (size_t i = 0; i < tags_.size(); ++i) {
    if (tags_[i].signature == signature) {
      tags_.erase(tags_.begin() + static_cast<std::ptrdiff_t>(i));
      return *this;
    }
  }
  return *this;
}

IccBuilder& IccBuilder::XYZ(uint32_t signature, int32_t x, int32_t y, int32_t z) {
  return ReplaceTag(signature, XYZTagData(x, y, z));
}
IccBuilder& IccBuilder::Curve(uint32_t signature, const std::vector<uint16_t>& entries) {
  return ReplaceTag(signature, CurveTagData(entries));
}
IccBuilder& IccBuilder::Gamma(uint32_t signature, double gamma) {
  return ReplaceTag(signature, GammaTagData(gamma));
}
IccBuilder& IccBuilder::Lut8(uint32_t signature, const LutContents& lut) {
  return ReplaceTag(signature, Lut8TagData(lut));
}
IccBuilder& IccBuilder::Lut16(uint32_t signature, const LutContents& lut) {
  return ReplaceTag(signature, Lut16TagData(lut));
}
IccBuilder& IccBuilder::Text(uint32_t signature, const std::string& text) {
  return ReplaceTag(signature, TextTagData(text));
}
IccBuilder& IccBuilder::Desc(uint32_t signature, const std::string& text) {
  return ReplaceTag(signature, DescTagData(text));
}

// Leaves the builder unchanged, so it can be modified and built again.
ProfileImage IccBuilder::Build() const {
  ProfileImage img;
  img.bytes = header_;
  PutBE32(img.bytes, 128, static_cast<uint32_t>(tags_.size()));
  // Data begins after the 128-byte header, the 4-byte count and 12 bytes per tag: nine tags put
  // the first element at 240.
  size_t at = 132 + 12 * tags_.size();
  img.bytes.resize(at, 0);
  img.entries.resize(tags_.size());
  for (size_t i = 0; i < tags_.size(); ++i) {
    const PendingTag& t = tags_[i];
    ProfileImage::Entry& e = img.entries[i];
    e.signature = t.signature;
    // A shared tag copies its owner's offset and size and adds no bytes. The owner's entry must be
    // filled in by now, which is why SharedTag appends after it.
    if (t.shares >= 0) {
      e.offset = img.entries[static_cast<size_t>(t.shares)].offset;
      e.size = img.entries[static_cast<size_t>(t.shares)].size;
    } else {
      e.offset = static_cast<uint32_t>(at);
      // The recorded size leaves out the padding: 103 bytes at 240 are listed as 103, and the next
      // element starts at 344.
      e.size = static_cast<uint32_t>(t.data.size());
      img.bytes.insert(img.bytes.end(), t.data.begin(), t.data.end());
      at += t.data.size();
      while (at % 4 != 0) {
        img.bytes.push_back(0);
        ++at;
      }
    }
    PutBE32(img.bytes, ProfileImage::EntryPos(i), e.signature);
    PutBE32(img.bytes, ProfileImage::EntryPos(i) + 4, e.offset);
    PutBE32(img.bytes, ProfileImage::EntryPos(i) + 8, e.size);
  }
  PutBE32(img.bytes, 0, static_cast<uint32_t>(img.bytes.size()));
  // Comes last so that a forced byte survives the fields written above; at() throws if the offset
  // is outside the image.
  for (const auto& hb : header_bytes_) img.bytes.at(hb.first) = hb.second;
  return img;
}

IccBuilder V4LinearLatticeScanner(const std::vector<Bytes>& a, int grid) {
  // sRGB's colorants adapted to D50 (the columns are red, green and blue).
  constexpr double kColorants[3][3] = {{0.4360747, 0.3850649, 0.1430804},
                                       {0.2225045, 0.7168786, 0.0606169},
                                       {0.0139322, 0.0971045, 0.7141733}};
  PipelineContents p;
  p.a = a;
  p.b = IdentityCurves(3);
  p.grid.assign(3, static_cast<uint8_t>(grid));
  for (int i = 0; i < grid * grid * grid; ++i) {
    // Node i: red slowest, blue fastest; XYZ in 1.15 (32768 is 1.0).
    const double rgb[3] = {(i / (grid * grid)) / double(grid - 1),
                           (i / grid % grid) / double(grid - 1), (i % grid) / double(grid - 1)};
    for (const auto& row : kColorants) {
      const double v = row[0] * rgb[0] + row[1] * rgb[1] + row[2] * rgb[2];
      p.clut.push_back(static_cast<uint16_t>(std::min(65535L, std::lround(v * 32768))));
    }
  }
  IccBuilder b;
  b.Version(0x04300000)
      .DeviceClass(Sig("scnr"))
      .ColorSpace(Sig("RGB "))
      .Pcs(Sig("XYZ "))
      .Tag(Sig("desc"), MlucTagData({{"enUS", "linear-lattice scanner"}}))
      .Tag(Sig("cprt"), MlucTagData({{"enUS", "no copyright"}}))
      .XYZ(Sig("wtpt"), 0x0000F6D6, 0x00010000, 0x0000D32D)
      .Tag(Sig("A2B0"), PipelineTagData(p));
  return b;
}

// Relies on the constructor's defaults for class, color space and connection space. The three
// colorants have Y values that add up to 1.0.
IccBuilder MatrixTrcDisplay(double gamma) {
  IccBuilder b;
  b.Desc(Sig("desc"), "test display")
      .Text(Sig("cprt"), "no copyright")
      .XYZ(Sig("wtpt"), 0x0000F6D6, 0x00010000, 0x0000D32D)
      .XYZ(Sig("rXYZ"), ToS15(0.4361), ToS15(0.2225), ToS15(0.0139))
      .XYZ(Sig("gXYZ"), ToS15(0.3851), ToS15(0.7169), ToS15(0.0971))
      .XYZ(Sig("bXYZ"), ToS15(0.1431), ToS15(0.0606), ToS15(0.7141))
      .Gamma(Sig("rTRC"), gamma)
      .Gamma(Sig("gTRC"), gamma)
      .Gamma(Sig("bTRC"), gamma);
  return b;
}

// a2b maps device to connection space and b2a the reverse, so their channel counts should mirror
// each other; nothing here compares them with the signatures.
IccBuilder LutPrinter(uint32_t space, uint32_t pcs, const LutContents& a2b, const LutContents& b2a,
                      bool sixteen_bit) {
  IccBuilder b;
  b.DeviceClass(Sig("prtr")).ColorSpace(space).Pcs(pcs);
  b.Desc(Sig("desc"), "test printer").Text(Sig("cprt"), "no copyright");
  b.XYZ(Sig("wtpt"), 0x0000F6D6, 0x00010000, 0x0000D32D);
  if (sixteen_bit) {
    b.Lut16(Sig("A2B0"), a2b).Lut16(Sig("B2A0"), b2a);
  } else {
    b.Lut8(Sig("A2B0"), a2b).Lut8(Sig("B2A0"), b2a);
  }
  return b;
}

// A link has no connection space of its own: that header field carries the output space, and the
// single A2B0 table maps straight from input to output.
IccBuilder DeviceLink(uint32_t in_space, uint32_t out_space, const LutContents& lut,
                      bool sixteen_bit) {
  IccBuilder b;
  b.DeviceClass(Sig("link")).ColorSpace(in_space).Pcs(out_space);
  b.Desc(Sig("desc"), "test link");
  if (sixteen_bit) {
    b.Lut16(Sig("A2B0"), lut);
  } else {
    b.Lut8(Sig("A2B0"), lut);
  }
  b.Tag(Sig("pseq"), [] {
    Bytes d = RawTagData(Sig("pseq"), {});
    // A count of zero makes the profile sequence valid in form but empty.
    PutBE32(d, 8, 0);
    return d;
  }());
  return b;
}

uint32_t SpaceForChannels(int channels) {
  switch (channels) {
    case 1:
      return Sig("GRAY");
    case 3:
      return Sig("RGB ");
    case 4:
      return Sig("CMYK");
    default: {
      // Other counts use one hexadecimal digit before CLR: 6 gives "6CLR" and 12 gives "CCLR". The
      // scheme ends at 15, "FCLR".
      const char digit = channels < 10 ? static_cast<char>('0' + channels)
                                       : static_cast<char>('A' + channels - 10);
      return (static_cast<uint32_t>(static_cast<uint8_t>(digit)) << 24) | (uint32_t{'C'} << 16) |
             (uint32_t{'L'} << 8) | uint32_t{'R'};
    }
  }
}

}  // namespace novra::testkit
