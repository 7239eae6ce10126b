// Speech recognition often misspells the user's own name when they introduce
// themselves ("hey, this is Dayna"): these rules put the configured name back into the
// transcript's utterances, leaving speaker labels and times alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/account_sections.hpp"

namespace orvane::pipeline {

// A person text reduced for comparison: the part before " / ", the display name of
// "Name <address>", the local part of a bare address; trimmed.
std::string reduce_person_text(std::string_view text);

// The comparison key of a person text: reduced, marks removed, lower-cased, white
// space collapsed.
std::string person_key(std::string_view text);

// The identity name or one of its aliases is among the participants (by person_key).
bool identity_is_participant(const config::IdentityConfig& identity, const std::vector<std::string>& participants);

// Equal ignoring ASCII case, or one is a one-letter extension of the other with the
// same first letter. False for anything not ASCII.
bool names_match_loosely(std::string_view a, std::string_view b);

// The transcript with self-introductions of the user spelled as configured. Unchanged
// without an identity name or when the user is not a participant. The loose rules
// never touch a word that is another participant's first name.
std::string normalize_transcript_for_self_name_participant(std::string_view transcript,
                                                           const std::vector<std::string>& participants,
                                                           const config::IdentityConfig& identity);

}  // namespace orvane::pipeline
