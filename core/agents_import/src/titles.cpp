#include "orvane/agents_import/titles.hpp"

#include <algorithm>
#include <array>
#include <span>

#include <fmt/core.h>

#include "orvane/agents_import/structure.hpp"
#include "orvane/base/text/fold.hpp"
#include "orvane/base/text/utf8.hpp"
#include "text_shape.hpp"

namespace orvane::agents_import::titles {

namespace text = base::text;
using detail::collapse;

namespace {

// Words a cut title must not end on: it would read as a sentence broken off.
constexpr std::array<std::string_view, 23> trailing_words = {
    "a",  "an", "and", "con", "de", "del", "e",    "el",  "en",  "for",  "in", "la",
    "las", "los", "o", "of", "on", "para", "por", "the", "to", "with", "y"};

constexpr std::array<std::string_view, 12> placeholder_titles = {
    "call", "note", "notes", "meeting", "new note", "untitled", "reunión", "nueva nota", "sin título",
    "untitled note", "untitled meeting", "get started with granola"};

constexpr std::array<std::string_view, 7> booking_phrases = {
    "booking is confirmed", "booking confirmed", "your booking", "reserva confirmada",
    "tu reserva", "meeting confirmed", "event confirmed"};

constexpr std::array<std::string_view, 4> invitation_prefixes = {"invitation:", "updated invitation", "accepted:",
                                                                 "invitación:"};

constexpr std::array<std::string_view, 4> connect_phrases = {"let's connect", "lets connect", "let's chat",
                                                             "let's meet"};

constexpr std::array<std::string_view, 9> length_units = {"m", "h", "hr", "min", "mins", "hour", "hora",
                                                          "minutes", "minutos"};

bool in(std::string_view word, std::span<const std::string_view> list) {
  return std::ranges::find(list, word) != list.end();
}

std::string_view strip_trailing_punctuation(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == ',' || s.back() == '-' || s.back() == ':' || s.back() == ';'))
    s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) { return text::trim_white_space(s); }

std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t hit = s.find(from, at);
    out.append(s.substr(at, hit - at));
    if (hit == std::string_view::npos) return out;
    out.append(to);
    at = hit + from.size();
  }
}

std::vector<std::string_view> split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  for (std::size_t at = 0;;) {
    const std::size_t hit = s.find(sep, at);
    out.push_back(s.substr(at, hit - at));
    if (hit == std::string_view::npos) return out;
    at = hit + sep.size();
  }
}

// The pieces between dashes, bars, colons and parentheses.
std::vector<std::string_view> split_at_marks(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t at = 0; at < s.size();) {
    const text::Scalar c = text::decode(s, at);
    const bool mark = c.valid && (c.value == U'\u2014' || c.value == U'\u2013' || c.value == U'|' ||
                                  c.value == U':' || c.value == U'(' || c.value == U')');
    if (mark) {
      out.push_back(s.substr(start, at - start));
      start = at + c.size;
    }
    at += c.size;
  }
  out.push_back(s.substr(start));
  return out;
}

// Lower-cased character by character with, for each byte of the lowered text that
// starts a character's form, the offset of that character in `s`; so a phrase found in
// the lowered text maps back to whole characters of the title.
struct LoweredMap {
  std::string lower;
  std::vector<std::size_t> origin;  // per byte of `lower`; npos inside a character's form
};

LoweredMap lower_with_map(std::string_view s) {
  LoweredMap map;
  for (std::size_t at = 0; at < s.size();) {
    const text::Scalar c = text::decode(s, at);
    const std::string lowered = text::to_lower(s.substr(at, c.size));
    map.origin.push_back(at);
    map.origin.resize(map.origin.size() + lowered.size() - 1, std::string_view::npos);
    map.lower.append(lowered);
    at += c.size;
  }
  map.origin.push_back(s.size());
  return map;
}

}  // namespace

std::string limit_title(std::string_view title) {
  const std::string clean = collapse(title);
  if (text::count_chars(clean) <= max_title_chars) return clean;

  // A long head before a separator is a title of its own; a short one says too little.
  const std::string_view window = detail::first_chars(clean, max_title_chars);
  for (std::string_view sep : {" \u2014 ", " \u2013 ", ": ", " - ", ", "}) {
    const std::size_t hit = window.find(sep);
    if (hit == std::string_view::npos) continue;
    const std::string_view head = trim(window.substr(0, hit));
    if (text::count_chars(head) > 34) return std::string(head);
  }

  std::string_view cut = detail::first_chars(clean, max_title_chars - 1);
  if (const std::size_t space = cut.rfind(' '); space != std::string_view::npos) cut = cut.substr(0, space);
  cut = strip_trailing_punctuation(cut);

  std::vector<std::string_view> words = split(cut, " ");
  while (words.size() > 1) {
    const std::string_view last = words.back();
    if (last != "-" && last != "\u2014" && !in(text::to_lower(last), trailing_words)) break;
    words.pop_back();
  }
  std::string joined;
  for (std::string_view word : words) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(word);
  }
  std::string out(strip_trailing_punctuation(joined));
  out.append("\u2026");
  return out;
}

bool is_placeholder(std::string_view title) {
  std::string lower = text::to_lower(trim(title));
  while (!lower.empty() && (lower.back() == '.' || lower.back() == '!')) lower.pop_back();
  if (lower.empty() || in(lower, placeholder_titles)) return true;
  if (std::ranges::any_of(booking_phrases, [&](std::string_view p) { return lower.find(p) != std::string::npos; }))
    return true;
  return std::ranges::any_of(invitation_prefixes, [&](std::string_view p) { return lower.starts_with(p); });
}

bool is_duration(std::string_view piece) {
  const std::string lower = text::to_lower(piece);
  const std::size_t lead = lower.find_first_not_of("0123456789 ");
  if (lead == 0 || lower.empty()) return false;
  if (lead == std::string::npos) return false;  // only digits and spaces: no unit
  return in(trim(std::string_view(lower).substr(lead)), length_units);
}

std::optional<std::vector<std::string>> scheduling_link_names(std::string_view title) {
  const std::string plain = replace_all(title, "\u2019", "'");
  const LoweredMap map = lower_with_map(plain);
  if (text::to_lower(plain).size() != plain.size()) return std::nullopt;

  std::size_t before = std::string::npos;
  std::size_t after = std::string::npos;
  for (std::string_view phrase : connect_phrases) {
    // The first hit that covers whole characters of the title.
    for (std::size_t hit = map.lower.find(phrase); hit != std::string::npos; hit = map.lower.find(phrase, hit + 1)) {
      const std::size_t end = hit + phrase.size();
      if (map.origin[hit] == std::string::npos || map.origin[end] == std::string::npos) continue;
      before = map.origin[hit];
      after = map.origin[end];
      break;
    }
    if (before != std::string::npos) break;
  }
  if (before == std::string::npos) return std::nullopt;

  const std::string joined = fmt::format("{} | {}", std::string_view(plain).substr(0, before),
                                         std::string_view(plain).substr(after));
  std::vector<std::string> names;
  for (std::string_view piece : split_at_marks(joined)) {
    for (std::string_view part : split(piece, " - ")) {
      part = trim(part);
      if (part.empty() || is_duration(part)) continue;
      for (std::string_view person : split(part, " and ")) {
        for (std::string_view name : split(person, " & ")) {
          name = trim(name);
          while (!name.empty() && name.front() == '-') name.remove_prefix(1);
          while (!name.empty() && name.back() == '-') name.remove_suffix(1);
          name = trim(name);
          if (!name.empty() && std::ranges::find(names, name) == names.end()) names.emplace_back(name);
        }
      }
    }
  }
  if (names.empty()) return std::nullopt;
  return names;
}

FixedTitle fix_title(std::string_view title, std::optional<std::string_view> notes) {
  const std::string clean = collapse(title);
  std::optional<std::string> topic;
  if (notes) {
    if (std::optional<std::string> first = structure::first_topic_title(*notes)) {
      const std::string_view trimmed = trim(*first);
      if (!trimmed.empty() && !is_placeholder(trimmed)) topic = std::string(trimmed);
    }
  }
  std::optional<std::vector<std::string>> names = scheduling_link_names(clean);

  FixedTitle fixed;
  std::string candidate;
  fixed.needs_review = true;
  if (names) {
    const std::string& first = names->front();
    if (topic && text::to_lower(*topic).find(text::to_lower(first)) != std::string::npos)
      candidate = *topic;
    else if (topic)
      candidate = fmt::format("{} \u2014 {}", *topic, first);
    else
      candidate = first;
  } else if (clean.empty()) {
    candidate = topic.value_or("Untitled meeting");
  } else if (is_placeholder(clean)) {
    candidate = topic.value_or(clean);
  } else {
    candidate = clean;
    fixed.needs_review = false;
  }
  fixed.title = limit_title(candidate);
  if (!clean.empty() && clean != fixed.title) fixed.original_title = clean;
  if (names) fixed.names = std::move(*names);
  return fixed;
}

}  // namespace orvane::agents_import::titles
