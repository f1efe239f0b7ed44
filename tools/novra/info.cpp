// `novra info PROFILE`: the header, the tag table, which model the library takes for each intent
// in each direction (and whether it really builds from it), in words.
#include <cstdio>

#include "novra/cmp.h"
#include "tools/novra/commands.h"
#include "tools/novra/failure.h"
#include "tools/novra/library_transform.h"

namespace novra_tool {
namespace {

// Signed 16.16 fixed point to double: 0x00018000 is 98304, and 98304 / 65536 gives 1.5; a set top
// bit makes the value negative.
double S15(int32_t v) { return v / 65536.0; }

// Reads a big-endian 32-bit number. A read that would run past the end of the file gives 0, which
// the callers below can take as a zero count, an absent element or an unmatched type.
uint32_t At32(const IccFile& p, uint64_t at) {
  if (at + 4 > p.bytes.size()) return 0;
  const uint8_t* b = p.bytes.data() + at;
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// The text of an `mluc` tag (its first English record, else its first), ASCII only.
std::string MlucText(const IccFile& p, const IccTag& t) {
  const uint32_t count = At32(p, t.offset + 8), record = At32(p, t.offset + 12);
  // The record table starts 16 bytes into the tag, and a record needs 12 bytes: language, country,
  // length and offset. The product is taken in 64 bits because a count of 0x10000000 with 16-byte
  // records would wrap to 0 in 32 bits and pass the test.
  if (count == 0 || record < 12 || 16 + uint64_t{count} * record > t.size) return {};
  uint64_t chosen = t.offset + 16;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t r = t.offset + 16 + uint64_t{i} * record;
    if (p.bytes[r] == 'e' && p.bytes[r + 1] == 'n') {
      chosen = r;
      break;
    }
  }
  const uint32_t length = At32(p, chosen + 4), offset = At32(p, chosen + 8);
  if (uint64_t{offset} + length > t.size) return {};
  std::string text;
  // The text is UTF-16, high byte first. An odd last byte is dropped: a length of 5 gives two
  // characters.
  for (uint32_t k = 0; k + 1 < length; k += 2) {
    const uint8_t hi = p.bytes[t.offset + offset + k], lo = p.bytes[t.offset + offset + k + 1];
    if (hi == 0 && lo == 0) break;
    if (hi == 0 && (lo == '\n' || lo == '\r')) {
      // A line break becomes one space and a leading one is dropped, so "A\r\nB" reads "A B" and
      // the text stays on one output line.
      if (!text.empty() && text.back() != ' ') text += ' ';
      continue;
    }
    // Whatever lies outside printable ASCII shows as '?', and a character stored as a surrogate
    // pair shows as two.
    text += hi == 0 && lo >= 32 && lo < 127 ? static_cast<char>(lo) : '?';
  }
  return text;
}

// A curve inside a tag at `at`: "curv 256", "para 3 (g 2.40 ...)"; empty when unreadable.
std::string CurveText(const IccFile& p, uint64_t at, uint64_t end) {
  // Both types need 12 bytes here: the signature, four reserved bytes, then the entry count (curv)
  // or the function number in the upper 16 bits (para).
  if (at + 12 > end) return {};
  if (At32(p, at) == Sig("curv")) return "curv " + std::to_string(At32(p, at + 8));
  if (At32(p, at) != Sig("para")) return {};
  // Parameters of function types 0 to 4. Type 3 has 5, so it needs 12 + 4 * 5 = 32 bytes before
  // `end`; otherwise just its number is shown.
  static const int kCounts[5] = {1, 3, 4, 5, 7};
  const uint32_t function = At32(p, at + 8) >> 16;
  std::string text = "para " + std::to_string(function);
  if (function > 4 || at + 12 + 4 * uint64_t(kCounts[function]) > end) return text;
  for (int i = 0; i < kCounts[function]; ++i) {
    // An S15 value prints in at most 10 characters, as in "-3.277e+04", so with " (" and the
    // terminator it takes 13 of the 16 bytes.
    char v[16];
    std::snprintf(v, sizeof v, "%s%.4g", i == 0 ? " (" : " ",
                  S15(int32_t(At32(p, at + 12 + 4 * i))));
    text += v;
  }
  return text + ")";
}

// A readable line for the version-4 types: text, curve, or the elements of a pipeline.
std::string TagDetail(const IccFile& p, const IccTag& t) {
  const uint64_t end = uint64_t{t.offset} + t.size;
  if (t.type == Sig("mluc")) {
    const std::string text = MlucText(p, t);
    return "\"" + (text.size() > 60 ? text.substr(0, 57) + "..." : text) + "\"";
  }
  if (t.type == Sig("para")) return CurveText(p, t.offset, end);
  // 32 bytes cover the channel counts and the five element offsets read below, the last at 12 + 4
  // * 4 = 28. Types not handled here get an empty detail.
  if ((t.type != Sig("mAB ") && t.type != Sig("mBA ")) || t.size < 32) return {};
  const uint32_t in = p.bytes[t.offset + 8], out = p.bytes[t.offset + 9];
  std::string text = std::to_string(in) + " to " + std::to_string(out) + ":";
  static const char* const kNames[5] = {"B", "matrix", "M", "CLUT", "A"};
  // In processing order: mAB A, CLUT, M, matrix, B; mBA B, matrix, M, CLUT, A.
  const int ab_order[5] = {4, 3, 2, 1, 0}, ba_order[5] = {0, 1, 2, 3, 4};
  // k is the element's slot in the offset table, which is the same for both types (B at 12, matrix
  // at 16, up to A at 28), so the arrays change just the order of printing. An offset of 0 marks
  // an absent element.
  for (int k : t.type == Sig("mAB ") ? ab_order : ba_order) {
    const uint32_t at = At32(p, t.offset + 12 + 4 * uint64_t(k));
    if (at == 0) continue;
    text += std::string(" ") + kNames[k];
    // Slots 0, 2 and 4 hold a run of curves; the first stands for the rest, hence the dots.
    if (k == 0 || k == 2 || k == 4) {
      text += " [" + CurveText(p, t.offset + uint64_t{at}, end) + " ...]";
    } else if (k == 3 && t.offset + uint64_t{at} + 20 <= end) {
      text += " ";
      // A CLUT opens with 16 grid bytes, one per input channel, then the sample width in bytes.
      // Three inputs of 17 points and a width of 2 give "17x17x17 16-bit". The limit of 16 stops a
      // larger channel count from running past the grid bytes.
      for (uint32_t i = 0; i < in && i < 16; ++i) {
        text += (i ? "x" : "") + std::to_string(p.bytes[t.offset + at + i]);
      }
      text += p.bytes[t.offset + at + 16] == 1 ? " 8-bit" : " 16-bit";
    }
  }
  return text;
}

// The tag the library picks for an intent: the intent's own lattice tag (absolute colorimetric
// shares the relative one), else the perceptual tag, else the matrix/TRC model.
std::string ModelFor(const IccFile& p, int intent, bool to_pcs) {
  static const char kDigit[4] = {'0', '1', '2', '1'};
  // Intent 2 towards the PCS tries A2B2, then A2B0; intent 0 tries the same tag twice, which does
  // no harm. A tag of a type not listed below is passed over as if absent. `intent` must be 0 to
  // 3.
  for (char digit : {kDigit[intent], '0'}) {
    const char name[5] = {to_pcs ? 'A' : 'B', '2', to_pcs ? 'B' : 'A', digit, 0};
    const IccTag* t = p.Find(SigOf(name));
    if (t != nullptr && (t->type == Sig("mft1") || t->type == Sig("mft2") ||
                         t->type == Sig(to_pcs ? "mAB " : "mBA "))) {
      return std::string(name) + " (" + SigText(t->type) + ")";
    }
  }
  if (p.IsLink()) return "none";
  return MissingModel(p, to_pcs).empty() ? "matrix/TRC" : "none";
}

// Whether the library builds a transform of this direction and intent, against Lab.
std::string Builds(const Profile& p, const Profile& lab, int32_t intent, bool to_pcs) {
  std::vector<ProfileHandle> chain;
  if (p.IsLink()) {
    // A link already runs from device to device, so it makes a chain alone; other profiles need
    // Lab as the opposite end.
    chain = {p.handle()};
  } else if (to_pcs) {
    chain = {p.handle(), lab.handle()};
  } else {
    chain = {lab.handle(), p.handle()};
  }
  PX2ResetErrorCode();
  PX2Handle t = PX2CreateTransform(chain.data(), static_cast<uint32_t>(chain.size()), &intent, 1,
                                   nullptr, 0, PX2_TYPE_16BIT);
  if (t == nullptr) {
    // The library answers such a profile as short or malformed; its verdict, and the truth, is
    // that the model is there in tag types the library does not read.
    const std::string unread = p.builtin() ? std::string() : UnreadableModelTypes(p.icc(), to_pcs);
    // Called before the test on `unread` because it also clears the library's error, which would
    // otherwise stay set on that path.
    const std::string reason = LibraryReason();
    if (!unread.empty()) return "fails: unsupported: " + unread;
    return "fails: " + reason;
  }
  PX2DeleteTransform(t);
  return "builds";
}

// The slot interface's verdict on the profile, in words.
std::string Verdict(const Profile& p) {
  CMPProfileDescriptor d;
  d.kind = CMP_PROFILE_MEMORY;
  d.value = static_cast<int32_t>(p.icc().bytes.size());
  d.pointer = p.icc().bytes.data();
  // Zeroed because r.validity is formatted below before the status is tested.
  CMPValidityResult r{};
  const CMPSlotStatus status = CMPCheckProfileValid(nullptr, &d, &r);
  PX2ResetErrorCode();
  char code[16];
  std::snprintf(code, sizeof code, " (0x%04X)", r.validity);
  if (status != CMP_SUCCESS) return "not checked: slot status " + std::to_string(status);
  const std::string space = SigText(r.colorSpace), pcs = SigText(r.pcs);
  switch (r.validity) {
    case CMP_VALID:
      return std::string("usable") + code;
    case CMP_BAD_CLASS:
      return "not usable: class " + SigText(r.deviceClass) + " is none of scnr, mntr, prtr, link" +
             code;
    case CMP_BAD_COLOR_SPACE:
      return "not usable: the library converts no " + space + " (or " + pcs + ") values" + code;
    case CMP_BAD_PCS:
      return "not usable: its PCS " + pcs + " is neither XYZ nor Lab" + code;
    case CMP_MODEL_UNREADABLE:
      return "not usable: the model its class needs has only tag types the library does not read" +
             std::string(code);
    case CMP_MODEL_MISSING:
      return "not usable: the model its class needs is missing" + std::string(code);
    default:
      return "cannot be read" + std::string(code);
  }
}

}  // namespace

int RunInfo(const InfoOptions& o) {
  const Profile p = Profile::FromArgument(o.profile);
  const IccFile& icc = p.icc();
  const IccHeader& h = icc.header;
  std::printf("%s\n", p.name().c_str());
  if (!p.builtin()) {
    std::string desc = icc.Description();
    const IccTag* d = icc.Find(Sig("desc"));
    // The mluc reader is a fallback for when Description() gives nothing, and the type test keeps
    // it from reading another layout as records.
    if (desc.empty() && d != nullptr && d->type == Sig("mluc")) desc = MlucText(icc, *d);
    if (!desc.empty()) std::printf("  description   %s\n", desc.c_str());
  }
  std::printf("  class         %s\n", ClassText(h.device_class).c_str());
  std::printf("  colour space  %s\n", SigText(h.color_space).c_str());
  std::printf("  %s  %s\n", p.IsLink() ? "output space" : "PCS         ", SigText(h.pcs).c_str());
  std::printf("  version       %s\n", VersionText(h.version).c_str());
  if (!p.builtin()) {
    std::printf("  size          %u bytes (file %zu)\n", h.declared_size, icc.bytes.size());
    std::printf("  created       %04u-%02u-%02u %02u:%02u:%02u\n", h.date[0], h.date[1], h.date[2],
                h.date[3], h.date[4], h.date[5]);
    std::printf("  CMM %s, platform %s, creator %s, manufacturer %s, model %u, flags 0x%08X\n",
                SigText(h.cmm).c_str(), SigText(h.platform).c_str(), SigText(h.creator).c_str(),
                SigText(h.manufacturer).c_str(), h.model, h.flags);
    std::printf("  intent        %s\n", h.rendering_intent < 4
                                            ? IntentName(static_cast<int32_t>(h.rendering_intent))
                                            : std::to_string(h.rendering_intent).c_str());
    std::printf("  illuminant    X %.4f  Y %.4f  Z %.4f\n", S15(h.illuminant[0]),
                S15(h.illuminant[1]), S15(h.illuminant[2]));
    std::printf("  tags (%zu)\n    sig   type      offset      size\n", icc.tags.size());
    for (const IccTag& t : icc.tags) {
      const std::string detail = TagDetail(icc, t);
      std::printf("    %-5s %-5s %10u %9u%s%s\n", SigText(t.signature).c_str(),
                  t.type ? SigText(t.type).c_str() : "-", t.offset, t.size,
                  detail.empty() ? "" : "  ", detail.c_str());
    }
  }

  if (!p.builtin()) std::printf("  verdict       %s\n", Verdict(p).c_str());
  const Profile lab = Profile::FromArgument("builtin:lab");
  std::printf("  models by intent (%s)\n",
              p.IsLink() ? "device to device" : "device to PCS | PCS to device");
  for (int32_t intent = 0; intent < 4; ++intent) {
    // ModelFor reads the tag table while Builds asks the library, so a line can name a model and
    // still say "fails".
    std::string to = p.builtin() ? "builtin" : ModelFor(icc, intent, true);
    to += ", " + Builds(p, lab, intent, true);
    std::string from;
    if (!p.IsLink()) {
      from = p.builtin() ? "builtin" : ModelFor(icc, intent, false);
      from += ", " + Builds(p, lab, intent, false);
    }
    std::printf("    %-24s%s%s%s\n", IntentName(intent), to.c_str(), p.IsLink() ? "" : " | ",
                from.c_str());
  }
  return 0;
}

}  // namespace novra_tool
