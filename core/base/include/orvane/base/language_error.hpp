// Why a language setting was refused. The text is the sentence shown to the user.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace orvane::base::languages {

struct LanguageError {
  // Not a code of the table; `shown` is the input's first characters, control
  // characters as blanks, so the sentence stays on one line.
  struct UnknownLanguage { std::string shown; };
  using Variant = std::variant<UnknownLanguage>;

  LanguageError(UnknownLanguage alt) : value(std::move(alt)) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::base::languages
