#include "orvane/base/text/trim.hpp"
#include "orvane/transcribe/vocabulary_suggestions.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/core.h>
#include <fmt/ranges.h>
#include "orvane/base/fmt_extern.hpp"

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/transcribe/vocabulary_entry.hpp"

namespace orvane::transcribe::vocabulary {

namespace {

constexpr std::string_view everywhere_words[] = {
    "No", "Hey", "I'm", "Why", "Yep", "Cool", "Does", "Good", "Have", "He's", "I'll", "I've", "It's", "Like",
    "Make", "Okay", "Sure", "They", "That", "Then", "This", "Well", "What", "Your", "Yeah", "Great", "Hello",
    "Let's", "Right", "She's", "Thank", "There", "We're", "Friday", "Monday", "Sunday", "Thanks", "That's",
    "You're", "Awesome", "Because", "Exactly", "There's", "Tuesday", "Totally", "Actually", "Saturday",
    "Thursday", "Basically", "Wednesday", "Absolutely"};
constexpr std::string_view sentence_start_words[] = {
    "An", "It", "So", "We", "And", "But", "The", "Next", "That", "Then", "This", "Later", "These", "Today",
    "Meeting", "Tomorrow", "Yesterday", "Transcript"};

constexpr std::size_t max_phrases = 10;
constexpr std::size_t max_suggestions = 20;

template <std::size_t N>
bool listed(const std::string_view (&words)[N], std::string_view word) {
  return std::find(std::begin(words), std::end(words), word) != std::end(words);
}

bool ascii_alnum(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A letter or digit: ASCII ones, and every other character outside the Latin-1 signs,
// the general and CJK punctuation blocks and the private and replacement ranges.
bool letter_or_digit(const base::text::Scalar& ch) {
  const char32_t cp = ch.valid ? ch.value : 0;
  if (ch.valid && cp < 0x80) return ascii_alnum(cp);
  const bool sign = cp == 0 || (cp >= 0x80 && cp <= 0xBF) || cp == 0xD7 || cp == 0xF7 ||
                    (cp >= 0x2000 && cp <= 0x2BFF) || (cp >= 0x3000 && cp <= 0x303F) ||
                    (cp >= 0xE000 && cp <= 0xF8FF) || (cp >= 0xFE00 && cp <= 0xFE6F) || cp >= 0xFFF0;
  return !sign;
}

// Upper case: A-Z, or a character the case folding lowers.
bool uppercase_letter(std::string_view ch) {
  if (ch.size() == 1) return ch[0] >= 'A' && ch[0] <= 'Z';
  return base::text::to_lower(ch) != ch;
}

std::string_view trim_to_letters(std::string_view word) {
  return base::text::trim_scalars(word, [](const base::text::Scalar& ch) { return !letter_or_digit(ch); });
}

bool all_uppercase(std::string_view word) {
  for (std::size_t at = 0; at < word.size();) {
    const std::size_t size = base::text::decode(word, at).size;
    if (!uppercase_letter(word.substr(at, size))) return false;
    at += size;
  }
  return true;
}

bool breaks_phrase(std::string_view word, std::size_t position) {
  return word.size() <= 1 || !uppercase_letter(word.substr(0, base::text::decode(word, 0).size)) ||
         all_uppercase(word) || word.starts_with("SPEAKER_") || listed(everywhere_words, word) ||
         (position == 0 && listed(sentence_start_words, word));
}

std::vector<std::string> body_phrases(std::string_view body) {
  std::vector<std::string> phrases;
  std::vector<std::string_view> current;
  const auto record = [&] {
    if (!current.empty()) phrases.push_back(fmt::format("{}", fmt::join(current, " ")));
    current.clear();
  };
  for (std::string_view rest = body; !rest.empty();) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = base::text::trim_white_space(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty() || line.starts_with('#') || line.starts_with("- ") || line.starts_with("* ")) continue;
    for (std::string_view segments = line; !segments.empty();) {
      const std::size_t cut = segments.find_first_of(".!?:;");
      const std::string_view segment = segments.substr(0, cut);
      segments = cut == std::string_view::npos ? std::string_view() : segments.substr(cut + 1);
      std::size_t position = 0;
      for (std::string_view raw : base::text::split_white_space(segment)) {
        const std::string_view word = trim_to_letters(raw);
        if (breaks_phrase(word, position++))
          record();
        else
          current.push_back(word);
      }
      record();
    }
  }
  return phrases;
}

// The attendee as a name: what comes before " (", trimmed of white space and of
// ";", "," and "-" at both ends.
std::string clean_attendee(std::string_view attendee) {
  std::string_view name = attendee.substr(0, attendee.find(" ("));
  name = base::text::trim_white_space(name);
  while (!name.empty() && (name.front() == ';' || name.front() == ',' || name.front() == '-')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ';' || name.back() == ',' || name.back() == '-')) name.remove_suffix(1);
  return std::string(base::text::trim_white_space(name));
}

}  // namespace

nlohmann::ordered_json to_json(const VocabularySuggestion& suggestion) {
  return nlohmann::ordered_json{{"canonical", suggestion.canonical},
                                {"kind", suggestion.kind},
                                {"aliases", suggestion.aliases},
                                {"reason", suggestion.reason},
                                {"count", suggestion.count}};
}

std::vector<VocabularySuggestion> vocabulary_suggestions(std::string_view note_text, const VocabularyStore& store) {
  std::set<std::string, std::less<>> known;
  for (const VocabularyEntry& entry : store.entries)
    for (const std::string& form : entry.surface_forms()) known.insert(match_key(form));

  const note::markdown::SplitNote split = note::markdown::split_frontmatter(note_text);
  std::vector<VocabularySuggestion> suggestions;
  if (auto frontmatter = note::markdown::read_frontmatter(split.frontmatter)) {
    for (const std::string& attendee : frontmatter->normalized_attendees()) {
      std::string name = clean_attendee(attendee);
      if (name.empty()) continue;
      if (!known.insert(match_key(name)).second) continue;
      // A first or last name alone is then not proposed again as a phrase.
      for (std::string_view word : base::text::split_white_space(name)) known.insert(match_key(word));
      suggestions.push_back({.canonical = std::move(name), .kind = "person", .aliases = {},
                             .reason = "attendee not in vocabulary", .count = 1});
    }
  }

  std::map<std::string, std::uint64_t, std::less<>> counts;
  for (std::string& phrase : body_phrases(split.body))
    if (!known.contains(match_key(phrase))) ++counts[std::move(phrase)];
  std::vector<std::pair<std::string, std::uint64_t>> phrases;
  for (auto& [phrase, count] : counts)
    if (count >= 2 && phrase.size() >= 4) phrases.emplace_back(phrase, count);
  // The map already holds byte order; a stable sort by count keeps it for ties.
  std::stable_sort(phrases.begin(), phrases.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (phrases.size() > max_phrases) phrases.resize(max_phrases);
  for (auto& [phrase, count] : phrases)
    suggestions.push_back({.canonical = std::move(phrase), .kind = "term", .aliases = {},
                           .reason = "repeated capitalized phrase in transcript", .count = count});
  if (suggestions.size() > max_suggestions) suggestions.resize(max_suggestions);
  return suggestions;
}

}  // namespace orvane::transcribe::vocabulary
