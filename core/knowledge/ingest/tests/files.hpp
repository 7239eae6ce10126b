// Small file helpers of this folder's tests, and its golden texts in tests/fixtures
// (run the tests with PELLUM_REWRITE_GOLDEN=1 to write them afresh, then review).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace orvane::knowledge_ingest::test {

inline std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

inline void expect_golden(const std::string& name, const std::string& text) {
  const std::filesystem::path path = std::filesystem::path(PELLUM_FIXTURES_DIR) / name;
  if (std::getenv("PELLUM_REWRITE_GOLDEN") != nullptr) {
    write(path, text);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing; run with PELLUM_REWRITE_GOLDEN=1";
  EXPECT_EQ(read(path), text) << path;
}

}  // namespace orvane::knowledge_ingest::test
