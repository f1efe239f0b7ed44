// Whole-file helpers for suites that write into the scratch directory and read the bytes back.
#ifndef NOVRA_TESTS_SUPPORT_SCRATCH_FILES_H_
#define NOVRA_TESTS_SUPPORT_SCRATCH_FILES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/alloc_failure.h"

namespace novra::testkit {

// `name` inside the scratch directory the test run owns.
inline std::string ScratchPath(const std::string& name) {
  return std::string(ScratchDir()) + "/" + name;
}

// Every byte of the file, or nothing when it cannot be opened.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

// Replaces the file with `bytes`; a failure fails the calling test.
inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

// Whether the file can be opened for reading.
inline bool FileReadable(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f != nullptr) std::fclose(f);
  return f != nullptr;
}

// Makes `link` a symbolic link holding `target` as its text; false where the system makes none
// (Windows without the privilege, or Wine, which accepts the call and makes nothing).
inline bool MakeLink(const std::filesystem::path& target, const std::filesystem::path& link,
                     bool to_directory = false) {
  std::error_code error;
  if (to_directory) {
    std::filesystem::create_directory_symlink(target, link, error);
  } else {
    std::filesystem::create_symlink(target, link, error);
  }
  return !error && std::filesystem::is_symlink(std::filesystem::symlink_status(link));
}

}  // namespace novra::testkit

#endif  // NOVRA_TESTS_SUPPORT_SCRATCH_FILES_H_
