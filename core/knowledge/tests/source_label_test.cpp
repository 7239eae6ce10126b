#include <gtest/gtest.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/base/util/siphash.hpp"
#include "orvane/knowledge/source_label.hpp"
#include "orvane/test_support/env.hpp"

extern char** environ;

namespace orvane::knowledge {
namespace {

// The label's hash as the format defines it: the byte count, then the bytes.
std::uint64_t expected_hash(const std::string& path) {
  std::string message;
  for (int i = 0; i < 8; ++i) message += static_cast<char>((std::uint64_t{path.size()} >> (8 * i)) & 0xff);
  return base::util::siphash13(base::util::process_sip_key(), message + path);
}

TEST(SourceLabel, IsTheKeyedHashOfTheLengthAndBytesZeroPadded) {
  // Find paths whose hash starts with a zero nibble: the label must still carry 16 digits.
  int padded = 0;
  for (int i = 0; i < 4000 && padded < 2; ++i) {
    const std::string path = fmt::format("/home/ana/meetings/{}.md", i);
    const std::uint64_t hash = expected_hash(path);
    EXPECT_EQ(privacy_safe_source_scope(path), fmt::format("src-{:016x}", hash));
    if (hash >> 60 == 0) {
      ++padded;
      EXPECT_EQ(privacy_safe_source_scope(path).substr(0, 5), "src-0");
    }
  }
  EXPECT_EQ(padded, 2);
}

TEST(SourceLabel, IsStableWithinAProcessAndNamesNoPath) {
  const std::string a = privacy_safe_source_scope("/home/ana/meetings/plan.md");
  EXPECT_TRUE(std::regex_match(a, std::regex("src-[0-9a-f]{16}"))) << a;
  EXPECT_EQ(privacy_safe_source_scope("/home/ana/meetings/plan.md"), a);
  EXPECT_NE(privacy_safe_source_scope("/home/ana/meetings/plan2.md"), a);
}

// Run by the test below in a fresh process: writes the label where it is told to.
TEST(SourceLabel, PrintsItsLabelForAnotherProcess) {
  const char* out = std::getenv("PELLUM_SOURCE_LABEL_OUT");
  if (out == nullptr) GTEST_SKIP() << "run by AnotherProcessGivesAnotherLabel";
  std::ofstream(out) << privacy_safe_source_scope("/home/ana/meetings/plan.md");
}

TEST(SourceLabel, AnotherProcessGivesAnotherLabel) {
  test_support::TempDir dir;
  const std::string out = (dir.path() / "label").string();
  const std::string filter = "--gtest_filter=SourceLabel.PrintsItsLabelForAnotherProcess";
  const std::string variable = "PELLUM_SOURCE_LABEL_OUT=" + out;
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, const_cast<char*>(filter.c_str()), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe, nullptr, nullptr, argv, env.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::stringstream theirs;
  theirs << std::ifstream(out).rdbuf();
  EXPECT_TRUE(theirs.str().starts_with("src-")) << theirs.str();
  EXPECT_NE(theirs.str(), privacy_safe_source_scope("/home/ana/meetings/plan.md"));
}

}  // namespace
}  // namespace orvane::knowledge
