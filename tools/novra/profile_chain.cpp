#include "tools/novra/profile_chain.h"

#include "tools/novra/failure.h"

namespace novra_tool {

void MakeChain(ProfileChain* chain, Profile source, const ColorModel* image_model,
               const std::string& image_name, const std::string& output_arg,
               const std::string& proof_arg, int32_t intent) {
  chain->intent = intent;
  chain->source = std::move(source);
  const Profile& in = chain->source;
  if (!ModelOfSpace(in.color_space(), &chain->source_model)) {
    Fail(in.name() + ": a " + SigText(in.color_space()) + " profile (" + in.Summary() +
         "); novra converts RGB, CMYK and Lab");
  }
  CheckSourceProfile(in, image_model ? *image_model : chain->source_model, image_name);
  if (in.IsLink()) {
    if (!output_arg.empty() || !proof_arg.empty()) {
      Fail(in.name() + ": a device link (" + in.Summary() +
           ") already ends in device values; use it without -o and --proof");
    }
    ModelOfSpace(in.pcs(), &chain->output_model);
    return;
  }
  if (output_arg.empty()) FailUsage("name the output profile with -o");
  if (!proof_arg.empty()) {
    chain->proof = Profile::FromArgument(proof_arg);
    CheckProofProfile(chain->proof);
  }
  chain->output = Profile::FromArgument(output_arg);
  CheckDestinationProfile(chain->output);
  ModelOfSpace(chain->output.color_space(), &chain->output_model);
}

Transform ProfileChain::Build(int32_t type) const {
  std::vector<const Profile*> profiles = {&source};
  std::vector<int32_t> intents = {intent};
  if (!source.IsLink()) {
    if (proof.handle() != nullptr) {
      // Rendered into the proofing device with the chosen intent, then that device's colours
      // reproduced as they are on the output.
      profiles.push_back(&proof);
      intents.push_back(intent);
      profiles.push_back(&output);
      intents.push_back(1);
    } else {
      profiles.push_back(&output);
      intents.push_back(intent);
    }
  }
  return BuildTransform(profiles, intents, type);
}

}  // namespace novra_tool
