// The texts of the accessibility reads' failures.
#include "orvane/desktop_main/accessibility_error.hpp"

#include <fmt/format.h>

namespace orvane::desktop_main::main {

std::string AccessibilityError::text() const {
  if (const auto* e = std::get_if<FocusUnread>(&value))
    return fmt::format("Could not read Pellum\u2019s focused element: {}", e->error.text());
  if (std::holds_alternative<NoFocus>(value)) return "No focused element in Pellum.";
  if (std::holds_alternative<InteriorNul>(value)) return "Accessibility string contained an interior NUL byte.";
  return "Could not create the accessibility string: the text is not UTF-8.";
}

}  // namespace orvane::desktop_main::main
