// The settings snapshot: its nineteen members over a file holding one section, the key
// members from every source without a key's value, the values the page reads as they
// are stored, and the local model server's probe.
#include "orvane/desktop_setup/settings_snapshot.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "orvane/desktop_main/secret_store.hpp"
#include "orvane/keys/keys.hpp"
#include "orvane/platform_test_support/secret_service_fake.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/golden.hpp"
#include "orvane/test_support/loopback_server.hpp"

namespace orvane::desktop_setup::commands {
namespace {

namespace fs = std::filesystem;
using test_support::write_text;
using J = nlohmann::json;

class SettingsSnapshotTest : public ::testing::Test {
 protected:
  SettingsProbes probes() {
    SettingsProbes p;
    p.settings = std::make_shared<const desktop_state::Settings>(config_);
    p.openai_compatible_key_status = [this] { return key_status_; };
    p.capture_running = [this] { return capture_running_; };
    p.accessibility_trusted = [this] { return trusted_; };
    p.variable_defined = [this](std::string_view name) { return defined_.contains(std::string(name)); };
    p.local_model_server_answers = [](const std::string&) { return false; };
    p.apple_speech = [] {
      return std::expected<transcribe::apple_speech::AppleSpeechCapabilityReport, IoError>(
          std::unexpected(IoError(IoErrorKind::Unsupported, "not available on this platform")));
    };
    return p;
  }
  void settings(const std::string& toml) {
    write_text(config_, "[transcription]\nmodel_path = \"" + models_.string() + "\"\n" + toml);
  }

  test_support::TempDir dir_;
  fs::path config_ = dir_ / "config.toml";
  fs::path models_ = dir_ / "models";
  J key_status_ = J(desktop_main::secret_store::key_status_json(desktop_main::secret_store::key_source_status(
      desktop_main::secret_store::openai_compatible_variable, false, true)));
  bool capture_running_ = false;
  bool trusted_ = false;
  std::set<std::string> defined_;
};

// The whole answer is the one the page tests give the pages (they refuse a key it lacks).
TEST_F(SettingsSnapshotTest, OneSectionGivesTheWholeSnapshot) {
  write_text(config_, "[summarization]\nengine = \"ollama\"\n");
  std::string text = settings_snapshot(probes()).dump(2);
  // The temporary folder and the test home's paths vary from run to run.
  for (const std::string& home : {dir_.path().string(), std::string(std::getenv("HOME"))})
    for (std::size_t at; (at = text.find(home)) != std::string::npos;) text.replace(at, home.size(), "<home>");
  test_support::expect_golden(PELLUM_ANSWER_CONTRACTS "/cmd_get_settings.json", text + "\n");
}

TEST_F(SettingsSnapshotTest, TheKeyMembersReadEverySource) {
  struct Case {
    std::string env_name;  // summarization.openai_compatible_api_key_env
    std::string base_url;
    bool key_available;
    std::set<std::string> defined;
    bool key_set;
  };
  const std::string remote = "https://api.example.com/v1";
  for (const Case& c : {
           // The default name, spaces around it, is the desktop's own key, not a variable.
           Case{" ORVANE_OPENAI_COMPATIBLE_API_KEY ", remote, true, {}, true},
           Case{" ORVANE_OPENAI_COMPATIBLE_API_KEY ", remote, false, {"ORVANE_OPENAI_COMPATIBLE_API_KEY"}, false},
           Case{"", "http://localhost:11434/v1", true, {}, false},
           Case{"", remote, true, {}, true},
           Case{"MY_KEY", remote, true, {}, false},
           Case{"MY_KEY", remote, false, {"MY_KEY"}, true},
       }) {
    settings(
        fmt::format("[summarization]\nopenai_compatible_api_key_env = \"{}\"\nopenai_compatible_base_url = \"{}\"\n",
                    c.env_name, c.base_url));
    key_status_ = J(desktop_main::secret_store::key_status_json(desktop_main::secret_store::key_source_status(
        desktop_main::secret_store::openai_compatible_variable, false, c.key_available)));
    defined_ = c.defined;
    const J s = settings_snapshot(probes())["summarization"];
    EXPECT_EQ(s["openai_compatible_key_set"], c.key_set) << "'" << c.env_name << "' " << c.base_url;
    EXPECT_EQ(s["openai_compatible_api_key_env"], c.env_name);
  }
  defined_ = {"ANTHROPIC_API_KEY"};
  const J s = settings_snapshot(probes())["summarization"];
  EXPECT_TRUE(s["anthropic_key_set"]);
  EXPECT_FALSE(s["openai_key_set"]);
  EXPECT_EQ(s["openai_compatible_key_storage_label"], "system keyring");
}

TEST_F(SettingsSnapshotTest, NoKeyValueReachesTheSnapshot) {
  platform::secret_service::FakeSecretStore keyring;
  const keys::ScopedSecretStore scoped(keyring);
  ASSERT_TRUE(keys::store_key(desktop_main::secret_store::openai_compatible_variable, "sk-stored-secret-1"));
  const test_support::ScopedEnv openai("OPENAI_API_KEY", "sk-env-secret-2");
  const test_support::ScopedEnv anthropic("ANTHROPIC_API_KEY", "");
  const test_support::ScopedEnv compatible("ORVANE_OPENAI_COMPATIBLE_API_KEY", std::nullopt);
  settings("[summarization]\nopenai_compatible_api_key_env = \"OPENAI_API_KEY\"\n");
  SettingsProbes p = program_settings_probes();
  p.settings = std::make_shared<const desktop_state::Settings>(config_);
  p.local_model_server_answers = [](const std::string&) { return false; };
  const std::string text = settings_snapshot(p).dump();
  EXPECT_EQ(text.find("sk-"), std::string::npos) << text;
  const J s = nlohmann::json::parse(text)["summarization"];
  EXPECT_TRUE(s["openai_compatible_keychain_key_set"]);
  EXPECT_EQ(s["openai_compatible_key_status_message"], "Key saved in system keyring.");
  EXPECT_TRUE(s["openai_compatible_key_set"]);
  EXPECT_TRUE(s["openai_key_set"]);
  EXPECT_TRUE(s["anthropic_key_set"]);  // defined, even empty
  // Nothing was put into the environment for children to inherit.
  EXPECT_EQ(std::getenv("ORVANE_OPENAI_COMPATIBLE_API_KEY"), nullptr);
}

TEST_F(SettingsSnapshotTest, ValuesShowAsStored) {
  fs::create_directories(models_ / "ggml-base.bin");
  write_text(models_ / "ggml-tiny.bin", "x");
  settings(
      "[live_transcript]\nbackend = \"   \"\n[call_detection]\napps = [\"Google-Meet\", \"teams-web\"]\n"
      "[desktop_context]\nenabled = true\ncapture_window_titles = false\n");
  J s = settings_snapshot(probes());
  EXPECT_EQ(s["live_transcript"]["backend"], "inherit");
  EXPECT_EQ(s["transcription"]["downloaded_models"], J::array({"tiny"}));
  EXPECT_FALSE(s["call_detection"]["google_meet_enabled"]);
  EXPECT_TRUE(s["call_detection"]["teams_web_enabled"]);
  EXPECT_FALSE(s["desktop_context"]["limited"]);  // nothing captured that needs trust
  EXPECT_EQ(s["desktop_context"]["state"], "idle");
  EXPECT_EQ(s.size(), 19u);

  settings("[live_transcript]\nbackend = \" whisper\"\n[desktop_context]\nenabled = false\n");
  capture_running_ = true;
  s = settings_snapshot(probes());
  EXPECT_EQ(s["live_transcript"]["backend"], " whisper");
  EXPECT_EQ(s["desktop_context"]["state"], "off");
  EXPECT_TRUE(s["desktop_context"]["limited"]);  // window titles by default, no trust
}

TEST(LocalModelServerProbe, ASuccessWithinTwoSeconds) {
  test_support::LoopbackServer fast;
  fast.server().Get("/api/tags",
                    [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
  test_support::LoopbackServer slow;
  slow.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    res.set_content("{}", "application/json");
  });
  test_support::LoopbackServer failing;
  failing.server().Get("/api/tags", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  for (auto* server : {&fast, &slow, &failing}) server->start();
  const auto probe = program_settings_probes().local_model_server_answers;
  EXPECT_TRUE(probe(fast.url()));
  EXPECT_FALSE(probe(slow.url()));
  EXPECT_FALSE(probe(failing.url()));
  EXPECT_FALSE(probe("http://127.0.0.1:1"));
}

}  // namespace
}  // namespace orvane::desktop_setup::commands
