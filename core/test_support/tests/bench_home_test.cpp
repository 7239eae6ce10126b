// A bench run with the user's own HOME writes nothing there: it runs in a home of its
// own, which it removes at its end (and a forked child of it does not).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "orvane/test_support/env.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::test_support::ScopedEnv;

std::string output_of(const char* program) {
  std::string out;
  FILE* pipe = ::popen(program, "r");
  if (pipe == nullptr) return out;
  std::array<char, 512> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

TEST(BenchHome, ABenchRunWithTheUsersHomeLeavesItAlone) {
  orvane::test_support::TempDir dir;
  const fs::path user_home = dir / "user";
  fs::create_directories(user_home);
  // As a user runs a bench: their HOME, none of the suite's paths.
  ScopedEnv home("HOME", user_home.string());
  ScopedEnv data("ORVANE_DATA_DIR", std::nullopt);
  ScopedEnv orvane_home("ORVANE_HOME", std::nullopt);
  ScopedEnv config("ORVANE_CONFIG_PATH", std::nullopt);
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv marker("PELLUM_BENCH_HOME", std::nullopt);

  const std::string out = output_of(BENCH_HOME_PROBE);
  const std::size_t line = out.find('\n');
  ASSERT_NE(line, std::string::npos) << out;
  const fs::path bench_home = out.substr(0, line);
  EXPECT_EQ(out.substr(line + 1), "logged\n");
  EXPECT_NE(bench_home, user_home);
  EXPECT_FALSE(fs::exists(user_home / ".orvane")) << "the bench wrote into the user's home";
  EXPECT_TRUE(fs::is_empty(user_home));
  EXPECT_FALSE(fs::exists(bench_home)) << "the bench left its home behind: " << bench_home;
}

}  // namespace
