// The real `pellum-app-dev` answers the settings page's writers through the bridge: a
// page script (the development build's test hook) changes one key, the interface
// language, the profile and the word list, reads them back, and the settings file holds
// what was saved. Under Xvfb with a session bus.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app::settings_program_test {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using namespace std::chrono_literals;

constexpr std::string_view settings_script = R"js(
const wait = (ms) => new Promise((done) => setTimeout(done, ms));
for (let i = 0; i < 200 && document.documentElement.dataset.scriptsLoaded !== 'true'; ++i) await wait(100);
return {
  set: await call('cmd_set_setting', { section: 'summarization', key: 'ollama_model', value: 'qwen' }),
  unknown: await call('cmd_set_setting', { section: 'ui', key: 'language', value: 'en' }),
  language: await call('cmd_set_ui_language', { language: 'pt-BR' }),
  read: await call('cmd_get_ui_language', {}),
  about: await call('cmd_save_about_you',
                    { about: { name: ' Ada   Lovelace ', role: '', company: '', company_description: '' } }),
  word: await call('cmd_vocabulary_add', { term: 'Pellum' }),
  vault: await call('cmd_vault_status', {}),
};
)js";

TEST(SettingsProgram, ThePageChangesTheSettingsThroughTheProgram) {
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const auto [report, err] = home.run_page_script(PELLUM_APP_DEV_BINARY, settings_script,
                                                  {{"DISPLAY", x.display()},
                                                   {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                                                   {"PELLUM_DEV_MAIN_PAGE", "index.html"}});
  ASSERT_TRUE(report.is_object()) << err;

  EXPECT_EQ(report["set"], (nlohmann::json{{"answer", "Set summarization.ollama_model = qwen"}})) << report.dump();
  // The bridge rejects with the error value's JSON text.
  EXPECT_EQ(report["unknown"], (nlohmann::json{{"error", "\"Unknown setting: ui.language\""}})) << report.dump();
  EXPECT_EQ(report["language"], (nlohmann::json{{"answer", "pt-BR"}})) << report.dump();
  EXPECT_EQ(report["read"], (nlohmann::json{{"answer", "pt-BR"}})) << report.dump();
  EXPECT_EQ(report["about"]["answer"].value("name", ""), "Ada Lovelace") << report.dump();
  EXPECT_EQ(report["word"]["answer"].value("canonical", ""), "Pellum") << report.dump();
  EXPECT_EQ(report["vault"]["answer"].value("status", ""), "not_configured") << report.dump();

  const auto stored = config::Config::load_strict_from(home.config());
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->summarization.ollama_model, "qwen");
  EXPECT_EQ(stored->ui.language, "pt-BR");
  EXPECT_EQ(stored->identity.name, "Ada Lovelace");
  EXPECT_EQ(stored->output_dir, home.meetings());
}

}  // namespace
}  // namespace orvane::desktop_app::settings_program_test
