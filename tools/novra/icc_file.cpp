/*
 * Loads an ICC profile from disk into an IccFile, checks its structure, and turns its numeric
 * codes into text for messages. ReadIccFile chains the two stages: ReadWholeFile collects the
 * bytes through OpenRegular, then ParseIcc checks header, declared size, tag count and tag entries
 * in that order, each check making the next reads possible. Problems end in Fail, and the code
 * after those calls relies on it not returning. Find, Summary and Description then work on the
 * parsed result, and Description leans on the tag ranges ParseIcc has settled.
 */
#include "tools/novra/icc_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/novra/failure.h"

namespace novra_tool {
namespace {

// Most significant byte first, so 00 00 02 0C gives 524. There is no bounds check: the caller must
// know that at + 4 does not pass the end. Each byte is widened before its shift so that a high top
// byte cannot land in an int's sign bit.
uint32_t BE32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) |
         uint32_t(b[at + 3]);
}
uint16_t BE16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

constexpr size_t kHeaderBytes = 128;

// The library refuses profile files past this size; reading more here would only be thrown away.
constexpr uint64_t kProfileFileCap = uint64_t{64} << 20;

// Opens a profile for reading only when it is a regular file: a FIFO with no writer would block
// the open or the first read for ever, and a device such as /dev/zero would never end. The open
// itself does not wait (O_NONBLOCK), and the check is made on the opened descriptor.
std::FILE* OpenRegular(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from leaking into a program started by exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Saved first, since building the message may allocate and change errno.
    const int e = errno;
    Fail(path + ": " + (e == ENOENT ? std::string("no such file") : std::strerror(e)));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool dir = S_ISDIR(st.st_mode);
    ::close(fd);
    Fail(path + (dir ? ": a directory, not a profile" : ": not a regular file"));
  }
  // A file of exactly 67108864 bytes still passes; one byte more is refused before any of it is
  // read.
  if (static_cast<uint64_t>(st.st_size) > kProfileFileCap) {
    ::close(fd);
    Fail(path + ": " + std::to_string(st.st_size) + " bytes, more than the " +
         std::to_string(kProfileFileCap >> 20) + " MiB a profile may hold");
  }
  // Blocking reads again from here: a regular file's reads never wait on a writer.
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // On success the stream owns the descriptor and fclose closes both; on failure it is still ours
  // to close.
  std::FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) {
    const int e = errno;
    ::close(fd);
    Fail(path + ": " + std::strerror(e));
  }
  return f;
}

}  // namespace

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::FILE* f = OpenRegular(path);
  std::vector<uint8_t> bytes;
  uint8_t chunk[1 << 16];
  size_t n;
  try {
    // fread returns 0 both at the end and on an error, so ferror has to tell them apart after the
    // loop.
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
      bytes.insert(bytes.end(), chunk, chunk + n);
  } catch (const std::bad_alloc&) {
    const size_t held = bytes.size();
    std::fclose(f);
    Fail(path + ": out of memory after reading " + std::to_string(held) + " bytes of it");
  }
  const bool failed = std::ferror(f) != 0;
  // Taken before fclose, which may overwrite errno; it is used only when ferror reported a
  // failure.
  const int e = errno;
  std::fclose(f);
  if (failed) Fail(path + ": " + std::strerror(e));
  return bytes;
}

// Takes both arguments by value and moves them in, so ReadIccFile hands over its buffer without a
// copy. The references b and who point at the members, not at the emptied parameters.
IccFile ParseIcc(std::string name, std::vector<uint8_t> bytes) {
  IccFile icc;
  icc.name = std::move(name);
  icc.bytes = std::move(bytes);
  const std::vector<uint8_t>& b = icc.bytes;
  const std::string& who = icc.name;
  if (b.size() < kHeaderBytes) {
    Fail(who + ": not an ICC profile: " + std::to_string(b.size()) +
         " bytes, shorter than the 128-byte header");
  }
  // The length check above makes this and the other fixed header offsets readable, the last being
  // the creator at bytes 80 to 83.
  if (BE32(b, 36) != Sig("acsp")) {
    Fail(who + ": not an ICC profile: no 'acsp' signature at offset 36");
  }
  IccHeader& h = icc.header;
  h.declared_size = BE32(b, 0);
  h.cmm = BE32(b, 4);
  h.version = BE32(b, 8);
  h.device_class = BE32(b, 12);
  h.color_space = BE32(b, 16);
  h.pcs = BE32(b, 20);
  for (int i = 0; i < 6; ++i) h.date[i] = BE16(b, 24 + 2 * size_t(i));
  h.platform = BE32(b, 40);
  h.flags = BE32(b, 44);
  h.manufacturer = BE32(b, 48);
  h.model = BE32(b, 52);
  h.rendering_intent = BE32(b, 64);
  // The cast keeps the bit pattern, so a fixed-point value with its top bit set becomes negative.
  // In s15Fixed16, 0x00010000 is 1.0.
  for (int i = 0; i < 3; ++i) h.illuminant[i] = static_cast<int32_t>(BE32(b, 68 + 4 * size_t(i)));
  h.creator = BE32(b, 80);

  // The declared size bounds everything below; trailing bytes past it are padding.
  if (h.declared_size > b.size()) {
    Fail(who + ": malformed at offset 0: the header declares " + std::to_string(h.declared_size) +
         " bytes, the file has " + std::to_string(b.size()));
  }
  const uint64_t end = h.declared_size;
  if (end < kHeaderBytes + 4) {
    Fail(who + ": malformed at offset 0: a declared size of " + std::to_string(end) +
         " bytes leaves no room for the tag count at offset 128");
  }
  const uint32_t count = BE32(b, 128);
  // Computed in 64 bits, because 12 times a large 32-bit count would wrap and look small. Ten tags
  // need 132 + 120 = 252 bytes. Passing this also bounds the reserve below by the size of the
  // profile.
  if (132 + 12 * uint64_t(count) > end) {
    Fail(who + ": malformed at offset 128: " + std::to_string(count) + " tags need a " +
         std::to_string(12 * uint64_t(count)) + "-byte table, the profile has " +
         std::to_string(end) + " bytes");
  }
  icc.tags.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 132 + 12 * size_t(i);
    IccTag t{BE32(b, at), BE32(b, at + 4), BE32(b, at + 8), 0};
    // The sum is 64-bit so that an offset near 4 GiB cannot wrap past the check. A tag may end
    // exactly at the profile's end, and tags may share or overlap data.
    if (uint64_t(t.offset) + t.size > end) {
      Fail(who + ": malformed at offset " + std::to_string(at) + ": tag '" + SigText(t.signature) +
           "' spans bytes " + std::to_string(t.offset) + " to " +
           std::to_string(uint64_t(t.offset) + t.size) + ", past the profile's end at " +
           std::to_string(end));
    }
    if (t.size >= 4) t.type = BE32(b, t.offset);
    icc.tags.push_back(t);
  }
  return icc;
}

IccFile ReadIccFile(const std::string& path) { return ParseIcc(path, ReadWholeFile(path)); }

// A linear search in table order, so a duplicate signature yields the earlier entry. The pointer
// refers into tags and dies with the IccFile or when that vector changes.
const IccTag* IccFile::Find(uint32_t signature) const {
  for (const IccTag& t : tags)
    if (t.signature == signature) return &t;
  return nullptr;
}

std::string IccFile::Summary() const {
  return "class " + ClassText(header.device_class) + ", spaces " + SigText(header.color_space) +
         " and " + SigText(header.pcs) + ", version " + VersionText(header.version);
}

std::string IccFile::Description() const {
  // textDescriptionType: type, reserved, ASCII count (with its zero), the ASCII bytes.
  const IccTag* t = Find(Sig("desc"));
  // Checking the size first keeps size - 12 below from wrapping. A desc tag holding another type,
  // such as the multi-localized text of version 4 profiles, gives an empty string.
  if (t == nullptr || t->type != Sig("desc") || t->size < 12) return {};
  const uint32_t n = BE32(bytes, t->offset + 8);
  // With a tag of 20 bytes, n may be at most 8. ParseIcc has already placed the whole tag inside
  // the bytes, so the loop stays within them.
  if (n == 0 || n > t->size - 12) return {};
  std::string text;
  for (uint32_t i = 0; i < n; ++i) {
    const char c = static_cast<char>(bytes[t->offset + 12 + i]);
    if (c == '\0') break;
    // Bytes from 128 up become '?' whether char is signed or not: they are either negative or
    // above 126.
    text += (c >= 32 && c < 127) ? c : '?';
  }
  return text;
}

std::string SigText(uint32_t sig) {
  std::string s;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>((sig >> shift) & 0xFF);
    // One unprintable byte turns the whole code into hex, dropping the characters gathered so far,
    // so the result never mixes the two forms.
    if (c < 32 || c > 126) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", sig);
      return hex;
    }
    s += c;
  }
  // Signatures pad with spaces ("Lab ", "XYZ "); the padding says nothing to a reader.
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// 0x02100000 gives "2.1" and 0x04210000 gives "4.2.1"; a zero bug-fix nibble is left out. The low
// two bytes are ignored.
std::string VersionText(uint32_t version) {
  // Major byte, then the minor and bug-fix nibbles of the second byte.
  std::string s = std::to_string(version >> 24) + "." + std::to_string((version >> 20) & 0xF);
  if ((version >> 16) & 0xF) s += "." + std::to_string((version >> 16) & 0xF);
  return s;
}

std::string ClassText(uint32_t device_class) {
  const char* role = nullptr;
  switch (device_class) {
    case Sig("scnr"):
      role = "input";
      break;
    case Sig("mntr"):
      role = "display";
      break;
    case Sig("prtr"):
      role = "output";
      break;
    case Sig("link"):
      role = "device link";
      break;
    case Sig("abst"):
      role = "abstract";
      break;
    case Sig("spac"):
      role = "colour space";
      break;
    case Sig("nmcl"):
      role = "named colour";
      break;
    default:
      break;
  }
  // A class outside the list is still shown, as its bare signature or hex code.
  return role ? SigText(device_class) + " (" + role + ")" : SigText(device_class);
}

// The names are compared with their padding, so the trailing space in "RGB " matters. Grey is
// among the spaces that give 0, and a caller must not use that as a channel count.
int ChannelsOfSpace(uint32_t space) {
  switch (space) {
    case Sig("RGB "):
    case Sig("Lab "):
    case Sig("XYZ "):
    case Sig("CMY "):
    case Sig("3CLR"):
      return 3;
    case Sig("CMYK"):
    case Sig("4CLR"):
      return 4;
    default:
      return 0;
  }
}

}  // namespace novra_tool
