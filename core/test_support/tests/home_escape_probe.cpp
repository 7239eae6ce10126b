// A test program that reaches outside its temporary home when asked to: the guard's
// tests run it with a stand-in for the real home and read its exit status and report.
// PROBE_PATH names the file a test writes or removes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/test_support/env.hpp"

namespace {

namespace fs = std::filesystem;

fs::path probe_path() {
  const char* path = std::getenv("PROBE_PATH");
  return path != nullptr ? fs::path(path) : fs::path();
}

TEST(Probe, AppendsToAFileOutside) {
  fs::create_directories(probe_path().parent_path());
  std::ofstream(probe_path(), std::ios::app) << "a line\n";
}

TEST(Probe, RemovesAFileOutside) { fs::remove(probe_path()); }

// The step log goes to the data directory: inside the temporary home.
TEST(Probe, LogsAStep) {
  orvane::base::logging::log_step("probe", "", 0, nlohmann::json::object());
  EXPECT_TRUE(fs::exists(orvane::base::logging::log_path()));
}

// A test that moves HOME itself (and forgets the data directory) stays inside too.
TEST(Probe, SetsItsOwnHome) {
  orvane::test_support::TempDir home;
  orvane::test_support::ScopedEnv env("HOME", home.path().string());
  orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", std::nullopt);
  orvane::base::logging::log_step("probe", "", 0, nlohmann::json::object());
  EXPECT_TRUE(fs::exists(home / ".orvane" / "logs" / "orvane.log"));
}

TEST(Probe, Fails) { FAIL() << "failing on purpose"; }

}  // namespace
