#include "orvane/note/text_rules.hpp"

#include "orvane/base/text/utf8.hpp"

namespace orvane::note::section_edit {
namespace {

std::string_view trim_start(std::string_view s) { return base::text::trim_start_white_space(s); }

}  // namespace

std::optional<BulletLine> parse_bullet_line(std::string_view line) {
  const std::string valid = base::text::to_valid_utf8(line);
  std::string_view rest = trim_start(valid);
  if (rest.empty() || (rest[0] != '-' && rest[0] != '*' && rest[0] != '+')) return std::nullopt;
  rest = trim_start(rest.substr(1));
  const Tick tick = take_box(rest);
  rest = base::text::trim_white_space(rest);
  if (rest.empty()) return std::nullopt;
  return BulletLine{tick, std::string(rest)};
}

Tick take_box(std::string_view& text) {
  Tick tick = Tick::NoBox;
  if (text.starts_with("[ ]")) {
    tick = Tick::Unticked;
  } else if (text.starts_with("[x]") || text.starts_with("[X]")) {
    tick = Tick::Ticked;
  }
  if (tick != Tick::NoBox) text = trim_start(text.substr(3));
  return tick;
}

}  // namespace orvane::note::section_edit

namespace orvane::note::name_correction {

std::optional<SingleWordName> single_word_name(std::string_view entry, const std::set<std::string, std::less<>>& confirmed,
                                               FoldName fold_name) {
  const std::string valid = base::text::to_valid_utf8(entry);
  const std::string_view name = base::text::trim_white_space(valid);
  if (name.empty() || base::text::split_white_space(name).size() != 1) return std::nullopt;
  std::string key = fold_name(name);
  const bool is_confirmed = confirmed.contains(key);
  return SingleWordName{std::string(name), std::move(key), is_confirmed};
}

std::set<std::string, std::less<>> confirmed_name_keys(std::span<const std::string> attendees, FoldName fold_name) {
  std::set<std::string, std::less<>> keys;
  for (const std::string& attendee : attendees) {
    const std::string valid = base::text::to_valid_utf8(attendee);
    for (std::string_view word : base::text::split_white_space(valid))
      if (std::string key = fold_name(word); !key.empty()) keys.insert(std::move(key));
  }
  return keys;
}

}  // namespace orvane::note::name_correction

namespace orvane::note {

bool is_space_or_punctuation(char32_t c) {
  if (base::text::is_white_space(c)) return true;
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

}  // namespace orvane::note
