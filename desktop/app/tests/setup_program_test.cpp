// The real `pellum-app-dev` answers the first-run set-up's commands through the page
// bridge: what transcription needs, the settings snapshot, and a model download whose
// file fails its digest, told to the page by a `download-model` event and leaving no
// file. Under Xvfb with a session bus, against a loopback model hub. And in the release
// `pellum-app`, the welcome's Transcription step does not call a cut-short model ready,
// says where a model file can be put by hand, and takes one put there with Check again.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/xvfb.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "whisper_test_model.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using namespace std::chrono_literals;

constexpr std::string_view setup_script = R"js(
const events = [];
window.pellumShell.listen('download-model', (e) => events.push(e && 'payload' in Object(e) ? e.payload : e));
const needs = await call('cmd_needs_setup');
const settings = await call('cmd_get_settings');
const refused = await call('cmd_download_model', { model: 'large-v3-turbo' });
const download = await call('cmd_download_model', { model: 'tiny' });
for (let i = 0; i < 50 && !events.some((e) => e.status !== 'downloading'); ++i) await new Promise((d) => setTimeout(d, 100));
return { needs, settings, refused, download, events };
)js";

TEST(SetupProgram, TheSetUpCommandsAnswerThePage) {
  test_support::LoopbackServer hub;
  hub.server().Get(R"(/ggerganov/whisper.cpp/resolve/main/(.*))", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(4096, 'x'), "application/octet-stream");
  });
  hub.start();
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  const fs::path models = home.root() / "models";
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string()
                               << "\"\n[transcription]\nmodel_path = \"" << models.string() << "\"\n";
  const auto [report, err] = home.run_page_script(PELLUM_APP_DEV_BINARY, setup_script,
                                                  {{"DISPLAY", x.display()},
                                                   {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                                                   {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                                                   {"ORVANE_MODEL_HUB_URL", hub.url()}});
  ASSERT_TRUE(report.is_object()) << err;

  const auto& needs = report["needs"]["answer"];
  ASSERT_TRUE(needs.is_object()) << report.dump();
  EXPECT_TRUE(needs["needsSetup"]);
  EXPECT_EQ(needs["activation"]["phase"], "needs-model");
  EXPECT_TRUE(needs["hasMeetingsDir"]);

  const auto& settings = report["settings"]["answer"];
  ASSERT_TRUE(settings.is_object()) << report.dump();
  EXPECT_EQ(settings.size(), 19u);
  EXPECT_EQ(settings["config_path"], home.config().string());
  EXPECT_EQ(settings["transcription"]["downloaded_models"], nlohmann::json::array());

  EXPECT_NE(report["refused"].value("error", "").find("Unsupported model: large-v3-turbo. Choose one of: "),
            std::string::npos)
      << report.dump();
  // A refusal reaches the page as its message's JSON text.
  EXPECT_EQ(report["download"].value("error", ""),
            nlohmann::json("Download failed: the downloaded file does not match the published checksum").dump())
      << report.dump();
  ASSERT_FALSE(report["events"].empty()) << report.dump();
  const auto& last = report["events"].back();
  EXPECT_EQ(last["status"], "failed");
  EXPECT_EQ(last["model"], "tiny");
  EXPECT_EQ(last["downloadedBytes"], 0);
  EXPECT_FALSE(fs::exists(models / "ggml-tiny.bin"));
}

// A download cut off leaves a ggml-small.bin the transcriber refuses: the welcome, as an
// assistive technology reads it, asks for a model instead of calling that one ready, and
// names the models folder a file got another way goes in.
TEST(SetupProgram, TheWelcomeDoesNotCallACutShortModelReady) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  AppHome home;
  const fs::path models = home.root() / "models";
  fs::create_directories(models);
  fs::create_directories(home.meetings());
  std::ofstream(models / "ggml-small.bin") << std::string(1 << 20, 'x');
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string()
                               << "\"\n[transcription]\nmodel = \"small\"\nmodel_path = \"" << models.string()
                               << "\"\n";
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};

  std::string words;
  const bool asked = testing::wait_for(
      [&] {
        testing::press_accessible_named(app.pid, "3. Transcription");
        words = testing::accessible_words(app.pid);
        return words.find("Download a local speech model to continue.") != std::string::npos ||
               words.find("· ready") != std::string::npos;
      },
      90s);
  // Taken as ready, set-up would be over: no welcome, no Transcription step.
  ASSERT_TRUE(asked) << "no Transcription step to read: " << words;
  EXPECT_EQ(words.find("· ready"), std::string::npos) << words;
  EXPECT_NE(words.find("Download a local speech model to continue."), std::string::npos) << words;
  // And where a model file got another way goes, from the program's own settings answer,
  // drawn once every read of the step has answered (the step may still be checking).
  const std::string by_hand = "Already have the model file? Put it in " + models.string() +
                              " as ggml-small.bin, then choose Check again.";
  const bool named = testing::wait_for(
      [&] {
        words = testing::accessible_words(app.pid);
        return words.find(by_hand) != std::string::npos || words.find("· ready") != std::string::npos;
      },
      60s);
  EXPECT_TRUE(named) << words;
  EXPECT_EQ(words.find("· ready"), std::string::npos) << words;
}

// A model file of another size than the configured one, put in place by hand as the
// Transcription step says (in the models folder, named for the size chosen there): Check
// again selects it and calls it ready, where it checked the configured one alone and
// kept asking for a download.
TEST(SetupProgram, CheckAgainReadiesAModelPutInPlaceByHandForTheSizeChosen) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  const fs::path models = home.root() / "models";
  fs::create_directories(models);
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string()
                               << "\"\n[transcription]\nmodel = \"small\"\nmodel_path = \"" << models.string()
                               << "\"\n";
  // A model of the tiny size's shape, with random weights.
  const auto made = test_support::make_whisper_test_model(models / "ggml-tiny.bin", {.preset = "tiny"});
  ASSERT_TRUE(made) << made.error();
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(testing::wait_for([&] { return (main = testing::window_sized(x, 1040, 780)).has_value(); }, 90s));

  std::string words;
  const auto read = [&](const std::string& text) {
    return (words = testing::accessible_words(app.pid)).find(text) != std::string::npos;
  };
  ASSERT_TRUE(testing::act_until([&] { (void)testing::press_accessible_named(app.pid, "3. Transcription"); },
                                 [&] { return read("Download a local speech model to continue."); }))
      << words;
  // Tiny, the menu's last size, chosen with the keyboard: the step names its file.
  const std::string by_hand = "Already have the model file? Put it in " + models.string() +
                              " as ggml-tiny.bin, then choose Check again.";
  ASSERT_TRUE(testing::act_until(
      [&] {
        xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
        if (testing::wait_for([&] { return testing::focused_id(app.pid, "onb-model", true); })) x.chord({0xff57});
      },
      [&] { return read(by_hand); }))
      << words;
  EXPECT_TRUE(testing::act_until([&] { (void)testing::press_accessible_named(app.pid, "Check again"); },
                                 [&] { return read("Current model: tiny · ready"); }))
      << words;
  const std::string settings = testing::slurp(home.config());
  EXPECT_NE(settings.find("model = \"tiny\""), std::string::npos) << settings;
}

}  // namespace
}  // namespace orvane::desktop_app
