// The real `pellum-app-dev` answers the settings page's writers through the bridge: a
// page script (the development build's test hook) changes one key, the interface
// language, the profile and the word list, reads them back, and the settings file holds
// what was saved. Under Xvfb with a session bus. And in the release `pellum-app`, the
// language chosen in the main window's Settings, as an assistive technology chooses it,
// is saved and the window follows; the privacy switch shows the saved choice after a
// restart; speaker separation offers a download only where this build can make it; a
// permission check asked while another runs is waited for, not shown as a failure; a
// switch flipped over a settings file that does not load goes back to what the file
// holds, and its refusal goes once the file is mended.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/xcb_keyboard.hpp"
#include "window_shots.hpp"
#include "orvane/config/config.hpp"
#include "orvane/speakers/diarize_models.hpp"
#include "orvane/speakers/speaker_models.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/pulse_server.hpp"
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

TEST(SettingsProgram, TheLanguageChosenInSettingsIsSavedAndTheWindowFollows) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(testing::wait_for([&] { return (main = testing::window_sized(x, 1040, 780)).has_value(); }, 90s));

  // The welcome put off, Settings opened with Ctrl+, at General, and Português chosen in
  // its Language menu.
  std::string words;
  const bool chosen = testing::wait_for(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
        x.chord({0xffe3, ','});
        testing::press_accessible_named(app.pid, "General");
        testing::press_accessible_named(app.pid, "Português (Brasil)");
        words = testing::accessible_words(app.pid);
        return words.find("\nGeral\n") != std::string::npos && words.find("\nCalendários\n") != std::string::npos;
      },
      90s);
  EXPECT_TRUE(chosen) << words;
  const auto saved = config::Config::load_from(home.config());
  EXPECT_EQ(saved.ui.language, "pt-BR");
}

// A switch of process `pid` whose accessible name starts with `title`, as an assistive
// technology reads it: its name and whether it is checked, pressed first when `press`
// says so; nullopt while the page shows none.
struct SwitchState {
  std::string name;
  bool checked = false;
};
std::optional<SwitchState> switch_titled(int pid, std::string_view title, bool press = false) {
  std::optional<SwitchState> found;
  testing::walk_accessible(pid, [&](AtspiAccessible* node) {
    gchar* own = atspi_accessible_get_name(node, nullptr);
    const std::string name = own != nullptr ? own : "";
    g_free(own);
    if (!name.starts_with(title)) return false;
    // The switch, not the label's text: the one node of that name that can be checked.
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    if (states == nullptr) return false;
    if (atspi_state_set_contains(states, ATSPI_STATE_CHECKABLE))
      found = SwitchState{name, atspi_state_set_contains(states, ATSPI_STATE_CHECKED) != FALSE};
    g_object_unref(states);
    if (found && press) {
      if (AtspiAction* action = atspi_accessible_get_action_iface(node)) {
        (void)atspi_action_do_action(action, 0, nullptr);
        g_object_unref(action);
      }
    }
    return found.has_value();
  });
  return found;
}

std::optional<SwitchState> hide_share_switch(int pid) {
  return switch_titled(pid, "Hide Pellum when sharing your screen");
}

// A saved choice that is not the default shows when the program starts again: the
// switch reads the file, and its title says what it does when on and that this system
// cannot.
TEST(SettingsProgram, ThePrivacySwitchShowsTheSavedChoiceAfterARestart) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string()
                               << "\"\n\n[privacy]\nhide_from_screen_share = false\n";
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(testing::wait_for([&] { return (main = testing::window_sized(x, 1040, 780)).has_value(); }, 90s));

  std::optional<SwitchState> shown;
  const bool opened = testing::wait_for(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
        x.chord({0xffe3, ','});
        testing::press_accessible_named(app.pid, "Privacy");
        shown = hide_share_switch(app.pid);
        return shown && shown->name.find("(not available on this system)") != std::string::npos;
      },
      90s);
  ASSERT_TRUE(opened) << (shown ? shown->name : testing::accessible_words(app.pid));
  EXPECT_FALSE(shown->checked) << shown->name;
  EXPECT_EQ(shown->name.find("won’t see Pellum’s windows"), std::string::npos) << shown->name;
  EXPECT_FALSE(config::Config::load_from(home.config()).privacy.hide_from_screen_share);
}

// Speaker model files this build pins no address for cannot come from Settings: Notes &
// AI › Speaker separation, read as an assistive technology reads it, says so, names the
// missing files and the folder they go in, and offers no download; a build that pins
// them offers it.
TEST(SettingsProgram, SpeakerSeparationOffersADownloadOnlyWhereTheBuildCanMakeIt) {
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  const fs::path folder = home.root() / "speaker-models";
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n\n[diarization]\nmodel_path = \""
                               << folder.string() << "\"\n";
  const config::DiarizationConfig diarization = config::Config::load_from(home.config()).diarization;
  const std::vector<std::string> files = {
      std::string(speakers::diarize::segmentation_model_for_config(diarization).file_name),
      std::string(speakers::diarize::embedding_model_for_config(diarization).file_name)};
  const auto& catalogue = speakers::speaker_setup::built_in_catalogue();
  const bool pinned = std::ranges::all_of(files, [&](const std::string& file) {
    const auto* entry = catalogue.find(file);
    return entry != nullptr && entry->pinned();
  });
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(testing::wait_for([&] { return (main = testing::window_sized(x, 1040, 780)).has_value(); }, 90s));

  // The welcome put off, Settings opened with Ctrl+, at Notes & AI; without a speech model
  // its "Speech model and permissions" stands open, the speaker card in it.
  const std::string by_hand =
      "Pellum can’t download speaker models in this version. Put the files below in the models folder, then "
      "choose Check again.";
  const std::string offer = "Download speaker models · about 35 MB";
  // Each step taken once and waited for, and again only after a patience that grows:
  // taken at each look, Settings was drawn afresh before its section could be read.
  // No look at the accessibility bus before the page has painted, as an assistive
  // technology started after Pellum looks: the main region then has no text of its own,
  // so the card's line and files are read from their own nodes.
  ASSERT_TRUE(testing::wait_for(
      [&] {
        const auto shot = testing::shoot(x, *main);
        return shot && testing::shows_a_page(*shot);
      },
      90s));
  std::string words;
  const auto open_settings = [&] {
    testing::press_accessible_named(app.pid, "Later");
    xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
    x.chord({0xffe3, ','});
  };
  const auto shown = [&](const std::string& id) { return !testing::words_of_id(app.pid, id).empty(); };
  const std::string line_id = pinned ? "set-speaker-download" : "set-speaker-line";
  const bool read =
      testing::act_until(open_settings, [&] { return shown("set-nav-ai"); }) &&
      testing::act_until([&] { (void)testing::press_id(app.pid, "set-nav-ai"); },
                         [&] {
                           words = testing::words_of_id(app.pid, line_id);
                           return words.find(pinned ? offer : by_hand) != std::string::npos;
                         });
  ASSERT_TRUE(read) << "the card's line said: " << words << "\nthe window shows: " << testing::accessible_words(app.pid);
  if (pinned) return;
  EXPECT_EQ(testing::words_of_id(app.pid, "set-speaker-download"), "") << "a download is offered";
  const std::string models = testing::words_within_id(app.pid, "set-speaker-models-files") +
                             testing::words_of_id(app.pid, "set-speaker-models-where");
  for (const std::string& file : files) EXPECT_NE(models.find(file), std::string::npos) << file << "\n" << models;
  EXPECT_NE(models.find(folder.string()), std::string::npos) << models;
}

// The program runs one permission check at a time and refuses a read asked while one
// runs. Notes & AI's "Check access again", pressed again and again as an impatient user
// presses it, asks while its own last check runs: the rows then wait for that check and
// the line under them says what it found, where the refusal showed the red "Pellum
// couldn’t check its permissions" and "Couldn’t check. Try again." beside rows all ready.
TEST(SettingsProgram, ACheckStillRunningIsWaitedForNotShownAsAFailure) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  test_support::PulseServer pulse;  // a microphone and a monitor: every row ready
  AppHome home;
  fs::create_directories(home.meetings());
  std::ofstream(home.config()) << "output_dir = \"" << home.meetings().string() << "\"\n";
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", desktop.display()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PULSE_SERVER", pulse.server()}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(testing::wait_for([&] { return (main = testing::window_sized(x, 1040, 780)).has_value(); }, 90s));

  // The welcome put off, Settings opened with Ctrl+, at Notes & AI, and access checked
  // once. The rows, the line under them and any refusal are read from their own nodes
  // within "Speech model and permissions".
  const auto page = [&] { return testing::words_within_id(app.pid, "set-speech-setup"); };
  std::string words;
  const auto shown = [&](const std::string& id) { return !testing::words_of_id(app.pid, id).empty(); };
  ASSERT_TRUE(testing::act_until(
      [&] {
        testing::press_accessible_named(app.pid, "Later");
        xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
        x.chord({0xffe3, ','});
      },
      [&] { return shown("set-nav-ai"); }))
      << "Settings never opened; the window shows: " << testing::words_of_id(app.pid, "main");
  ASSERT_TRUE(testing::act_until([&] { (void)testing::press_id(app.pid, "set-nav-ai"); },
                                 [&] { return shown("set-permissions-check"); }))
      << "Notes & AI never opened; the window shows: " << testing::words_of_id(app.pid, "main");
  ASSERT_TRUE(testing::act_until([&] { (void)testing::press_id(app.pid, "set-permissions-check"); },
                                 [&] { return (words = page()).find("· all ready") != std::string::npos; }, 180s))
      << words;

  // Pressed twenty times in a row: each press a read, the last asked while an earlier runs.
  {
    const testing::HeldNodes found =
        testing::nodes_with_id(testing::web_documents(app.pid), "set-permissions-check");
    ASSERT_FALSE(found.empty());
    AtspiAction* action = atspi_accessible_get_action_iface(found.nodes().front());
    ASSERT_NE(action, nullptr);
    for (int i = 0; i < 20; ++i) (void)atspi_action_do_action(action, 0, nullptr);
    g_object_unref(action);
  }
  // The last press's read has answered once the line no longer says it is checking.
  ASSERT_TRUE(testing::wait_for(
      [&] {
        words = page();
        return words.find("Checking…") == std::string::npos &&
               (words.find("Checked at") != std::string::npos || words.find("Couldn’t check") != std::string::npos);
      },
      120s))
      << words;
  EXPECT_NE(words.find("· all ready"), std::string::npos) << words;
  EXPECT_EQ(words.find("Couldn’t check"), std::string::npos) << words;
  EXPECT_EQ(words.find("couldn’t check its permissions"), std::string::npos) << words;
}

// A settings file that stops loading while Settings is open: each switch flipped then
// is refused, shows the refusal and goes back to what the file holds; once the file is
// mended, Settings opened again reads it and the refusal is gone.
TEST(SettingsProgram, ASwitchRefusedOverABrokenFileShowsTheFileAndItsRefusalEndsWithTheMend) {
  struct Case {
    const char* section;
    const char* title;
    const char* refusal;
  };
  const Case cases[] = {
      {"General", "Live transcript while I record", "Couldn’t save this"},
      {"Calendars", "Remind me before a meeting", "couldn’t save your calendar settings"},
  };
  test_support::AtspiDesktop desktop;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr);
  AppHome home;
  fs::create_directories(home.meetings());
  const std::string good = "output_dir = \"" + home.meetings().string() + "\"\n";
  std::ofstream(home.config()) << good;
  auto app = home.start_on_display(PELLUM_APP_BINARY, {"pellum-app"}, desktop.display());
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  test_support::XcbKeyboard x(desktop.display());
  std::optional<xcb_window_t> main;
  ASSERT_TRUE(testing::wait_for([&] { return (main = testing::window_sized(x, 1040, 780)).has_value(); }, 90s));
  const auto open_settings = [&] {
    xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, *main, XCB_CURRENT_TIME);
    x.chord({0xffe3, ','});
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    std::ofstream(home.config()) << good;
    std::optional<SwitchState> before;
    ASSERT_TRUE(testing::act_until(
        [&] {
          testing::press_accessible_named(app.pid, "Later");
          open_settings();
          testing::press_accessible_named(app.pid, c.section);
        },
        [&] { return (before = switch_titled(app.pid, c.title)).has_value(); }))
        << testing::accessible_words(app.pid);

    std::ofstream(home.config()) << "output_dir = [\n";
    ASSERT_TRUE(switch_titled(app.pid, c.title, true));
    std::optional<SwitchState> after;
    std::string words;
    const bool refused = testing::wait_for(
        [&] {
          words = testing::accessible_words(app.pid);
          after = switch_titled(app.pid, c.title);
          return words.find(c.refusal) != std::string::npos && after;
        },
        90s);
    ASSERT_TRUE(refused) << words;
    EXPECT_EQ(after->checked, before->checked) << "the switch shows a choice the file does not hold";
    EXPECT_EQ(testing::slurp(home.config()), "output_dir = [\n") << "the broken file was written over";

    std::ofstream(home.config()) << good;
    const bool cleared = testing::act_until(
        [&] {
          open_settings();
          testing::press_accessible_named(app.pid, c.section);
        },
        [&] {
          words = testing::accessible_words(app.pid);
          return words.find(c.refusal) == std::string::npos && switch_titled(app.pid, c.title);
        });
    EXPECT_TRUE(cleared) << "the refusal outlived the mend: " << words;
    EXPECT_EQ(switch_titled(app.pid, c.title)->checked, before->checked);
  }
}

}  // namespace
}  // namespace orvane::desktop_app::settings_program_test
