// Coach's on-device model against a loopback stand-in for the local model server: the
// probe's answers, the readiness check's tag matching, the set-up's stages and failures,
// and the program lookups.
#include "orvane/desktop_main/coach_model.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_main::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ScopedEnv;

// A port nothing listens on: bound once, then closed.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

void write_file(const fs::path& path, std::string_view text, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  fs::permissions(path, perms);
}

constexpr auto exec_perms = fs::perms::owner_all;

// The model server: its tags, its pull and its warm-up; the paths it was asked for.
struct ModelServer {
  test_support::LoopbackServer http;
  std::mutex mutex;
  std::vector<std::string> models;
  std::vector<std::string> paths;
  std::function<void(httplib::Response&)> tags_answer;

  ModelServer() {
    http.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      paths.push_back(req.path);
      if (tags_answer) return tags_answer(res);
      nlohmann::json list = nlohmann::json::array();
      for (const auto& m : models) list.push_back({{"name", m}});
      res.set_content(nlohmann::json{{"models", list}}.dump(), "application/json");
    });
    http.server().Post("/api/pull", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex);
      models.push_back(nlohmann::json::parse(req.body)["name"]);
      res.set_content("{\"status\":\"pulling\"}\n{\"status\":\"success\"}\n", "application/x-ndjson");
    });
    http.server().Post("/api/generate", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"done\":true}", "application/json");
    });
    http.start();
  }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex);
    return paths;
  }
};

TEST(CoachModelProbe, AnswersTheModelsOrOneSentence) {
  ModelServer server;
  server.models = {"llama3.2:latest", "qwen3.5:4b"};
  auto listed = probe_local_model_server(server.http.url());
  ASSERT_TRUE(listed) << listed.error().text();
  EXPECT_EQ(*listed, (std::vector<std::string>{"llama3.2:latest", "qwen3.5:4b"}));

  struct Case {
    const char* name;
    std::function<void(httplib::Response&)> answer;
    std::string want;
  };
  const Case cases[] = {
      {"500", [](httplib::Response& r) { r.status = 500; }, "The on-device AI is not ready."},
      {"not JSON", [](httplib::Response& r) { r.set_content("<html>", "text/html"); }, "The on-device AI returned an unreadable response."},
      {"over 10 MiB",
       [](httplib::Response& r) { r.set_content(std::string(10 * 1024 * 1024 + 1, ' '), "application/json"); },
       "The on-device AI returned an unreadable response."},
      {"over 2 s",
       [](httplib::Response& r) {
         std::this_thread::sleep_for(2500ms);
         r.set_content("{}", "application/json");
       },
       "The on-device AI is not running."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.tags_answer = c.answer;
    auto failed = probe_local_model_server(server.http.url());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), c.want);
  }
  server.tags_answer = [](httplib::Response& r) { r.set_content(R"({"other":1})", "application/json"); };
  EXPECT_EQ(probe_local_model_server(server.http.url()), std::vector<std::string>{}) << "no models array";
  EXPECT_EQ(probe_local_model_server("http://127.0.0.1:" + std::to_string(closed_port())).error().text(),
            "The on-device AI is not running.");
}

TEST(CoachModelProbe, TheServerAddressFromTheEnvironment) {
  struct Case {
    std::optional<std::string> host;
    std::string base;
  } cases[] = {
      {std::nullopt, "http://127.0.0.1:11434"},
      {"  ", "http://127.0.0.1:11434"},
      {"http://gpu.lan:11434//", "http://gpu.lan:11434"},
      {"gpu.lan:11434", "http://gpu.lan:11434"},
      {"https://gpu.lan/", "https://gpu.lan"},
  };
  for (const Case& c : cases) {
    ScopedEnv host("OLLAMA_HOST", c.host);
    EXPECT_EQ(copilot_coach::local_model::ollama_base_url(), c.base) << c.host.value_or("(unset)");
  }
}

TEST(CoachModelProbe, TheDesktopsServerIsTheOneSavedInTheSettingsOverTheEnvironment) {
  ScopedEnv host("OLLAMA_HOST", "http://elsewhere.lan:11434");
  for (const auto& [saved, base] : std::vector<std::pair<std::string, std::string>>{
           {"http://gpu.lan:8080//", "http://gpu.lan:8080"},
           {" gpu.lan:8080 ", "http://gpu.lan:8080"},
           // Left at its default (or blank), the address moves with the environment.
           {"http://localhost:11434", "http://elsewhere.lan:11434"},
           {"", "http://elsewhere.lan:11434"},
       }) {
    config::Config settings;
    settings.summarization.ollama_url = saved;
    EXPECT_EQ(coach_server_url(settings), base) << saved;
  }
}

struct CoachSetup : ::testing::Test {
  test_support::TempDir home;
  fs::path config = home / "config.toml";
  fs::path bin = home / "bin";
  ModelServer server;
  // The environment names another server: the one saved in the settings is asked.
  ScopedEnv host{"OLLAMA_HOST", "http://127.0.0.1:9"};
  ScopedEnv path{"PATH", bin.string()};
  ScopedEnv home_env{"HOME", (home / "home").string()};
  ScopedEnv data{"ORVANE_DATA_DIR", (home / "data").string()};
  std::vector<std::string> events;
  std::int64_t fake_ms = 0;
  int starts = 0;

  CoachSetup() {
    fs::create_directories(bin);
    // A trailing "/" on the address: the probe must not ask for "//api/tags".
    write_file(config, "[copilot]\nfast_provider = \"ollama\"\nfast_model = \"llama3.2\"\n[summarization]\nollama_url = \"" +
                           server.http.url() + "/\"\n");
  }
  CoachSetupServices services() {
    CoachSetupServices s;
    s.settings = std::make_shared<const desktop_state::Settings>(config);
    s.emit = [this](const CoachSetupProgress& p) { events.push_back(p.state); };
    s.coach_settings = [] { return nlohmann::json{{"settings", true}}; };
    s.clock = {[this] { return std::chrono::steady_clock::time_point{} + std::chrono::milliseconds(fake_ms); },
               [this](std::chrono::milliseconds d) { fake_ms += d.count(); }};
    s.start_server = [this](const fs::path&) -> std::expected<void, IoError> {
      ++starts;
      return {};
    };
    return s;
  }
  void install_ollama() { write_file(bin / "ollama", "#!/bin/sh\nexit 0\n", exec_perms); }
  bool system_ollama() const { return fs::exists("/usr/bin/ollama") || fs::exists("/usr/local/bin/ollama"); }
};

TEST_F(CoachSetup, ReadinessMatchesTagsAsTheServerNamesThem) {
  struct Case {
    std::vector<std::string> installed;
    std::string fast_model;
    bool needed;
  } cases[] = {
      {{"llama3.2:latest"}, "", false},
      {{"LLAMA3.2:latest"}, "llama3.2", false},
      {{"qwen3.5:4b"}, "qwen3.5:4b", false},
      {{"qwen3.5:4b-instruct"}, "qwen3.5:4b", true},
      {{}, "llama3.2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fast_model);
    server.models = c.installed;
    config::Config settings;
    settings.copilot.fast_provider = "ollama";
    settings.copilot.fast_model = c.fast_model;
    settings.summarization.ollama_url = server.http.url() + "/";
    const auto readiness = coach_model_readiness(settings);
    EXPECT_EQ(readiness.setup_needed, c.needed);
    EXPECT_EQ(readiness.provider, "ollama");
    EXPECT_EQ(readiness.model, c.fast_model.empty() ? "llama3.2" : c.fast_model);
  }
  for (const auto& asked : server.asked()) EXPECT_FALSE(asked.starts_with("//")) << asked;
}

TEST_F(CoachSetup, DownloadsWarmsAndRecordsTheChoice) {
  if (system_ollama()) GTEST_SKIP() << "this machine has a system ollama";
  install_ollama();
  auto done = setup_coach_model(services());
  ASSERT_TRUE(done) << done.error().text();
  EXPECT_EQ(*done, (nlohmann::json{{"settings", true}}));
  EXPECT_EQ(events, (std::vector<std::string>{"installing", "downloading", "ready"}));
  EXPECT_EQ(starts, 0) << "the server was running";
  EXPECT_EQ(config::Config::load_from(config).copilot.fast_provider, "auto-local");
  const auto status = copilot_coach::control::read_session_status();
  EXPECT_FALSE(status.setup_needed);
  EXPECT_FALSE(status.health.last_error);

  // Everything in place: only "ready".
  events.clear();
  ASSERT_TRUE(setup_coach_model(services()));
  EXPECT_EQ(events, std::vector<std::string>{"ready"});
}

TEST_F(CoachSetup, FailsWithTheRemedyAtTheFirstStepThatCannotBeDone) {
  if (system_ollama()) GTEST_SKIP() << "this machine has a system ollama";
  auto missing = setup_coach_model(services());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "Install the free on-device AI app (Ollama, from your distribution's packages or "
            "https://ollama.com/download/linux), then choose Try again.");
  EXPECT_EQ(events, std::vector<std::string>{"installing"});

  // A server that never answers: about 30 s after "starting", on the set-up's clock.
  install_ollama();
  events.clear();
  server.tags_answer = [](httplib::Response& r) { r.status = 503; };
  auto silent = setup_coach_model(services());
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().text(), "The on-device AI did not start. Restart your computer, then try again.");
  EXPECT_EQ(events, (std::vector<std::string>{"installing", "starting"}));
  EXPECT_EQ(starts, 1);
  EXPECT_GE(fake_ms, 30'000);
  EXPECT_LT(fake_ms, 31'000);

  // A malformed settings file is not saved over with the defaults plus the choice.
  server.tags_answer = nullptr;
  const std::string malformed = "[copilot\nfast_model = \"llama3.2\"\n";
  write_file(config, malformed);
  // Its saved address unread, the server is the environment's.
  ScopedEnv unread_host{"OLLAMA_HOST", server.http.url()};
  auto unsaved = setup_coach_model(services());
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().text(), "Coach is ready, but Pellum could not save the model choice.");
  std::ifstream in(config);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), malformed);
}

TEST_F(CoachSetup, LookupsTakeTheFirstExecutableAndNameBrokenCopies) {
  const fs::path local = home / "home/.local/bin";
  write_file(local / "claude", "not a program");  // found but not executable
  write_file(home / "home/.cargo/bin/claude", "#!/bin/sh\n", exec_perms);
  auto found = assistant_cli_search_path("claude");
  ASSERT_TRUE(std::holds_alternative<fs::path>(found));
  EXPECT_EQ(std::get<fs::path>(found), home / "home/.cargo/bin/claude");

  fs::remove(home / "home/.cargo/bin/claude");
  auto broken = assistant_cli_search_path("claude");
  ASSERT_TRUE(std::holds_alternative<std::vector<fs::path>>(broken));
  EXPECT_EQ(std::get<std::vector<fs::path>>(broken), std::vector<fs::path>{local / "claude"});

  write_file(bin / "tool-x", "#!/bin/sh\n", exec_perms);
  write_file(local / "tool-x", "#!/bin/sh\n", exec_perms);
  EXPECT_EQ(find_coach_tool("tool-x"), bin / "tool-x") << "PATH first";
  fs::remove(bin / "tool-x");
  EXPECT_EQ(find_coach_tool("tool-x"), local / "tool-x");
}

// Without a usable HOME the home-relative folders are never looked up in the shared
// temporary folder (which anyone can fill).
TEST_F(CoachSetup, NoHomeNeverMeansTheTemporaryFolder) {
  ScopedEnv relative{"HOME", "relative/home"};
  const auto home_dir = user_home();
  if (home_dir) {
    EXPECT_NE(*home_dir, fs::temp_directory_path());
    EXPECT_NE(*home_dir, fs::path("/tmp"));
  }
}

TEST(CoachSetupStep, AnsweringTheFailureTextForEveryWayAStepFails) {
  test_support::TempDir dir;
  write_file(dir / "ok", "#!/bin/sh\nexit 0\n", exec_perms);
  write_file(dir / "fails", "#!/bin/sh\necho out; echo err >&2; exit 3\n", exec_perms);
  write_file(dir / "hangs", "#!/bin/sh\nsleep 30\n", exec_perms);
  EXPECT_TRUE(run_coach_setup_step(dir / "ok", {"a"}, "no"));
  EXPECT_EQ(run_coach_setup_step(dir / "fails", {}, "failed").error().text(), "failed");
  EXPECT_EQ(run_coach_setup_step(dir / "missing", {}, "absent").error().text(), "absent");
  EXPECT_EQ(run_coach_setup_step(dir / "hangs", {}, "late", 1s).error().text(), "late");
}

}  // namespace
}  // namespace orvane::desktop_main::commands
