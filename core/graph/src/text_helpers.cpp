// The people graph's text helpers. Front-matter repair works on bytes (a broken note
// need not be UTF-8); title casing uses ICU's full case mappings, which no byte-wise
// or one-character-at-a-time mapping gives ("ß" upper-cases to "SS").
#include "orvane/graph/text_helpers.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>

#include "orvane/base/text/utf8.hpp"

namespace orvane::graph {

namespace {

using base::text::trim_raw;

// Only a "\r" just before a "\n" belongs to the break; a final "\n" ends the last line
// rather than starting an empty one.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (lf == std::string_view::npos) {
      lines.push_back(line);
      break;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(lf + 1);
  }
  return lines;
}

// A date-time without a zone reads as local time: it gains the local offset. One that
// has a zone ("Z", "+hh:mm", or "-hh:mm" as a third "-") or no time is left alone.
std::optional<std::string> repair_date(std::string_view trimmed, std::string_view offset_suffix) {
  constexpr std::string_view key = "date:";
  if (!trimmed.starts_with(key) || trimmed.size() == key.size()) return std::nullopt;
  const std::string_view value = trim_raw(trimmed.substr(key.size()));
  const bool zoneless = value.find('T') != std::string_view::npos && value.find('+') == std::string_view::npos &&
                        value.find('Z') == std::string_view::npos && std::ranges::count(value, '-') <= 2;
  if (!zoneless) return std::nullopt;
  return std::string("date: ").append(value).append(offset_suffix);
}

// A people list broken by stray brackets, spaces or empty items becomes one flow list;
// the indentation and key are kept as written.
std::optional<std::string> repair_people(std::string_view line, std::string_view trimmed) {
  if (!trimmed.starts_with("people:") || trimmed.find('[') == std::string_view::npos) return std::nullopt;
  const std::size_t colon = line.find(':');
  std::string items;
  for (const char c : line.substr(colon + 1)) {
    if (c != '[' && c != ']') items += c;
  }
  std::string out(line.substr(0, colon + 1));
  out += " [";
  bool first = true;
  std::string_view rest = items;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = trim_raw(rest.substr(0, comma));
    if (!item.empty()) {
      if (!first) out += ", ";
      out += item;
      first = false;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  out += ']';
  return out;
}

// Free text after "due:" ("next week", "@tomorrow") is quoted so YAML reads it as a
// string; a date (it starts with a digit) or a value already quoted is left alone.
std::optional<std::string> repair_due(std::string_view line, std::string_view trimmed) {
  constexpr std::string_view key = "due:";
  if (!trimmed.starts_with(key) || line.find('"') != std::string_view::npos) return std::nullopt;
  const std::string_view value = trim_raw(trimmed.substr(key.size()));
  if (value.empty() || (value.front() >= '0' && value.front() <= '9')) return std::nullopt;
  const auto indent = static_cast<std::size_t>(trimmed.data() - line.data());
  return std::string(indent, ' ').append("due: \"").append(value).append("\"");
}

std::string repair_line(std::string_view line, std::string_view offset_suffix) {
  const std::string_view trimmed = trim_raw(line);
  if (auto date = repair_date(trimmed, offset_suffix)) return *date;
  if (auto people = repair_people(line, trimmed)) return *people;
  if (auto due = repair_due(line, trimmed)) return *due;
  return std::string(line);
}

std::string title_case(std::string_view word) {
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  const int32_t first_length = U16_LENGTH(source.char32At(0));
  const icu::Locale& root = icu::Locale::getRoot();
  icu::UnicodeString upper_first(source, 0, first_length);
  upper_first.toUpper(root);
  // The rest is lower-cased with the whole word around it, so that a capital sigma
  // ending the word after its first letter ("ΑΣ") becomes the final small sigma. Only
  // the sigma's mapping depends on its neighbours, never the first letter's, so the
  // word's lower case begins with the first letter's own.
  icu::UnicodeString lower_first(source, 0, first_length);
  lower_first.toLower(root);
  icu::UnicodeString lower_word(source);
  lower_word.toLower(root);
  icu::UnicodeString cased = upper_first;
  cased.append(lower_word, lower_first.length(), lower_word.length() - lower_first.length());
  std::string out;
  cased.toUTF8String(out);
  return out;
}

}  // namespace

std::vector<std::string> repair_front_matter_lines(std::string_view text, std::string_view offset_suffix) {
  std::vector<std::string> out;
  for (const std::string_view line : split_lines(text)) out.push_back(repair_line(line, offset_suffix));
  return out;
}

std::vector<std::string> title_case_words(std::string_view text) {
  // Words are found in valid UTF-8 only: a byte of a transcript line that is not
  // becomes U+FFFD, and the rest of the name keeps its letters.
  const std::string valid = base::text::to_valid_utf8(text);
  std::vector<std::string> out;
  for (const std::string_view word : base::text::split_white_space(valid)) out.push_back(title_case(word));
  return out;
}

std::vector<std::string> cluster_member_names(std::span<const std::size_t> member_positions,
                                              std::span<const AliasCandidate> people) {
  std::vector<std::string> names;
  names.reserve(member_positions.size());
  // Positions come from the same list; one outside it (a caller's mistake) is skipped
  // rather than read past the end.
  for (const std::size_t position : member_positions) {
    if (position < people.size()) names.push_back(people[position].name);
  }
  return names;
}

}  // namespace orvane::graph
