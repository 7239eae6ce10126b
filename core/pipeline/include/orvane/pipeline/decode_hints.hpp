// The names and terms likely to be spoken in a recording, handed to the recognizer as
// decode hints: the user's own name when the user is an attendee, the attendees and
// their spoken short forms, the custom vocabulary; then organisations and fragments of
// the title, the calendar event and the user's context note.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orvane/config/account_sections.hpp"
#include "orvane/transcribe/decode_hints.hpp"

namespace orvane::pipeline {

struct DecodeHintSources {
  std::optional<std::string> title = {};
  std::optional<std::string> event_title = {};
  std::optional<std::string> context = {};
  std::span<const std::string> attendees = {};
  const config::IdentityConfig* identity = nullptr;
  // The vocabulary store's phrases, sorted and unique, with their origins; none
  // without a store.
  std::optional<std::vector<transcribe::DecodeHintCandidate>> vocabulary = {};
};

bool user_among_attendees(std::span<const std::string> attendees, const config::IdentityConfig& identity);

transcribe::DecodeHints build_decode_hints(const DecodeHintSources& sources);

}  // namespace orvane::pipeline
