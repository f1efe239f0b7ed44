// `novra values`: colour values on standard input, one pixel a line, to values on standard output.
// Device values are integers at the chosen depth (0 to 255 or 0 to 65535) or percentages; Lab is
// L* a* b* and XYZ is X Y Z (white Y = 1) as decimals. Every value passes through a 16-bit code
// first, the form of the library's 16-bit transforms, so both transform depths share one parser
// and one printer. Each line is answered and flushed as soon as it is read, so a script can talk
// to the tool line by line, and a bad line ends the run after everything before it was written.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tools/novra/commands.h"
#include "tools/novra/failure.h"
#include "tools/novra/library_transform.h"
#include "tools/novra/profile_chain.h"

namespace novra_tool {
namespace {

enum class Encoding { kDevice, kLab, kXyz };

struct Side {
  Encoding encoding;
  int channels;
};

Side SideOf(uint32_t space, int channels) {
  if (space == Sig("Lab ")) return {Encoding::kLab, 3};
  if (space == Sig("XYZ ")) return {Encoding::kXyz, 3};
  return {Encoding::kDevice, channels};
}

// How device values are written: integers of `depth` bits, or percentages.
struct DeviceForm {
  int depth;
  bool percent;
};

// The library's 16-bit PCS codes: L* 100 is 0xFF00 (652.8 per unit), a* and b* 0 is 0x8000 (256
// per unit), XYZ 1.0 is 0x8000. Each range is what the code can hold.
struct PcsChannel {
  const char* name;
  double scale, offset, low, high;
};

constexpr PcsChannel kLab[3] = {{"L*", 652.8, 0.0, 0.0, 100.0},
                                {"a*", 256.0, 32768.0, -128.0, 32767.0 / 256.0},
                                {"b*", 256.0, 32768.0, -128.0, 32767.0 / 256.0}};
constexpr PcsChannel kXyz[3] = {{"X", 32768.0, 0.0, 0.0, 65535.0 / 32768.0},
                                {"Y", 32768.0, 0.0, 0.0, 65535.0 / 32768.0},
                                {"Z", 32768.0, 0.0, 0.0, 65535.0 / 32768.0}};

const PcsChannel& PcsOf(const Side& side, int k) {
  return side.encoding == Encoding::kLab ? kLab[k] : kXyz[k];
}

// A decimal with at most `places` digits after the point and no trailing zeros: "100", "0",
// "-20.5". A value that rounds to zero prints as "0", never "-0".
std::string Decimal(double v, int places) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", places, v);
  std::string s = text;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

uint16_t Round16(double code) {
  return static_cast<uint16_t>(std::fmin(std::fmax(std::floor(code + 0.5), 0.0), 65535.0));
}

std::string Expected(const Side& side, const DeviceForm& form) {
  const std::string n = std::to_string(side.channels);
  switch (side.encoding) {
    case Encoding::kLab:
      return n + " Lab values (L* a* b*)";
    case Encoding::kXyz:
      return n + " XYZ values (X Y Z, white Y = 1)";
    case Encoding::kDevice:
      break;
  }
  if (form.percent) return n + " percentages from 0 to 100";
  return n + " integers from 0 to " + std::to_string(form.depth == 8 ? 255 : 65535);
}

// One line into 16-bit codes; empty on success, else the reason (without the line number).
std::string ParseLine(const std::string& line, const Side& side, const DeviceForm& form,
                      uint16_t* wide) {
  std::string text = line;
  for (char& c : text)
    if (c == ',' || c == ';' || c == '\t' || c == '\r') c = ' ';
  std::vector<std::string> words;
  for (size_t at = 0; at < text.size();) {
    const size_t start = text.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    const size_t end = std::min(text.find(' ', start), text.size());
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  const std::string expected = "expected " + Expected(side, form) + ", read '" + line + "'";
  if (words.size() != size_t(side.channels)) return expected;
  for (int k = 0; k < side.channels; ++k) {
    const std::string& w = words[size_t(k)];
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(w.c_str(), &end);
    if (end != w.c_str() + w.size() || errno != 0 || !std::isfinite(v)) return expected;
    if (side.encoding == Encoding::kDevice) {
      if (form.percent) {
        if (v < 0.0 || v > 100.0) return expected;
        wide[k] = Round16(v * 655.35);
      } else {
        const double top = form.depth == 8 ? 255.0 : 65535.0;
        if (v < 0.0 || v > top || v != std::floor(v)) return expected;
        wide[k] = static_cast<uint16_t>(form.depth == 8 ? v * 257.0 : v);
      }
      continue;
    }
    const PcsChannel& c = PcsOf(side, k);
    if (v < c.low || v > c.high) {
      return std::string(c.name) + " " + w + " is outside " + Decimal(c.low, 5) + " to " +
             Decimal(c.high, 5) + ", read '" + line + "'";
    }
    wide[k] = Round16(v * c.scale + c.offset);
  }
  return {};
}

std::string FormatLine(const uint16_t* wide, const Side& side, const DeviceForm& form) {
  std::string s;
  for (int k = 0; k < side.channels; ++k) {
    if (k) s += ' ';
    const uint32_t w = wide[k];
    if (side.encoding == Encoding::kDevice) {
      if (form.percent) {
        s += Decimal(w * 100.0 / 65535.0, 2);
      } else {
        s += std::to_string(form.depth == 8 ? (w * 255u + 32767u) / 65535u : w);
      }
    } else {
      const PcsChannel& c = PcsOf(side, k);
      s += Decimal((w - c.offset) / c.scale, side.encoding == Encoding::kLab ? 2 : 4);
    }
  }
  return s + '\n';
}

// The 8-bit transform takes device values rounded to 8 bits and PCS values as the high byte of
// their 16-bit codes, and gives them back the same way.
uint8_t Narrow(uint16_t w, Encoding e) {
  if (e == Encoding::kDevice) return static_cast<uint8_t>((uint32_t(w) * 255u + 32767u) / 65535u);
  return static_cast<uint8_t>(std::min<uint32_t>((uint32_t(w) + 128u) >> 8, 255u));
}

uint16_t Widen(uint8_t c, Encoding e) {
  return static_cast<uint16_t>(e == Encoding::kDevice ? c * 257u : c * 256u);
}

bool Translate(const Transform& t, int bits, const Side& in_side, const uint16_t* in,
               const Side& out_side, uint16_t* out) {
  PX2ResetErrorCode();
  int32_t ok;
  if (bits == 16) {
    ok = PX2TranslateColors16(t.handle(), in, 1, out);
  } else {
    uint8_t in8[4], out8[4] = {};
    for (int k = 0; k < in_side.channels; ++k) in8[k] = Narrow(in[k], in_side.encoding);
    ok = PX2TranslateColors8(t.handle(), in8, 1, out8);
    for (int k = 0; k < out_side.channels; ++k) out[k] = Widen(out8[k], out_side.encoding);
  }
  return ok != 0;
}

}  // namespace

int RunValues(const ValuesOptions& o) {
  if (o.depth != 8 && o.depth != 16) FailUsage("--depth is 8 or 16");
  if (o.bits != 8 && o.bits != 16) FailUsage("--bits is 8 or 16");
  // XYZ may stand at either end: values need no image format to hold them.
  const ProfileChain chain = ChainOfArguments(o.profiles, "the input", true);
  const Transform t = chain.Build(o.bits == 8 ? PX2_TYPE_8BIT : PX2_TYPE_16BIT);
  const Side in_side = SideOf(t.input_space(), t.input_channels());
  const Side out_side = SideOf(t.output_space(), t.output_channels());
  if (in_side.channels < 1 || in_side.channels > 4 || out_side.channels < 1 ||
      out_side.channels > 4) {
    Fail("the transform takes " + std::to_string(in_side.channels) + " and gives " +
         std::to_string(out_side.channels) + " channels; novra values reads and writes 1 to 4");
  }
  const DeviceForm form{o.depth, o.percent};
  const ProfileOptions& p = o.profiles;
  const std::string through =
      p.out_profile.empty() ? p.in_profile : p.in_profile + " -> " + p.out_profile;

  std::string line;
  for (size_t number = 1; std::getline(std::cin, line); ++number) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    uint16_t in[4] = {}, out[4] = {};
    const std::string why = ParseLine(line, in_side, form, in);
    if (!why.empty()) Fail("line " + std::to_string(number) + ": " + why);
    if (!Translate(t, o.bits, in_side, in, out_side, out)) {
      Fail("line " + std::to_string(number) + ": the library cannot translate it through " +
           through + ": " + LibraryReason());
    }
    const std::string answer = FormatLine(out, out_side, form);
    if (std::fputs(answer.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
      Fail(std::string("standard output: ") + std::strerror(errno));
    }
  }
  return 0;
}

}  // namespace novra_tool
