// Test support: a data directory (not created yet) under a fresh temporary folder,
// named by ORVANE_DATA_DIR for the test, as the pid-file and state-file tests want it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "orvane/test_support/env.hpp"

namespace orvane::test_support {

class DataDirTest : public ::testing::Test {
 protected:
  DataDirTest() : data_(tmp_ / "data"), env_("ORVANE_DATA_DIR", data_.string()) {}

  std::filesystem::path file(const std::string& name) const { return data_ / name; }
  // Writes `text` at `name` in the data directory (a full path stays as it is), making
  // its folder first.
  void put(const std::filesystem::path& name, const std::string& text) const {
    const std::filesystem::path path = data_ / name;
    std::filesystem::create_directories(path.parent_path());
    write_text(path, text);
  }

  TempDir tmp_;
  std::filesystem::path data_;

 private:
  ScopedEnv env_;
};

}  // namespace orvane::test_support
