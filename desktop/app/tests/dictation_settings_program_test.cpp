// The real `pellum-app-dev` answers the dictation settings page's commands from its main
// window's page: a save and a refused one, the preferences read back, the microphone
// list, the microphone test's states and its stop on a private sound server, and a
// local edit against a model server stub on this computer reached as "localhost". Under
// Xvfb with a session bus.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/config/config.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;

constexpr std::string_view settings_page_script = R"js(
const events = [];
window.pellumShell.listen('dictation:preferences-changed', (e) => events.push(e && 'payload' in Object(e) ? e.payload : e));
const saved = await call('cmd_save_dictation_preferences',
                         { preferences: { experience: { writing_style: 'literal' }, snippets: { sig: 'Best, Ana' } } });
const refused = await call('cmd_save_dictation_preferences', { preferences: { experience: {}, snippets: { 'sig ': 'x' } } });
const view = await call('cmd_dictation_preferences');
const devices = await call('cmd_dictation_devices');
const mic = [];
window.pellumShell.listen('dictation:mic-test', (e) => mic.push(e && 'payload' in Object(e) ? e.payload : e));
const seen = (state) => mic.some((m) => m && m.state === state);
const testing = await call('cmd_test_dictation_microphone');
for (let i = 0; i < 100 && !seen('level'); ++i) await new Promise((d) => setTimeout(d, 100));
const stopped = await call('cmd_stop_dictation_mic_test');
for (let i = 0; i < 50 && !seen('stopped'); ++i) await new Promise((d) => setTimeout(d, 100));
const states = mic.map((m) => m.state).filter((s, i, all) => i === 0 || all[i - 1] !== s);
const device = (mic.find((m) => m.state === 'listening') || {}).device;
const edit = await call('cmd_dictation_rewrite', { text: 'we meet tomorow', instruction: 'fix the spelling' });
for (let i = 0; i < 50 && !events.length; ++i) await new Promise((d) => setTimeout(d, 100));
return { saved, refused, style: view.answer && view.answer.experience.writing_style,
         snippets: view.answer && view.answer.snippets, devices: devices.answer && Object.keys(devices.answer),
         testing, states, device, stopped, edit, events };
)js";

TEST(DictationSettingsProgram, TheSettingsPageCommandsAnswerThePage) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::PulseServer pulse;
  test_support::LoopbackServer model;
  std::string asked;
  model.server().Post("/api/chat", [&](const httplib::Request& req, httplib::Response& res) {
    asked = req.body;
    res.set_content(R"({"message":{"role":"assistant","content":"We meet tomorrow."},"done":true})", "application/json");
  });
  model.start();
  const std::string port = model.url().substr(model.url().rfind(':') + 1);
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string()
                               << "\"\n[summarization]\nollama_url = \"http://localhost:" << port
                               << "/ignored?x=1\"\nollama_model = \"qwen3:4b\"\n";
  const auto [report, err] = home.run_page_script(PELLUM_APP_DEV_BINARY, settings_page_script,
                                                  {{"DISPLAY", x.display()},
                                                   {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                                                   {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                                                   {"PULSE_SERVER", pulse.server()}});
  model.stop();
  ASSERT_TRUE(report.is_object()) << err;
  EXPECT_EQ(report["saved"], (nlohmann::json{{"answer", nullptr}})) << report.dump();
  EXPECT_EQ(report["refused"]["error"],
            nlohmann::json("Snippets need a name and text, up to 80 and 8,192 characters respectively.").dump());
  EXPECT_EQ(report["style"], "literal");
  EXPECT_EQ(report["snippets"], (nlohmann::json{{"sig", "Best, Ana"}}));
  EXPECT_EQ(report["devices"], (nlohmann::json{"entries", "lidClosed", "candidates"}));
  EXPECT_EQ(report["testing"], (nlohmann::json{{"answer", nullptr}})) << report.dump();
  EXPECT_EQ(report["states"], (nlohmann::json{"listening", "level", "stopped"})) << report.dump();
  EXPECT_EQ(report["device"], "mic");
  EXPECT_EQ(report["stopped"], (nlohmann::json{{"answer", nullptr}}));
  EXPECT_EQ(report["edit"]["answer"],
            (nlohmann::json{{"original", "we meet tomorow"}, {"text", "We meet tomorrow."}, {"local", true}}))
      << report.dump();
  EXPECT_NE(asked.find("qwen3:4b"), std::string::npos) << asked;
  EXPECT_EQ(report["events"], (nlohmann::json{nullptr}));

  const auto stored = config::Config::load_strict_from(home.config());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->dictation.cleanup_engine, "none");
  EXPECT_EQ(stored->dictation.voice_snippets, (std::map<std::string, std::string>{{"sig", "Best, Ana"}}));
}

}  // namespace
}  // namespace orvane::desktop_app
