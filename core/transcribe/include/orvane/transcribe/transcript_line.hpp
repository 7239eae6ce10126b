// One transcript line reduced to its words: bracketed prefixes (time stamps, speaker
// labels) removed and white space collapsed, for comparing what two recognisers said.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::transcribe {

// Nothing for a line that is empty after the prefixes, or opens a bracket it never closes.
std::optional<std::string> normalize_transcript_line(std::string_view line);

}  // namespace orvane::transcribe
