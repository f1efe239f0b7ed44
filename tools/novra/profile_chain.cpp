/*
 * Turns command-line arguments into a checked chain of profiles, and that chain into one
 * transform. ChainOfArguments parses the options into the chain's fields, then hands the opened
 * source to MakeChain, which opens the other profiles and checks each against its role. Build
 * reads the finished chain without changing it. The order matters: MakeChain and the checks it
 * calls read connections, bpc, print and xyz_ends, so these must be set before it runs.
 */
#include "tools/novra/profile_chain.h"

#include "tools/novra/failure.h"

namespace novra_tool {

std::vector<std::string> FilesNamed(const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  // Searching backwards from position 0 can match only at the very start, so "builtin:x" is
  // dropped while "dir/builtin:x" still counts as a file.
  for (const std::string& a : arguments)
    if (!a.empty() && a.rfind("builtin:", 0) != 0) files.push_back(a);
  return files;
}

PX2PrintOptions ParsePrintOptions(const ProfileOptions& p) {
  PX2PrintOptions print{sizeof(PX2PrintOptions), 0, PX2_PRESERVE_NONE, 0};
  if (p.preserve_black == "k-only") {
    print.preserveBlack = PX2_PRESERVE_K_ONLY;
  } else if (p.preserve_black == "k-plane") {
    print.preserveBlack = PX2_PRESERVE_K_PLANE;
  } else if (!p.preserve_black.empty()) {
    FailUsage("--preserve-black is k-only or k-plane");
  }
  // 0 stands for no limit and passes; 99, 401 and negative values are refused, so the cast below
  // never sees a negative number.
  if (p.ink_limit != 0 && (p.ink_limit < 100 || p.ink_limit > 400)) {
    FailUsage("--ink-limit is 100 to 400 (percent of one ink at full strength: 400 is all four)");
  }
  print.inkLimit = static_cast<uint32_t>(p.ink_limit);
  return print;
}

namespace {

// The print options against the chain's ends, each refusal naming the profile at fault.
void CheckPrintOptions(const ProfileChain& chain) {
  if (chain.bpc && chain.Junctions() == 0) {
    FailUsage(chain.source.name() +
              ": a device link alone has no junction for --bpc to compensate; its tables are "
              "used as they are");
  }
  // Read from the profiles, not the image models: an XYZ end (values) has no image model.
  const Profile& last = chain.Last();
  const uint32_t begins = chain.source.color_space();
  // A link's color_space is the side it takes in and its pcs the side it gives out, so a link from
  // RGB to CMYK counts here as ending in CMYK.
  const uint32_t ends = last.IsLink() ? last.pcs() : last.color_space();
  if (chain.print.preserveBlack != PX2_PRESERVE_NONE) {
    if (begins != Sig("CMYK")) {
      Fail(chain.source.name() + ": --preserve-black keeps black between two CMYK profiles, and " +
           "this source is " + SpaceWords(begins));
    }
    if (ends != Sig("CMYK")) {
      Fail(last.name() + ": --preserve-black keeps black between two CMYK profiles, and this " +
           "output is " + SpaceWords(ends));
    }
  }
  if (chain.print.inkLimit != 0 && ends != Sig("CMYK")) {
    Fail(last.name() + ": --ink-limit limits the inks of a CMYK output, and this output is " +
         SpaceWords(ends));
  }
}

}  // namespace

void MakeChain(ProfileChain* chain, Profile source, const ColorModel* image_model,
               const std::string& image_name, const std::string& output_arg,
               const std::string& proof_arg, int32_t intent) {
  chain->intent = intent;
  chain->source = std::move(source);
  const Profile& in = chain->source;
  // An XYZ source skips the model lookup and the source check, and source_model stays as it was.
  const bool xyz_in = chain->xyz_ends && in.color_space() == Sig("XYZ ");
  if (!xyz_in) {
    if (!ModelOfSpace(in.color_space(), &chain->source_model)) {
      Fail(in.name() + ": a " + SigText(in.color_space()) + " profile (" + in.Summary() +
           "); novra converts RGB, CMYK and Lab");
    }
    // Without an image the profile is held to the model of its own space, which is why
    // source_model has to be filled in first.
    CheckSourceProfile(in, image_model ? *image_model : chain->source_model, image_name);
  }
  if (in.IsLink()) {
    if (!output_arg.empty() || !proof_arg.empty()) {
      Fail(in.name() + ": a device link (" + in.Summary() +
           ") already ends in device values; use it without -o and --proof");
    }
    // A single option is let through for a link, and Build then passes an empty list in its place.
    if (chain->connections.size() > 1) {
      FailUsage(in.name() + ": a device link alone has no junction for --connection to set");
    }
    ModelOfSpace(in.pcs(), &chain->output_model);
    CheckPrintOptions(*chain);
    return;
  }
  if (output_arg.empty()) FailUsage("name the output profile with -o");
  if (!proof_arg.empty()) {
    chain->proof = Profile::FromArgument(proof_arg);
    CheckProofProfile(chain->proof);
  }
  chain->output = Profile::FromArgument(output_arg);
  if (chain->output.color_space() == Sig("GRAY")) {
    // Grey comes in (through an RGB stand-in); only images go out grey (convert finds the grey
    // values itself, from Lab), never a stored transform or a value.
    Fail(chain->output.name() + ": a GRAY profile (" + chain->output.Summary() +
         ") cannot be the output profile here; only convert writes grey, for images");
  }
  // An XYZ output allowed by xyz_ends skips this check and leaves output_model untouched, so that
  // field says nothing about such a chain.
  if (!chain->xyz_ends || chain->output.color_space() != Sig("XYZ ")) {
    CheckDestinationProfile(chain->output);
    ModelOfSpace(chain->output.color_space(), &chain->output_model);
  }
  // Junctions looks at whether the proof is open, so the count is right only after the proof has
  // been loaded above. With a proof it is 2: no option, one or two pass, three are refused.
  const size_t given = chain->connections.size(), junctions = chain->Junctions();
  if (given > 1 && given != junctions) {
    FailUsage("--connection lists " + std::to_string(given) +
              " options, and the profiles meet at " + std::to_string(junctions) +
              (junctions == 1 ? " junction" : " junctions") +
              "; give one for every junction or one per junction");
  }
  CheckPrintOptions(*chain);
}

ProfileChain ChainOfArguments(const ProfileOptions& p, const std::string& source_name,
                              bool xyz_ends) {
  ProfileChain chain;
  const int32_t intent = ParseIntent(p.intent);
  chain.connections = ParseConnections(p.connection);
  chain.bpc = p.bpc;
  chain.print = ParsePrintOptions(p);
  chain.xyz_ends = xyz_ends;
  // The options are parsed before this call opens the first profile, so a bad intent or connection
  // is reported ahead of a bad file.
  MakeChain(&chain, Profile::FromArgument(p.in_profile), nullptr, source_name, p.out_profile,
            p.proof, intent);
  return chain;
}

size_t ProfileChain::Junctions() const {
  if (source.IsLink()) return 0;
  return proof.handle() != nullptr ? 2 : 1;
}

Transform ProfileChain::Build(int32_t type) const {
  // These point at the chain's own members, one intent for each profile, so both lists must grow
  // together.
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
  // One option serves every junction; a device link alone has none to take it.
  const std::vector<uint32_t> none;
  PX2PrintOptions asked = print;
  // One bit per junction, lowest first: one junction gives (1 << 1) - 1 = 1, two give (1 << 2) - 1
  // = 3, and a link alone gives 0. The mask goes into a copy, so whatever print.bpcJunctions held
  // is overridden.
  asked.bpcJunctions = bpc ? (1u << Junctions()) - 1u : 0u;
  return BuildTransform(profiles, intents, Junctions() == 0 ? none : connections, asked, type);
}

}  // namespace novra_tool
