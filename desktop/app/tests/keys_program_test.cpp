// The real `pellum-app-dev` under Xvfb with a session bus and an unlocked gnome-keyring:
// its main window's page connects OpenAI with a pasted key (checked against a loopback
// stand-in for the provider), lists the models and selects one, as the summary settings
// do. The settings file names the selection but not the key, and no process of the
// program carries the key in its environment (a child started after a save is checked
// in the library's own tests).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using testing::family_of;
using testing::page_script_line;
using namespace std::chrono_literals;

constexpr std::string_view pasted_key = "sk-program-key-7f3a";

constexpr std::string_view settings_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
const said = (e) => (typeof e === 'string' ? e : String((e && (e.message || JSON.stringify(e))) || e));
const call = async (name, args) => {
  try { return { answer: await window.pellumShell.invoke(name, args) }; }
  catch (e) { return { error: said(e) }; }
};
for (let i = 0; i < 300 && !(window.pellumShell && window.pellumShell.invoke); ++i) await wait(100);
const connected = await call('cmd_summary_connect', { provider: 'openai', apiKey: ' sk-program-key-7f3a\n' });
const models = await call('cmd_summary_models', { provider: 'openai' });
const selected = await call('cmd_summary_select', { provider: 'openai', model: 'gpt-4o' });
const unlisted = await call('cmd_summary_select', { provider: 'openai', model: 'GPT-4o' });
const polish = await call('cmd_dictation_polish_state', {});
return { connected, models, selected, unlisted, polish };
)js";

TEST(KeysProgram, AKeySavedInSettingsSelectsAModelAndStaysOutOfEveryEnvironment) {
  test_support::Xvfb x;
  test_support::DbusSession bus(test_support::DbusSession::Keyring::Unlocked);
  AppHome home;

  std::string bearer;
  test_support::LoopbackServer provider;
  provider.server().Get("/v1/models", [&](const httplib::Request& req, httplib::Response& res) {
    bearer = req.get_header_value("Authorization");
    res.set_content(R"({"data":[{"id":"gpt-4o"},{"id":"gpt-4.1-mini"},{"id":"gpt-4o-mini-tts"}]})",
                    "application/json");
  });
  provider.start();

  const fs::path script = home.root() / "settings.js";
  std::ofstream(script) << settings_script;
  auto app = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                        {{"DISPLAY", x.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"ORVANE_OPENAI_API_BASE", provider.url()},
                         {"PELLUM_DEV_PAGE_SCRIPT", script.string()}});
  ASSERT_GT(app.pid, 0);
  std::string err;
  const auto line = page_script_line(app.err, err, 90s);
  std::vector<std::string> carrying;
  for (const pid_t pid : family_of(app.pid)) {
    const std::string environment = testing::slurp(fs::path("/proc") / std::to_string(pid) / "environ");
    if (environment.find(pasted_key) != std::string::npos) carrying.push_back(std::to_string(pid));
  }
  ::kill(app.pid, SIGTERM);
  err += app.finish().err;
  provider.stop();
  ASSERT_TRUE(line) << err;
  const auto report = nlohmann::json::parse(*line, nullptr, false);
  ASSERT_TRUE(report.is_object()) << *line;

  EXPECT_EQ(report["connected"].value("error", ""), "") << report.dump();
  EXPECT_EQ(report["connected"]["answer"]["verified"], true) << report.dump();
  EXPECT_EQ(report["connected"]["answer"]["keySet"]["openai"], true) << report.dump();
  EXPECT_EQ(bearer, "Bearer " + std::string(pasted_key)) << "trimmed before it was sent";
  const auto& listed = report["models"]["answer"]["models"];
  ASSERT_TRUE(listed.is_array()) << report.dump();
  EXPECT_EQ(listed.size(), 2u) << listed.dump();
  EXPECT_EQ(report["selected"]["answer"]["provider"], "openai") << report.dump();
  EXPECT_EQ(report["selected"]["answer"]["model"], "gpt-4o") << report.dump();
  EXPECT_EQ(report["unlisted"].value("error", ""), "Choose a model from the provider's current catalog.");
  EXPECT_EQ(report["polish"]["answer"]["ollamaUrl"], "http://127.0.0.1:11434") << report.dump();

  const std::string settings = testing::slurp(home.config());
  EXPECT_NE(settings.find("openai_compatible_api_key_env = \"PELLUM_OPENAI_API_KEY\""), std::string::npos) << settings;
  EXPECT_EQ(settings.find(pasted_key), std::string::npos) << "never in the settings file";
  EXPECT_TRUE(carrying.empty()) << "the key is in the environment of " << carrying.size() << " processes";
}

}  // namespace
}  // namespace orvane::desktop_app
