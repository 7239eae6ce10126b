// The data frames of an OpenAI-compatible event stream, as the recall chat's reader
// meets them: whether a line is a frame that carries a provider error.
#pragma once

#include <string_view>

namespace orvane::desktop_state::commands {

// True for a "data:" line (blanks around the line and after the colon aside) whose rest
// is a JSON object with a non-null "error" member; "[DONE]", an empty rest, text that is
// no JSON object and every other line are false.
bool error_payload(std::string_view line);

}  // namespace orvane::desktop_state::commands
