// The language of a transcript or note without any model: by Unicode script first,
// then, for Latin-script text, by common function words of seven languages; and the
// six standard note headings in the language found.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::transcribe::language_detect {

// "ru", "el", "he", "ar", "hi", "th", "ko", "ja", "zh", "en", "es", "pt", "fr", "de",
// "it", "nl", or nothing.
std::optional<std::string> detect(std::string_view text);

// "summary", "decisions", "action items", "open questions", "commitments", "notes" in
// es, pt, fr, de, it or nl; nothing otherwise.
std::optional<std::string> localized_heading(std::string_view heading, std::string_view language);

}  // namespace orvane::transcribe::language_detect
