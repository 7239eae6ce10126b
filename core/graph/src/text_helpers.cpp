// The people graph's text helpers. Front-matter repair works on bytes (a broken note
// need not be UTF-8); title casing uses ICU's full case mappings, which no byte-wise
// or one-character-at-a-time mapping gives ("ß" upper-cases to "SS"), for the words
// that are not plain ASCII.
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
  // A quoted value keeps its quotes around the whole date, or the line would not read.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return std::string("date: ")
        .append(1, value.front())
        .append(value.substr(1, value.size() - 2))
        .append(offset_suffix)
        .append(1, value.back());
  }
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
  std::string out(indent, ' ');
  out.append("due: \"");
  for (const char c : value) {
    // Inside double quotes a backslash starts an escape: "\o/" would not read.
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out.append("\"");
}

std::string repair_line(std::string_view line, std::string_view offset_suffix) {
  const std::string_view trimmed = trim_raw(line);
  if (auto date = repair_date(trimmed, offset_suffix)) return *date;
  if (auto people = repair_people(line, trimmed)) return *people;
  if (auto due = repair_due(line, trimmed)) return *due;
  return std::string(line);
}

bool is_ascii(std::string_view word) {
  return std::ranges::all_of(word, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A word someone already wrote with a capital ("McDonald", "DJ", "SPEAKER_1") is
// spelled as they meant it; only a word written all in lower case is given its capital.
bool has_capital(std::string_view word) {
  if (is_ascii(word)) return std::ranges::any_of(word, [](char c) { return c >= 'A' && c <= 'Z'; });
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  icu::UnicodeString lower(source);
  lower.toLower(icu::Locale::getRoot());
  return lower != source;
}

// A word without capitals gains one: its first character's full upper-case mapping
// (which may be longer: "ß" gives "SS"), the rest as it is, lower case already.
std::string title_case(std::string_view word) {
  if (is_ascii(word)) {
    std::string out(word);
    if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
  }
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size())));
  const int32_t first_length = U16_LENGTH(source.char32At(0));
  icu::UnicodeString cased(source, 0, first_length);
  cased.toUpper(icu::Locale::getRoot());
  cased.append(source, first_length, source.length() - first_length);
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
  for (const std::string_view word : base::text::split_white_space(valid)) {
    out.push_back(has_capital(word) ? std::string(word) : title_case(word));
  }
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
