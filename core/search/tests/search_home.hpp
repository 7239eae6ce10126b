// A meetings folder for search tests, with the search's own state kept in the test's
// home and out of the machine's.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "orvane/config/config.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::test_support {

struct SearchHome : ::testing::Test {
  TempDir dir;
  ScopedEnv home{"ORVANE_HOME", (dir / "home").string()};
  ScopedEnv isolated{"PELLUM_ISOLATED_STATE", "1"};
  orvane::config::Config config;
  void SetUp() override {
    config.output_dir = dir / "meetings";
    std::filesystem::create_directories(config.output_dir);
    std::filesystem::create_directories(dir / "home");
  }
  // Writes a note below the meetings folder, its folders made first.
  std::filesystem::path write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = config.output_dir / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc) << text;
    return path;
  }
};

}  // namespace orvane::test_support
