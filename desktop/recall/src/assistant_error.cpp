// The texts of the terminal assistant's errors.
#include "orvane/desktop_recall/assistant_error.hpp"

#include <fmt/format.h>

#include <type_traits>

#include "orvane/desktop_recall/assistant_terminal.hpp"

namespace orvane::desktop_recall::commands {

std::string AssistantError::text() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, MeetingPathRequired>) return "meeting_path required for meeting mode";
        else if constexpr (std::is_same_v<T, UnknownMode>)
          return fmt::format("Unknown mode: {}. Use 'meeting' or 'assistant'.", v.mode);
        else if constexpr (std::is_same_v<T, MeetingRefused>) return v.error.text();
        else if constexpr (std::is_same_v<T, AssistantMissing>)
          return assistant_cli_missing_message(v.name, v.broken, v.config_path);
        else return v.reason;
      },
      value);
}

}  // namespace orvane::desktop_recall::commands
