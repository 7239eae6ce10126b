// Copies of dictated text: the board (or wl-copy), the blocked copy, and remote-desktop
// delivery with its read-back and the remembered copy.
#include "orvane/desktop_main/clipboard_delivery.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <span>
#include <utility>

#include "orvane/base/text/ascii.hpp"
#include "orvane/dictation_session/outputs.hpp"

namespace orvane::desktop_main::text_insertion {

using desktop_state::text_insertion::InsertionOutcome;
using desktop_state::text_insertion::InsertionResult;
using desktop_state::text_insertion::TargetContext;

namespace {

using platform::clipboard::Board;

// Identifier prefixes of remote-desktop and virtual-machine clients, then the window
// classes (and GTK application ids) of those that run on Linux.
constexpr std::array<std::string_view, 12> remote_identifier_prefixes = {
    "com.apple.screensharing", "com.apple.remotedesktop",   "tv.parsec.www",        "com.teamviewer.teamviewer",
    "com.philandro.anydesk",   "com.citrix.receiver",       "com.microsoft.rdc",    "com.vmware.fusion",
    "com.parallels.desktop",   "com.utmapp.utm",            "com.realvnc.vncviewer", "com.p5sys.jump"};
constexpr std::array<std::string_view, 14> remote_class_prefixes = {
    "org.remmina.remmina", "remmina",  "xfreerdp", "wlfreerdp", "sdl-freerdp", "vncviewer", "virt-viewer",
    "remote-viewer",       "teamviewer", "anydesk", "wfica",     "vmware",      "parsecd",   "com.realvnc.vncviewer"};

bool starts_with_any(const std::string& text, std::span<const std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&text](std::string_view p) { return text.starts_with(p); });
}

struct RemoteCopy {
  RemoteClock::time_point at;
  std::string text;
};
std::mutex remote_copy_mutex;
std::optional<RemoteCopy> remote_copy;

// What the clipboard shows after our write: "read-back matched", an unavailable
// read-back's note, or none when it shows something else.
std::optional<std::string> read_back(Board* board, std::uint64_t ours, std::string_view text) {
  const auto unavailable = [](std::string_view why) {
    return fmt::format("read-back unavailable (Could not read clipboard: {})", why);
  };
  if (board == nullptr) return unavailable("not available on this platform");
  const auto shown = board->snapshot();
  // Another owner since our write, whatever its content reads as.
  if (board->change_count() != ours) return std::nullopt;
  if (!shown) return unavailable(shown.error().text());
  const auto it = std::ranges::find(*shown, platform::clipboard::text_type, &platform::clipboard::Pair::type);
  if (it == shown->end() || it->data != text) return std::nullopt;
  return "read-back matched";
}

InsertionOutcome copied_outcome(
    InsertionResult result, std::string message, std::string diagnostic,
    std::optional<TargetContext> target) {
  InsertionOutcome outcome;
  outcome.outcome = result;
  outcome.method = desktop_state::text_insertion::InsertionMethod::clipboard_only;
  outcome.message = std::move(message);
  outcome.diagnostic = std::move(diagnostic);
  outcome.target = std::move(target);
  return outcome;
}

}  // namespace

Board* insertion_board() {
  auto board = platform::clipboard::system_board();
  return board ? *board : nullptr;
}

std::expected<std::uint64_t, ClipboardWriteError> copy_to_board(Board* board, std::string_view text, bool concealed) {
  if (board == nullptr) {
    if (auto copied = dictation_session::copy_to_clipboard(text); !copied)
      return std::unexpected(ClipboardWriteError::Tool{std::move(copied.error())});
    return 0;
  }
  platform::clipboard::WriteResult written;
  if (concealed) {
    written = board->publish(text);
    board->withdraw_receipt();  // a copy for the user, not a paste awaiting its proof
  } else {
    written = board->write(text);
  }
  if (written.refusal) return std::unexpected(ClipboardWriteError::Refused{std::move(*written.refusal)});
  return written.change_count;
}

std::expected<void, ClipboardWriteError> copy_with_board(std::string_view text) {
  auto copied = copy_to_board(insertion_board(), text);
  if (!copied) return std::unexpected(std::move(copied.error()));
  return {};
}

bool is_remote_desktop_target(const std::optional<TargetContext>& target) {
  if (!target) return false;
  const std::string id = base::text::ascii_lower(target->bundle_id.value_or(""));
  const std::string name = base::text::ascii_lower(target->app_name.value_or(""));
  if (!id.empty() && (starts_with_any(id, remote_identifier_prefixes) || starts_with_any(id, remote_class_prefixes))) {
    return true;
  }
  return !name.empty() && starts_with_any(name, remote_class_prefixes);
}

InsertionOutcome deliver_to_remote_desktop(
    Board* board, std::string_view text, const std::optional<TargetContext>& target) {
  const auto copied = copy_to_board(board, text);
  if (!copied)
    return desktop_state::text_insertion::insertion_failed_message(
        target, fmt::format("clipboard_copy: {}", copied.error().text()));
  const auto shown = read_back(board, *copied, text);
  if (!shown)
    return desktop_state::text_insertion::insertion_failed_message(
        target, "remote_desktop: the clipboard changed right after the copy");
  remember_remote_copy(std::string(text));
  return copied_outcome(
      InsertionResult::copied,
      "Copied on this computer. If the remote pastes older text, switch to another app and back, then paste.",
      fmt::format("remote_desktop: copied on this computer only; the remote client syncs its clipboard on its own "
                  "schedule; {}",
                  *shown),
      target);
}

InsertionOutcome copy_blocked(
    Board* board, std::string_view text, std::optional<TargetContext> target,
    std::string reason, bool concealed) {
  const auto copied = copy_to_board(board, text, concealed);
  if (!copied)
    return desktop_state::text_insertion::insertion_failed_message(
        std::move(target), fmt::format("clipboard_copy: {}", copied.error().text()));
  std::string diagnostic = fmt::format("blocked: {}", reason);
  InsertionOutcome outcome =
      copied_outcome(InsertionResult::blocked, std::move(reason), std::move(diagnostic),
                     std::move(target));
  outcome.verified = true;
  return outcome;
}

void remember_remote_copy(std::string text, RemoteClock::time_point at) {
  const std::lock_guard lock(remote_copy_mutex);
  remote_copy = RemoteCopy{at, std::move(text)};
}

void forget_remote_copy() {
  const std::lock_guard lock(remote_copy_mutex);
  remote_copy.reset();
}

std::optional<std::string> recent_remote_copy(RemoteClock::time_point now) {
  const std::lock_guard lock(remote_copy_mutex);
  if (!remote_copy) return std::nullopt;
  const auto age = now > remote_copy->at ? now - remote_copy->at : RemoteClock::duration::zero();
  if (age >= remote_copy_lifetime) return std::nullopt;
  return remote_copy->text;
}

}  // namespace orvane::desktop_main::text_insertion
