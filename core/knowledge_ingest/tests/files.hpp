// The file helpers of this folder's tests, over the shared test support, and its golden
// texts in tests/fixtures.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "orvane/test_support/env.hpp"
#include "orvane/test_support/golden.hpp"

namespace orvane::knowledge_ingest::test {

inline std::string read(const std::filesystem::path& path) { return orvane::test_support::read_text(path); }

// Creates the parent folders first.
inline void write(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  orvane::test_support::write_text(path, std::string(text));
}

using orvane::test_support::mode_of;
using orvane::test_support::expect_golden;

}  // namespace orvane::knowledge_ingest::test
