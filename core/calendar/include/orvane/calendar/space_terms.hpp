// The texts that space suggestions compare, made comparable: a meeting's signals, the
// key of a person, the content words of a title or text, a light plural stripping and
// the distinctive terms of a space description. Case and accents never count; the word
// lists cover English and Spanish meetings. Pure functions: nothing here reads a file.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/calendar/meeting_spaces.hpp"

namespace orvane::calendar::meeting_spaces {

// What is known about one meeting for suggestions.
struct MeetingSignals {
  std::string title;                  // may be empty
  std::vector<std::string> people;    // attendee names as the front matter gives them
  std::string body;                   // the text after the front matter, cut to its first 12,000 characters
  std::optional<std::string> series;  // "<calendar_id>|<event id before its first '_'>"

  bool operator==(const MeetingSignals&) const = default;
};

// How many characters of a note's body the signals keep: bounds every later pass over it.
inline constexpr std::size_t signals_body_chars = 12'000;

struct DescriptionTerm {
  std::string stem;   // matched
  std::string shown;  // the description's word, lower-cased with its accents, for the reason text

  bool operator==(const DescriptionTerm&) const = default;
};

// Filler words that never count as content words.
inline constexpr std::array<std::string_view, 48> TITLE_STOP_WORDS = {
    "a",     "an",    "and",  "the",     "of",      "to",   "for",  "with",   "on",    "in",  "at",   "by",
    "meeting", "call", "sync", "weekly", "daily",   "y",    "de",   "del",    "la",    "el",  "los",  "las",
    "con",   "para",  "por",  "en",      "reunion", "llamada", "un", "una",   "w",     "vs",  "x",    "re",
    "fw",    "fwd",   "new",  "nueva",   "nuevo",   "intro", "chat", "catch", "up",    "meet", "notes", "notas"};

// Words that never become description terms, on top of the title's stop words.
inline constexpr std::array<std::string_view, 107> DESCRIPTION_STOP_WORDS = {
    "about",   "all",      "also",     "are",      "but",     "can",     "each",     "every",   "from",
    "has",     "have",     "here",     "how",      "into",    "its",     "just",     "more",    "most",
    "our",     "ours",     "out",      "over",     "per",     "such",    "team",     "that",    "their",
    "them",    "then",     "there",    "these",    "they",    "this",    "those",    "through", "usually",
    "very",    "was",      "were",     "what",     "when",    "where",   "which",    "who",     "will",
    "you",     "your",     "monthly",  "quarterly", "biweekly", "week",  "month",    "time",    "times",
    "things",  "stuff",    "other",    "others",   "people",  "como",    "cada",     "cuando",  "donde",
    "entre",   "equipo",   "esta",     "este",     "esto",    "estos",   "estas",    "hay",     "les",
    "mas",     "mes",      "mensual",  "muy",      "nos",     "nosotros", "nuestra", "nuestras", "nuestro",
    "nuestros", "otra",    "otras",    "otro",     "otros",   "pero",    "que",      "quien",   "semana",
    "semanal", "ser",      "sin",      "sobre",    "son",     "sus",     "tambien",  "temas",   "todo",
    "todos",   "tema",     "una",      "unos",     "unas",    "gente",   "personas", "cosas"};

// The most terms a description gives.
inline constexpr std::size_t description_terms_cap = 20;

// The comparison key of a person: trimmed, folded, white space collapsed; a name with
// an address in angle brackets is keyed by the address alone.
std::string person_key(std::string_view name);

// The content words of a text in order, repeats kept: folded runs of letters and
// digits longer than two characters that are neither all ASCII digits nor stop words.
std::vector<std::string> tokens(std::string_view text);

// The word without a final "s" or "es" where that reads as a plural; short words stay.
std::string singular_stem(std::string_view word);

// The description's words that say something the name and keywords do not, at most 20,
// in the order of the description, each stem once.
std::vector<DescriptionTerm> description_terms(const Space& space);

}  // namespace orvane::calendar::meeting_spaces
