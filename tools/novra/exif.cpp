/*
 * Reads a TIFF-structured metadata block into a handful of fields, writes such a block back from
 * those fields, and patches one colour tag in an existing block. One table pairs text tag numbers
 * with struct members, so reading, writing and the emptiness test cover the same set. Reading
 * accepts either byte order and checks offsets against the block size before use; writing is
 * little-endian only. The patch works on the raw bytes and leaves the rest of the block as it was.
 */
#include "tools/novra/exif.h"

#include <algorithm>

namespace novra_tool {
namespace {

constexpr uint16_t kAscii = 2, kShort = 3, kLong = 4, kSlong = 9;

struct TextTag {
  uint16_t tag;
  // A pointer to member lets one loop reach whichever string belongs to the tag; a new text field
  // needs its row in kTextTags to be read, written and counted by Empty.
  std::string ExifFields::*field;
};

constexpr TextTag kTextTags[] = {
    {270, &ExifFields::description}, {271, &ExifFields::make},      {272, &ExifFields::model},
    {305, &ExifFields::software},    {306, &ExifFields::date_time}, {315, &ExifFields::artist},
    {33432, &ExifFields::copyright},
};
constexpr uint16_t kOrientation = 274;

// Text is cut at its first NUL and bounded: a directory's string is a line, not a document.
constexpr uint32_t kMaxText = 4096;

}  // namespace

bool ExifFields::Empty() const {
  if (orientation != 0) return false;
  for (const TextTag& t : kTextTags)
    if (!(this->*t.field).empty()) return false;
  return true;
}

ExifFields ParseExif(const std::vector<uint8_t>& b) {
  ExifFields f;
  if (b.size() < 8) return f;
  const bool little = b[0] == 'I' && b[1] == 'I';
  if (!little && !(b[0] == 'M' && b[1] == 'M')) return f;
  auto u16 = [&](size_t at) -> uint32_t {
    return little ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8
                  : uint32_t(b[at]) << 8 | uint32_t(b[at + 1]);
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return f;
  const uint64_t ifd = u32(4);
  // The offset is held in 64 bits, so adding to a value near the 32-bit limit cannot wrap past
  // this check.
  if (ifd + 2 > b.size()) return f;
  const uint32_t count = u16(size_t(ifd));
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t e = ifd + 2 + 12 * uint64_t(i);
    // A directory cut short ends the loop but keeps the fields already read.
    if (e + 12 > b.size()) break;
    const uint32_t tag = u16(size_t(e)), type = u16(size_t(e) + 2), n = u32(size_t(e) + 4);
    // SHORT, as the standard has it; some cameras write a LONG or SLONG (gdk-pixbuf's bug 725582).
    if (tag == kOrientation && (type == kShort || type == kLong || type == kSlong) && n == 1) {
      // The width matters in big-endian blocks: a LONG 6 is stored 00 00 00 06, and a 16-bit read
      // of its start would give 0.
      const uint32_t v = type == kShort ? u16(size_t(e) + 8) : u32(size_t(e) + 8);
      if (v >= 1 && v <= 8) f.orientation = static_cast<uint16_t>(v);
      continue;
    }
    for (const TextTag& t : kTextTags) {
      if (t.tag != tag || type != kAscii || n == 0 || n > kMaxText) continue;
      // Four bytes or fewer sit in the entry itself; more, at the offset it holds.
      const uint64_t at = n <= 4 ? e + 8 : u32(size_t(e) + 8);
      if (at + n > b.size()) continue;
      std::string s(b.begin() + long(at), b.begin() + long(at + n));
      s = s.substr(0, s.find('\0'));
      // If a tag is repeated, the last usable entry wins.
      f.*t.field = s;
    }
  }
  return f;
}

void MarkUncalibrated(std::vector<uint8_t>* block) {
  std::vector<uint8_t>& b = *block;
  if (b.size() < 8) return;
  const bool little = b[0] == 'I' && b[1] == 'I';
  if (!little && !(b[0] == 'M' && b[1] == 'M')) return;
  auto u16 = [&](uint64_t at) -> uint32_t {
    return little ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8
                  : uint32_t(b[at]) << 8 | uint32_t(b[at + 1]);
  };
  auto u32 = [&](uint64_t at) -> uint32_t {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  // The entry of `tag` in the directory at `ifd`, or 0.
  auto find = [&](uint64_t ifd, uint32_t tag) -> uint64_t {
    if (ifd + 2 > b.size()) return 0;
    const uint32_t count = u16(ifd);
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t e = ifd + 2 + 12 * uint64_t(i);
      if (e + 12 > b.size()) return 0;
      if (u16(e) == tag) return e;
    }
    return 0;
  };
  const uint64_t pointer = find(u32(4), 34665);  // the EXIF directory
  if (pointer == 0) return;
  const uint64_t colour = find(u32(pointer + 8), 0xA001);
  // One SHORT sits in the first two bytes of the entry's value field, so the write below stays
  // inside an entry that find has already bounds-checked.
  if (colour == 0 || u16(colour + 2) != kShort || u32(colour + 4) != 1) return;
  // Both bytes are equal, so byte order does not matter, and no offset in the block moves.
  b[colour + 8] = b[colour + 9] = 0xFF;
}

std::vector<uint8_t> MakeExif(const ExifFields& f) {
  if (f.Empty()) return {};
  struct Entry {
    uint16_t tag, type;
    std::string text;  // with its NUL, for ASCII
    uint16_t value;
  };
  std::vector<Entry> entries;
  if (f.orientation != 0) entries.push_back({kOrientation, kShort, {}, f.orientation});
  for (const TextTag& t : kTextTags) {
    const std::string& s = f.*t.field;
    // Cutting to 4095 characters leaves room for the NUL, so the count stays within the limit
    // ParseExif accepts.
    if (!s.empty()) entries.push_back({t.tag, kAscii, s.substr(0, kMaxText - 1) + '\0', 0});
  }
  // A directory lists its entries in ascending order of tag.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& c) { return a.tag < c.tag; });
  std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&b](uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
  auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
  put16(uint32_t(entries.size()));
  // Long texts start after the header, entry count, entries and next-directory link: with two
  // entries, 8 + 2 + 24 + 4 = 38.
  uint32_t data = uint32_t(8 + 2 + 12 * entries.size() + 4);
  for (const Entry& e : entries) {
    put16(e.tag), put16(e.type);
    if (e.type == kShort) {
      put32(1), put16(e.value), put16(0);
    } else if (e.text.size() <= 4) {
      put32(uint32_t(e.text.size()));
      for (size_t i = 0; i < 4; ++i) b.push_back(i < e.text.size() ? uint8_t(e.text[i]) : 0);
    } else {
      put32(uint32_t(e.text.size())), put32(data);
      data += uint32_t((e.text.size() + 1) & ~size_t(1));  // values start on even offsets
    }
  }
  put32(0);  // no next directory
  // This pass must keep the order, the four-byte test and the even padding of the loop above, or
  // the offsets already written would point at the wrong text.
  for (const Entry& e : entries) {
    if (e.type != kAscii || e.text.size() <= 4) continue;
    b.insert(b.end(), e.text.begin(), e.text.end());
    if (e.text.size() % 2 != 0) b.push_back(0);
  }
  return b;
}

}  // namespace novra_tool
