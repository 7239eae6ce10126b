// No child starts with a provider key: every way this library starts one (a bounded
// run, the helper reaper, a kept child, a detached one, one on a terminal, the desktop
// opener) hands on the environment it was given less every key variable the settings
// declare, the ones the settings name included, and keeps the rest; a key a starter
// hands on by name, or all of them for Pellum's own worker, is the only exception.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/config/key_variables.hpp"
#include "orvane/storage/bounded_child.hpp"
#include "orvane/storage/process.hpp"
#include "orvane/storage/process_reaper.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane {
namespace child_environment_test {

namespace fs = std::filesystem;
namespace bc = storage::bounded_child;
namespace sp = storage::process;
using test_support::ScopedEnv;

// The settings name a key variable of their own in each place they may.
constexpr std::string_view settings =
    "[summarization]\nopenai_compatible_api_key_env = \" MY_GATEWAY_KEY \"\n[voice_live]\napi_key_env = \"MY_VOICE_KEY\"\n";

// Every key variable declared, set, and one variable that is no key.
class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::write_text(dir / "config.toml", std::string(settings));
    auto loaded = config::Config::load_strict_from(dir / "config.toml");
    ASSERT_TRUE(loaded);
    names = config::provider_key_variables(*loaded);
    for (const char* named : {"MY_GATEWAY_KEY", "MY_VOICE_KEY"})
      if (std::ranges::find(names, named) == names.end()) names.emplace_back(named);
    for (const std::string& name : names) set.emplace_back(name.c_str(), "sk-secret-" + name);
  }

  // The child's environment, as `env` printed it into `report`, once it is complete.
  std::map<std::string, std::string> reported(const fs::path& report) const {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((text = test_support::read_text(report)).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::map<std::string, std::string> env;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      if (const auto eq = line.find('='); eq != std::string::npos) env.emplace(line.substr(0, eq), line.substr(eq + 1));
      at = end + 1;
    }
    return env;
  }

  // A shell line that writes the environment to `report` whole.
  static std::string dump_to(const fs::path& report) {
    return "env > '" + report.string() + ".part' && mv '" + report.string() + ".part' '" + report.string() + "'";
  }

  test_support::TempDir dir;
  std::vector<std::string> names;
  std::deque<ScopedEnv> set;
  ScopedEnv mark{"PELLUM_TEST_MARK", "kept"};
};

TEST_F(Keys, TheSettingsNameTheirOwnVariablesBesideTheProviders) {
  const auto loaded = config::Config::load_strict_from(dir / "config.toml");
  ASSERT_TRUE(loaded);
  const auto declared = config::provider_key_variables(*loaded);
  for (const config::ProviderKeyVariable& own : config::provider_key_variables())
    EXPECT_NE(std::ranges::find(declared, own.variable), declared.end()) << own.variable;
  EXPECT_NE(std::ranges::find(declared, "MY_GATEWAY_KEY"), declared.end());
  EXPECT_NE(std::ranges::find(declared, "MY_VOICE_KEY"), declared.end());
  const auto known = config::known_provider_key_variables();
  for (const std::string& name : names) EXPECT_NE(std::ranges::find(known, name), known.end()) << name;

  // A blank name names none, and one that could not be a variable is left out.
  config::Config odd;
  odd.summarization.openai_compatible_api_key_env = "  ";
  odd.voice_live.api_key_env = "A=B";
  EXPECT_EQ(config::provider_key_variables(odd).size(), config::provider_key_variables().size());
}

TEST_F(Keys, NoStartGivesAChildAKey) {
  const auto wait = [](pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> starts = {
      {"a bounded run",
       [&](const fs::path& report) {
         bc::BoundedCommand command("/bin/sh");
         command.arg("-c").arg(dump_to(report));
         // One the starter set itself goes the same way.
         command.env("ANTHROPIC_API_KEY", "sk-set-by-the-starter");
         ASSERT_TRUE(std::move(command).run(nullptr, bc::StdoutPolicy::Capture{1 << 16},
                                            {.stderr_tail_bytes = 4096, .wall_clock = std::chrono::seconds(30)}, false));
       }},
      {"the helper reaper",
       [&](const fs::path& report) {
         bc::BoundedCommand command("/bin/sh");
         command.arg("-c").arg(dump_to(report));
         ASSERT_TRUE(storage::process_reaper::spawn_reaped(std::move(command)));
       }},
      {"a kept child",
       [&](const fs::path& report) {
         auto child = sp::spawn_kept({"/bin/sh", "-c", dump_to(report)}, sp::own_environment(), {}, {});
         ASSERT_TRUE(child);
         wait(child->pid);
       }},
      {"a detached child",
       [&](const fs::path& report) {
         ASSERT_TRUE(sp::spawn_detached({"/bin/sh", "-c", dump_to(report)}, sp::own_environment()));
       }},
      {"a child on a terminal",
       [&](const fs::path& report) {
         auto pty = sp::open_pty(24, 80);
         ASSERT_TRUE(pty);
         auto pid = sp::spawn_on_pty({"/bin/sh", "-c", dump_to(report)}, sp::own_environment(), {}, *pty);
         ASSERT_TRUE(pid);
         wait(*pid);
       }},
      {"the desktop opener",
       [&](const fs::path& report) {
         auto pid = sp::start_opener({"sh", "-c", dump_to(report)});
         ASSERT_TRUE(pid);
         wait(*pid);
       }},
  };
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const auto& [what, start] = starts[i];
    SCOPED_TRACE(what);
    const fs::path report = dir / ("env-" + std::to_string(i));
    start(report);
    const auto env = reported(report);
    ASSERT_FALSE(env.empty());
    for (const std::string& name : names) EXPECT_FALSE(env.contains(name)) << name;
    EXPECT_EQ(env.count("PELLUM_TEST_MARK") ? env.at("PELLUM_TEST_MARK") : "", "kept");
  }
}

TEST_F(Keys, AStarterHandsOnOnlyWhatItNames) {
  const struct {
    std::string what;
    sp::KeyHandover handed;
    std::vector<std::string> kept;
  } cases[] = {
      {"none", {}, {}},
      {"one by name", sp::KeyHandover::only({"ANTHROPIC_API_KEY"}), {"ANTHROPIC_API_KEY"}},
      {"every key, for Pellum's own worker", sp::KeyHandover::all(), names},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path report = dir / ("handed-" + std::to_string(i));
    bc::BoundedCommand command("/bin/sh");
    command.arg("-c").arg(dump_to(report));
    command.provider_keys = c.handed;
    ASSERT_TRUE(std::move(command).run(nullptr, bc::StdoutPolicy::Capture{1 << 16},
                                       {.stderr_tail_bytes = 4096, .wall_clock = std::chrono::seconds(30)}, false));
    const auto env = reported(report);
    for (const std::string& name : names) {
      const bool kept = std::ranges::find(c.kept, name) != c.kept.end();
      EXPECT_EQ(env.contains(name), kept) << name;
      if (kept) {
        EXPECT_EQ(env.at(name), "sk-secret-" + name);
      }
    }
    EXPECT_TRUE(env.contains("PELLUM_TEST_MARK"));
  }
}

}  // namespace child_environment_test
}  // namespace orvane
