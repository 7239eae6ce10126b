// Small file helpers of the knowledge file tests: a scratch folder with a knowledge and
// a meetings folder, and the plain reads and writes the tests arrange files with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/paths.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::knowledge::test {

inline std::string read(const std::filesystem::path& path) { return orvane::test_support::read_text(path); }

// Creates the parent folders first.
inline void write(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  orvane::test_support::write_text(path, std::string(text));
}

using orvane::test_support::mode_of;

inline std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A knowledge folder and a meetings folder side by side in a fresh folder; the data
// directory and the configuration are the test home's.
struct Scratch {
  Scratch() {
    config.knowledge.enabled = true;
    config.knowledge.path = dir.path() / "kb";
    config.output_dir = dir.path() / "meetings";
    std::filesystem::create_directories(config.knowledge.path / "people");
    std::filesystem::create_directories(config.output_dir);
  }
  std::filesystem::path kb() const { return config.knowledge.path; }
  std::filesystem::path page(std::string_view name = "ana.md") const { return kb() / "people" / name; }
  std::filesystem::path reconcile() const { return kb() / "people" / ".orvane-private-reconcile"; }

  orvane::test_support::TempDir dir;
  config::Config config;
};

}  // namespace orvane::knowledge::test
