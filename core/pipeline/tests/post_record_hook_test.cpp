#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "log_capture.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/config/config.hpp"
#include "orvane/pipeline/post_record_hook.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::pipeline {
namespace {

std::string hook_output(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PostRecordHook : public ::testing::Test {
 protected:
  orvane::test_support::TempDir dir;
  orvane::test_support::LogCapture log{"orvane_core::pipeline"};
  std::string out() const { return base::text::shell_quote((dir / "out").string()); }
};

TEST_F(PostRecordHook, ThePathArrivesWholeAsTheLastArgument) {
  const std::string note = (dir / "it's a \"note\" $(touch x).md").string();
  post_record_hook_runner("printf '%s\\n' > " + out(), note);
  EXPECT_EQ(hook_output(dir / "out"), note + "\n");
  EXPECT_EQ(log.count_containing("info running post_record hook"), 1u);
  EXPECT_EQ(log.count_containing("info post_record hook completed"), 1u);

  // A command that names "$1" itself gets the path once more after it.
  post_record_hook_runner("printf '%s|' \"$1\" > " + out(), "a b");
  EXPECT_EQ(hook_output(dir / "out"), "a b|a b|");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "x"));
}

TEST_F(PostRecordHook, FailuresAreLoggedOnly) {
  post_record_hook_runner("f() { echo oops >&2; return 3; }; f", "/n.md");
  EXPECT_EQ(log.count_containing("post_record hook failed command=\"f() { echo oops >&2; return 3; }; f\" exit_code=3 "
                                 "stderr=\"oops\n\""),
            1u);

  post_record_hook_runner("kill -9 $$; :", "/n.md");
  const auto lines = log.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().starts_with("warning post_record hook failed command=\"kill -9 $$; :\" stderr="));
  EXPECT_EQ(lines.back().find("exit_code"), std::string::npos);

  post_record_hook_runner("sleep 5; :", "/n.md", {.wall_clock = std::chrono::milliseconds(200)});
  EXPECT_EQ(log.count_containing("post_record hook failed command=\"sleep 5; :\" timed_out=true"), 1u);
}

TEST_F(PostRecordHook, BlankCommandsAndAMissingShell) {
  post_record_hook_runner(" \t ", "/n.md");
  EXPECT_TRUE(log.lines().empty());

  orvane::test_support::ScopedEnv path("PATH", dir.path().string());
  post_record_hook_runner("true", "/n.md");
  EXPECT_EQ(log.count_containing("warning post_record hook spawn failed command=\"true\" error="), 1u);
}

TEST_F(PostRecordHook, StartedHooksCanBeWaitedFor) {
  config::Config config;
  run_post_record_hook(config, dir / "n.md");  // no hook set: nothing runs
  config.hooks.post_record = "sleep 0.2; printf '%s' > " + out();
  run_post_record_hook(config, dir / "n.md");
  EXPECT_TRUE(wait_for_post_record_hooks(std::chrono::seconds(10)));
  EXPECT_EQ(hook_output(dir / "out"), (dir / "n.md").string());
}

}  // namespace
}  // namespace orvane::pipeline
