// Scratch folders and whole-file helpers for the flat-table tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/File.h"

namespace flat::test {

class TempDir {
 public:
  TempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps test runs in parallel apart. Two objects alive in one test would share
    // the folder, and the second would wipe the first one's files.
    std::string name = std::string("flatstore_") + (info ? info->test_suite_name() : "x") + "_" +
                       (info ? info->name() : "y") + "_" + std::to_string(::getpid());
    // Parameterized tests have slashes in their names, which would otherwise create nested
    // folders.
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::string s;
  // A failed read gives an empty vector, so callers cannot tell it from an empty file; FileSize
  // can.
  if (!platform::ReadWholeFile(path, s)) return {};
  return {s.begin(), s.end()};
}

inline void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  auto f = platform::File::Open(path, platform::FileAccess::ReadWrite, platform::FileShare::DenyNone,
                                platform::FileDisposition::CreateAlways);
  // A failed assertion leaves only this helper; the calling test runs on.
  ASSERT_TRUE(f);
  if (!bytes.empty()) {
    ASSERT_EQ(f->WriteAt(0, bytes.data(), bytes.size()), std::int64_t(bytes.size()));
  }
}

inline std::int64_t FileSize(const std::string& path) {
  std::error_code ec;
  // The error_code overload does not throw, so a missing file yields -1 while an empty one yields
  // 0.
  auto n = std::filesystem::file_size(path, ec);
  return ec ? -1 : std::int64_t(n);
}

}  // namespace flat::test
