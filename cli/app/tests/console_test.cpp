// The console and local-model-server helpers: the Ollama tag list against the loopback
// stub, the line-list prompt as a table, machine facts from /proc, starting the server
// through stand-in systemctl and ollama scripts, probing programs by their version, and
// saving the coach's model.
#include <gtest/gtest.h>

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <thread>

#include "commands/console.hpp"
#include "orvane/config/config.hpp"
#include "provider_stub.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using orvane::test_support::ProviderStub;
using orvane::test_support::StubAnswer;

TEST(OllamaTags, AnswersBecomeNamesOrErrorTexts) {
  struct Case {
    std::string name;
    StubAnswer answer;
    std::vector<std::string> names;  // when it succeeds
    std::string error;               // else: the error text, or a part of it
  } cases[] = {
      {"trimmed, distinct, non-empty, model after name",
       {200, R"({"models":[{"name":" a "},{"name":"a","model":"b"},{"name":""},{"name":"c","size":1}]})"},
       {"a", "b", "c"}, ""},
      {"no models", {200, R"({"models":[]})"}, {}, ""},
      {"an error status carries its body", {404, "not found"}, {}, "Ollama HTTP 404: not found"},
      {"an error status with no body", {500, ""}, {}, "Ollama HTTP 500: "},
      {"not JSON", {200, "<html>"}, {}, "at line 1 column 1"},
      {"an entry without a name keeps its model", {200, R"({"models":[{"model":"x"}]})"}, {"x"}, ""},
      {"a name that is not text", {200, R"({"models":[{"name":7}]})"}, {}, "at line 1"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderStub stub;
    stub.answer(c.answer);
    auto listed = ollama_list_tags(stub.url());
    ASSERT_EQ(stub.requests().size(), 1u);
    EXPECT_EQ(stub.requests()[0].path, "/api/tags");
    if (c.error.empty()) {
      ASSERT_TRUE(listed) << listed.error().message();
      EXPECT_EQ(*listed, c.names);
    } else {
      ASSERT_FALSE(listed);
      EXPECT_NE(listed.error().message().find(c.error), std::string::npos) << listed.error().message();
    }
  }
}

TEST(OllamaTags, ASilentOrAbsentServerIsAnError) {
  ProviderStub stub;
  StubAnswer slow(200, R"({"models":[]})");
  slow.delay = std::chrono::seconds(4);
  stub.answer(slow);
  const auto started = std::chrono::steady_clock::now();
  auto late = ollama_list_tags(stub.url());
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().message().find("Timeout"), std::string::npos) << late.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));

  auto closed = ollama_list_tags("http://127.0.0.1:" + std::to_string(orvane::test_support::closed_port()));
  ASSERT_FALSE(closed);
  EXPECT_FALSE(closed.error().message().empty());
}

TEST(PromptList, StopsAtABlankLineOrAReadError) {
  struct Case {
    std::string name;
    std::vector<std::optional<std::string>> lines;  // none: a read error
    std::vector<std::string> kept;
    std::size_t prompts;
  } cases[] = {
      {"two answers, then blank", {"  first ", "second", "", "never read"}, {"first", "second"}, 3},
      {"white space only counts as blank", {"one", " \t "}, {"one"}, 2},
      {"first answer blank", {"", "never read"}, {}, 1},
      {"a read error at once", {std::nullopt}, {}, 1},
      {"a read error after one", {"only", std::nullopt}, {"only"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t next = 0;
    ::testing::internal::CaptureStderr();
    const auto kept = prompt_list("Decision", [&]() -> std::expected<std::string, IoError> {
      const auto& line = c.lines.at(next++);
      if (!line) return std::unexpected(IoError::from_errno(EIO));
      return *line;
    });
    const std::string asked = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(kept, c.kept);
    std::string expected;
    for (std::size_t i = 0; i < c.prompts; ++i) expected += "Decision (blank when done): ";
    EXPECT_EQ(asked, expected);
  }
}

TEST(SysctlValue, MachineFactsFromProc) {
  auto memory = sysctl_value("hw.memsize");
  ASSERT_TRUE(memory) << memory.error().message();
  const auto bytes = std::stoull(*memory);
  EXPECT_GT(bytes, 64ull << 20);
  EXPECT_EQ(bytes % 1024, 0u);
  auto cpu = sysctl_value("machdep.cpu.brand_string");
  if (orvane::test_support::read_text("/proc/cpuinfo").find("model name") != std::string::npos) {
    ASSERT_TRUE(cpu) << cpu.error().message();
    EXPECT_FALSE(cpu->empty());
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(cpu->front())) ||
                 std::isspace(static_cast<unsigned char>(cpu->back())));
  }
  auto unknown = sysctl_value("kern.no_such_thing");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "sysctl kern.no_such_thing failed");
}

// Stand-in `systemctl` and `ollama` on PATH: each logs its arguments; systemctl's
// `cat` and `start` exit with the statuses the case gives.
class StartOllama : public ::testing::Test {
 protected:
  orvane::test_support::TempDir dir;
  fs::path log = dir.path() / "calls.log";

  void install(bool with_ollama, int cat_status, int start_status) {
    orvane::test_support::write_script(
        dir.path() / "bin" / "systemctl",
        fmt::format("echo \"systemctl $*\" >> '{}'\ncase \"$2\" in cat) exit {};; start) exit {};; esac\nexit 9",
                    log.string(), cat_status, start_status));
    if (with_ollama)
      orvane::test_support::write_script(dir.path() / "bin" / "ollama",
                                    fmt::format("echo \"ollama $*\" >> '{}'", log.string()));
  }

  // The log once it holds `lines` lines (the detached server writes late), else as it is.
  std::string calls(std::size_t lines) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      text = fs::exists(log) ? orvane::test_support::read_text(log) : "";
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
  }
};

TEST_F(StartOllama, TheUserServiceElseAServerOfItsOwn) {
  struct Case {
    std::string name;
    bool service_manager;
    int cat_status;
    int start_status;
    std::string calls;
  } cases[] = {
      {"the unit starts", true, 0, 0, "systemctl --user cat ollama.service\nsystemctl --user start ollama.service\n"},
      {"the unit fails to start", true, 0, 1,
       "systemctl --user cat ollama.service\nsystemctl --user start ollama.service\nollama serve\n"},
      {"no such unit", true, 1, 0, "systemctl --user cat ollama.service\nollama serve\n"},
      {"no service manager", false, 0, 0, "ollama serve\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    install(true, c.cat_status, c.start_status);
    orvane::test_support::ScopedEnv path("PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin");
    auto started = start_ollama(true, c.service_manager);
    ASSERT_TRUE(started) << started.error().message();
    const auto lines = static_cast<std::size_t>(std::count(c.calls.begin(), c.calls.end(), '\n'));
    EXPECT_EQ(calls(lines), c.calls);
  }
}

TEST_F(StartOllama, WithoutTheProgram) {
  install(false, 1, 1);
  orvane::test_support::ScopedEnv path("PATH", (dir.path() / "bin").string());
  auto started = start_ollama(false, true);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            "Coach could not start its private AI. Start Ollama once (`ollama serve`), then run `pellum coach setup` "
            "again");
  EXPECT_FALSE(fs::exists(log));
}

// Stand-in programs on PATH, each answering `--version` its own way. Only the exact
// single argument gets status 0 from the one that prints a version.
TEST(ProgramRuns, OnlyAProgramThatAnswersItsVersionResponds) {
  orvane::test_support::TempDir dir;
  const fs::path bin = dir.path() / "bin";
  using orvane::test_support::write_script;
  write_script(bin / "prints-version", "[ \"$#\" = 1 ] && [ \"$1\" = --version ] && echo 'prints-version 1.2.3'");
  write_script(bin / "exits-one", "echo 'no such option' >&2\nexit 1");
  write_script(bin / "dies-of-a-signal", "kill -KILL $$");
  write_script(bin / "not-executable", "exit 0", 0644);
  orvane::test_support::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  struct Case {
    std::string program;
    bool responds;
  } cases[] = {
      {"prints-version", true},
      {(bin / "prints-version").string(), true},
      {"exits-one", false},
      {"dies-of-a-signal", false},
      {"not-executable", false},
      {"not-installed", false},
      {(bin / "not-installed").string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(program_runs(c.program), c.responds);
  }
}

// A program that never answers is killed at the deadline and does not respond (without
// the deadline this test would wait out the sleep).
TEST(ProgramRuns, AProgramThatHangsIsStoppedAtTheDeadline) {
  orvane::test_support::TempDir dir;
  const fs::path hangs = orvane::test_support::write_script(dir.path() / "hangs", "exec sleep 600");
  EXPECT_FALSE(program_runs(hangs.string(), std::chrono::milliseconds(300)));
}

TEST(SaveCoachModel, WritesTheSettingOrSaysWhereItCouldNot) {
  orvane::test_support::TempDir dir;
  const fs::path file = dir.path() / "config.toml";
  orvane::test_support::write_text(file, "# my settings\n[copilot]\nenabled = true\n");
  {
    orvane::test_support::ScopedEnv env("ORVANE_CONFIG_PATH", file.string());
    config::Config config = config::Config::load_from(file);
    ASSERT_TRUE(save_coach_model(config, "llama3.2:3b"));
    EXPECT_EQ(config.copilot.fast_model, "llama3.2:3b");
    const std::string text = orvane::test_support::read_text(file);
    EXPECT_NE(text.find("# my settings"), std::string::npos) << text;
    EXPECT_EQ(config::Config::load_from(file).copilot.fast_model, "llama3.2:3b");
  }
  const fs::path blocked = dir.path() / "a-file" / "config.toml";
  orvane::test_support::write_text(dir.path() / "a-file", "");
  orvane::test_support::ScopedEnv env("ORVANE_CONFIG_PATH", blocked.string());
  config::Config config;
  auto saved = save_coach_model(config, "qwen3:8b");
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().message().starts_with("Coach selected qwen3:8b, but could not save it to " + blocked.string() + ": "))
      << saved.error().message();
  EXPECT_EQ(config.copilot.fast_model, "qwen3:8b");
}

}  // namespace
}  // namespace orvane::cli_app
