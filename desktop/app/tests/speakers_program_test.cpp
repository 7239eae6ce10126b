// The real `pellum-app-dev` answers the speaker settings' commands through the page
// bridge: the set-up status of the saved settings, a model set the settings do not name,
// and the download of a build given no pinned model files, which fetches nothing, sends
// no event and names the files to place and where. Under Xvfb with a session bus. And in
// the release `pellum-app` of a fresh home, People & Voice opened from Settings says which
// speaker model files are missing and the folder they go in, as a state of the page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/speaker_models.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "orvane/test_support/xvfb.hpp"
#include "window_shots.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;
using namespace std::chrono_literals;

constexpr std::string_view speakers_script = R"js(
const events = [];
window.pellumShell.listen('speaker-model-download', (e) => events.push(e && 'payload' in Object(e) ? e.payload : e));
const setup = await call('cmd_speaker_setup');
const unknown = await call('cmd_download_speaker_models', { model: 'Community-1' });
const download = await call('cmd_download_speaker_models', { model: null });
await new Promise((done) => setTimeout(done, 200));
return { setup, unknown, download, events };
)js";

TEST(SpeakersProgram, TheSpeakerSettingsCommandsAnswerThePage) {
  if (!speakers::speaker_setup::built_in_catalogue().files.empty())
    GTEST_SKIP() << "this build was given speaker model files to download";
  test_support::Xvfb x;
  test_support::DbusSession session;
  AppHome home;
  const fs::path models = home.root() / "speaker-models";
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n[diarization]\nmodel_path = \""
                               << models.string() << "\"\n";
  const auto [report, err] = home.run_page_script(PELLUM_APP_DEV_BINARY, speakers_script,
                                                  {{"DISPLAY", x.display()},
                                                   {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                                                   {"XDG_RUNTIME_DIR", home.runtime_dir().string()}});
  ASSERT_TRUE(report.is_object()) << err;

  const auto& setup = report["setup"]["answer"];
  ASSERT_TRUE(setup.is_object()) << report.dump();
  EXPECT_EQ(setup["status"], "models-missing");
  EXPECT_EQ(setup["configuredEngine"], "auto");

  EXPECT_EQ(report["unknown"].value("error", ""),
            nlohmann::json("Choose an existing supported speaker model set.").dump())
      << report.dump();
  EXPECT_EQ(report["download"].value("error", ""),
            nlohmann::json("Speaker model downloads are unavailable until this build's model files are pinned (an "
                           "https address and a SHA-256 digest for each). Until then, copy each file that is missing "
                           "from " +
                           models.string() +
                           ", or not a whole model there, into that folder yourself: segmentation-3.0.onnx, "
                           "wespeaker_en_voxceleb_CAM++.onnx (each a regular ONNX file of 1 to 512 MiB, not a link).")
                .dump())
      << report.dump();
  EXPECT_EQ(report["events"], nlohmann::json::array());
  EXPECT_FALSE(fs::exists(models)) << "nothing is created for a download that cannot happen";
}

TEST(SpeakersProgram, PeopleAndVoiceInAFreshHomeNamesTheMissingModelsAndTheirFolder) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  const config::DiarizationConfig defaults;
  const std::string folder = (home.data() / base::data_files::diarization_models).string();
  const std::string segmentation(speakers::diarize::segmentation_model_for_config(defaults).file_name);
  const std::string embedding(speakers::diarize::embedding_model_for_config(defaults).file_name);
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(testing::wait_for([&] { return (main = testing::window_sized(x, 1040, 780)).has_value(); }, 90s));

  // The welcome put off, Settings opened with Ctrl+, and People & Voice chosen there.
  std::string words;
  const bool shown = testing::wait_for(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
        x.chord({0xffe3, ','});
        testing::press_accessible_named(app.pid, "People & Voice");
        words = testing::accessible_words(app.pid);
        // The card's status comes after its folder is drawn: each line it shows is waited for.
        return words.find(folder) != std::string::npos && words.find(segmentation) != std::string::npos &&
               words.find(embedding) != std::string::npos && words.find("Needs speaker models") != std::string::npos;
      },
      90s);
  ASSERT_TRUE(shown) << words;
  EXPECT_NE(words.find(segmentation), std::string::npos) << words;
  EXPECT_NE(words.find(embedding), std::string::npos) << words;
  EXPECT_NE(words.find("Needs speaker models"), std::string::npos) << words;
  EXPECT_EQ(words.find("Something went wrong"), std::string::npos) << words;
  EXPECT_FALSE(fs::exists(folder)) << "reading the state creates nothing";
}

}  // namespace
}  // namespace orvane::desktop_app
