// The clipboard lease: tables on the fake board (limits, changes at every step, restore
// once), and one run on a private X server with xclip playing the user's clipboard.
#include "orvane/dictation/clipboard_lease.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "orvane/platform_test_support/clipboard_board_fake.hpp"
#include "orvane/test_support/xvfb.hpp"

namespace orvane::dictation::command_rewrite {
namespace clipboard_lease_test {

using clipboard_lease::Lease;
using platform::clipboard::FakeBoard;
using platform::clipboard::Pair;
using platform::clipboard::Snapshot;
using text_transfer::ClipboardCopyOutcome;

const Snapshot users = {{"text/html", "<b>mine</b>"}, {"UTF8_STRING", "mine"}};

Snapshot types(std::size_t count) {
  Snapshot s;
  for (std::size_t i = 0; i < count; ++i) s.push_back({"type-" + std::to_string(i), "x"});
  return s;
}

TEST(ClipboardLease, SnapshotLimitsAndRefusalsLeaveTheClipboardAlone) {
  struct Case {
    const char* name;
    Snapshot content;
    std::string text;
    std::string error;  // empty: the lease is taken
  };
  const std::string many = "Clipboard has too many formats to preserve safely.";
  const std::string large = "Clipboard exceeds the safe preservation limit; nothing changed.";
  const std::string length = "Text must contain 1 to 16384 UTF-8 bytes; nothing changed.";
  const std::string control = "Text contains unsupported control characters; nothing changed.";
  const Case cases[] = {
      {"empty clipboard", {}, "draft", ""},
      {"32 types", types(32), "draft", ""},
      {"33 types", types(33), "draft", many},
      {"1 MiB over two types", {{"a", std::string(1'048'575, 'a')}, {"b", "b"}}, "draft", ""},
      {"1 MiB and a byte", {{"a", std::string(1'048'576, 'a')}, {"b", "b"}}, "draft", large},
      {"empty text", users, "", length},
      {"16,385 bytes", users, std::string(16385, 'a'), length},
      {"NUL", users, std::string("a\0b", 3), control},
      {"escape", users, "a\x1b[0m", control},
      {"DEL", users, "a\x7f", control},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBoard board;
    board.set_content(c.content);
    auto lease = Lease::begin(board, c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(lease.has_value()) << lease.error().text();
      EXPECT_EQ(board.content(), (Snapshot{{"UTF8_STRING", c.text}}));
      EXPECT_TRUE(lease->restore());
      EXPECT_EQ(board.content(), c.content);
    } else {
      ASSERT_FALSE(lease.has_value());
      EXPECT_EQ(lease.error().text(), c.error);
      EXPECT_EQ(board.writes, 0);
      EXPECT_EQ(board.content(), c.content);
    }
  }
}

TEST(ClipboardLease, ProviderRefusalIsPassedOn) {
  FakeBoard board;
  board.snapshot_refusal = "Cannot preserve this clipboard provider; nothing changed.";
  const auto lease = Lease::begin(board, "draft");
  ASSERT_FALSE(lease.has_value());
  EXPECT_EQ(lease.error().text(), "Cannot preserve this clipboard provider; nothing changed.");
  EXPECT_EQ(board.writes, 0);
}

TEST(ClipboardLease, AChangeBetweenTheReadsRefusesWithoutWriting) {
  FakeBoard board;
  board.set_content(users);
  board.during_snapshot = [&board] { board.set_content({{"UTF8_STRING", "copied meanwhile"}}); };
  const auto lease = Lease::begin(board, "draft");
  ASSERT_FALSE(lease.has_value());
  EXPECT_EQ(lease.error().text(), "Clipboard changed; nothing pasted.");
  EXPECT_EQ(board.writes, 0);
  EXPECT_EQ(board.content(), (Snapshot{{"UTF8_STRING", "copied meanwhile"}}));
}

TEST(ClipboardLease, RestoresOnceAndNeverOverAnotherProgramsWrite) {
  {  // restore twice: the second call answers true and does nothing
    FakeBoard board;
    board.set_content(users);
    auto lease = Lease::begin(board, "draft");
    ASSERT_TRUE(lease.has_value());
    EXPECT_TRUE(lease->restore());
    EXPECT_TRUE(lease->restore());
    EXPECT_EQ(board.restores, 1);
    EXPECT_EQ(board.content(), users);
  }
  {  // someone copies after our write: restore answers false and their content stays
    FakeBoard board;
    board.set_content(users);
    auto lease = Lease::begin(board, "draft");
    ASSERT_TRUE(lease.has_value());
    board.set_content({{"UTF8_STRING", "theirs"}});
    EXPECT_FALSE(lease->restore());
    EXPECT_EQ(board.restores, 0);
    EXPECT_EQ(board.content(), (Snapshot{{"UTF8_STRING", "theirs"}}));
  }
  {  // dropping an unsettled lease restores it, once, also after a move
    FakeBoard board;
    board.set_content(users);
    {
      auto lease = Lease::begin(board, "draft");
      ASSERT_TRUE(lease.has_value());
      Lease moved = std::move(*lease);
      EXPECT_EQ(moved.change_count(), board.change_count());
    }
    EXPECT_EQ(board.restores, 1);
    EXPECT_EQ(board.content(), users);
  }
  {  // a format the board refuses on restore is a failed restore
    FakeBoard board;
    board.set_content(users);
    auto lease = Lease::begin(board, "draft");
    ASSERT_TRUE(lease.has_value());
    board.refuse_restore = true;
    EXPECT_FALSE(lease->restore());
  }
}

TEST(ClipboardLease, RefusedWritesPutTheUsersContentBackOnlyWhenStillOurs) {
  {  // the board refuses the text: the drop restores the saved content
    FakeBoard board;
    board.set_content(users);
    board.refuse_text = true;
    const auto lease = Lease::begin(board, "draft");
    ASSERT_FALSE(lease.has_value());
    EXPECT_EQ(lease.error().text(), "Clipboard refused the draft; nothing pasted.");
    EXPECT_EQ(board.content(), users);
  }
  {  // another program took the clipboard during our write: its content stays
    FakeBoard board;
    board.set_content(users);
    board.during_write = [&board] { board.set_content({{"UTF8_STRING", "theirs"}}); };
    const auto lease = Lease::begin(board, "draft");
    ASSERT_FALSE(lease.has_value());
    EXPECT_EQ(lease.error().text(), "Clipboard ownership changed; nothing pasted.");
    EXPECT_EQ(board.restores, 0);
    EXPECT_EQ(board.content(), (Snapshot{{"UTF8_STRING", "theirs"}}));
  }
}

TEST(ClipboardLease, CopyOutcomes) {
  struct Case {
    const char* name;
    std::string text;
    int cancel_after_writes;  // cancelled once this many writes happened; -1: never
    bool refuse_text;
    bool other_writes;  // another program copies during our write
    ClipboardCopyOutcome outcome;
    Snapshot after;
  };
  const Snapshot draft = {{"UTF8_STRING", "draft"}};
  const Snapshot theirs = {{"UTF8_STRING", "theirs"}};
  const Case cases[] = {
      {"copied", "draft", -1, false, false, ClipboardCopyOutcome::Copied, draft},
      {"bad text", "", -1, false, false, ClipboardCopyOutcome::NotCopied, users},
      {"cancelled first", "draft", 0, false, false, ClipboardCopyOutcome::Cancelled, users},
      {"cancelled after the write", "draft", 1, false, false, ClipboardCopyOutcome::Cancelled, users},
      {"text refused", "draft", -1, true, false, ClipboardCopyOutcome::NotCopied, users},
      {"other program", "draft", -1, false, true, ClipboardCopyOutcome::ClipboardUncertain, theirs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBoard board;
    board.set_content(users);
    board.refuse_text = c.refuse_text;
    if (c.other_writes) board.during_write = [&board, &theirs] { board.set_content(theirs); };
    const auto cancelled = [&board, &c] { return c.cancel_after_writes >= 0 && board.writes >= c.cancel_after_writes; };
    EXPECT_EQ(text_transfer::copy_to_clipboard(board, c.text, cancelled), c.outcome);
    EXPECT_EQ(board.content(), c.after);
  }
}

// ---- On a private X server ------------------------------------------------------------

// xclip as the user's other program: `-i` takes the clipboard and serves it from the
// background until someone else takes it; `-o` prints what the owner serves.
void xclip_in(const std::string& text, const std::string& type = "UTF8_STRING") {
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(in[1]);
    ::execlp("xclip", "xclip", "-selection", "clipboard", "-t", type.c_str(), "-i", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ASSERT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(in[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);  // the foreground xclip ends once the background one serves
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::string xclip_out(const std::string& type = "UTF8_STRING") {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    ::close(out[0]);
    ::execlp("xclip", "xclip", "-selection", "clipboard", "-t", type.c_str(), "-o", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return text;
}

// Polls: the background xclip may take the clipboard a moment after the foreground ends.
bool clipboard_reads(const std::string& expected, const std::string& type = "UTF8_STRING") {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (xclip_out(type) == expected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ClipboardLeaseX11, TheUsersClipboardComesBackUnlessSomeoneElseCopied) {
  test_support::Xvfb x;
  auto board = platform::clipboard::open_board();
  ASSERT_TRUE(board.has_value()) << board.error().text();

  xclip_in("<b>mine</b>", "text/html");
  ASSERT_TRUE(clipboard_reads("<b>mine</b>", "text/html"));
  {
    auto lease = Lease::begin(**board, "dictated text");
    ASSERT_TRUE(lease.has_value()) << lease.error().text();
    EXPECT_EQ(lease->saved(), (Snapshot{{"text/html", "<b>mine</b>"}}));
    EXPECT_EQ(xclip_out(), "dictated text");
    EXPECT_TRUE(lease->restore());
  }
  EXPECT_EQ(xclip_out("text/html"), "<b>mine</b>");

  // Another program copies after our write: the count shows it, and its text stays.
  auto lease = Lease::begin(**board, "second draft");
  ASSERT_TRUE(lease.has_value()) << lease.error().text();
  xclip_in("copied meanwhile");
  ASSERT_TRUE(clipboard_reads("copied meanwhile"));
  EXPECT_FALSE(lease->restore());
  EXPECT_EQ(xclip_out(), "copied meanwhile");
}

TEST(ClipboardLeaseX11, NotAvailableWithoutAnX11Display) {
  const test_support::ScopedEnv display("DISPLAY", std::nullopt);
  const auto board = platform::clipboard::open_board();
  ASSERT_FALSE(board.has_value());
  EXPECT_EQ(board.error().text(), "not available on this platform");
  const test_support::ScopedEnv x11("DISPLAY", ":0");
  const test_support::ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
  EXPECT_FALSE(platform::clipboard::system_board().has_value());
}

}  // namespace clipboard_lease_test
}  // namespace orvane::dictation::command_rewrite
