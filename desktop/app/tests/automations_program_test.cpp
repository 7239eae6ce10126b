// The release `pellum-app` copies a webhook's signing secret as a user copies it: the
// main window's Settings › Automations, its Copy signing secret pressed as an assistive
// technology presses it, and the secret read back from the X clipboard by another
// client of the private display. WebKit takes a clipboard write only while the click is
// handled, so a copy that waits for the secret's row first fails there.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "orvane/platform/clipboard_board.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::desktop_app {
namespace {

using namespace std::chrono_literals;
using testing::AppHome;
using testing::act_until;
using testing::wait_for;

constexpr std::string_view secret = "whsec_4f1c9a7e2b";

// The clipboard's text as the owner serves it, if it serves one.
std::optional<std::string> clipboard_text(platform::clipboard::Board& board) {
  auto held = board.snapshot();
  if (!held) return std::nullopt;
  for (const auto& pair : *held)
    if (pair.type == platform::clipboard::text_type) return pair.data;
  return std::nullopt;
}

TEST(AutomationsProgram, CopySigningSecretPutsTheSecretOnTheClipboard) {
  test_support::Xvfb display;
  test_support::DbusSession session;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  AppHome home;
  std::filesystem::create_directories(home.data());
  std::ofstream(home.config()) << "[[automations.webhooks]]\nid = \"team\"\nname = \"Team hook\"\n"
                               << "url = \"https://hooks.example/pellum\"\nsecret_env = \"PELLUM_TEST_SIGNING_SECRET\"\n";
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", display.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PELLUM_TEST_SIGNING_SECRET", std::string(secret)}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};

  // The first-run welcome put off with Later, Settings from the menu bar, then its
  // Automations section, each pressed until it shows.
  const auto words_hold = [&](std::string_view text) {
    return testing::accessible_words(app.pid).find(text) != std::string::npos;
  };
  ASSERT_TRUE(act_until(
      [&] {
        if (words_hold("Welcome to Pellum")) testing::press_accessible_named(app.pid, "Later");
        testing::press_accessible_id(app.pid, "app-open-settings");
      },
      [&] { return words_hold("Automations"); }))
      << "Settings never opened\n" << testing::accessible_words(app.pid).substr(0, 3000);
  ASSERT_TRUE(act_until([&] { testing::press_accessible_named(app.pid, "Automations"); },
                        [&] { return words_hold("Copy signing secret"); }))
      << "the webhook's row never showed\n" << testing::accessible_words(app.pid);

  ASSERT_TRUE(testing::press_accessible_named(app.pid, "Copy signing secret"));
  EXPECT_TRUE(wait_for([&] { return words_hold("Copied ✓"); }, 90s)) << testing::accessible_words(app.pid);
  EXPECT_FALSE(words_hold("Pellum could not copy. Try again."));
  EXPECT_FALSE(words_hold(secret)) << "the secret was shown";

  const test_support::ScopedEnv on_display{"DISPLAY", display.display()};
  auto board = platform::clipboard::open_board();
  ASSERT_TRUE(board) << board.error().text();
  std::optional<std::string> copied;
  EXPECT_TRUE(wait_for([&] { return (copied = clipboard_text(**board)) == std::string(secret); }, 90s))
      << copied.value_or("(no text on the clipboard)");

  ::kill(app.pid, SIGTERM);
  const auto outcome = app.finish();
  EXPECT_EQ(outcome.code(), 0) << outcome.err;
}

}  // namespace
}  // namespace orvane::desktop_app
