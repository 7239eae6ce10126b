// Golden texts of this folder's tests, in tests/fixtures. Run the tests with
// PELLUM_REWRITE_GOLDEN=1 to write them afresh, then review the difference.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvane::knowledge {

inline void expect_golden(const std::string& name, const std::string& text) {
  const std::filesystem::path path = std::filesystem::path(PELLUM_FIXTURES_DIR) / name;
  if (std::getenv("PELLUM_REWRITE_GOLDEN") != nullptr) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path << " is missing; run with PELLUM_REWRITE_GOLDEN=1";
  std::ostringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(golden.str(), text) << path;
}

}  // namespace orvane::knowledge
