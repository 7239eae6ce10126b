// The names a saved dictation is decoded again with: the people met today (the calendar
// cache and today's meeting notes), the vocabulary and the personal dictionary, and
// names seen in remembered window titles. Unreadable or malformed files add nothing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/config/config.hpp"
#include "orvane/transcribe/decode_hints.hpp"
#include "orvane/transcribe/vocabulary_records.hpp"

namespace orvane::dictation_session {

inline constexpr std::size_t max_hint_terms = 64;
inline constexpr std::size_t max_hint_term_chars = 80;

// Adds one trimmed term (a lower-case slug such as "jane-doe" read as "Jane Doe"), unless
// the list is full, the term is empty or too long, or it is there already (ASCII case aside).
void push_hint_term(std::vector<std::string>& terms, std::string_view text, bool slug);

// The attendees of the calendar events and meeting notes of `date` (YYYY-MM-DD).
std::vector<std::string> reprocess_hint_terms(const std::filesystem::path& calendar_cache,
                                              const std::filesystem::path& notes_dir, std::string_view date);

// Nothing when `cleanup_engine` is exactly "none"; otherwise the common hints with the
// dictionary's spellings first and the window-title names second.
transcribe::DecodeHints reprocess_decode_hints(const config::Config& config,
                                               const transcribe::vocabulary::VocabularyStore* vocabulary,
                                               const std::vector<std::string>& terms);

}  // namespace orvane::dictation_session
