// The clipboard leases on the fake board with a fake clock. The receipt lease: a read
// after the keystroke proves the paste and gets the user's clipboard back, reads before
// arming or by the clipboard manager prove nothing, another program's write is kept,
// and a cleanup that fails is repaired without losing the dictation. The timed lease:
// the user's clipboard back after the delay unless another program wrote, and a
// clipboard that cannot be saved whole never traded for a paste.
#include "orvane/desktop_dictation/paste_receipt.hpp"
#include "orvane/desktop_dictation/timed_lease.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

#include "orvane/platform_test_support/clipboard_board_fake.hpp"

namespace orvane::desktop_dictation::text_insertion {
namespace paste_leases_test {

using namespace std::chrono_literals;
using Clock = PasteboardEnvironment::Clock;
using platform::clipboard::FakeBoard;
using platform::clipboard::Snapshot;

const Snapshot users = {{"UTF8_STRING", "the user's"}, {"text/html", "<b>the user's</b>"}};
const Snapshot dictated = {{"UTF8_STRING", "dictated"}};
const Snapshot theirs = {{"UTF8_STRING", "theirs"}};

// A run of the lease: the fake board, a clock that only the lease's sleeps move, and
// the other programs as the script says.
struct Script {
  bool restore = true;
  std::optional<std::chrono::milliseconds> target_reads{};  // after the keystroke
  bool early_reads = false;  // a program and the manager read before arming, the manager again after
  std::optional<std::chrono::milliseconds> other_writes{};  // after the keystroke
  std::optional<std::string> target_changed{};
  std::optional<std::string> paste_error{};
  bool cleanup_refused = false;  // the board refuses the dictation's materialization
  std::optional<std::string> snapshot_refusal{};
  Snapshot clipboard = users;  // the user's clipboard before
};

struct LeaseRun {
  FakeBoard board;
  Clock::time_point now = Clock::time_point{} + 1h;
  std::optional<Clock::time_point> keystroke;
  int pastes = 0;
  std::vector<std::string> copies;

  PasteboardEnvironment env(const Script& s) {
    board.set_content(s.clipboard);
    board.snapshot_refusal = s.snapshot_refusal;
    board.now = [this] { return now; };
    PasteboardEnvironment e;
    e.board = &board;
    e.now = [this] { return now; };
    e.check_target = [this, &s]() -> std::optional<std::string> {
      if (s.early_reads) {
        board.read_text(true);
        board.read_text(false);
      }
      return s.target_changed;
    };
    e.paste = [this, &s]() -> std::expected<void, InsertionError> {
      if (s.paste_error) return std::unexpected(InsertionError::Message{*s.paste_error});
      ++pastes;
      keystroke = now;
      board.refuse_text = s.cleanup_refused;
      return {};
    };
    e.sleep = [this, &s](Clock::duration d) {
      now += d;
      const auto since = keystroke ? now - *keystroke : Clock::duration::zero();
      if (s.early_reads) board.read_text(true);
      if (s.target_reads && since >= *s.target_reads) board.read_text(false);
      if (s.other_writes && since >= *s.other_writes && board.content() != theirs) board.set_content(theirs);
    };
    // The ordinary copy goes through, even after the board refused the lease's write.
    e.copy_text = [this](std::string_view text) -> std::expected<void, InsertionError> {
      copies.emplace_back(text);
      board.refuse_text = false;
      board.write(text);
      return {};
    };
    return e;
  }

  // Never on the main thread: the receipt lease refuses it.
  LeaseResult lease(const Script& s) {
    const PasteboardEnvironment e = env(s);
    return std::async(std::launch::async, [&] { return paste_with_receipt(e, "dictated", s.restore); }).get();
  }

  LeaseResult timed(const Script& s, std::chrono::milliseconds delay) {
    return paste_with_timed_lease(env(s), "dictated", s.restore, delay);
  }
};

// One row of a lease table: the answer, with its restore time within [min, max) when
// max is given, and the clipboard after.
struct Case {
  const char* name;
  Script script;
  LeaseResult result;
  Snapshot after;
  std::uint64_t min_restore_ms = 0, max_restore_ms = 0;
};

void expect_row(const Case& c, const LeaseRun& run, LeaseResult got) {
  if (auto* pasted = std::get_if<LeasePasted>(&got); pasted && c.max_restore_ms > 0) {
    ASSERT_TRUE(pasted->restore_ms.has_value());
    EXPECT_GE(*pasted->restore_ms, c.min_restore_ms);
    EXPECT_LT(*pasted->restore_ms, c.max_restore_ms);
    pasted->restore_ms.reset();
  }
  EXPECT_EQ(got, c.result);
  EXPECT_EQ(run.board.content(), c.after);
  EXPECT_EQ(run.pastes, std::holds_alternative<LeasePasted>(c.result) ? 1 : 0);
}

TEST(PasteReceipt, LeasesOnTheFakeBoard) {
  const Case cases[] = {
      {"read 50 ms after the keystroke: proven 200 ms later, the user's clipboard back",
       {.target_reads = 50ms},
       LeasePasted{std::nullopt, 0, PasteState::restored},
       users,
       250,
       300},
      {"reads before arming and the manager's after prove nothing: the dictation stays after 8 s",
       {.early_reads = true},
       LeasePasted{std::nullopt, 0, PasteState::dictation},
       dictated,
       8000,
       8015},
      {"without restoring, a proven paste leaves the dictation",
       {.restore = false, .target_reads = 50ms},
       LeasePasted{std::nullopt, 0, PasteState::dictation},
       dictated,
       250,
       300},
      {"another program writes during the wait: its content is kept",
       {.other_writes = 100ms},
       LeasePasted{std::nullopt, 0, PasteState::other},
       theirs,
       100,
       120},
      {"the target changed: no keystroke, the dictation stays",
       {.target_changed = "The active window changed."},
       LeaseFailed{"The active window changed.", PasteState::dictation},
       dictated},
      {"the keystroke refused",
       {.paste_error = "A modifier key is still held."},
       LeaseFailed{"A modifier key is still held.", PasteState::dictation},
       dictated},
      {"a clipboard that cannot be saved whole: no publication, no keystroke",
       {.snapshot_refusal = "Clipboard exceeds the safe preservation limit; nothing changed."},
       LeaseUnavailable{},
       users},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeaseRun run;
    expect_row(c, run, run.lease(c.script));
    EXPECT_TRUE(run.copies.empty());
    EXPECT_FALSE(run.board.receipt().has_value());
  }
}

TEST(PasteReceipt, AFailedCleanupIsRepairedAgainstTheCountItsOwnWriteLeft) {
  LeaseRun run;
  const auto got = run.lease({.cleanup_refused = true});
  ASSERT_TRUE(std::holds_alternative<LeasePasted>(got));
  EXPECT_EQ(std::get<LeasePasted>(got).state, PasteState::dictation);
  EXPECT_EQ(run.copies, std::vector<std::string>{"dictated"});
  EXPECT_EQ(run.board.content(), dictated);

  // Once another program wrote after our last take, its content is the newer copy.
  FakeBoard board;
  PasteboardEnvironment env{.board = &board};
  int copies = 0;
  env.copy_text = [&copies](std::string_view) -> std::expected<void, InsertionError> {
    ++copies;
    return {};
  };
  const std::uint64_t ours = board.write("dictated").change_count;
  board.set_content(theirs);
  EXPECT_EQ(republish_after_failed_cleanup(env, "refused", ours, ours, "dictated"), PasteState::other);
  EXPECT_EQ(copies, 0);
  EXPECT_EQ(board.content(), theirs);
}

TEST(PasteReceipt, TheMainThreadIsRefusedBeforeTheClipboardIsTouched) {
  FakeBoard board;
  board.set_content(users);
  PasteboardEnvironment env{.board = &board};
  EXPECT_EQ(paste_with_receipt(env, "dictated", true), LeaseResult{LeaseUnavailable{}});
  EXPECT_EQ(board.publishes, 0);
  EXPECT_EQ(board.content(), users);
}

TEST(TimedLease, LeasesOnTheFakeBoard) {
  const std::string too_large = "Clipboard exceeds the safe preservation limit; nothing changed.";
  const Snapshot huge = {{"image/png", std::string(1'048'577, 'p')}};
  const Case cases[] = {
      {"the user's clipboard back after the delay", {}, LeasePasted{std::nullopt, 0, PasteState::restored}, users, 500,
       525},
      {"another program writes during the delay: its content is kept",
       {.other_writes = 100ms},
       LeasePasted{std::nullopt, 0, PasteState::other},
       theirs,
       100,
       125},
      {"without restoring, the dictation stays", {.restore = false}, LeasePasted{std::nullopt, 0, PasteState::dictation},
       dictated},
      {"the target changed: no keystroke, the dictation stays",
       {.target_changed = "The active window changed."},
       LeaseFailed{"The active window changed.", PasteState::dictation},
       dictated},
      {"1 MiB and a byte cannot be saved: nothing written, no keystroke",
       {.clipboard = huge},
       LeaseFailed{too_large, PasteState::restored},
       huge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LeaseRun run;
    expect_row(c, run, run.timed(c.script, clipboard_restore_delay(500)));
  }
  EXPECT_EQ(clipboard_restore_delay(100), 250ms);
  EXPECT_EQ(clipboard_restore_delay(9000), 5000ms);
}

}  // namespace paste_leases_test
}  // namespace orvane::desktop_dictation::text_insertion
