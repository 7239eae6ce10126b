// Coach setup against a loopback Ollama stub: the base address and tag matching as
// tables, the download's frames and progress, the probe's limits, and the setup command
// through its machine seam (memory sizes, programs, the start wait on a test clock).
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/core.h>

#include "commands/coach_model.hpp"
#include "commands/coach_setup.hpp"
#include "program.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "provider_stub.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::cli_app {
namespace coach_setup_test {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using orvane::test_support::ScopedEnv;

// A model server that lists what it has, downloads by adding the model (or streams the
// frames a test set for it), warms anything and answers the coach's chat after the
// model's delay.
class OllamaStub {
 public:
  OllamaStub() {
    server_.Get("/api/tags", [this](const httplib::Request&, httplib::Response& res) {
      const std::lock_guard guard(lock_);
      if (!answering_) {
        res.status = 503;
        return;
      }
      nlohmann::json models = nlohmann::json::array();
      for (const auto& name : installed_) models.push_back({{"name", name}, {"size", 1}});
      res.set_content(nlohmann::json{{"models", models}}.dump(), "application/json");
    });
    server_.Post("/api/pull", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = nlohmann::json::parse(req.body).value("name", "");
      std::string body;
      {
        const std::lock_guard guard(lock_);
        pulls_.push_back(name);
        if (auto frames = frames_.find(name); frames != frames_.end()) {
          body = frames->second;
        } else {
          body = "{\"status\":\"pulling manifest\"}\n{\"status\":\"pulling 1\",\"completed\":50,\"total\":100}\n"
                 "{\"status\":\"success\"}\n";
          installed_.push_back(name + ":latest");
        }
      }
      res.set_content(body, "application/x-ndjson");
    });
    server_.Post("/api/generate", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
    server_.Post("/api/chat", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string model = nlohmann::json::parse(req.body).value("model", "");
      milliseconds delay{0};
      {
        const std::lock_guard guard(lock_);
        if (broken_.contains(model)) {
          res.status = 500;
          res.set_content("model runner crashed", "text/plain");
          return;
        }
        if (auto slow = delays_.find(model); slow != delays_.end()) delay = slow->second;
      }
      std::this_thread::sleep_for(delay);
      const std::string draft =
          R"({"kind":"Ask","text":"Who owns approval before Thursday?","source_chip":"owner","opportunity":"next_step","confidence":80})";
      const nlohmann::json line = {{"message", {{"role", "assistant"}, {"content", draft}}}, {"done", false}};
      const nlohmann::json done = {{"message", {{"role", "assistant"}, {"content", ""}}}, {"done", true}};
      res.set_content(line.dump() + "\n" + done.dump() + "\n", "application/x-ndjson");
    });
    http_.start();
  }
  ~OllamaStub() { http_.stop(); }
  std::string url() const { return http_.url(); }
  void install(std::string name) {
    const std::lock_guard guard(lock_);
    installed_.push_back(std::move(name));
  }
  void slow(const std::string& model, milliseconds delay) {
    const std::lock_guard guard(lock_);
    delays_[model] = delay;
  }
  void broken(const std::string& model) {
    const std::lock_guard guard(lock_);
    broken_.insert(model);
  }
  void frames(const std::string& model, std::string body) {
    const std::lock_guard guard(lock_);
    frames_[model] = std::move(body);
  }
  void answering(bool on) {
    const std::lock_guard guard(lock_);
    answering_ = on;
  }
  std::vector<std::string> pulls() const {
    const std::lock_guard guard(lock_);
    return pulls_;
  }

 private:
  orvane::test_support::LoopbackServer http_;
  httplib::Server& server_ = http_.server();
  mutable std::mutex lock_;
  bool answering_ = true;
  std::vector<std::string> installed_;
  std::vector<std::string> pulls_;
  std::map<std::string, milliseconds> delays_;
  std::map<std::string, std::string> frames_;
  std::set<std::string> broken_;
};

// A clock that moves only when slept on.
struct TestClock {
  std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<std::atomic<int>> sleeps = std::make_shared<std::atomic<int>>(0);
  SetupClock clock() const {
    return {[ms = ms] { return std::chrono::steady_clock::time_point(milliseconds(ms->load())); },
            [ms = ms, sleeps = sleeps](milliseconds wait) {
              ms->fetch_add(wait.count());
              sleeps->fetch_add(1);
            }};
  }
};

// Runs `work` with standard error captured.
template <class F>
auto capture_err(std::string& text, F&& work) {
  ::testing::internal::CaptureStderr();
  auto result = work();
  text = ::testing::internal::GetCapturedStderr();
  return result;
}

TEST(CoachModel, BaseAddressAndTagMatching) {
  struct Base {
    std::optional<std::string> host;
    std::string base;
  } bases[] = {
      {std::nullopt, "http://127.0.0.1:11434"},
      {"   ", "http://127.0.0.1:11434"},
      {" http://gpu.lan:11434// ", "http://gpu.lan:11434"},
      {"http://127.0.0.1:9///", "http://127.0.0.1:9"},
      {"gpu.lan:11434", "http://gpu.lan:11434"},
      {"\xff", "http://127.0.0.1:11434"},
  };
  for (const auto& c : bases) {
    ScopedEnv host("OLLAMA_HOST", c.host);
    EXPECT_EQ(ollama_base_url(), c.base) << c.host.value_or("(unset)");
  }
  struct Tag {
    std::vector<std::string> installed;
    std::string tag;
    bool matches;
  } tags[] = {
      {{"QWEN3.5:4B:latest"}, "qwen3.5:4b", true}, {{"qwen3.5:4b"}, "qwen3.5:4b:latest", true},
      {{" mistral:7b "}, "mistral:7b", true},      {{"qwen3.5:4b:LATEST"}, "qwen3.5:4b", false},
      {{"qwen3.5:9b"}, "qwen3.5:4b", false},       {{}, "qwen3.5:4b", false},
      {{"llama3.2:latest"}, "LLAMA3.2", true},
  };
  for (const auto& c : tags) EXPECT_EQ(ollama_tag_installed(c.installed, c.tag), c.matches) << c.tag;
}

TEST(CoachModel, ProbeLimits) {
  struct Case {
    std::uint64_t target, first, complete;
    bool met;
  } cases[] = {
      {100, 250, 250, true},    {100, 251, 250, false},     {100, 10, 251, false},
      {10000, 1500, 10000, true}, {10000, 1501, 2000, false}, {10000, 100, 10001, false},
      {5000, 1500, 5000, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(probe_met_target(c.first, c.complete, c.target), c.met) << c.target << " " << c.first << " " << c.complete;
}

TEST(CoachModel, DownloadFramesAndProgress) {
  const std::string ok_end = "{\"status\":\"success\"}\n";
  struct Case {
    std::string name;
    std::string frames;
    std::string error;     // empty: it succeeds
    std::string progress;  // the lines after the download line
  } cases[] = {
      {"progress every 5 % or a new status",
       "{\"status\":\"pulling a\",\"completed\":1,\"total\":100}\n"
       "{\"status\":\"pulling a\",\"completed\":3,\"total\":100}\n\n  \n"
       "{\"status\":\"pulling a\",\"completed\":6,\"total\":100}\n"
       "{\"status\":\"pulling a\",\"completed\":6,\"total\":100,\"digest\":\"x\"}\n"
       "{\"status\":\"pulling a\",\"completed\":100,\"total\":100}\n"
       "{\"status\":\"verifying\"}\n{\"status\":\"verifying\"}\n{\"status\":\"\"}\n" +
           ok_end,
       "", "  pulling a: 1%\n  pulling a: 6%\n  pulling a: 100%\n  verifying\n  success\n"},
      {"the product saturates", "{\"status\":\"p\",\"completed\":18446744073709551615,\"total\":2}\n" + ok_end, "",
       "  p: 9223372036854775807%\n  success\n"},
      {"a zero total shows no percentage", "{\"status\":\"p\",\"completed\":5,\"total\":0}\n" + ok_end, "",
       "  p\n  success\n"},
      {"an error of spaces is progress", "{\"status\":\"p\",\"error\":\"  \"}\n" + ok_end, "", "  p\n  success\n"},
      {"a rejection", "{\"status\":\"p\"}\n{\"error\":\"pull model manifest: file does not exist\"}\n" + ok_end,
       "Coach could not download m:1: pull model manifest: file does not exist", "  p\n"},
      {"a line that is not a frame", "{\"status\":\"p\",\"completed\":-1}\n" + ok_end,
       "Coach received an invalid response while downloading m:1", ""},
      {"a truncated last line", "{\"status\":\"p\"}\n{\"status\":\"succ", "Coach received an invalid response while downloading m:1",
       "  p\n"},
      {"no success", "{\"status\":\"p\"}\n", "Coach's download ended before m:1 was ready. Run `pellum coach setup` again",
       "  p\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OllamaStub stub;
    stub.frames("m:1", c.frames);
    if (c.error.empty()) stub.install("m:1");  // listed once the download is over
    std::vector<std::string> installed;
    std::string said;
    auto pulled = capture_err(said, [&] { return pull_coach_model(stub.url(), "m:1", installed, TestClock().clock()); });
    EXPECT_EQ(said, "Downloading m:1 for Coach. It runs on your computer, and nothing leaves your machine.\n" + c.progress);
    if (c.error.empty()) {
      ASSERT_TRUE(pulled) << pulled.error().message();
      EXPECT_EQ(installed, std::vector<std::string>{"m:1"});
    } else {
      ASSERT_FALSE(pulled);
      EXPECT_EQ(pulled.error().message(), c.error);
    }
  }
}

TEST(CoachModel, DownloadAnswersAroundTheStream) {
  // Installed, also under :latest: nothing is asked and nothing said.
  std::vector<std::string> installed{"qwen3.5:4b:latest"};
  std::string said;
  auto already = capture_err(said, [&] { return pull_coach_model("http://127.0.0.1:1", "QWEN3.5:4b", installed); });
  EXPECT_TRUE(already);
  EXPECT_EQ(said, "");

  // An error status, no server, and a server that stops listing after the download.
  orvane::test_support::ProviderStub refusing;
  refusing.answer({500, "disk full"});
  auto failed = capture_err(said, [&] { return pull_coach_model(refusing.url(), "m", installed); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(),
            "Coach could not download m. Check your internet connection, then run `pellum coach setup` again");
  EXPECT_EQ(refusing.requests().at(0).path, "/api/pull");
  EXPECT_EQ(refusing.requests().at(0).body, R"({"name":"m","stream":true})");
  EXPECT_EQ(refusing.requests().at(0).header("Content-Type"), "application/json");
  auto absent = capture_err(said, [&] {
    return pull_coach_model("http://127.0.0.1:" + std::to_string(orvane::test_support::closed_port()), "m", installed);
  });
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(), failed.error().message());

  orvane::test_support::ProviderStub silent;
  silent.answer({200, "{\"status\":\"success\"}\n"});
  silent.answer_always({503, ""});
  TestClock clock;
  auto gone = capture_err(said, [&] { return pull_coach_model(silent.url(), "m", installed, clock.clock()); });
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(),
            "Coach downloaded m, but its private AI stopped responding. Open Ollama, then run `pellum coach setup` again");
  EXPECT_EQ(clock.sleeps->load(), 10);

  orvane::test_support::ProviderStub lost;
  lost.answer({200, "{\"status\":\"success\"}\n"});
  lost.answer({200, R"({"models":[{"name":"other"}]})"});
  auto missing = capture_err(said, [&] { return pull_coach_model(lost.url(), "m", installed, clock.clock()); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Coach could not find m after downloading it. Open Ollama, then run `pellum coach setup` again");
  EXPECT_EQ(installed, std::vector<std::string>{"other"});
}

// The setup command in a test home with the stub as its server.
class CoachSetup : public ::testing::Test {
 protected:
  OllamaStub stub;
  ScopedEnv host{"OLLAMA_HOST", stub.url()};
  TestClock clock;
  std::string memory = "8589934592";
  bool has_ollama = true;
  int starts = 0;
  std::function<void()> on_start;

  CoachSetupMachine machine() {
    return {[this](std::string_view name) -> CliResult<std::string> {
              if (name == "hw.memsize") return memory;
              return std::string("  Intel(R) Core(TM) i7 ");
            },
            [this](std::string_view program) { return program == "ollama" && has_ollama; },
            [this]() -> CliResult<> {
              ++starts;
              if (on_start) on_start();
              return {};
            },
            clock.clock()};
  }

  config::Config saved_config(config::Config config) {
    config.copilot.target_latency_ms = 1000;
    EXPECT_TRUE(config.save_to(config::Config::config_path()));
    return config;
  }

  CliResult<> run(const CoachSetupOptions& options, config::Config& config, std::string& said) {
    return capture_err(said, [&] { return cmd_copilot_setup(options, config, machine()); });
  }
};

TEST_F(CoachSetup, MemoryPicksTheStartingTierAndTheChoiceIsSaved) {
  struct Case {
    std::string name;
    std::string memory;
    std::string fast_model;
    std::string gb;
    std::string model;
  } cases[] = {
      {"8 GiB", "8589934592", "qwen3.5:4b", "8", "qwen3.5:4b"},
      {"16 GiB exactly", "+17179869184\n", "qwen3.5:4b", "16", "qwen3.5:9b"},
      {"one byte more counts 17 GB", "17179869185", "qwen3.5:4b", "17", "qwen3.5:9b"},
      {"llama3.2:latest is no choice", "8589934592", " Llama3.2:latest ", "8", "qwen3.5:4b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory = c.memory;
    config::Config start;
    start.copilot.fast_model = c.fast_model;
    config::Config config = saved_config(start);
    std::string said;
    auto done = run({}, config, said);
    ASSERT_TRUE(done) << done.error().message() << "\n" << said;
    EXPECT_NE(said.find(fmt::format("Found {} GB of memory.\n", c.gb)), std::string::npos) << said;
    EXPECT_NE(said.find(fmt::format("Coach selected the {} model for this computer.\n", c.model)), std::string::npos)
        << said;
    EXPECT_TRUE(said.ends_with("Coach is ready to use.\n")) << said;
    EXPECT_EQ(config::Config::load_from(config::Config::config_path()).copilot.fast_model, c.model);
  }
  EXPECT_EQ(stub.pulls(), (std::vector<std::string>{"qwen3.5:4b", "qwen3.5:9b"}));  // each once: then installed
}

TEST_F(CoachSetup, ABlankModelFailsBeforeAnything) {
  config::Config config = saved_config({});
  std::string said;
  auto done = run({.model = "  \t"}, config, said);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "Choose a model tag after `--model`.");
  EXPECT_EQ(said, "");
}

TEST_F(CoachSetup, ACustomModelIsKeptAndSavedThoughSlow) {
  stub.slow("mistral:7b", milliseconds(1300));
  config::Config start;
  start.copilot.fast_model = "mistral:7b";
  config::Config config = saved_config(start);
  std::string said;
  auto done = run({}, config, said);
  ASSERT_TRUE(done) << done.error().message() << "\n" << said;
  EXPECT_EQ(stub.pulls(), std::vector<std::string>{"mistral:7b"});
  EXPECT_NE(said.find("Keeping your chosen Coach model, mistral:7b.\n"), std::string::npos) << said;
  EXPECT_NE(said.find("Your chosen model is ready, though its test took "), std::string::npos) << said;
  EXPECT_EQ(said.find("Found "), std::string::npos) << said;  // no hardware selection
  EXPECT_EQ(config::Config::load_from(config::Config::config_path()).copilot.fast_model, "mistral:7b");
}

TEST_F(CoachSetup, EveryTierTooSlowLeavesTheSettingsUnchanged) {
  memory = "17179869185";
  stub.slow("qwen3.5:9b", milliseconds(1300));
  stub.slow("qwen3.5:4b", milliseconds(1300));
  config::Config config = saved_config({});
  const std::string before = orvane::test_support::read_text(config::Config::config_path());
  std::string said;
  auto done = run({.model = std::nullopt, .retune = true}, config, said);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(),
            "None of the reviewed Coach models met the response-time target on this computer. Use `pellum coach setup "
            "--model <tag>` to keep a model you choose.");
  EXPECT_NE(said.find("Setting up the mainstream model (~9 GB download)\u2026\n"), std::string::npos) << said;
  EXPECT_NE(said.find("Setting up the modest model (~4 GB download)\u2026\n"), std::string::npos) << said;
  EXPECT_NE(said.find("That model was slower than Coach's target. Trying a smaller one...\n"), std::string::npos);
  EXPECT_EQ(orvane::test_support::read_text(config::Config::config_path()), before);
}

TEST_F(CoachSetup, AModelThatFailsItsTestIsSteppedOver) {
  memory = "34359738368";
  stub.broken("gemma4:26b");
  config::Config config = saved_config({});
  std::string said;
  auto done = run({}, config, said);
  ASSERT_TRUE(done) << done.error().message() << "\n" << said;
  EXPECT_NE(said.find("That model could not complete Coach's response test. Trying a smaller one...\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Coach selected the qwen3.5:9b model for this computer.\n"), std::string::npos) << said;
  EXPECT_EQ(stub.pulls(), (std::vector<std::string>{"gemma4:26b", "qwen3.5:9b"}));

  // Probed alone, the failure and a failed warm-up carry their causes.
  auto failed = probe_coach_model(stub.url(), "gemma4:26b", 5000);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("Coach model gemma4:26b failed its response test: "))
      << failed.error().message();
  orvane::test_support::ProviderStub cold;
  cold.answer({404, "model 'm' not found"});
  auto unwarmed = probe_coach_model(cold.url(), "m", 5000);
  ASSERT_FALSE(unwarmed);
  EXPECT_TRUE(unwarmed.error().message().starts_with("Coach could not warm m: ")) << unwarmed.error().message();
}

TEST_F(CoachSetup, AnotherProviderOnlyChecksReadiness) {
  config::Config start;
  start.copilot.fast_provider = "apple-foundation-model";
  config::Config config = saved_config(start);
  std::string said;
  auto done = run({}, config, said);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(),
            "The AI selected in Coach settings is not available on this platform. Choose Private AI in Settings, then run "
            "`pellum coach setup` again");
  EXPECT_TRUE(stub.pulls().empty());
}

TEST_F(CoachSetup, AServerThatIsNotRunningIsStartedAndAwaited) {
  stub.answering(false);
  // Answers once started.
  on_start = [this] { stub.answering(true); };
  config::Config config = saved_config({});
  std::string said;
  auto done = run({}, config, said);
  ASSERT_TRUE(done) << done.error().message() << "\n" << said;
  EXPECT_EQ(starts, 1);
  EXPECT_NE(said.find("Starting Coach's private AI...\n"), std::string::npos);

  // Never answers: the 30 s wait runs out on the test clock.
  stub.answering(false);
  on_start = nullptr;
  auto late = run({}, config, said);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(),
            std::string("Coach's private AI did not start. Open Ollama once, then run `pellum coach setup` again. If "
                        "Ollama is not installed, download it at ") +
                std::string(ollama_download_page));
  EXPECT_EQ(clock.sleeps->load(), 60);

  // No server program at all.
  has_ollama = false;
  auto missing = run({}, config, said);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("Coach runs on this computer, and nothing leaves your machine."),
            std::string::npos);
  EXPECT_EQ(starts, 2);
}

TEST_F(CoachSetup, AServerOnAnotherComputerIsNamedNotStarted) {
  // A documentation address: the listing fails within its own 2 s limit.
  ScopedEnv remote("OLLAMA_HOST", "http://192.0.2.1:9/");
  config::Config config = saved_config({});
  std::string said;
  auto done = run({}, config, said);
  ASSERT_FALSE(done);
  EXPECT_EQ(said, "Checking Coach's AI on the model server at http://192.0.2.1:9...\n");
  EXPECT_EQ(done.error().message(),
            "Coach could not reach the model server at http://192.0.2.1:9. Start Ollama there, then run `pellum coach "
            "setup` again");
  EXPECT_EQ(starts, 0);
}

TEST_F(CoachSetup, ReadinessClearsTheSetupMarker) {
  copilot::CopilotSessionStatus status;
  status.setup_needed = copilot::CopilotSetupNeeded::private_ai();
  status.health.last_error = "no model";
  ASSERT_TRUE(copilot_coach::control::write_session_status(status));
  stub.install("qwen3.5:4b");
  config::Config config = saved_config({});
  std::string said;
  ASSERT_TRUE(run({}, config, said)) << said;
  EXPECT_TRUE(stub.pulls().empty());
  const auto after = copilot_coach::control::read_session_status();
  EXPECT_FALSE(after.setup_needed.has_value());
  EXPECT_FALSE(after.health.last_error.has_value());
}

// The program: a blank model refused with nothing done, and a chosen model set up
// against the stub, saved with the provider it now runs on.
TEST(CoachSetupProgram, RefusesABlankModelAndSavesAChosenOne) {
  testing::Home home;
  OllamaStub stub;
  const testing::Outcome blank = home.run({"coach", "setup", "--model", " "}, {{"OLLAMA_HOST", stub.url()}});
  EXPECT_EQ(blank.code(), 1) << blank.err;
  EXPECT_NE(blank.err.find("Choose a model tag after `--model`."), std::string::npos) << blank.err;
  EXPECT_EQ(blank.out, "");
  EXPECT_FALSE(fs::exists(home.config()));

  stub.install("mistral:7b");
  const testing::Outcome chosen = home.run({"coach", "setup", "--model", "mistral:7b"}, {{"OLLAMA_HOST", stub.url()}});
  ASSERT_EQ(chosen.code(), 0) << chosen.err;
  EXPECT_EQ(chosen.out, "");
  EXPECT_TRUE(chosen.err.ends_with("Coach is ready to use.\n")) << chosen.err;
  EXPECT_TRUE(stub.pulls().empty());
  const config::Config saved = config::Config::load_from(home.config());
  EXPECT_EQ(saved.copilot.fast_model, "mistral:7b");
  EXPECT_EQ(saved.copilot.fast_provider, "ollama");
}

// A hand-written settings file keeps every line: the set-up adds its two keys to the
// Coach's section and writes nothing else.
TEST(CoachSetupProgram, WritesOnlyTheKeysItChanges) {
  testing::Home home;
  OllamaStub stub;
  stub.install("mistral:7b");
  const std::string mine =
      "# my settings\n"
      "output_dir = \"" + (home.root() / "meetings").string() + "\"\n"
      "\n"
      "[summarization]\n"
      "engine = \"none\"   # no cloud\n"
      "\n"
      "[copilot]\n"
      "# on for meetings\n"
      "enabled = true\n";
  home.write_config(mine);
  const testing::Outcome first = home.run({"coach", "setup", "--model", "mistral:7b"}, {{"OLLAMA_HOST", stub.url()}});
  ASSERT_EQ(first.code(), 0) << first.err;
  EXPECT_EQ(testing::slurp(home.config()), mine + "fast_provider = \"ollama\"\nfast_model = \"mistral:7b\"\n");

  // Run again, the provider is already the one chosen: only the model's line changes.
  stub.install("qwen3:8b");
  const testing::Outcome second = home.run({"coach", "setup", "--model", "qwen3:8b"}, {{"OLLAMA_HOST", stub.url()}});
  ASSERT_EQ(second.code(), 0) << second.err;
  EXPECT_EQ(testing::slurp(home.config()), mine + "fast_provider = \"ollama\"\nfast_model = \"qwen3:8b\"\n");
}

}  // namespace coach_setup_test
}  // namespace orvane::cli_app
