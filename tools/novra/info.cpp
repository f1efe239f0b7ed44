// `novra info PROFILE`: the header, the tag table, which model the library takes for each intent
// in each direction (and whether it really builds from it), in words.
#include <cstdio>

#include "novra/cmp.h"
#include "tools/novra/commands.h"
#include "tools/novra/failure.h"
#include "tools/novra/library_transform.h"

namespace novra_tool {
namespace {

double S15(int32_t v) { return v / 65536.0; }

// The tag the library picks for an intent: the intent's own lattice tag (absolute colorimetric
// shares the relative one), else the perceptual tag, else the matrix/TRC model.
std::string ModelFor(const IccFile& p, int intent, bool to_pcs) {
  static const char kDigit[4] = {'0', '1', '2', '1'};
  for (char digit : {kDigit[intent], '0'}) {
    const char name[5] = {to_pcs ? 'A' : 'B', '2', to_pcs ? 'B' : 'A', digit, 0};
    const IccTag* t = p.Find(SigOf(name));
    if (t != nullptr && (t->type == Sig("mft1") || t->type == Sig("mft2"))) {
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
    const std::string desc = icc.Description();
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
      std::printf("    %-5s %-5s %10u %9u\n", SigText(t.signature).c_str(),
                  t.type ? SigText(t.type).c_str() : "-", t.offset, t.size);
    }
  }

  if (!p.builtin()) std::printf("  verdict       %s\n", Verdict(p).c_str());
  const Profile lab = Profile::FromArgument("builtin:lab");
  std::printf("  models by intent (%s)\n",
              p.IsLink() ? "device to device" : "device to PCS | PCS to device");
  for (int32_t intent = 0; intent < 4; ++intent) {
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
