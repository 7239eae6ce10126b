// Test support: golden texts in the test program's tests/fixtures. Run the tests with
// PELLUM_REWRITE_GOLDEN=1 to write them afresh, then review the change.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "orvane/test_support/env.hpp"

namespace orvane::test_support {

inline void expect_golden(const std::string& name, const std::string& text) {
  const std::filesystem::path path = std::filesystem::path(PELLUM_FIXTURES_DIR) / name;
  if (std::getenv("PELLUM_REWRITE_GOLDEN") != nullptr) {
    write_text(path, text);
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(path)) << path << " is missing; run with PELLUM_REWRITE_GOLDEN=1";
  EXPECT_EQ(read_text(path), text) << path;
}

}  // namespace orvane::test_support
