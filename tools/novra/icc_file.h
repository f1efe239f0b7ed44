// An ICC profile as the tool sees it before the library does: the file's bytes, its header and its
// tag table, each checked against the bytes really present. The tool reads this much itself so
// that a profile it cannot use is reported in words (which class, which spaces, which byte is
// wrong) rather than as a bare error code.
#ifndef NOVRA_TOOLS_NOVRA_ICC_FILE_H_
#define NOVRA_TOOLS_NOVRA_ICC_FILE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace novra_tool {

constexpr uint32_t Sig(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// The same for a name known only at run time (four characters).
inline uint32_t SigOf(const char* s) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
         (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

struct IccTag {
  uint32_t signature, offset, size;
  uint32_t type;  // the type signature at the start of its data; 0 when the tag is too short
};

struct IccHeader {
  uint32_t declared_size, cmm, version, device_class, color_space, pcs;
  uint16_t date[6];  // year, month, day, hours, minutes, seconds
  uint32_t platform, flags, manufacturer, model, rendering_intent;
  int32_t illuminant[3];  // s15Fixed16
  uint32_t creator;
};

struct IccFile {
  std::string name;  // the path, or where an embedded profile came from
  std::vector<uint8_t> bytes;
  IccHeader header{};
  std::vector<IccTag> tags;

  const IccTag* Find(uint32_t signature) const;  // the first entry, as the library takes it
  bool IsLink() const { return header.device_class == Sig("link"); }
  // "class prtr (output), spaces CMYK and Lab, version 2.1"
  std::string Summary() const;
  // The ASCII text of a `desc` tag, or empty.
  std::string Description() const;
};

// The whole file; fails naming the path and the reason (no such file, a directory, unreadable).
std::vector<uint8_t> ReadWholeFile(const std::string& path);

// Checks the header and every tag entry against the bytes present; fails with the offset of the
// first field that does not fit.
IccFile ParseIcc(std::string name, std::vector<uint8_t> bytes);
IccFile ReadIccFile(const std::string& path);

std::string SigText(uint32_t sig);          // "CMYK", "Lab", "0x00000000" for non-printable codes
std::string VersionText(uint32_t version);  // "2.1", "4.3"
std::string ClassText(uint32_t device_class);  // "prtr (output)"

// Colour channels of a data colour space the library converts, 0 for any other.
int ChannelsOfSpace(uint32_t space);

}  // namespace novra_tool

#endif  // NOVRA_TOOLS_NOVRA_ICC_FILE_H_
