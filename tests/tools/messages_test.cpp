// Messages that must tell the true reason and the file it concerns, where the library's own code
// alone would mislead: a profile of tag types the library does not read is unsupported, not
// malformed; running out of memory names the file being read; a read-only file system is said to
// be one, not "no such file".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "base/sig.h"
#include "tests/support/icc_builder.h"
#include "tests/tools/tool_fixture.h"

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
