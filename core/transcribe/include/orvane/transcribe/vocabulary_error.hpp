// Why reading, writing or editing the vocabulary failed: the file's I/O, the TOML
// reader's or writer's own message, a refusal sentence, or a conflict between entries.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

#include "orvane/base/errors.hpp"
#include "orvane/base/io_error.hpp"
#include "orvane/transcribe/vocabulary_entry.hpp"

namespace orvane::transcribe::vocabulary {

struct VocabularyError {
  struct Io { IoError error; };
  struct Parse { std::string message; };
  struct Serialize { std::string message; };
  struct Message { std::string sentence; };  // a finished sentence for the user
  struct EmptyCanonical { std::size_t position = 0; };
  struct AliasConflict {
    std::string form;    // as written in the later entry
    std::string first;   // the canonical that registered the form first
    std::string second;  // the canonical of the later entry
    VocabularyKind kind = VocabularyKind::Term;
    VocabularyScope scope = VocabularyScope::Global;
  };
  using Variant = std::variant<Io, Parse, Serialize, Message, EmptyCanonical, AliasConflict>;

  template <orvane::detail::AlternativeOf<Variant> A>
  VocabularyError(A alt) : value(std::move(alt)) {}
  VocabularyError(IoError error) : value(Io{std::move(error)}) {}
  std::string text() const;

  Variant value;
};

}  // namespace orvane::transcribe::vocabulary
