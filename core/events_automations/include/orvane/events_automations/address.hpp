// The one rule for webhook addresses: https anywhere, plain http only to this computer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::events_automations {

// None for a usable address, else the refusal sentence. The address is judged trimmed
// and lower-cased; callers post the trimmed form. A control character left inside it
// (CR, LF, tab, DEL, C1), a space or a bidirectional control (U+202E) is refused.
std::optional<std::string> validate_url(std::string_view url);

}  // namespace orvane::events_automations
