// The real `pellum-app-dev` answers the first-run set-up's commands through the page
// bridge: what transcription needs, the settings snapshot, and a model download whose
// file fails its digest, told to the page by a `download-model` event and leaving no
// file. Under Xvfb with a session bus, against a loopback model hub.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/loopback_server.hpp"
#include "orvane/test_support/xvfb.hpp"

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

}  // namespace
}  // namespace orvane::desktop_app
