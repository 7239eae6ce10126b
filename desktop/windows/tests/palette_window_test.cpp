// The palette window's lifecycle as a table of events over the fake shell (toggles,
// closes, a lost focus, a build that fails, a window left behind by a failed close),
// the window it builds, and the one-time notice of its keys.
#include "orvane/desktop_windows/palette_window.hpp"

#include <gtest/gtest.h>

#include "orvane/config/config.hpp"
#include "orvane/desktop_main/shortcut_accelerators.hpp"
#include "orvane/desktop_test_support/fake_shell.hpp"
#include "orvane/desktop_windows/events.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_windows::commands {
namespace {

using desktop_test_support::FakeShell;
using L = PaletteLifecycle;

L lifecycle_of(const desktop_state::AppState& state) { return static_cast<L>(state.palette_lifecycle->get()); }

TEST(PaletteWindow, IsAFloatingFocusedWindowCentredByTheWindowSystem) {
  const desktop_state::WindowSpec spec = palette_window_spec();
  EXPECT_EQ(spec.label, "palette");
  EXPECT_EQ(spec.page, "palette/index.html");
  EXPECT_EQ(spec.title, "Pellum Palette");
  EXPECT_EQ(std::pair(spec.width, spec.height), std::pair(640, 420));
  EXPECT_TRUE(spec.center);
  EXPECT_FALSE(spec.x || spec.y);
  EXPECT_FALSE(spec.resizable);
  EXPECT_FALSE(spec.decorations);
  EXPECT_TRUE(spec.always_on_top && spec.transparent && spec.visible && spec.focused && spec.accept_focus);
}

TEST(PaletteWindow, LifecycleAsAStateTable) {
  enum class Event { toggle, close, blur, start_closing, leave_window, fail_build };
  struct Case {
    std::string why;
    std::vector<Event> events;
    L end;
    bool window;
    long creates;  // the window builds asked of the shell, a leftover's included
  };
  using E = Event;
  const std::vector<Case> cases = {
      {"a toggle opens", {E::toggle}, L::Open, true, 1},
      {"a second toggle closes", {E::toggle, E::toggle}, L::Closed, false, 1},
      {"toggle, toggle, toggle opens again", {E::toggle, E::toggle, E::toggle}, L::Open, true, 2},
      {"the page's close", {E::toggle, E::close}, L::Closed, false, 1},
      {"a lost focus closes an open palette", {E::toggle, E::blur}, L::Closed, false, 1},
      // A toggle during a close is replayed once the close has finished.
      {"toggle while closing reopens after the close",
       {E::toggle, E::start_closing, E::toggle, E::close},
       L::Open,
       true,
       2},
      {"a close with no toggle waiting stays closed", {E::toggle, E::start_closing, E::close}, L::Closed, false, 1},
      // A window a failed close left behind is shown again, not built twice.
      {"a leftover window is brought back", {E::leave_window, E::toggle}, L::Open, true, 1},
      {"a failed build lets the next toggle try again", {E::fail_build, E::toggle}, L::Closed, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    FakeShell shell;
    desktop_state::AppState state = desktop_state::make_app_state(config::Config{}, config::Config{}, {});
    main::EventServices services;
    services.state = std::make_shared<desktop_state::AppState>(state);
    for (const Event e : c.events) {
      switch (e) {
        case E::toggle: toggle_palette(shell, state); break;
        case E::close: palette_close(shell, state); break;
        case E::blur:
          // The window event handler reads the same members through its own state.
          (void)main::on_window_event(shell, "palette", {main::WindowEventKind::focus_lost}, services);
          break;
        case E::start_closing: state.palette_lifecycle->set(static_cast<std::uint8_t>(L::Closing)); break;
        case E::leave_window: (void)shell.create_window(palette_window_spec()); break;
        case E::fail_build: shell.fail_label("palette"); break;
      }
    }
    EXPECT_EQ(lifecycle_of(state), c.end);
    EXPECT_EQ(shell.has_window("palette"), c.window);
    EXPECT_EQ(std::ranges::count(shell.calls(), "create palette"), c.creates);
    EXPECT_FALSE(state.palette_reopen_requested->load());
  }
}

TEST(PaletteWindow, ASecondToggleWhileOpeningIsIgnored) {
  FakeShell shell;
  desktop_state::AppState state = desktop_state::make_app_state(config::Config{}, config::Config{}, {});
  state.palette_lifecycle->set(static_cast<std::uint8_t>(L::Opening));
  toggle_palette(shell, state);
  EXPECT_EQ(lifecycle_of(state), L::Opening);
  EXPECT_TRUE(shell.calls().empty());
  // A brought-back window is shown, then focused.
  (void)shell.create_window(palette_window_spec());
  state.palette_lifecycle->set(static_cast<std::uint8_t>(L::Closed));
  toggle_palette(shell, state);
  const auto calls = shell.calls();
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"show palette", "focus palette"}));
}

TEST(PaletteWindow, TheShortcutAsTheNoticeNamesIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CmdOrCtrl+Shift+K", "Ctrl+Shift+K"}, {"CmdOrCtrl+Shift+O", "Ctrl+Shift+O"},      {"Alt+Space", "Alt+Space"},
      {"Option+Cmd+P", "Alt+Super+P"},       {"Control+Meta+Opt+J", "Ctrl+Alt+Super+J"},
  };
  for (const auto& [shortcut, shown] : cases)
    EXPECT_EQ(desktop_main::shortcut_manager::shortcut_display_text(shortcut), shown) << shortcut;
}

TEST(PaletteWindow, TheFirstRunNoticeComesOnceWhileTheShortcutIsOn) {
  test_support::TempDir data;
  const auto marker = data.path() / "palette_first_run_shown";
  desktop_state::AppState state = desktop_state::make_app_state(config::Config{}, config::Config{}, {});
  state.palette_shortcut->set("CmdOrCtrl+Shift+O");
  std::vector<std::pair<std::string, std::string>> shown;
  bool shows = true;
  const ShowNotice show = [&](const std::string& title, const std::string& body) {
    if (shows) shown.emplace_back(title, body);
    return shows;
  };

  state.palette_shortcut_enabled->store(false);
  show_palette_first_run_notice(state, data.path(), show);
  EXPECT_TRUE(shown.empty());
  EXPECT_FALSE(std::filesystem::exists(marker)) << "a later start with the shortcut on still tells";

  state.palette_shortcut_enabled->store(true);
  shows = false;
  show_palette_first_run_notice(state, data.path(), show);
  EXPECT_FALSE(std::filesystem::exists(marker)) << "a notice not shown is tried again";

  shows = true;
  show_palette_first_run_notice(state, data.path(), show);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].first, "Pellum command palette");
  EXPECT_EQ(shown[0].second,
            "Press Ctrl+Shift+O to open the new command palette. Disable in Settings if it conflicts with your other "
            "apps.");
  EXPECT_EQ(test_support::read_text(marker), "shown\n");
  show_palette_first_run_notice(state, data.path(), show);
  EXPECT_EQ(shown.size(), 1u);
}

}  // namespace
}  // namespace orvane::desktop_windows::commands
