// The timed lease over the landed clipboard lease: begin (save and write), keystroke,
// wait, restore while the clipboard still shows our write.
#include "orvane/desktop_dictation/timed_lease.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "orvane/dictation/clipboard_lease.hpp"

namespace orvane::desktop_dictation::text_insertion {

namespace {

using Clock = PasteboardEnvironment::Clock;
using dictation::command_rewrite::clipboard_lease::Lease;

}  // namespace

std::chrono::milliseconds clipboard_restore_delay(std::int64_t setting_ms) {
  return std::chrono::milliseconds(std::clamp<std::int64_t>(setting_ms, 250, 5000));
}

LeaseResult paste_with_timed_lease(const PasteboardEnvironment& env, std::string_view text, bool restore_clipboard,
                                   std::chrono::milliseconds restore_delay) {
  platform::clipboard::Board& board = *env.board;
  const Clock::time_point start = env.now();
  const std::uint64_t before = board.change_count();
  std::optional<Lease> lease;
  std::uint64_t after_write = 0;
  if (restore_clipboard) {
    auto begun = Lease::begin(board, text);
    if (!begun) {
      // The user's clipboard stays as it was, or is put back by the refused lease.
      const PasteState left = board.change_count() == before ? PasteState::restored : PasteState::other;
      return LeaseFailed{begun.error().text(), left};
    }
    after_write = begun->change_count();
    lease.emplace(std::move(*begun));
  } else {
    if (auto copied = env.copy_text(text); !copied) return LeaseFailed{copied.error().text(), PasteState::not_written};
    after_write = board.change_count();
  }

  std::optional<std::string> paste_error;
  if (env.check_target) paste_error = env.check_target();
  if (!paste_error) {
    if (auto sent = env.paste(); !sent) paste_error = sent.error().text();
  }
  if (paste_error) {
    // The dictation stays for the user to paste by hand.
    if (lease) lease->mark_settled();
    const PasteState left = board.change_count() == after_write ? PasteState::dictation : PasteState::other;
    return LeaseFailed{std::move(*paste_error), left};
  }
  const std::uint64_t paste_ms = ms_between(start, env.now());
  if (!lease) return LeasePasted{std::nullopt, paste_ms, PasteState::dictation};

  const Clock::time_point restore_start = env.now();
  while (env.now() - restore_start < restore_delay) {
    env.sleep(restore_poll);
    if (board.change_count() != after_write) break;
  }
  PasteState state = PasteState::other;
  if (const std::uint64_t current = board.change_count(); current != after_write) {
    spdlog::info(
        "skipping dictation clipboard restore because another app changed the clipboard after_write_change_count={} "
        "current_change_count={}",
        after_write, current);
    lease->mark_settled();
  } else if (lease->restore()) {
    state = PasteState::restored;
  } else if (board.change_count() == after_write) {
    state = PasteState::dictation;
  }
  return LeasePasted{ms_between(restore_start, env.now()), paste_ms, state};
}

}  // namespace orvane::desktop_dictation::text_insertion
