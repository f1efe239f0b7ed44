// `novra link` and `novra hwtable`: a transform built from profiles, written as an ICC device
// link or as the printer hardware's 8-bit table, through the library's writers. Both write beside
// the target and rename, so an existing output is replaced whole or not at all.
#include <cstdio>
#include <cstring>

#include "tools/novra/commands.h"
#include "tools/novra/failure.h"
#include "tools/novra/output_file.h"
#include "tools/novra/profile_chain.h"

namespace novra_tool {
namespace {

// The chain of a stored form, once its output is known not to be one of the profiles.
ProfileChain ChainWriting(const std::string& output, const ProfileOptions& p) {
  RefuseOverwrite(output, FilesNamed({p.in_profile, p.out_profile, p.proof}));
  return ChainOfArguments(p, p.in_profile, false);
}

}  // namespace

int RunLink(const LinkOptions& o) {
  uint32_t lut;
  if (o.lut == "mft2") {
    lut = PX2_LUT_MFT2;
  } else if (o.lut == "mft1") {
    lut = PX2_LUT_MFT1;
  } else {
    FailUsage("--lut is mft2 (16-bit tables) or mft1 (8-bit)");
  }
  const ProfileChain chain = ChainWriting(o.output, o.profiles);
  // mft1 tables come from an 8-bit transform, mft2 tables from a 16-bit one.
  const Transform t = chain.Build(lut == PX2_LUT_MFT1 ? PX2_TYPE_8BIT : PX2_TYPE_16BIT);
  OutputFile file(o.output, true);
  PX2ResetErrorCode();
  if (!PX2SaveTransformToIcc(t.handle(), lut, file.path().c_str()) || !file.Written()) {
    // The link's tables take about what the transform's do.
    Fail(o.output + ": cannot write the device link: " +
         WriteFailureReason(file.path(), PX2GetTransformSize(t.handle())));
  }
  file.Commit();
  std::printf("%s: device link %s to %s, %d to %d channels, %s tables\n", o.output.c_str(),
              SigText(t.input_space()).c_str(), SigText(t.output_space()).c_str(),
              t.input_channels(), t.output_channels(), o.lut.c_str());
  return 0;
}

int RunHwTable(const HwTableOptions& o) {
  const ProfileChain chain = ChainWriting(o.output, o.profiles);
  // The hardware takes an 8-bit lattice of 3 inputs and 4 outputs.
  const Transform t = chain.Build(PX2_TYPE_LATTICE_8BIT);
  if (t.input_channels() != 3) {
    Fail("the hardware table takes 3 input channels; " + chain.source.name() + " gives " +
         std::to_string(t.input_channels()));
  }
  if (t.output_channels() != 4) {
    if (!o.widen) {
      Fail("the hardware table gives 4 output channels; " + chain.Last().name() + " gives " +
           std::to_string(t.output_channels()) + " (--widen adds a fourth that is always 0)");
    }
    PX2ResetErrorCode();
    if (!PX2ExpandTransform(t.handle(), 3, 4)) {
      Fail("cannot widen the transform to 4 outputs: " + LibraryReason());
    }
  }
  OutputFile file(o.output, true);
  PX2ResetErrorCode();
  const std::string& path = file.path();
  if (!PX2SaveTransformToHW(t.handle(), PX2_MODE_FILE, const_cast<char*>(path.c_str()),
                            static_cast<uint32_t>(path.size() + 1), PX2_HW_ORDER_BIG_ENDIAN) ||
      !file.Written()) {
    Fail(o.output + ": cannot write the hardware table: " +
         WriteFailureReason(path, PX2GetHWSize(t.handle())));
  }
  file.Commit();
  std::printf("%s: hardware table of %u bytes, %s to %s\n", o.output.c_str(),
              PX2GetHWSize(t.handle()), SigText(t.input_space()).c_str(),
              SigText(t.output_space()).c_str());
  return 0;
}

}  // namespace novra_tool
