// The file helpers of this folder's tests, over the shared test support, and its golden
// texts in tests/fixtures.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/env.hpp"
#include "support/golden.hpp"

namespace orvane::knowledge_ingest::test {

inline std::string read(const std::filesystem::path& path) { return orvane::testing::read_text(path); }

// Creates the parent folders first.
inline void write(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  orvane::testing::write_text(path, std::string(text));
}

using orvane::testing::mode_of;
using orvane::testing::expect_golden;

}  // namespace orvane::knowledge_ingest::test
