// Messages that must tell the true reason and the file it concerns, where the library's own code
// alone would mislead: a profile of tag types the library does not read is unsupported, not
// malformed; running out of memory names the file being read; a read-only file system is said to
// be one, not "no such file", and a full one full; files given to --transform are told by kind; a
// PNG that ends early is cut short; plain Netpbm files are read, bitmaps refused by name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "base/sig.h"
#include "tests/support/icc_builder.h"
#include "tests/tools/tool_fixture.h"
#include "tools/novra/image.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NOVRA_TOOL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NOVRA_TOOL_SANITIZED 1
#endif
#endif

namespace novra::tooltest {
namespace {

std::vector<std::string> LinesAfter(const std::string& text, const std::string& heading) {
  std::vector<std::string> lines;
  const size_t at = text.find(heading);
  if (at == std::string::npos) return lines;
  std::istringstream in(text.substr(at + heading.size()));
  std::string line;
  std::getline(in, line);  // the rest of the heading's line
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// A display profile whose curves are of a type the library does not read, for each direction.
TEST(ToolMessages, InfoCallsUnreadTagTypesUnsupported) {
  testkit::IccBuilder v4 = testkit::MatrixTrcDisplay().Version(0x04300000);
  for (uint32_t trc : {Sig("rTRC"), Sig("gTRC"), Sig("bTRC")})
    v4.ReplaceTag(trc, testkit::RawTagData(Sig("mpet"), {0, 0, 0, 0, 0, 2, 0x33, 0x33}));
  const std::string path = Scratch("messages_v4.icc");
  WriteBytes(path, v4.Build().bytes);
  const RunResult r = RunNovra({"info", path});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("verdict       not usable: the model its class needs has only tag types"),
            std::string::npos)
      << r.out;
  const std::vector<std::string> lines = LinesAfter(r.out, "models by intent");
  ASSERT_EQ(lines.size(), 4u) << r.out;
  for (const std::string& line : lines) {
    // Both directions, each naming the tags and their type.
    size_t count = 0;
    for (size_t at = 0;
         (at = line.find("fails: unsupported: rTRC is 'mpet'", at)) != std::string::npos; ++at)
      ++count;
    EXPECT_EQ(count, 2u) << line;
    EXPECT_EQ(line.find("malformed"), std::string::npos) << line;
  }
}

// A profile file larger than the memory the run may take, though within the size a profile may
// have: the message names it.
TEST(ToolMessages, OutOfMemoryNamesTheFile) {
#ifdef NOVRA_TOOL_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not run under an address-space limit";
#elif defined(NOVRA_TOOL_EMULATED)
  GTEST_SKIP() << "the emulator's own code buffer does not fit under the address-space limit";
#else
  const std::string big = Scratch("messages_big.icc");
  {
    std::FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::ftruncate(fileno(f), 60 << 20), 0);  // sparse: costs no disk
    std::fclose(f);
  }
  TiffLayout layout;
  const std::string in = Scratch("messages_in.tif"), out = Scratch("messages_out.tif");
  WriteTiff(in, layout, TestPixels(layout));
  const std::vector<std::vector<std::string> > runs = {
      {"info", big},
      {"convert", in, out, "-i", "builtin:srgb", "-o", big},
      {"values", "-i", big, "-o", "builtin:lab"},
  };
  for (const auto& args : runs) {
    const RunResult r = RunNovra(args, "", "ulimit -v 80000;");
    EXPECT_EQ(r.exit_code, 1) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find("novra: " + big + ": out of memory after reading"), std::string::npos)
        << args[0] << ": said " << r.err;
    EXPECT_FALSE(Exists(out));
  }
  std::remove(big.c_str());
#endif
}

// Paths that are not profile files are refused at once, without a read that would wait for a
// writer (a FIFO) or never end (a device), and a file past the size cap without reading it.
TEST(ToolMessages, ProfilePathsThatAreNotFilesAreRefusedAtOnce) {
  const std::string fifo = Scratch("messages_fifo.icc");
  std::remove(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = Scratch("messages_huge.icc");
  {
    std::FILE* f = std::fopen(huge.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(::ftruncate(fileno(f), off_t{65} << 20), 0);  // sparse, one MiB past the cap
    std::fclose(f);
  }
  const struct {
    std::string path;
    std::string says;
  } cases[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {Scratch(""), "a directory, not a profile"},
      {huge, "more than the 64 MiB a profile may hold"},
  };
  for (const auto& c : cases) {
    // timeout turns a hang into a failure of this test rather than of the whole run.
    const RunResult r = RunNovra({"info", c.path}, "", "exec timeout 20");
    EXPECT_EQ(r.exit_code, 1) << c.path << ": " << r.err;
    EXPECT_NE(r.err.find(c.path), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.path << ": said " << r.err;
  }
  std::remove(fifo.c_str());
  std::remove(huge.c_str());
}

// A read-only file system, mounted in a private namespace so the test needs no privilege; the
// library says only that it could not create the file.
TEST(ToolMessages, ReadOnlyFileSystemIsSaidToBeOne) {
  const std::string dir = Scratch("messages_ro");
  ::mkdir(dir.c_str(), 0755);
  const std::string mount =
      "unshare -rm sh -c 'mount -t tmpfs -o ro none " + dir + " && exec \"$0\" \"$@\"'";
  if (std::system(
          ("unshare -rm sh -c 'mount -t tmpfs -o ro none " + dir + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  TiffLayout layout;
  const std::string in = Scratch("messages_ro_in.tif"), out = Scratch("messages_ro_out.tif");
  WriteTiff(in, layout, TestPixels(layout));
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"saved transform",
       {"convert", in, out, "-i", "builtin:srgb", "-o", "builtin:lab", "--save-transform",
        dir + "/t.nvt"},
       dir + "/t.nvt: cannot save the transform: Read-only file system"},
      {"device link",
       {"link", "-i", "builtin:srgb", "-o", "builtin:lab", dir + "/l.icc"},
       dir + "/l.icc: cannot create: Read-only file system"},
      {"image",
       {"convert", in, dir + "/o.tif", "-i", "builtin:srgb", "-o", "builtin:lab"},
       dir + "/o.tif: cannot create: Read-only file system"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunNovra(c.args, "", mount);
    EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": said " << r.err;
    EXPECT_FALSE(Exists(out)) << c.name;
  }
  // Where the directory is missing, that is what is said.
  const RunResult missing = RunNovra({"convert", in, out, "-i", "builtin:srgb", "-o", "builtin:lab",
                                      "--save-transform", Scratch("messages_none/t.nvt")});
  EXPECT_EQ(missing.exit_code, 1) << missing.err;
  EXPECT_NE(missing.err.find("cannot save the transform: no directory " + Scratch("messages_none")),
            std::string::npos)
      << missing.err;
  EXPECT_FALSE(Exists(out));
}

}  // namespace
}  // namespace novra::tooltest

namespace novra::tooltest {
namespace {

// A full device, a tmpfs of two pages in a private namespace: every writer, the library's and the
// codecs', says that there is no room, not "no such file" or "malformed" or a libtiff scanline.
TEST(ToolMessages, FullDeviceIsSaidToBeFull) {
  const std::string dir = Scratch("messages_full");
  ::mkdir(dir.c_str(), 0755);
  const std::string mount =
      "unshare -rm sh -c 'mount -t tmpfs -o size=8k none " + dir + " && exec \"$0\" \"$@\"'";
  if (std::system(
          ("unshare -rm sh -c 'mount -t tmpfs -o size=8k none " + dir + "' 2>/dev/null").c_str()) !=
      0) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  // Pseudo-random samples, which no codec squeezes into two pages.
  TiffLayout layout;
  layout.width = 300, layout.height = 200;
  const std::string in = Scratch("messages_full_in.tif");
  WriteTiff(in, layout, TestPixels(layout));
  const std::string full = "no space left on the device";
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {"saved transform",
       {"convert", in, Scratch("full.tif"), "-i", srgb, "-o", cmyk, "--save-transform",
        dir + "/t.nvt"},
       dir + "/t.nvt: cannot save the transform: " + full},
      {"device link",
       {"link", "-i", srgb, "-o", cmyk, dir + "/l.icc"},
       dir + "/l.icc: cannot write the device link: " + full},
      {"hardware table",
       {"hwtable", "-i", srgb, "-o", cmyk, dir + "/h.hlut"},
       dir + "/h.hlut: cannot write the hardware table: " + full},
      {"tiff",
       {"convert", in, dir + "/o.tif", "-i", srgb, "-o", cmyk},
       dir + "/o.tif: cannot write: " + full},
      {"png", {"convert", in, dir + "/o.png", "-o", srgb}, dir + "/o.png: cannot write: " + full},
      {"jpeg", {"convert", in, dir + "/o.jpg", "-o", cmyk}, dir + "/o.jpg: cannot write: " + full},
      {"pam", {"convert", in, dir + "/o.pam", "-o", cmyk}, dir + "/o.pam: cannot write: " + full},
  };
  for (const auto& c : cases) {
    const RunResult r = RunNovra(c.args, "", mount);
    EXPECT_EQ(r.exit_code, 1) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": said " << r.err;
  }
}

// A file of another kind given to --transform is named for what it is; a transform that does not
// fit the image is told in words.
TEST(ToolMessages, TransformFilesAreToldByKind) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  TiffLayout layout;
  const std::string in = Scratch("kinds_in.tif"), out = Scratch("kinds_out.tif");
  WriteTiff(in, layout, TestPixels(layout));
  layout.samples = 4, layout.photometric = PHOTOMETRIC_SEPARATED;
  const std::string cmyk_in = Scratch("kinds_cmyk.tif");
  WriteTiff(cmyk_in, layout, TestPixels(layout));
  const std::string link = Scratch("kinds.icc"), table = Scratch("kinds.hlut");
  const std::string lattice = Scratch("kinds8.nvt"), shaper = Scratch("kinds16.nvt");
  ASSERT_EQ(RunNovra({"link", "-i", srgb, "-o", cmyk, link}).exit_code, 0);
  ASSERT_EQ(RunNovra({"hwtable", "-i", srgb, "-o", cmyk, table}).exit_code, 0);
  for (const std::string* f : {&lattice, &shaper}) std::remove(f->c_str());
  ASSERT_EQ(
      RunNovra({"convert", in, out, "-i", srgb, "-o", cmyk, "--save-transform", lattice}).exit_code,
      0);
  ASSERT_EQ(RunNovra({"convert", in, out, "-i", srgb, "-o", srgb, "--depth", "16",
                      "--save-transform", shaper})
                .exit_code,
            0);
  const std::string bogus = Scratch("kinds.bin");
  WriteBytes(bogus, std::vector<uint8_t>(64, 'x'));
  const struct {
    std::string file, image, says;
  } cases[] = {
      {table, in, table + ": a hardware table"},
      {link, in, link + ": a device link profile, not a transform file; give it with -i"},
      {cmyk, in, cmyk + ": an ICC profile (class prtr (output)), not a transform file"},
      {bogus, in, bogus + ": not a transform file (it begins with xxxx"},
      {lattice, cmyk_in,
       lattice + ": an 8-bit lattice, RGB to CMYK, and " + cmyk_in + " holds CMYK pixels"},
      {shaper, cmyk_in,
       shaper + ": a 16-bit matrix-shaper, RGB to RGB, and " + cmyk_in + " holds CMYK pixels"},
  };
  for (const auto& c : cases) {
    const RunResult r = RunNovra({"convert", c.image, out, "--transform", c.file});
    EXPECT_EQ(r.exit_code, 1) << c.file << ": " << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.file << ": said " << r.err;
    EXPECT_EQ(r.err.find("0x"), std::string::npos) << r.err;
  }
  const RunResult v = RunNovra({"convert", in, out, "--transform", lattice, "-v"});
  EXPECT_EQ(v.exit_code, 0) << v.err;
  EXPECT_NE(v.err.find("an 8-bit lattice, RGB to CMYK, of "), std::string::npos) << v.err;
}

// A PNG that ends early is said to be cut short, wherever it ends.
TEST(ToolMessages, CutPngIsSaidToBeCutShort) {
  novra_tool::Image img;
  img.width = 64, img.height = 64;
  img.Allocate("cut");
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = uint8_t(i * 7 + i / 5);
  const std::string whole = Scratch("cut_whole.png");
  novra_tool::WriteImage(whole, whole, novra_tool::Format::kPng, img, {});
  const std::vector<uint8_t> bytes = FileBytes(whole);
  for (const size_t keep : {size_t(40), bytes.size() / 2, bytes.size() - 13}) {
    const std::string cut = Scratch("cut.png");
    WriteBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(keep)));
    const RunResult r = RunNovra({"convert", cut, Scratch("cut_out.tif"), "-o", "builtin:lab"});
    EXPECT_EQ(r.exit_code, 1) << keep << ": " << r.err;
    EXPECT_NE(r.err.find(cut + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cut short"), std::string::npos) << keep << " bytes: said " << r.err;
  }
}

// Plain (text) PGM and PPM convert like their raw forms, any maxval scaled to the full range;
// bitmaps and broken plain files are refused by name.
TEST(ToolMessages, PlainNetpbmIsReadOrRefusedByName) {
  const std::string gray = SystemProfilePath("sgray.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (gray.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  const uint32_t w = 7, h = 5;
  std::vector<uint8_t> rgb(w * h * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 37 + 11);
  const struct {
    char magic;
    int channels;
    unsigned maxval;
  } cases[] = {{'3', 3, 255}, {'2', 1, 255}, {'3', 3, 15}, {'2', 1, 1000}};
  for (const auto& c : cases) {
    // The plain file at its maxval, and the raw file of what those samples mean at 8 or 16 bits.
    std::string plain = std::string("P") + c.magic + "\n# a comment\n" + std::to_string(w) + " " +
                        std::to_string(h) + "\n" + std::to_string(c.maxval) + "\n";
    const bool deep = c.maxval > 255;
    const unsigned top = deep ? 65535 : 255;
    std::string raw = std::string("P") + char(c.magic + 3) + "\n" + std::to_string(w) + " " +
                      std::to_string(h) + "\n" + std::to_string(top) + "\n";
    for (size_t i = 0; i < size_t(w) * h * size_t(c.channels); ++i) {
      const unsigned v = rgb[i] * c.maxval / 255;
      plain += std::to_string(v) + (i % 12 == 11 ? "\n" : " ");
      const unsigned s = (v * top + c.maxval / 2) / c.maxval;
      if (deep) raw += char(s >> 8);
      raw += char(s & 0xFF);
    }
    const std::string plain_path = Scratch("plain.pnm"), raw_path = Scratch("raw.pnm");
    { std::ofstream(plain_path, std::ios::binary) << plain; }
    { std::ofstream(raw_path, std::ios::binary) << raw; }
    std::vector<std::string> profile = {"-o", cmyk};
    if (c.channels == 1) profile = {"-i", gray, "-o", cmyk};
    std::vector<std::string> a = {"convert", plain_path, Scratch("plain_out.tif")};
    std::vector<std::string> b = {"convert", raw_path, Scratch("raw_out.tif")};
    a.insert(a.end(), profile.begin(), profile.end());
    b.insert(b.end(), profile.begin(), profile.end());
    const RunResult ra = RunNovra(a), rb = RunNovra(b);
    ASSERT_EQ(ra.exit_code, 0) << c.magic << " " << c.maxval << ": " << ra.err;
    ASSERT_EQ(rb.exit_code, 0) << rb.err;
    EXPECT_EQ(ReadTiff(Scratch("plain_out.tif")).pixels, ReadTiff(Scratch("raw_out.tif")).pixels)
        << "P" << c.magic << " maxval " << c.maxval;
    // Cut short, and a sample past maxval.
    { std::ofstream(plain_path, std::ios::binary) << plain.substr(0, plain.size() / 2); }
    RunResult r = RunNovra(a);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(plain_path + ": cut short: the plain"), std::string::npos) << r.err;
  }
  const struct {
    std::string text, says;
  } refused[] = {
      {"P1\n2 2\n0 1 1 0\n", "a PBM bitmap (P1)"},
      {"P2\n2 2\n15\n0 1 16 0\n", "sample 3 of the plain file is not a number from 0 to 15"},
      {"P2\n2 2\n15\n0 1 x 0\n", "sample 3 of the plain file is not a number from 0 to 15"},
      {"P3\n2 2\n0\n", "maxval 0; a plain file's is 1 to 65535"},
  };
  for (const auto& c : refused) {
    const std::string path = Scratch("refused.pnm");
    { std::ofstream(path, std::ios::binary) << c.text; }
    const RunResult r =
        RunNovra({"convert", path, Scratch("refused_out.tif"), "-i", gray, "-o", cmyk});
    EXPECT_EQ(r.exit_code, 1) << c.text;
    EXPECT_NE(r.err.find(path + ": " + c.says), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace novra::tooltest
