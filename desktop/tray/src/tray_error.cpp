// The texts of the tray's errors.
#include "orvane/desktop_tray/tray_error.hpp"

#include <fmt/format.h>

#include <type_traits>

namespace orvane::desktop_tray::main {

std::string TrayError::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, ServiceUnset>) return fmt::format("The tray's {} is not set.", v.service);
        else if constexpr (std::is_same_v<T, NoMeetingLink>) return "This meeting has no link.";
        else if constexpr (std::is_same_v<T, UnknownPillAction>) return fmt::format("Unknown pill action: {}", v.action);
        else if constexpr (std::is_same_v<T, SettingsUnreadable>) return v.error.message();
        else if constexpr (std::is_same_v<T, Refused>) return v.reason;
        else return v.error.text();
      },
      value);
}

}  // namespace orvane::desktop_tray::main
