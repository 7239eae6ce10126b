// The paste-last-dictation key: only a press outside shortcut capture starts a paste,
// and it starts on a thread of its own.
#include "orvane/desktop_shortcuts/paste_last_key.hpp"

#include <gtest/gtest.h>

#include "orvane/desktop_recording/recording_extras.hpp"

namespace orvane::desktop_shortcuts::commands {

using desktop_main::setup::SetupError;
using desktop_recording::commands::KeyEvent;

namespace {

TEST(PasteLastKey, OnlyAPressOutsideShortcutCaptureStartsAPaste) {
  struct Case {
    std::string why;
    KeyEvent event;
    bool suppressed;
    bool thread_starts;
    bool pasted;
  };
  const std::vector<Case> cases = {
      {"a press", KeyEvent::Pressed, false, true, true},
      {"a release", KeyEvent::Released, false, true, false},
      {"a press while a shortcut is being chosen", KeyEvent::Pressed, true, true, false},
      {"a press whose thread cannot start", KeyEvent::Pressed, false, false, false},
  };
  for (const auto& c : cases) {
    int pastes = 0;
    std::vector<std::string> threads;
    PasteLastKeyServices services;
    services.paste_last_dictation = [&] { ++pastes; };
    services.hotkeys_suppressed = [&] { return c.suppressed; };
    // The body runs here, after the handler has returned, as a detached thread would.
    std::function<void()> started;
    services.spawn = [&](std::string_view name,
                         std::function<void()> body) -> std::expected<void, SetupError> {
      threads.emplace_back(name);
      if (!c.thread_starts)
        return std::unexpected(SetupError::ThreadNotStarted{"", "no threads left"});
      started = std::move(body);
      return {};
    };
    EXPECT_EQ(on_paste_last_dictation_key(c.event, services), c.pasted) << c.why;
    EXPECT_EQ(pastes, 0) << c.why;
    if (started) started();
    EXPECT_EQ(pastes, c.pasted ? 1 : 0) << c.why;
    EXPECT_EQ(threads.size(), c.event == KeyEvent::Pressed && !c.suppressed ? 1u : 0u)
        << c.why;
  }
}

// Unset, the process-wide suppression of the shortcut manager is asked.
TEST(PasteLastKey, FollowsTheProcessWideSuppression) {
  int pastes = 0;
  PasteLastKeyServices services;
  services.paste_last_dictation = [&] { ++pastes; };
  services.spawn = [](std::string_view,
                      std::function<void()> body) -> std::expected<void, SetupError> {
    body();
    return {};
  };
  desktop_recording::shortcut_manager::suppress_hotkeys_until(std::chrono::steady_clock::now() +
                                                              std::chrono::minutes(1));
  EXPECT_FALSE(on_paste_last_dictation_key(KeyEvent::Pressed, services));
  desktop_recording::shortcut_manager::clear_hotkey_suppression();
  EXPECT_TRUE(on_paste_last_dictation_key(KeyEvent::Pressed, services));
  EXPECT_EQ(pastes, 1);
}

}  // namespace
}  // namespace orvane::desktop_shortcuts::commands
