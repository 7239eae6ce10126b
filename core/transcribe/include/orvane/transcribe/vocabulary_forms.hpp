// The written forms of the vocabulary enumerations, in enumerator order: the one list
// the vocabulary file (TOML), the JSON records and the entry's names all spell from.
#pragma once

#include <array>
#include <string_view>

namespace orvane::transcribe::vocabulary {

inline constexpr std::array<std::string_view, 5> kind_forms = {"person", "organization", "project", "term", "acronym"};
inline constexpr std::array<std::string_view, 4> scope_forms = {"global", "project", "meeting", "source-specific"};
inline constexpr std::array<std::string_view, 3> priority_forms = {"low", "normal", "high"};
inline constexpr std::array<std::string_view, 6> source_forms = {"manual",   "identity", "speaker-confirmation",
                                                                 "calendar", "import",   "suggestion"};

}  // namespace orvane::transcribe::vocabulary
