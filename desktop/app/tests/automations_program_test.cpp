// The release `pellum-app` copies a webhook's signing secret as a user copies it: the
// main window's Settings › Automations, its Copy signing secret pressed as an assistive
// technology presses it, and the secret read back from the X clipboard by another
// client of the private display. WebKit takes a clipboard write only while the click is
// handled, so a copy that waits for the secret's row first fails there. And its Send
// test, pressed the same way, hands a loopback receiver the newest meeting under an id
// that meeting alone holds.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_home.hpp"
#include "atspi_page.hpp"
#include "orvane/note/library_meeting_ids.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/platform/clipboard_board.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/loopback_server.hpp"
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

// Opens the release program's Settings › Automations as a user does, until `shown` is
// among its words: the first-run welcome put off with Later, Settings from the menu
// bar, then its Automations section, each pressed until it shows.
void open_automations(pid_t app, std::string_view shown) {
  const auto words_hold = [&](std::string_view text) {
    return testing::accessible_words(app).find(text) != std::string::npos;
  };
  ASSERT_TRUE(act_until(
      [&] {
        if (words_hold("Welcome to Pellum")) testing::press_accessible_named(app, "Later");
        testing::press_accessible_id(app, "app-open-settings");
      },
      [&] { return words_hold("Automations"); }))
      << "Settings never opened\n" << testing::accessible_words(app).substr(0, 3000);
  ASSERT_TRUE(act_until([&] { testing::press_accessible_named(app, "Automations"); }, [&] { return words_hold(shown); }))
      << "the webhook's row never showed\n" << testing::accessible_words(app);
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

  ASSERT_NO_FATAL_FAILURE(open_automations(app.pid, "Copy signing secret"));
  const auto words_hold = [&](std::string_view text) {
    return testing::accessible_words(app.pid).find(text) != std::string::npos;
  };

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

// Two notes written by hand on one day, the newest finished meetings, which their date
// and type alone cannot tell apart; then a copy of the one sent, made in a file manager,
// which writes the id it was given. Each Send test hands the receiver that meeting under
// an id it alone holds, the same before the copy as after, so the link in the payload
// opens it.
TEST(AutomationsProgram, SendTestHandsTheMeetingOutUnderAnIdItAloneHolds) {
  test_support::Xvfb display;
  test_support::DbusSession session;
  const testing::AtspiClient atspi;
  ASSERT_EQ(atspi.status(), 0);
  test_support::LoopbackServer receiver;
  std::mutex mutex;
  std::vector<nlohmann::json> posted;
  receiver.server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    const std::lock_guard hold(mutex);
    posted.push_back(nlohmann::json::parse(req.body, nullptr, false));
    res.status = 204;
  });
  receiver.start();
  const auto received = [&] {
    const std::lock_guard hold(mutex);
    return posted;
  };
  AppHome home;
  const std::filesystem::path meetings = home.meetings();
  std::filesystem::create_directories(meetings / "copies");
  std::ofstream(home.config()) << "output_dir = \"" << meetings.string() << "\"\n"
                               << "[[automations.webhooks]]\nid = \"team\"\nname = \"Team hook\"\n"
                               << "url = \"" << receiver.url() << "/hook\"\nsecret_env = \"PELLUM_TEST_SIGNING_SECRET\"\n";
  const std::filesystem::path billing = meetings / "2027-01-02-design-review-billing.md";
  for (const std::string topic : {"billing", "onboarding"})
    std::ofstream(meetings / ("2027-01-02-design-review-" + topic + ".md"))
        << "---\ntitle: \"Design review " << topic << "\"\ntype: meeting\ndate: 2027-01-02\nduration: 30m\n---\n\n"
        << "## Notes\n\n- about " << topic << "\n";
  auto app = home.start(PELLUM_APP_BINARY, {"pellum-app"},
                        {{"DISPLAY", display.display()},
                         {"DBUS_SESSION_BUS_ADDRESS", session.address()},
                         {"XDG_RUNTIME_DIR", home.runtime_dir().string()},
                         {"PELLUM_TEST_SIGNING_SECRET", std::string(secret)}});
  ASSERT_GT(app.pid, 0);
  const testing::EndsWithTheTest ender{app.pid};
  ASSERT_NO_FATAL_FAILURE(open_automations(app.pid, "Send test"));
  const auto words_hold = [&](std::string_view text) {
    return testing::accessible_words(app.pid).find(text) != std::string::npos;
  };

  // The id the next Send test handed out, and which notes hold it then.
  const auto send = [&]() -> std::string {
    const auto before = received().size();
    EXPECT_TRUE(act_until([&] { testing::press_accessible_named(app.pid, "Send test"); },
                          [&] { return received().size() > before; }))
        << testing::accessible_words(app.pid);
    if (received().size() <= before) return {};
    const nlohmann::json meeting = received().back()["meeting"];
    EXPECT_EQ(meeting["path"], billing.string());
    EXPECT_EQ(meeting["url"], "pellum://meeting/" + meeting["id"].get<std::string>());
    return meeting["id"];
  };
  const auto holders = [&](const std::string& id) {
    std::vector<std::string> out;
    const auto library = note::markdown::library_meeting_ids(meetings, 0, note::markdown::ActiveCorpusBudget::standard());
    for (const auto* held : library.holding(id)) out.push_back(held->path.string());
    return out;
  };
  const std::string first = send();
  EXPECT_EQ(holders(first), std::vector<std::string>{billing.string()});
  EXPECT_TRUE(wait_for([&] { return words_hold("Test sent from “Design review billing”"); }, 90s))
      << testing::accessible_words(app.pid);

  // The copy is the newcomer: the meeting keeps the id the receiver holds it by.
  std::filesystem::copy_file(billing, meetings / "copies" / billing.filename());
  const std::string second = send();
  EXPECT_EQ(second, first);
  EXPECT_EQ(holders(first), std::vector<std::string>{billing.string()});
}

}  // namespace
}  // namespace orvane::desktop_app
