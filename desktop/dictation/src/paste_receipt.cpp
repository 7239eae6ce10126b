// The paste receipt lease over the clipboard board: save (the landed lease's snapshot),
// publish with the concealed hint, arm, send the keystroke, wait for the target's read,
// then put the user's clipboard back or leave the dictation as ordinary text.
#include "orvane/desktop_dictation/paste_receipt.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <mutex>
#include <utility>

#include "orvane/base/logging.hpp"
#include "orvane/dictation/clipboard_lease.hpp"
#include "orvane/storage/native_guard.hpp"

namespace orvane::desktop_dictation::text_insertion {

namespace {

using Clock = PasteboardEnvironment::Clock;
using dictation::command_rewrite::clipboard_lease::Lease;
using platform::clipboard::Board;
namespace ng = storage::native_guard;

// Leases never overlap: the board watches one publication at a time.
std::mutex lease_lock;

std::expected<std::uint64_t, std::string> change_count(Board& board) {
  auto count = ng::call_guarded("clipboard_change_count", "XFixes selection count", [&] { return board.change_count(); });
  if (!count) return std::unexpected(count.error().summary());
  return *count;
}

// The published change count, or why nothing was published.
std::expected<std::uint64_t, std::string> publish(Board& board, std::string_view text, const std::optional<Lease>& saved) {
  auto published = ng::call_guarded("clipboard_publish", "CLIPBOARD SetSelectionOwner",
                                    [&]() -> std::expected<std::uint64_t, std::string> {
                                      if (saved && board.change_count() != saved->change_count()) {
                                        return std::unexpected("Clipboard changed before publishing dictation");
                                      }
                                      const auto written = board.publish(text);
                                      if (written.refusal) return std::unexpected(*written.refusal);
                                      return written.change_count;
                                    });
  if (!published) return std::unexpected(published.error().summary());
  return *published;
}

// Proven once a read that counted has settled and the keystroke has too; the wait ends
// at the time-out or when another program takes the clipboard.
bool await_receipt(const PasteboardEnvironment& env, Clock::time_point keystroke, std::uint64_t published) {
  bool proven = false;
  for (;;) {
    const Clock::time_point now = env.now();
    auto read = ng::call_guarded("clipboard_promise", "CLIPBOARD SelectionRequest", [&] { return env.board->receipt(); });
    proven = read && *read && now - **read >= receipt_settle;
    if (proven && now - keystroke >= receipt_settle) break;
    if (now - keystroke >= receipt_timeout) break;
    const auto count = change_count(*env.board);
    if (!count || *count != published) break;
    env.sleep(receipt_poll);
  }
  return proven;
}

// The user's clipboard back after a proven paste, else the dictation as ordinary text;
// nothing when another program wrote meanwhile. `cleared` receives the count of the
// take the materialization made, which a failure's repair compares against.
std::expected<PasteState, std::string> cleanup_after_paste(Board& board, std::uint64_t published,
                                                           std::optional<Lease>& saved, bool proven,
                                                           std::string_view text,
                                                           std::optional<std::uint64_t>& cleared) {
  // An unproven paste never puts the saved content back.
  if (saved && !proven) saved->mark_settled();
  auto ran = ng::call_guarded("clipboard_cleanup", "CLIPBOARD SetSelectionOwner",
                              [&]() -> std::expected<PasteState, std::string> {
                                if (board.change_count() != published) return PasteState::other;
                                if (saved && proven) {
                                  if (saved->restore()) return PasteState::restored;
                                  if (board.change_count() != published) return PasteState::other;
                                }
                                const auto written = board.write(text);
                                cleared = written.change_count;
                                if (written.refusal) {
                                  return std::unexpected("Could not materialize dictation clipboard");
                                }
                                return PasteState::dictation;
                              });
  if (!ran) return std::unexpected(ran.error().summary());
  return *ran;
}

}  // namespace

LeaseResult paste_with_receipt(const PasteboardEnvironment& env, std::string_view text,
                                      bool restore_clipboard) {
  if (ng::on_main_thread()) return LeaseUnavailable{};
  const std::lock_guard lock(lease_lock);
  Board& board = *env.board;

  std::optional<Lease> saved;
  if (restore_clipboard) {
    auto lease = ng::call_guarded("clipboard_snapshot", "CLIPBOARD TARGETS and formats",
                                  [&] { return Lease::acquire(board); });
    if (!lease || !*lease) return LeaseUnavailable{};
    saved.emplace(std::move(**lease));
  }
  const auto published = publish(board, text, saved);
  if (!published) {
    board.withdraw_receipt();
    spdlog::debug("receipt paste unavailable before publication error={}", published.error());
    return LeaseUnavailable{};
  }
  if (saved) {
    saved->mark_unsettled();
    saved->record_write(*published);
  }

  const Clock::time_point published_at = env.now();
  std::optional<std::string> paste_error;
  if (env.check_target) paste_error = env.check_target();
  if (!paste_error) {
    board.arm_receipt();
    if (auto sent = env.paste(); !sent) paste_error = sent.error().text();
  }
  const Clock::time_point keystroke = env.now();
  const std::uint64_t paste_ms = ms_between(published_at, keystroke);

  const bool proven = !paste_error && await_receipt(env, keystroke, *published);
  std::optional<std::uint64_t> cleared;
  const auto cleaned = cleanup_after_paste(board, *published, saved, proven, text, cleared);
  const PasteState state =
      cleaned ? *cleaned : republish_after_failed_cleanup(env, cleaned.error(), cleared, *published, text);
  board.withdraw_receipt();

  if (paste_error) return LeaseFailed{std::move(*paste_error), state};
  return LeasePasted{ms_between(keystroke, env.now()), paste_ms, state};
}

PasteState republish_after_failed_cleanup(const PasteboardEnvironment& env, std::string_view error,
                                          std::optional<std::uint64_t> cleared, std::uint64_t published,
                                          std::string_view text) {
  const auto current = change_count(*env.board);
  std::string reason;
  if (current && *current == cleared.value_or(published)) {
    auto copied = env.copy_text(text);
    if (copied) {
      spdlog::warn("clipboard cleanup after paste failed; dictation republished error={}", error);
      return PasteState::dictation;
    }
    reason = fmt::format("recovery copy failed: {}", copied.error().text());
  } else if (current) {
    reason = "the clipboard changed since; the newer copy was kept";
  } else {
    reason = fmt::format("clipboard state unknown: {}", current.error());
  }
  base::logging::log_error("dictation_clipboard", "", fmt::format("cleanup: {}; {}", error, reason));
  return PasteState::other;
}

}  // namespace orvane::desktop_dictation::text_insertion
