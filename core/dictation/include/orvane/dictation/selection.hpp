// Selection capture: the text the user selected in the frontmost application, read
// twice to be sure it held still, and bound to an identity that the later replacement
// must present. The identity lives in one slot per thread (so only the capturing thread
// can replace), for one use and 120 seconds of uptime, together with the window, field,
// range and a SHA-256 digest of the field's whole value.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/dictation/rewrite_error.hpp"
#include "orvane/platform/accessibility.hpp"
#include "orvane/platform/clipboard_board.hpp"

namespace orvane::dictation::command_rewrite::selection {

namespace ax = platform::accessibility;

using UptimeClock = std::function<std::chrono::steady_clock::time_point()>;

// What a capture or replacement reaches the desktop through; the caller owns each part.
// Without a board the six browsers cannot be written (their path is a paste).
struct SelectionHost {
  ax::Accessibility* accessibility = nullptr;
  platform::clipboard::Board* board = nullptr;
  // The uptime clock: monotonic, still while the computer sleeps.
  UptimeClock now = [] { return std::chrono::steady_clock::now(); };
};

inline constexpr std::chrono::seconds reference_lifetime{120};

struct HostSelection {
  std::string bundle_id;
  std::int32_t process_id = 0;
  std::string window_title;
  std::string selected_text;
  std::string selection_id;  // 32 lowercase hexadecimal characters
  std::string captured_at;   // RFC 3339, UTC as +00:00

  // The key-sorted object, with "source", "selection_expires_in_seconds" and "note".
  nlohmann::json to_json() const;
};

struct SelectionReference {
  std::string selection_id;
  std::string value_digest;  // SHA-256 of the field's value, 64 lowercase hexadecimal characters
  std::chrono::steady_clock::time_point captured_at;
  ax::Owned window;
  ax::Owned field;
  std::int64_t range_location = 0;
  std::int64_t range_length = 0;
  std::int32_t process_id = 0;
};

// What the replacement reads again, to compare with the stored reference.
struct CurrentField {
  std::int32_t process_id = 0;
  const ax::Element* window = nullptr;
  const ax::Element* field = nullptr;
  ax::Range range;
  std::string_view value;
};

// The digest `value_digest` holds.
std::string value_digest(std::string_view value);

// Captures the frontmost application's selection on this thread; on success this
// thread's slot holds its reference.
std::expected<HostSelection, RewriteError> capture_host_selection(SelectionHost& host,
                                                                  const std::vector<std::string>& approved);

// The whole read: the slot emptied, the trust and platform checks, then the capture
// inside the native-call guard.
std::expected<HostSelection, RewriteError> read_selected_text(SelectionHost& host,
                                                              const std::vector<std::string>& approved);

void forget_reference();
void remember_reference(SelectionReference reference);
// Checks the replacement's readings against this thread's reference and, when the id
// matches, consumes it.
std::expected<void, RewriteError> take_reference(std::string_view selection_id, const CurrentField& current,
                                                 std::chrono::steady_clock::time_point now);

// The answer where no application's text can be reached (Wayland).
inline constexpr std::string_view capture_unavailable =
    "Reading another app's selection is not available on this platform; nothing shared.";

}  // namespace orvane::dictation::command_rewrite::selection
