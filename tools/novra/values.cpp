// `novra values`: colour values on standard input, one pixel a line, to values on standard output.
// Device values are integers at the chosen depth (0 to 255 or 0 to 65535); Lab values are L*, a*,
// b* as decimals, converted from and to the library's Lab encoding. Lines read from a terminal are
// answered at once; from a pipe, all are read first and translated in one call.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "tools/novra/commands.h"
#include "tools/novra/library_transform.h"
#include "tools/novra/failure.h"
#include "tools/novra/profile_chain.h"

namespace novra_tool {
namespace {

struct Side {
  bool lab;
  int channels;
};

// The library's Lab: L* 100 is 0xFF00 (0xFF in 8 bits), a* and b* are offset by half the range.
uint16_t EncodeLab(double v, int k, int depth) {
  const double scale = depth == 8 ? 255.0 / 100.0 : 652.8;
  double code = k == 0 ? v * scale : depth == 8 ? v + 128.0 : v * 256.0 + 32768.0;
  const double top = depth == 8 ? 255.0 : 65535.0;
  code = std::fmin(std::fmax(std::floor(code + 0.5), 0.0), top);
  return static_cast<uint16_t>(code);
}

double DecodeLab(uint16_t code, int k, int depth) {
  if (k == 0) return depth == 8 ? code * 100.0 / 255.0 : code / 652.8;
  return depth == 8 ? code - 128.0 : (code - 32768.0) / 256.0;
}

bool ParseLine(const std::string& line, const Side& side, int depth, uint16_t* out) {
  std::string text = line;
  for (char& c : text)
    if (c == ',' || c == ';' || c == '\t') c = ' ';
  std::istringstream in(text);
  const double top = depth == 8 ? 255.0 : 65535.0;
  for (int k = 0; k < side.channels; ++k) {
    double v;
    if (!(in >> v)) return false;
    if (side.lab) {
      out[k] = EncodeLab(v, k, depth);
    } else {
      if (v < 0 || v > top || v != std::floor(v)) return false;
      out[k] = static_cast<uint16_t>(v);
    }
  }
  std::string rest;
  return !(in >> rest);
}

void PrintValues(const uint16_t* v, const Side& side, int depth) {
  for (int k = 0; k < side.channels; ++k) {
    if (k) std::fputc(' ', stdout);
    if (side.lab) {
      std::printf("%.2f", DecodeLab(v[k], k, depth));
    } else {
      std::printf("%u", v[k]);
    }
  }
  std::fputc('\n', stdout);
}

void Translate(const Transform& t, int depth, const std::vector<uint16_t>& in, size_t count,
               std::vector<uint16_t>* out, int out_channels) {
  out->assign(count * size_t(out_channels), 0);
  PX2ResetErrorCode();
  int32_t ok;
  if (depth == 16) {
    ok = PX2TranslateColors16(t.handle(), in.data(), static_cast<int32_t>(count), out->data());
  } else {
    std::vector<uint8_t> in8(in.begin(), in.end()), out8(out->size());
    ok = PX2TranslateColors8(t.handle(), in8.data(), static_cast<int32_t>(count), out8.data());
    std::copy(out8.begin(), out8.end(), out->begin());
  }
  if (!ok) Fail("the library refused to translate the values: " + LibraryReason());
}

}  // namespace

int RunValues(const ValuesOptions& o) {
  if (o.depth != 8 && o.depth != 16) FailUsage("--depth is 8 or 16");
  const int32_t intent = ParseIntent(o.intent);
  ProfileChain chain;
  MakeChain(&chain, Profile::FromArgument(o.in_profile), nullptr, "the input", o.out_profile, "",
            intent);
  const Transform t = chain.Build(o.depth == 8 ? PX2_TYPE_8BIT : PX2_TYPE_16BIT);
  const ColorModel in_model = chain.source_model, out_model = chain.output_model;
  const Side in_side{in_model == ColorModel::kLab, t.input_channels()};
  const Side out_side{out_model == ColorModel::kLab, t.output_channels()};

  const bool interactive = isatty(0) != 0;
  std::vector<uint16_t> pending, result;
  size_t count = 0;
  std::string line;
  for (size_t number = 1; std::getline(std::cin, line); ++number) {
    const size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    uint16_t v[4];
    if (!ParseLine(line, in_side, o.depth, v)) {
      Fail("line " + std::to_string(number) + ": expected " + std::to_string(in_side.channels) +
           (in_side.lab ? " Lab values (L* a* b*)"
                        : " integers from 0 to " + std::to_string(o.depth == 8 ? 255 : 65535)) +
           ", read '" + line + "'");
    }
    pending.insert(pending.end(), v, v + in_side.channels);
    ++count;
    if (interactive) {
      Translate(t, o.depth, pending, count, &result, out_side.channels);
      PrintValues(result.data(), out_side, o.depth);
      std::fflush(stdout);
      pending.clear();
      count = 0;
    }
  }
  if (count > 0) {
    Translate(t, o.depth, pending, count, &result, out_side.channels);
    for (size_t i = 0; i < count; ++i)
      PrintValues(&result[i * size_t(out_side.channels)], out_side, o.depth);
  }
  return std::fflush(stdout) == 0 ? 0 : kExitFailure;
}

}  // namespace novra_tool
