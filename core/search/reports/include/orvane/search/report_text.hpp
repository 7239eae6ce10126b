// The small text rules the cross-meeting reports compare by: normalised terms and
// phrases, the topic key of a decision or intent, and who an intent's owner is once a
// note's confident speaker labels are resolved to people's names.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/note/health_records.hpp"

namespace orvane::search {

// Runs of white space (Unicode's) become one space, none at the ends; ASCII lowercased.
std::string normalize_term(std::string_view text);
// Every character that is not a letter, digit or white space becomes a space, then as
// `normalize_term`: "Ship release-2.0 — NOW" gives "ship release 2 0 now".
std::string normalize_phrase(std::string_view text);
// The first four significant words, lowercased: "The Q3 roadmap, for the launch!" gives
// "q3 roadmap launch"; empty when no word is significant.
std::string topic_key(std::string_view text);

struct SpeakerName {
  std::string name;
  std::string provenance;
};
// Label (exact text) → name, for the note's high-confidence attributions; a later
// entry of a label replaces an earlier one.
using SpeakerLabelMap = std::map<std::string, SpeakerName, std::less<>>;
SpeakerLabelMap speaker_label_map(std::span<const markdown::SpeakerAttribution> speaker_map);

struct ResolvedIdentity {
  std::optional<std::string> who;
  std::optional<std::string> who_original;
  std::optional<std::string> who_provenance;
  bool operator==(const ResolvedIdentity&) const = default;
};
ResolvedIdentity resolve_identity(const std::optional<std::string>& label, const SpeakerLabelMap& labels);
// `query` already lowercased: contained in the lowercased `who`, or else `who_original`.
bool identity_matches(const ResolvedIdentity& identity, std::string_view query);

}  // namespace orvane::search
