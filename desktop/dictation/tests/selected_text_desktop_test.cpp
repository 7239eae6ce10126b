// The selected-text command against a real GTK program on a private accessibility bus:
// the worker reads the selection, gets a spoken instruction and a rewrite from fakes,
// and writes the rewrite over the selection through the system's layers.
#include <gtest/gtest.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dictation/selected_text_command.hpp"
#include "orvane/test_support/atspi_desktop.hpp"
#include "orvane/test_support/env.hpp"
#include "selected_text_settings.hpp"

namespace orvane::desktop_dictation::commands {
namespace {

class SelectedTextOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    command_session_active() = false;
    config::Config c = selected_text_settings();
    c.voice_live.text_input_apps = {"org.pellum.TextFixture"};
    ASSERT_TRUE(c.save_to(path));
    app.must("text entry the brown fox");
    app.must("select entry 4 9");
  }

  void press_and_run() {
    SelectedTextServices s;
    s.state = state;
    s.settings = std::make_shared<const desktop_state::Settings>(path);
    s.notify = [this](std::string_view, std::string_view body) { notifications.emplace_back(body); };
    s.paste_access = [] { return true; };
    s.report = {[this](std::string_view phase) { phases.emplace_back(phase); },
                [this](std::string_view title, std::string_view, bool) { phases.emplace_back(title); }};
    // The worker runs here, so capture and replacement share this thread as they must.
    s.spawn = [](std::function<void()> work) { work(); };
    s.capture = capture_system_selection;
    s.write_back = system_write_back;
    s.dictate = [this](const config::Config&, desktop_state::Flag,
                       desktop_state::Flag cancel) -> std::expected<std::string, OrvaneError> {
      if (escape) cancel->store(true);
      return std::string("make it quicker");
    };
    s.provider_ready = [](const config::Config&) { return true; };
    s.rewrite = [](const CapturedSelection&, const config::Config&, std::string_view)
        -> std::expected<std::string, dictation_polish::PolishError> { return std::string("quick"); };
    s.requests = &requests;
    run_selected_text_command(s, CommandKey::Pressed);
  }

  test_support::TempDir home;
  std::filesystem::path path = home.path() / "config.toml";
  test_support::AtspiDesktop desktop;
  test_support::TextApp app{ATSPI_TEXT_APP};
  std::shared_ptr<desktop_state::AppState> state =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
  command_transfer::Requests requests;
  bool escape = false;
  std::vector<std::string> phases;
  std::vector<std::string> notifications;
};

TEST_F(SelectedTextOnDesktop, TheSelectionIsRewrittenInPlace) {
  press_and_run();
  EXPECT_EQ(app.text_of("entry"), "the quick fox");
  EXPECT_EQ(phases, (std::vector<std::string>{"starting", "processing", "typed"}));
  EXPECT_TRUE(notifications.empty());
  EXPECT_FALSE(command_session_active());
  EXPECT_FALSE(state->dictation_active->load());
}

TEST_F(SelectedTextOnDesktop, NothingSelectedOrAPasswordIsNotRead) {
  app.must("select entry 0 0");
  press_and_run();
  EXPECT_EQ(phases, std::vector<std::string>{"Couldn’t read selection"});

  phases.clear();
  app.must("text password secret words");
  app.must("focus password");
  app.must("select password 0 6");
  press_and_run();
  EXPECT_EQ(phases, std::vector<std::string>{"Couldn’t read selection"});
  EXPECT_EQ(app.text_of("entry"), "the brown fox");
  EXPECT_FALSE(state->dictation_active->load());
}

TEST_F(SelectedTextOnDesktop, EscapeWhileListeningChangesNothing) {
  escape = true;
  press_and_run();
  EXPECT_EQ(phases, (std::vector<std::string>{"starting", "cancelled"}));
  EXPECT_EQ(app.text_of("entry"), "the brown fox");
}

}  // namespace
}  // namespace orvane::desktop_dictation::commands
