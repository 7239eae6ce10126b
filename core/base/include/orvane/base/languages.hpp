// The languages a user can transcribe in and write notes in: the speech models'
// language set, the label a model prompt names a language by, and the validation of
// the two language settings. Only codes are accepted, never names or regions, so the
// stored value is always one of the table's codes.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/language_error.hpp"

namespace orvane::base::languages {

struct LanguageInfo {
  std::string_view code;         // lower case; two letters but "yue" and "haw"
  std::string_view name;         // English
  std::string_view native_name;  // in its own language and script
};

// The 99 languages of the multilingual Whisper models and Cantonese, in alphabetical
// order of the English name. Javanese is "jw", as in the models.
extern const std::array<LanguageInfo, 100> SUPPORTED_LANGUAGES;

// "German (de)" for " DE "; anything that is not a code comes back trimmed.
std::string prompt_label(std::string_view input);

// A code of the table or "auto"; anything else (the empty value too) is refused.
std::expected<std::string, LanguageError> validate_notes_language(std::string_view input);

// As above, but the empty value and "auto" are both none: detect the language.
std::expected<std::optional<std::string>, LanguageError> validate_transcription_language(std::string_view input);

}  // namespace orvane::base::languages
