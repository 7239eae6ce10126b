#include "orvane/speakers/name_match.hpp"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>

#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"

namespace orvane::speakers::name_match {

namespace {

constexpr std::array<std::string_view, 163> stop_words = {
    "a", "an", "the", "and", "or", "but", "so", "as", "at", "by", "for", "from", "in", "into", "of", "off", "on",
    "onto", "to", "too", "up", "down", "out", "over", "under", "with", "via", "per", "vs", "we", "you", "your",
    "yours", "i", "me", "my", "mine", "he", "him", "his", "she", "her", "hers", "it", "its", "they", "them", "their",
    "theirs", "this", "that", "these", "those", "here", "there", "then", "than", "is", "am", "are", "was", "were",
    "be", "been", "being", "do", "did", "does", "done", "has", "had", "have", "will", "would", "can", "could",
    "should", "may", "might", "must", "shall", "go", "got", "get", "well", "yes", "no", "not", "now", "new", "one",
    "two", "who", "why", "how", "what", "when", "where", "ok", "okay", "just", "like", "also", "more", "most",
    "some", "any", "all", "each", "even", "only", "very", "much", "many", "few", "our", "ours", "us", "if", "else",
    "about", "after", "before", "again", "team", "group", "staff", "board", "crew", "panel", "folks", "everyone",
    "everybody", "guys", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "january",
    "february", "march", "april", "june", "july", "august", "september", "october", "november", "december", "mark",
    "bill", "art", "grace", "hope", "min", "rose", "dawn", "sunny", "drew", "sun"};

char32_t latin1_fold(char32_t c) {
  if (c >= U'à' && c <= U'å') return U'a';
  if (c == U'ç') return U'c';
  if (c >= U'è' && c <= U'ë') return U'e';
  if (c >= U'ì' && c <= U'ï') return U'i';
  if (c == U'ñ') return U'n';
  if ((c >= U'ò' && c <= U'ö')) return U'o';
  if (c >= U'ù' && c <= U'ü') return U'u';
  if (c == U'ý' || c == U'ÿ') return U'y';
  return c;
}

template <class F>
void each_scalar(std::string_view s, F f) {
  for (std::size_t at = 0; at < s.size();) {
    const base::text::Scalar sc = base::text::decode(s, at);
    f(sc.valid ? sc.value : U'\uFFFD');
    at += sc.size;
  }
}

// Maximal runs of characters for which `keep` holds.
template <class Keep>
std::vector<std::string> runs(std::string_view s, Keep keep) {
  std::vector<std::string> out;
  std::string current;
  each_scalar(s, [&](char32_t c) {
    if (keep(c)) {
      base::text::append_utf8(current, c);
    } else if (!current.empty()) {
      out.push_back(std::exchange(current, {}));
    }
  });
  if (!current.empty()) out.push_back(current);
  return out;
}

bool alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0; }

}  // namespace

bool is_stop_word(std::string_view folded) {
  return std::find(stop_words.begin(), stop_words.end(), folded) != stop_words.end();
}

std::string lowercase_chars(std::string_view text) {
  std::string out;
  each_scalar(base::text::to_lower(text), [&](char32_t c) { base::text::append_utf8(out, latin1_fold(c)); });
  return out;
}

std::string name_key(std::string_view text) { return base::text::fold_marks(text); }

std::vector<std::string> name_tokens(std::span<const std::string> texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    for (std::string_view word : base::text::split_white_space(t)) {
      bool letters = true;
      each_scalar(word, [&](char32_t c) { letters = letters && alphabetic(c); });
      if (!letters || base::text::count_chars(word) < 2 || is_stop_word(lowercase_chars(word))) continue;
      out.emplace_back(word);
    }
  }
  return out;
}

std::set<std::string> word_set(std::span<const std::string> texts) {
  std::set<std::string> out;
  for (const std::string& t : texts) {
    for (std::string_view word : base::text::split_white_space(t)) {
      if (!word.empty()) out.insert(lowercase_chars(word));
    }
  }
  return out;
}

void word_tokens(std::string_view text, std::set<std::string>& out) {
  for (const std::string& run : runs(text, alphabetic)) out.insert(name_key(run));
}

bool is_unique_name(const std::map<std::string, std::size_t>& counts, std::string_view name) {
  const auto found = counts.find(name_key(name));
  return found != counts.end() && found->second == 1;
}

std::vector<std::string> prompt_safe_name(std::span<const std::string> texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    std::string safe;
    std::size_t kept = 0;
    each_scalar(t, [&](char32_t c) {
      if (kept >= 80) return;
      base::text::append_utf8(safe, c == U'<' || c == U'>' || c == U'\n' || c == U'\r' ? U' ' : c);
      ++kept;
    });
    out.push_back(std::move(safe));
  }
  return out;
}

std::string slug_words(std::string_view slug) {
  std::string out(slug);
  std::replace(out.begin(), out.end(), '-', ' ');
  return out;
}

}  // namespace orvane::speakers::name_match
