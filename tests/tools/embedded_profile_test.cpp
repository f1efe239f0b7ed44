// Embedded profiles whose container is damaged or odd: a profile that cannot be read stops the
// run (exit 1, naming what is wrong) instead of leaving the image to be taken for sRGB, unless
// --ignore-embedded; one that libpng refuses over an odd header field is read and used, with a
// line on standard error. And the temporaries of runs killed outright are swept by the next run.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include "tests/tools/tool_fixture.h"
#include "tools/novra/image.h"

namespace novra::tooltest {
namespace {

using novra_tool::Format;
using novra_tool::Image;

Image Varied(uint32_t width, uint32_t height) {
  Image img;
  img.width = width, img.height = height;
  img.Allocate("varied");
  for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = uint8_t(i * 37 + i / 11);
  return img;
}

void PutBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// A PNG with `chunk` (type and data, its length and checksum added) right after IHDR.
std::vector<uint8_t> WithChunk(const std::vector<uint8_t>& png, const char* type,
                               const std::vector<uint8_t>& data) {
  std::vector<uint8_t> chunk(8 + data.size() + 4);
  PutBe32(chunk, 0, uint32_t(data.size()));
  std::memcpy(&chunk[4], type, 4);
  std::copy(data.begin(), data.end(), chunk.begin() + 8);
  const uLong crc = crc32(crc32(0, nullptr, 0), &chunk[4], uInt(4 + data.size()));
  PutBe32(chunk, 8 + data.size(), uint32_t(crc));
  std::vector<uint8_t> out(png.begin(), png.begin() + 33);  // signature and IHDR
  out.insert(out.end(), chunk.begin(), chunk.end());
  out.insert(out.end(), png.begin() + 33, png.end());
  return out;
}

// iCCP data: a name, compression method 0, the profile deflated.
std::vector<uint8_t> Iccp(const std::vector<uint8_t>& profile) {
  uLongf size = compressBound(uLong(profile.size()));
  std::vector<uint8_t> z(size);
  EXPECT_EQ(compress2(z.data(), &size, profile.data(), uLong(profile.size()), 9), Z_OK);
  std::vector<uint8_t> data = {'I', 'C', 'C', 0, 0};
  data.insert(data.end(), z.begin(), z.begin() + long(size));
  return data;
}

// A JPEG with the profile in APP2 chunks of the given sequence numbers (of `count`), after SOI.
std::vector<uint8_t> WithApp2(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& icc,
                              int count, const std::vector<int>& numbers) {
  const size_t parts = count > 0 ? size_t(count) : 1;
  const size_t per = (icc.size() + parts - 1) / parts;
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  for (const int n : numbers) {
    const size_t from = std::min(icc.size(), per * size_t(n - 1));
    const size_t to = std::min(icc.size(), from + per);
    const size_t length = 2 + 14 + (to - from);
    const uint8_t head[] = {0xFF,
                            0xE2,
                            uint8_t(length >> 8),
                            uint8_t(length),
                            'I',
                            'C',
                            'C',
                            '_',
                            'P',
                            'R',
                            'O',
                            'F',
                            'I',
                            'L',
                            'E',
                            0,
                            uint8_t(n),
                            uint8_t(count)};
    out.insert(out.end(), std::begin(head), std::end(head));
    out.insert(out.end(), icc.begin() + long(from), icc.begin() + long(to));
  }
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

TEST(EmbeddedProfiles, AProfileThatCannotBeReadStopsTheRun) {
  const std::string srgb = SystemProfilePath("srgb.icc");
  const std::string a98 = SystemProfilePath("a98.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (srgb.empty() || a98.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  const std::vector<uint8_t> profile = FileBytes(a98);
  const Image img = Varied(40, 30);
  const std::string png = Scratch("emb_plain.png"), jpeg = Scratch("emb_plain.jpg");
  novra_tool::WriteImage(png, png, Format::kPng, img, {});
  novra_tool::WriteImage(jpeg, jpeg, Format::kJpeg, img, {});
  // Padded past the size any PNG reader takes, though it deflates to a few kilobytes.
  std::vector<uint8_t> padded = profile;
  padded.resize(8500000, 0);
  PutBe32(padded, 0, uint32_t(padded.size()));
  std::vector<uint8_t> broken_z = Iccp(profile);
  broken_z.resize(broken_z.size() / 2);
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    const char* says;
  } cases[] = {
      {"emb.png", WithChunk(FileBytes(png), "iCCP", Iccp(padded)), "too large to read"},
      {"emb.png", WithChunk(FileBytes(png), "iCCP", broken_z), "compressed profile is damaged"},
      {"emb.jpg", WithApp2(FileBytes(jpeg), profile, 5, {1, 2, 4, 5}),
       "APP2 chunk 3 of 5 is missing"},
      {"emb.jpg", WithApp2(FileBytes(jpeg), profile, 4, {1, 2, 2, 4}),
       "APP2 chunk 2 of 4 appears twice (a duplicate sequence number)"},
      {"emb.jpg", WithApp2(FileBytes(jpeg), profile, 0, {1}), "APP2 chunk numbered 1 of 0"},
  };
  for (const auto& c : cases) {
    const std::string in = Scratch(c.name), out = Scratch("emb_out.tif");
    WriteBytes(in, c.file);
    std::remove(out.c_str());
    const RunResult r = RunNovra({"convert", in, out, "-o", cmyk});
    EXPECT_EQ(r.exit_code, 1) << c.says << ": " << r.err;
    EXPECT_NE(r.err.find(in + ": the embedded profile cannot be read: "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("sRGB"), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(out)) << c.says;
    // Told to ignore it, the run goes on with -i.
    const RunResult ignored =
        RunNovra({"convert", in, out, "-o", cmyk, "--ignore-embedded", "-i", srgb});
    EXPECT_EQ(ignored.exit_code, 0) << c.says << ": " << ignored.err;
  }
  // Whole chunks in any order are one profile.
  const std::string shuffled = Scratch("emb_shuffled.jpg");
  WriteBytes(shuffled, WithApp2(FileBytes(jpeg), profile, 40, [] {
               std::vector<int> n;
               for (int i = 40; i >= 1; --i) n.push_back(i);
               return n;
             }()));
  EXPECT_EQ(novra_tool::ReadImage(shuffled).icc, profile);
}

// gdk-pixbuf's page.png has a profile whose rendering-intent field reads 0x01000000 (a byte out
// of place); libpng drops the chunk over it. The profile is still read, used, and the oddity said.
TEST(EmbeddedProfiles, AnOddIntentFieldIsSaidAndTheProfileUsed) {
  const std::string a98 = SystemProfilePath("a98.icc");
  const std::string cmyk = SystemProfilePath("default_cmyk.icc");
  if (a98.empty() || cmyk.empty()) GTEST_SKIP() << "profiles not installed";
  std::vector<uint8_t> odd = FileBytes(a98);
  PutBe32(odd, 64, 0x01000000);
  const std::string odd_path = Scratch("odd_intent.icc");
  WriteBytes(odd_path, odd);
  const std::string plain = Scratch("odd_plain.png"), in = Scratch("odd.png");
  novra_tool::WriteImage(plain, plain, Format::kPng, Varied(40, 30), {});
  WriteBytes(in, WithChunk(FileBytes(plain), "iCCP", Iccp(odd)));
  const RunResult r = RunNovra({"convert", in, Scratch("odd_out.tif"), "-o", cmyk, "-v"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find(in + ": its embedded profile's rendering-intent field is 0x01000000, not "
                            "0 to 3"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("; the profile is used\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("source: embedded profile"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("no embedded profile"), std::string::npos) << r.err;
  // The same pixels as with that profile named.
  const RunResult named = RunNovra(
      {"convert", in, Scratch("odd_named.tif"), "-o", cmyk, "--ignore-embedded", "-i", odd_path});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  EXPECT_EQ(ReadTiff(Scratch("odd_out.tif")).pixels, ReadTiff(Scratch("odd_named.tif")).pixels);
}

// The sibling of a run killed outright (a process that is gone) is removed by the next run that
// completes the same target; a live process's sibling, and another target's, stay.
TEST(EmbeddedProfiles, DeadRunsTemporariesAreSwept) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string out = Scratch("swept.tif");
  const std::string dead = out + ".~novra." + std::to_string(child) + ".0";
  const std::string live = out + ".~novra." + std::to_string(getpid()) + ".3";
  const std::string other = Scratch("other.tif.~novra.") + std::to_string(child) + ".0";
  const std::string unlike = out + ".~novra." + std::to_string(child) + ".0x";
  for (const std::string* f : {&dead, &live, &other, &unlike}) WriteBytes(*f, {1, 2, 3});
  TiffLayout layout;
  const std::string in = Scratch("swept_in.tif");
  WriteTiff(in, layout, TestPixels(layout));
  const RunResult r = RunNovra({"convert", in, out, "-o", "builtin:lab"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(Exists(dead));
  EXPECT_TRUE(Exists(live));
  EXPECT_TRUE(Exists(other));
  EXPECT_TRUE(Exists(unlike));
  for (const std::string* f : {&live, &other, &unlike}) std::remove(f->c_str());
}

}  // namespace
}  // namespace novra::tooltest
