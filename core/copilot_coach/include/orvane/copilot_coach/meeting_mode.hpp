// Meeting modes as the settings and the command line name them, and the coaching
// overlay's contract: whether the overlay may appear without asking the user, given
// what the desktop guarantees about a window that must not take focus, must stay above
// the meeting and may have to stay out of screen sharing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "orvane/base/json/record.hpp"
#include "orvane/copilot/records.hpp"

namespace orvane::copilot_coach {

// "sales" ... "generic"; mode 4 is "difficult-conversation", never the underscore form.
std::string_view mode_text(copilot::MeetingMode mode);

// A mode text that names no mode.
struct ModeError {
  struct Unsupported { std::string word; };  // as it was read: trimmed and lower-cased
  using Variant = std::variant<Unsupported>;

  ModeError(Unsupported alt) : value(std::move(alt)) {}
  // "unsupported copilot mode '{}'; use {}", the modes listed.
  std::string text() const;

  Variant value;
};

// Trimmed and ASCII-lower-cased; empty is generic and "difficult_conversation" is also
// mode 4. Anything else is Unsupported.
std::expected<copilot::MeetingMode, ModeError> parse_meeting_mode(std::string_view text);

// What the desktop is. Kinds 0 and 1 stand for a desktop known to honour the overlay's
// window behaviour; no Linux desktop promises that, so `this_desktop` gives 2 (an X11
// window manager decides focus and stacking) or 3 (unidentified) and the user is
// always asked first.
struct CopilotDesktop {
  std::optional<std::string> desktop;         // "unknown" when absent
  std::optional<std::string> window_manager;  // "your window manager" when absent
  std::uint8_t kind = 3;
  bool operator==(const CopilotDesktop&) const = default;
};

CopilotDesktop this_desktop();

enum class WindowDecision : std::uint8_t { Show, WarnBeforeShow };
enum class WindowCapability : std::uint8_t { Honored, BestEffort, Unavailable };

struct CopilotWindowCapabilities {
  WindowCapability non_focusing = WindowCapability::Unavailable;
  WindowCapability always_on_top = WindowCapability::Unavailable;
  WindowCapability content_protected = WindowCapability::Unavailable;

  static const json::Record<CopilotWindowCapabilities>& json_record();
  bool operator==(const CopilotWindowCapabilities&) const = default;
};

// Reported as `copilotWindowContract`; `warning` only with `warn_before_show`.
struct CopilotWindowContract {
  WindowDecision decision = WindowDecision::WarnBeforeShow;
  CopilotWindowCapabilities capabilities;
  std::optional<std::string> warning;

  static const json::Record<CopilotWindowContract>& json_record();
  bool operator==(const CopilotWindowContract&) const = default;
};

// `hide_from_screen_share` is the `[privacy]` setting of that name. Cannot fail.
CopilotWindowContract evaluate_copilot_window_contract(const CopilotDesktop& desktop, bool hide_from_screen_share);

// The contract for this desktop, as the desktop application asks for it.
CopilotWindowContract this_desktop_window_contract(bool hide_from_screen_share);

}  // namespace orvane::copilot_coach

namespace orvane::json {

template <>
struct EnumForms<copilot_coach::WindowDecision> {
  static constexpr std::array<std::string_view, 2> forms = {"show", "warn_before_show"};
};
template <>
struct EnumForms<copilot_coach::WindowCapability> {
  static constexpr std::array<std::string_view, 3> forms = {"honored", "best_effort", "unavailable"};
};

}  // namespace orvane::json
