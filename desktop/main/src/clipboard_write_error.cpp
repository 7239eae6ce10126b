// The texts of a failed clipboard write.
#include "orvane/desktop_main/clipboard_write_error.hpp"

#include <fmt/format.h>

namespace orvane::desktop_main::text_insertion {

std::string ClipboardWriteError::text() const {
  if (const auto* tool = std::get_if<Tool>(&value))
    return fmt::format("Could not write to clipboard: {}", tool->error.text());
  return fmt::format("Could not write to clipboard: {}", std::get<Refused>(value).refusal);
}

}  // namespace orvane::desktop_main::text_insertion
