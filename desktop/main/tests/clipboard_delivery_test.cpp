// The insertion's copies on the fake board: remote-desktop clients told by identifier
// or class, the copy read back (a rewrite right after it fails the delivery), the
// remembered copy and its 600 s, and the blocked copy with and without the concealed hint.
#include "orvane/desktop_main/clipboard_delivery.hpp"

#include <gtest/gtest.h>

#include "orvane/platform_test_support/clipboard_board_fake.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_main::text_insertion {

using desktop_state::text_insertion::InsertionOutcome;
using desktop_state::text_insertion::InsertionResult;
using desktop_state::text_insertion::TargetContext;

namespace clipboard_delivery_test {

using namespace std::chrono_literals;
using platform::clipboard::FakeBoard;
using platform::clipboard::Snapshot;

TargetContext app(std::string name, std::string id) {
  return TargetContext{
      .app_name = std::move(name), .bundle_id = std::move(id), .process_id = 42, .window = 7};
}

TEST(ClipboardDelivery, RemoteDesktopClients) {
  struct Case {
    std::optional<TargetContext> target;
    bool remote;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {app("", ""), false},
      {app("gedit", "org.gnome.gedit"), false},
      {app("Microsoft Remote Desktop", "com.microsoft.rdc.macos"), true},  // a listed prefix, extended
      {app("Screen Sharing", "COM.APPLE.ScreenSharing"), true},
      {app("Remmina", "org.remmina.Remmina"), true},
      {app("xfreerdp", "xfreerdp"), true},
      {app("Vncviewer", "Vncviewer"), true},
      {app("virt-viewer", "virt-viewer"), true},
      {TargetContext{.app_name = "Remote-viewer"}, true},  // by class alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target ? c.target->bundle_id.value_or("-") : "no target");
    EXPECT_EQ(is_remote_desktop_target(c.target), c.remote);
  }
}

TEST(ClipboardDelivery, RemoteDeliveryCopiesReadsBackAndRemembers) {
  const TargetContext remmina = app("Remmina", "org.remmina.Remmina");
  const std::string text = "Zeile eins\nzweite Zeile: grüße, 你好";
  desktop_main::text_insertion::forget_remote_copy();
  {
    FakeBoard board;
    const InsertionOutcome got = deliver_to_remote_desktop(&board, text, remmina);
    EXPECT_EQ(got.outcome, InsertionResult::copied);
    EXPECT_EQ(got.method, desktop_state::text_insertion::InsertionMethod::clipboard_only);
    EXPECT_FALSE(got.verified);
    EXPECT_FALSE(got.remote_clipboard.has_value());
    EXPECT_EQ(got.message,
              "Copied on this computer. If the remote pastes older text, switch to another app and back, then paste.");
    EXPECT_EQ(got.diagnostic, "remote_desktop: copied on this computer only; the remote client syncs its clipboard on "
                              "its own schedule; read-back matched");
    EXPECT_EQ(got.target, remmina);
    EXPECT_EQ(board.content(), (Snapshot{{"UTF8_STRING", text}}));
    EXPECT_EQ(desktop_main::text_insertion::recent_remote_copy(), text);
  }
  desktop_main::text_insertion::forget_remote_copy();
  {  // a clipboard manager rewrites the clipboard right after the copy
    FakeBoard board;
    board.during_snapshot = [&board] { board.set_content({{"UTF8_STRING", "rewritten"}}); };
    const InsertionOutcome got = deliver_to_remote_desktop(&board, text, remmina);
    EXPECT_EQ(got.outcome, InsertionResult::failed);
    EXPECT_EQ(got.message, desktop_state::text_insertion::could_not_insert_or_copy);
    EXPECT_EQ(got.diagnostic, "remote_desktop: the clipboard changed right after the copy");
    EXPECT_EQ(desktop_main::text_insertion::recent_remote_copy(), std::nullopt);
  }
  {  // the board refuses the text
    FakeBoard board;
    board.refuse_text = true;
    const InsertionOutcome got = deliver_to_remote_desktop(&board, text, remmina);
    EXPECT_EQ(got.outcome, InsertionResult::failed);
    EXPECT_EQ(got.diagnostic, "clipboard_copy: Could not write to clipboard: Clipboard refused the draft; nothing pasted.");
  }
  {  // no board and no display: nothing claimed
    const test_support::ScopedEnv no_x("DISPLAY", std::nullopt);
    const test_support::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
    const InsertionOutcome got = deliver_to_remote_desktop(nullptr, text, remmina);
    EXPECT_EQ(got.outcome, InsertionResult::failed);
    EXPECT_TRUE(got.diagnostic->starts_with("clipboard_copy: Could not write to clipboard: ")) << *got.diagnostic;
  }
}

TEST(ClipboardDelivery, TheRememberedCopyLivesUnder600Seconds) {
  const auto now = desktop_main::text_insertion::RemoteClock::now();
  desktop_main::text_insertion::remember_remote_copy("earlier", now - 599s);
  EXPECT_EQ(desktop_main::text_insertion::recent_remote_copy(now), "earlier");
  EXPECT_EQ(desktop_main::text_insertion::recent_remote_copy(now + 1s), std::nullopt);
  desktop_main::text_insertion::remember_remote_copy("ahead", now + 5s);  // a clock gone backwards: age 0
  EXPECT_EQ(desktop_main::text_insertion::recent_remote_copy(now), "ahead");
  desktop_main::text_insertion::forget_remote_copy();
  EXPECT_EQ(desktop_main::text_insertion::recent_remote_copy(now), std::nullopt);
}

TEST(ClipboardDelivery, ABlockedInsertionIsCopied) {
  const TargetContext gedit = app("gedit", "org.gnome.gedit");
  const std::string reason = "The active window changed. Your dictation is copied; paste it with Ctrl+V.";
  struct Case {
    const char* name;
    bool concealed;
    bool refused;
    Snapshot after;
  };
  const Case cases[] = {
      {"plain", false, false, {{"UTF8_STRING", "dictated"}}},
      {"for a secure field: the hint keeps it out of managers' history",
       true,
       false,
       {{"UTF8_STRING", "dictated"}, {"x-kde-passwordManagerHint", "secret"}}},
      {"refused", false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBoard board;
    board.refuse_text = c.refused;
    const InsertionOutcome got =
        copy_blocked(&board, "dictated", gedit, reason, c.concealed);
    EXPECT_EQ(board.content(), c.after);
    EXPECT_EQ(got.target, gedit);
    EXPECT_EQ(got.method, desktop_state::text_insertion::InsertionMethod::clipboard_only);
    if (c.refused) {
      EXPECT_EQ(got.outcome, InsertionResult::failed);
      EXPECT_EQ(got.message, desktop_state::text_insertion::could_not_insert_or_copy);
      continue;
    }
    EXPECT_EQ(got.outcome, InsertionResult::blocked);
    EXPECT_TRUE(got.verified);
    EXPECT_EQ(got.message, reason);
    EXPECT_EQ(got.diagnostic, "blocked: " + reason);
    EXPECT_FALSE(board.receipt().has_value());
  }
}

}  // namespace clipboard_delivery_test
}  // namespace orvane::desktop_main::text_insertion
