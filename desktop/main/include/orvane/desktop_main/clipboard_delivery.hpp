// Text insertion's copies: the clipboard writer every insertion path uses (the X11
// board, or wl-copy under Wayland where there is none), the copy that stands in for a
// refused insertion, and delivery to remote-desktop and virtual-machine clients, whose
// own clipboard sync decides when the remote side sees the text: copied here, read
// back, and remembered for a short-lived copy-again.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/desktop_main/clipboard_write_error.hpp"
#include "orvane/desktop_state/insertion_outcome.hpp"
#include "orvane/platform/clipboard_board.hpp"

namespace orvane::desktop_main::text_insertion {

// The system's clipboard board; null where there is none (Wayland, no display).
platform::clipboard::Board* insertion_board();

// Writes `text` as the clipboard's content: on `board`, with the concealed hint when
// asked (clipboard managers leave it out of their history); without a board through
// wl-copy. The count of our write (0 without a board), or why not.
std::expected<std::uint64_t, ClipboardWriteError> copy_to_board(platform::clipboard::Board* board,
                                                                std::string_view text, bool concealed = false);
// copy_to_board on the system's board.
std::expected<void, ClipboardWriteError> copy_with_board(std::string_view text);

// Whether the target is a remote-desktop or virtual-machine client, by identifier or
// window class, ignoring ASCII case.
bool is_remote_desktop_target(const std::optional<desktop_state::text_insertion::TargetContext>& target);

// Copied on this computer and read back; a read-back showing other text fails it (some
// program rewrote the clipboard at once). Never a remote send: no Linux client offers one.
desktop_state::text_insertion::InsertionOutcome deliver_to_remote_desktop(
    platform::clipboard::Board* board, std::string_view text,
    const std::optional<desktop_state::text_insertion::TargetContext>& target);

// The copy that replaces an insertion refused before any keystroke: blocked with
// `reason` as its message when the copy landed, else the shared failure. `concealed`
// for a text meant for a secure field.
desktop_state::text_insertion::InsertionOutcome copy_blocked(
    platform::clipboard::Board* board, std::string_view text,
    std::optional<desktop_state::text_insertion::TargetContext> target, std::string reason, bool concealed = false);

// The text last copied for a remote-desktop client, kept for copy-again.
using RemoteClock = std::chrono::steady_clock;
inline constexpr auto remote_copy_lifetime = std::chrono::seconds(600);
void remember_remote_copy(std::string text, RemoteClock::time_point at = RemoteClock::now());
// After a typed or pasted insertion: the remote copy is no longer the latest text.
void forget_remote_copy();
// The remembered text while younger than 600 s (a clock gone backwards counts as 0).
std::optional<std::string> recent_remote_copy(RemoteClock::time_point now = RemoteClock::now());

}  // namespace orvane::desktop_main::text_insertion
