// The paste receipt lease: the dictation published on the clipboard with the concealed
// hint, the paste keystroke sent, and the target's read of the text awaited as proof.
// A proven paste gets the user's clipboard back; an unproven one leaves the dictation
// there as ordinary text, so the user can still paste it by hand. Every refusal before
// the publication answers unavailable, so the caller can choose another way.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvane/desktop_dictation/insertion_error.hpp"
#include "orvane/platform/clipboard_board.hpp"

namespace orvane::desktop_dictation::text_insertion {

// What a lease leaves on the clipboard.
enum class PasteState : std::uint8_t {
  restored = 0,     // the user's clipboard was written back
  dictation = 1,    // the dictation is on the clipboard
  other = 2,        // something else, or nobody can tell
  not_written = 3,  // the dictation could not be written at all
};

// Whole milliseconds from `from` to `to`; a clock that went backwards counts as 0.
inline std::uint64_t ms_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// What the lease works with, so that it can run against a fake board and clock.
struct PasteboardEnvironment {
  using Clock = std::chrono::steady_clock;

  platform::clipboard::Board* board = nullptr;
  // Why the paste must not be sent now (the target changed, or cannot be told), or none.
  std::function<std::optional<std::string>()> check_target{};
  // The paste keystroke into the captured window.
  std::function<std::expected<void, InsertionError>()> paste{};
  // The text written as ordinary clipboard text.
  std::function<std::expected<void, InsertionError>(std::string_view text)> copy_text{};
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(Clock::duration)> sleep{};
};

// The answer of a clipboard lease, the receipt's or the timed one.
struct LeasePasted {
  std::optional<std::uint64_t> restore_ms;  // from the keystroke to the end of the cleanup, when one ran
  std::uint64_t paste_ms = 0;               // until the keystroke
  PasteState state = PasteState::other;
  bool operator==(const LeasePasted&) const = default;
};
struct LeaseFailed {
  std::string error;
  PasteState state = PasteState::other;
  bool operator==(const LeaseFailed&) const = default;
};
struct LeaseUnavailable {
  bool operator==(const LeaseUnavailable&) const = default;
};
using LeaseResult = std::variant<LeasePasted, LeaseFailed, LeaseUnavailable>;

// How long a read must have settled, and the keystroke too, before the paste counts as
// proven; how long the lease waits for the read; how often it looks.
inline constexpr auto receipt_settle = std::chrono::milliseconds(200);
inline constexpr auto receipt_timeout = std::chrono::seconds(8);
inline constexpr auto receipt_poll = std::chrono::milliseconds(15);

// One lease at a time in the process; never on the main thread, which it would block
// for up to the time-out. `restore_clipboard`: the user's clipboard is saved first (a
// clipboard that cannot be saved whole answers unavailable) and put back after a proven
// paste.
LeaseResult paste_with_receipt(const PasteboardEnvironment& env, std::string_view text,
                                      bool restore_clipboard);

// After a cleanup or restore failed with `error`: the dictation is written again as
// ordinary text when the clipboard still shows our last take (`cleared`, else the
// published count), so it is not lost; the dictation or other.
PasteState republish_after_failed_cleanup(const PasteboardEnvironment& env, std::string_view error,
                                          std::optional<std::uint64_t> cleared, std::uint64_t published,
                                          std::string_view text);

}  // namespace orvane::desktop_dictation::text_insertion
