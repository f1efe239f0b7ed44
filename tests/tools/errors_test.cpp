// What `novra` says when it cannot do what it is asked: one table of cases, each with its exit
// code (1 a failed run, 2 a command line that cannot run) and the words that name the file and
// the reason; none of them leaves an output file behind. Then the promises about outputs: a
// failed write leaves no partial file and keeps what was there, and no input is ever overwritten.
#include <gtest/gtest.h>

#include <functional>

#include "base/sig.h"
#include "tests/support/icc_builder.h"
#include "tests/tools/tool_fixture.h"

namespace novra::tooltest {
namespace {

using testkit::IccBuilder;
using testkit::LutContents;

// Files shared by the cases, made once.
struct Files {
  // Paths, not contents. cmyk and srgb stay empty when those profiles are not installed, so a test
  // must check them before it builds a command line.
  std::string rgb_tif, cmyk_tif, text, cmyk, srgb, lab_profile, gray, v4, link, malformed;
};

// The lambda runs on the first call only, and every later call returns the same object. All tests
// in the process thus share these files on disk, and a test that changed one would change the
// input of the others.
const Files& Fixtures() {
  static const Files files = [] {
    Files f;
    TiffLayout layout;
    f.rgb_tif = Scratch("err_rgb.tif");
    WriteTiff(f.rgb_tif, layout, TestPixels(layout));
    TiffLayout cmyk_layout;
    cmyk_layout.photometric = PHOTOMETRIC_SEPARATED, cmyk_layout.samples = 4;
    f.cmyk_tif = Scratch("err_cmyk.tif");
    WriteTiff(f.cmyk_tif, cmyk_layout, TestPixels(cmyk_layout));
    // 300 bytes reach well past the 128 bytes of an ICC header, so offset 36 lies inside the text
    // and holds 'x' where a profile has 'acsp'.
    f.text = Scratch("err_notes.txt");
    std::ofstream(f.text) << std::string(300, 'x') << "\nnot an image, not a profile\n";
    f.cmyk = SystemProfilePath("default_cmyk.icc");
    f.srgb = SystemProfilePath("srgb.icc");
    f.lab_profile = SystemProfilePath("ITULab.icc");
    // The Lab case needs only some Lab destination, so without the installed profile the builtin
    // one stands in and that case does not force a skip.
    if (f.lab_profile.empty()) f.lab_profile = "builtin:lab";

    f.gray = Scratch("err_gray.icc");
    // A complete grey profile: the link case must fail over its colour space, not over damage.
    WriteBytes(f.gray, IccBuilder().ColorSpace(Sig("GRAY")).Gamma(Sig("kTRC"), 2.2).Build().bytes);
    // A version 4 display profile whose curves are of a type the library does not read.
    IccBuilder v4 = testkit::MatrixTrcDisplay().Version(0x04300000);
    // All three curves get the same unreadable type; the expected message names rTRC, the first of
    // them.
    for (uint32_t trc : {Sig("rTRC"), Sig("gTRC"), Sig("bTRC")})
      v4.ReplaceTag(trc, testkit::RawTagData(Sig("mpet"), {0, 0, 0, 0, 0, 2, 0x33, 0x33}));
    f.v4 = Scratch("err_v4.icc");
    WriteBytes(f.v4, v4.Build().bytes);
    // The table's channel counts have to agree with the RGB and CMYK signatures given to the link
    // below.
    LutContents lut;
    lut.in = 3, lut.out = 4;
    f.link = Scratch("err_link.icc");
    WriteBytes(f.link, testkit::DeviceLink(Sig("RGB "), Sig("CMYK"), lut).Build().bytes);
    testkit::ProfileImage bad = testkit::MatrixTrcDisplay().Build();
    // The entry starts 8 bytes before the end of the profile but claims 20, so it runs 12 bytes
    // past it. Entry 3 of the tag table sits at 128 (header) + 4 (tag count) + 3 * 12 = 168, the
    // offset the malformed-profile case expects in the message.
    bad.SetEntry(3, bad.size() - 8, 20);
    f.malformed = Scratch("err_malformed.icc");
    WriteBytes(f.malformed, bad.bytes);
    return f;
  }();
  return files;
}

// args and says are functions because the table is initialised before main, while the fixture
// paths exist only once Fixtures() has run. Both receive the same output path, so the message can
// be checked against the name the command was given.
struct ErrorCase {
  const char* name;
  std::function<std::vector<std::string>(const Files&, const std::string& out)> args;
  int exit_code;
  // Fragments of the message, each built from the fixtures.
  std::function<std::vector<std::string>(const Files&, const std::string& out)> says;
};

// Each case has one thing wrong and the rest of its command line valid, so the message can only be
// about that one thing. A new case should keep to this.
const ErrorCase kErrors[] = {
    {"missing input file",
     [](const Files& f, const std::string& out) -> std::vector<std::string> {
       return {"convert", Scratch("nothing_here.tif"), out, "-i", f.srgb, "-o", f.cmyk};
     },
     1,
     [](const Files&, const std::string&) -> std::vector<std::string> {
       return {Scratch("nothing_here.tif") + ": no such file"};
     }},
    {"missing profile file",
     [](const Files& f, const std::string& out) -> std::vector<std::string> {
       return {"convert", f.rgb_tif, out, "-i", f.srgb, "-o", Scratch("nothing.icc")};
     },
     1,
     [](const Files&, const std::string&) -> std::vector<std::string> {
       return {Scratch("nothing.icc") + ": no such file"};
     }},
    {"text file as image",
     [](const Files& f, const std::string& out) -> std::vector<std::string> {
       return {"convert", f.text, out, "-i", f.srgb, "-o", f.cmyk};
     },
     1,
     [](const Files& f, const std::string&) -> std::vector<std::string> {
       return {f.text + ": not an image novra reads"};
     }},
    {"text file as profile",
     [](const Files& f, const std::string& out) -> std::vector<std::string> {
       return {"convert", f.rgb_tif, out, "-i", f.srgb, "-o", f.text};
     },
     1,
     [](const Files& f, const std::string&) -> std::vector<std::string> {
       return {f.text + ": not an ICC profile: no 'acsp' signature at offset 36"};
     }},
    {"wrong colour space for the image",
     [](const Files& f, const std::string& out) -> std::vector<std::string> {
       // The two profiles are swapped: the source must match the pixels of the image, and this one
       // is CMYK for an RGB file.
       return {"convert", f.rgb_tif, out, "-i", f.cmyk, "-o", f.srgb};
     },
     1,
     [](const Files& f, const std::string&) -> std::vector<std::string> {
       // The second fragment describes the installed default_cmyk.icc itself, so another profile
       // under that name would need other words here.
       return {"holds RGB pixels, but " + f.cmyk + " is a CMYK profile",
               "class prtr (output), spaces CMYK and Lab, version 2.1"};
     }},
    {"Lab output into PNG",
     [](const Files& f, const std::string& out) -> std::vector<std::string> {
       // The added suffix makes err_out.tif.png, whose last extension picks the format. The test
       // looks for leftovers under this name and the .ppm one too.
       return {"convert", f.rgb_tif, out + ".png", "-i", f.srgb, "-o", f.lab_profile};
     },
     1,
     [](const Files&, const std::string& out) -> std::vector<std::string> {
       return {out + ".png: PNG holds only RGB", "gives Lab 8-bit pixels"};
     }},
    {"CMYK output into PPM",
     [](const Files& f, const std::string& out) -> std::vector<std::string> {
       return {"convert", f.rgb_tif, out + ".ppm", "-i", f.srgb, "-o", f.cmyk};
     },
     1,
     [](const Files&, const std::string& out) -> std::vector<std::string> {
       return {out + ".ppm: PPM holds only RGB and grey pixels (use .pam for CMYK)"};
     }},
    {"gray profile for a device link",
     [](const Files& f, const std::string& out) -> std::vector<std::string> {
       // link takes its output as the one positional argument, after the options.
       return {"link", "-i", f.srgb, "-o", f.gray, out};
     },
     1,
     [](const Files& f, const std::string&) -> std::vector<std::string> {
       return {f.gray + ": a GRAY profile (class mntr (display), spaces GRAY and XYZ, version 2.2)",
               "cannot be the output profile here; only convert writes grey, for images"};
     }},
    {"version 4 profile",
     [](const Files& f, const std::string& out) -> std::vector<std::string> {
       return {"convert", f.rgb_tif, out, "-i", f.v4, "-o", f.cmyk};
     },
     1,
     [](const Files& f, const std::string&) -> std::vector<std::string> {
       // The words blame the type of the curve, not the version number.
       return {f.v4 + ": cannot be the source profile", "rTRC is 'mpet'"};
     }},
    {"device link as input with an output profile",
     [](const Files& f, const std::string& out) -> std::vector<std::string> {
       // The link already goes from RGB to CMYK, which leaves nothing for -o to do.
       return {"convert", f.rgb_tif, out, "-i", f.link, "-o", f.cmyk};
     },
     1,
     [](const Files& f, const std::string&) -> std::vector<std::string> {
       return {f.link + ": a device link (class link (device link), spaces RGB and CMYK",
               "already ends in device values"};
     }},
    {"device link as output",
     [](const Files& f, const std::string& out) -> std::vector<std::string> {
       return {"convert", f.rgb_tif, out, "-i", f.srgb, "-o", f.link};
     },
     1,
     [](const Files& f, const std::string&) -> std::vector<std::string> {
       return {f.link + ": a device link", "cannot be the output profile"};
     }},
    {"malformed profile",
     [](const Files& f, const std::string& out) -> std::vector<std::string> {
       return {"convert", f.rgb_tif, out, "-i", f.malformed, "-o", f.cmyk};
     },
     1,
     [](const Files& f, const std::string&) -> std::vector<std::string> {
       return {f.malformed + ": malformed at offset 168: tag 'rXYZ'", "past the profile's end"};
     }},
    {"unwritable output",
     [](const Files& f, const std::string&) -> std::vector<std::string> {
       // The given output path is not used: the target has to lie in a directory that does not
       // exist.
       return {"convert", f.rgb_tif, Scratch("no_such_dir/out.tif"), "-i", f.srgb, "-o", f.cmyk};
     },
     1,
     [](const Files&, const std::string&) -> std::vector<std::string> {
       return {Scratch("no_such_dir/out.tif") + ": cannot create: no directory " +
               Scratch("no_such_dir")};
     }},
    {"output is the input",
     [](const Files& f, const std::string&) -> std::vector<std::string> {
       return {"convert", f.rgb_tif, f.rgb_tif, "-i", f.srgb, "-o", f.cmyk};
     },
     2,
     [](const Files& f, const std::string&) -> std::vector<std::string> {
       return {f.rgb_tif + ": is the input " + f.rgb_tif + "; novra never overwrites"};
     }},
    {"untagged CMYK",
     [](const Files& f, const std::string& out) -> std::vector<std::string> {
       // The fixture carries no profile and no -i is given. Exit code 2, since the command line
       // lacks something; an untagged RGB image converts without -i.
       return {"convert", f.cmyk_tif, out, "-o", f.srgb};
     },
     2,
     [](const Files& f, const std::string&) -> std::vector<std::string> {
       return {f.cmyk_tif + " has no embedded profile; name its profile with -i"};
     }},
    {"unknown output extension",
     [](const Files& f, const std::string& out) -> std::vector<std::string> {
       return {"convert", f.rgb_tif, out + ".bmp", "-i", f.srgb, "-o", f.cmyk};
     },
     2,
     [](const Files&, const std::string& out) -> std::vector<std::string> {
       return {out + ".bmp: unknown output format"};
     }},
    {"unknown intent",
     [](const Files& f, const std::string& out) -> std::vector<std::string> {
       return {"convert", f.rgb_tif, out, "-i", f.srgb, "-o", f.cmyk, "-t", "vivid"};
     },
     2,
     [](const Files&, const std::string&) -> std::vector<std::string> {
       return {"unknown intent 'vivid'"};
     }},
    {"unknown option",
     [](const Files& f, const std::string& out) -> std::vector<std::string> {
       return {"convert", f.rgb_tif, out, "--colour", "blue"};
     },
     2,
     [](const Files&, const std::string&) -> std::vector<std::string> {
       return {"--colour", "novra --help"};
     }},
    {"unknown builtin profile",
     [](const Files& f, const std::string& out) -> std::vector<std::string> {
       // A wrong builtin name is an error of the command line (2), whereas a profile file that is
       // missing is a failed run (1).
       return {"convert", f.rgb_tif, out, "-i", "builtin:rgb", "-o", f.cmyk};
     },
     2,
     [](const Files&, const std::string&) -> std::vector<std::string> {
       return {"builtin:rgb: no such builtin profile; there are srgb, lab, xyz"};
     }},
};

TEST(ToolErrors, EachCaseNamesFileAndReasonAndLeavesNothing) {
  // Comes before the skip, so the generated files are made even when the installed profiles are
  // absent.
  const Files& f = Fixtures();
  if (f.cmyk.empty() || f.srgb.empty()) GTEST_SKIP() << "profiles not installed";
  for (const ErrorCase& c : kErrors) {
    // The same path serves every case and is not removed in between, so a file left by one case
    // also fails the cases after it.
    const std::string out = Scratch("err_out.tif");
    const RunResult r = RunNovra(c.args(f, out));
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << ": " << r.err;
    // Each fragment may stand anywhere in standard error; neither their order nor the text between
    // them is checked.
    for (const std::string& fragment : c.says(f, out))
      EXPECT_NE(r.err.find(fragment), std::string::npos) << c.name << ": said " << r.err;
    // rfind with position 0 can match only at the very start, so this asks that the message begin
    // with the program's name.
    EXPECT_EQ(r.err.rfind("novra: ", 0), 0u) << c.name << ": " << r.err;
    EXPECT_FALSE(Exists(out) || Exists(out + ".png") || Exists(out + ".ppm")) << c.name;
    // Output is written to a sibling named after the target plus ".~novra"; a failed run must not
    // leave that behind either.
    EXPECT_EQ(CountFilesStartingWith("err_out.tif.~novra"), 0) << c.name;
  }
}

// A write that fails half way (here the file-size limit) reports it, removes its partial file
// and leaves the former output exactly as it was.
TEST(ToolOutputs, FailedWriteKeepsTheFormerFile) {
  const Files& f = Fixtures();
  if (f.cmyk.empty() || f.srgb.empty()) GTEST_SKIP() << "profiles not installed";
  TiffLayout big;
  // 400 * 300 pixels in four 8-bit channels are 480000 bytes, far above a limit of 64 blocks,
  // whether the shell counts blocks of 512 bytes (32768) or 1024 (65536).
  big.width = 400, big.height = 300;
  const std::string in = Scratch("limit_in.tif"), out = Scratch("limit_out.tif");
  // Written by the test process, outside the limited shell, so the limit touches the novra run
  // alone.
  WriteTiff(in, big, TestPixels(big));
  WriteBytes(out, {'o', 'l', 'd'});
  // The shell ignores the signal the limit raises, so the write itself fails.
  const RunResult r =
      RunNovra({"convert", in, out, "-i", f.srgb, "-o", f.cmyk}, "", "trap '' XFSZ; ulimit -f 64;");
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find(out + ": cannot write"), std::string::npos) << r.err;
  // The exact comparison catches a former file that was truncated, replaced or appended to.
  EXPECT_EQ(Slurp(out), "old");
  EXPECT_EQ(CountFilesStartingWith("limit_out.tif.~novra"), 0);
}

// Every file read is refused as an output, also under another name; nothing is changed.
TEST(ToolOutputs, NeverOverwritesAnInput) {
  const Files& f = Fixtures();
  if (f.cmyk.empty() || f.srgb.empty()) GTEST_SKIP() << "profiles not installed";
  // A copy, so that a run which did overwrite its profile would not destroy the installed one.
  const std::string profile_copy = Scratch("own_profile.icc");
  WriteBytes(profile_copy, FileBytes(f.cmyk));
  const std::string alias = Scratch("alias.tif");
  // link() fails when the new name exists, so an alias left by an earlier run has to go first.
  std::remove(alias.c_str());
  // A hard link is a second name for the same file: comparing path strings cannot tell that output
  // and input are one.
  ASSERT_EQ(::link(f.rgb_tif.c_str(), alias.c_str()), 0);
  const std::string before = Slurp(f.rgb_tif);
  // Three ways to reach an input: through a hard link, through another spelling of its path, and
  // through --save-transform, where the image output is fine but the second output is the profile
  // being read.
  const std::vector<std::vector<std::string>> runs = {
      {"convert", f.rgb_tif, alias, "-i", f.srgb, "-o", f.cmyk},
      {"convert", f.rgb_tif, Scratch("./err_rgb.tif"), "-i", f.srgb, "-o", f.cmyk},
      {"convert", f.rgb_tif, Scratch("x.tif"), "-i", f.srgb, "-o", profile_copy, "--save-transform",
       profile_copy},
  };
  for (const auto& args : runs) {
    const RunResult r = RunNovra(args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("never overwrites"), std::string::npos) << r.err;
  }
  // Both names share one file, so a write through the alias would show here as well.
  EXPECT_EQ(Slurp(f.rgb_tif), before);
  EXPECT_EQ(FileBytes(profile_copy), FileBytes(f.cmyk));
}

}  // namespace
}  // namespace novra::tooltest
