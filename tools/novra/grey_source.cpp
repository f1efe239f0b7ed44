#include "tools/novra/grey_source.h"

#include <cstring>

#include "tools/novra/failure.h"

namespace novra_tool {
namespace {

void PutBE32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// D50 in s15Fixed16 as the ICC writes it (0.9642, 1.0, 0.8249), and two colorants of the usual
// D50-adapted sRGB primaries; the third is what is left, so the three add up to the white exactly
// and the stand-in maps equal channels onto the grey axis without a rounding step.
constexpr int32_t kD50[3] = {0xF6D6, 0x10000, 0xD32D};
constexpr int32_t kRed[3] = {0x6FA2, 0x38F5, 0x0390};
constexpr int32_t kGreen[3] = {0x6299, 0xB785, 0x18DA};

struct TagData {
  uint32_t signature;
  std::vector<uint8_t> bytes;  // empty: shares the data of the previous tag
};

std::vector<uint8_t> XyzTag(const int32_t (&v)[3]) {
  std::vector<uint8_t> b(20, 0);
  PutBE32(b, 0, Sig("XYZ "));
  for (int i = 0; i < 3; ++i) PutBE32(b, 8 + 4 * size_t(i), static_cast<uint32_t>(v[i]));
  return b;
}

std::vector<uint8_t> TagBytes(const IccFile& p, const IccTag& t) {
  return std::vector<uint8_t>(p.bytes.begin() + t.offset, p.bytes.begin() + t.offset + t.size);
}

}  // namespace

std::vector<uint8_t> GreyAsRgb(const IccFile& grey) {
  if (grey.header.pcs != Sig("XYZ ")) {
    Fail(grey.name + ": a grey profile over " + SigText(grey.header.pcs) +
         "; novra converts grey images whose profile connects through XYZ");
  }
  const IccTag* trc = grey.Find(Sig("kTRC"));
  if (trc == nullptr) Fail(grey.name + ": a grey profile without a kTRC curve");
  if (trc->type != Sig("curv")) {
    Fail(grey.name + ": its kTRC is '" + SigText(trc->type) +
         "'; novra reads grey curves of type curv");
  }
  int32_t blue[3];
  for (int i = 0; i < 3; ++i) blue[i] = kD50[i] - kRed[i] - kGreen[i];

  std::vector<TagData> tags;
  for (const char* copied : {"desc", "cprt", "wtpt", "bkpt", "chad"}) {
    const IccTag* t = grey.Find(SigOf(copied));
    if (t != nullptr) tags.push_back({SigOf(copied), TagBytes(grey, *t)});
  }
  tags.push_back({Sig("rXYZ"), XyzTag(kRed)});
  tags.push_back({Sig("gXYZ"), XyzTag(kGreen)});
  tags.push_back({Sig("bXYZ"), XyzTag(blue)});
  tags.push_back({Sig("rTRC"), TagBytes(grey, *trc)});
  tags.push_back({Sig("gTRC"), {}});
  tags.push_back({Sig("bTRC"), {}});

  const size_t table = 128 + 4 + 12 * tags.size();
  std::vector<uint8_t> out(table, 0);
  std::memcpy(out.data(), grey.bytes.data(), 128);
  PutBE32(out, 12, Sig("mntr"));
  PutBE32(out, 16, Sig("RGB "));
  std::memset(&out[84], 0, 16);  // the profile ID no longer matches
  PutBE32(out, 128, static_cast<uint32_t>(tags.size()));
  uint32_t offset = 0, size = 0;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (!tags[i].bytes.empty()) {
      while (out.size() % 4 != 0) out.push_back(0);
      offset = static_cast<uint32_t>(out.size());
      size = static_cast<uint32_t>(tags[i].bytes.size());
      out.insert(out.end(), tags[i].bytes.begin(), tags[i].bytes.end());
    }
    PutBE32(out, 132 + 12 * i, tags[i].signature);
    PutBE32(out, 136 + 12 * i, offset);
    PutBE32(out, 140 + 12 * i, size);
  }
  while (out.size() % 4 != 0) out.push_back(0);
  PutBE32(out, 0, static_cast<uint32_t>(out.size()));
  return out;
}

}  // namespace novra_tool
