// Misheard names repaired in a finished transcript, only towards confirmed participants
// of the meeting and only where the evidence is strong: a word one letter off a long
// name, or two letters off after "thanks" or before "said". Each change is returned so
// the note can keep it in `name_corrections`.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/account_sections.hpp"
#include "orvane/note/health_records.hpp"

namespace orvane::speakers::name_correction {

// The vocabulary offers at most this many phrases to the pool.
inline constexpr std::size_t max_vocabulary_phrases = 8;

// Single words that may be names: the identity's name and aliases, the attendees, then
// the first vocabulary phrases (the caller passes the store's decode phrases).
std::vector<std::string> build_name_pool(std::span<const std::string> attendees,
                                         const config::IdentityConfig* identity,
                                         std::span<const std::string> vocabulary_phrases = {});

struct Candidate {
  std::string name;
  std::string lower;
  bool confirmed = false;
};

// Lower-cased words of the confirmed participants' names.
std::set<std::string> confirmed_words(std::span<const std::string> participants);
// A pool entry that is exactly one word; nothing otherwise.
std::optional<Candidate> name_candidate(std::string_view entry, const std::set<std::string>& confirmed);

struct CorrectionResult {
  std::string transcript;
  std::vector<note::markdown::NameCorrection> corrections;
};

CorrectionResult correct_names_with_participants(std::string_view transcript, std::span<const std::string> pool,
                                                 std::span<const std::string> confirmed_participants);

// Edit distance of two byte strings (insertions, deletions, substitutions).
std::size_t levenshtein(std::string_view a, std::string_view b);

}  // namespace orvane::speakers::name_correction
