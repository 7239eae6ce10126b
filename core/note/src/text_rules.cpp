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

std::span<const BoxMark> box_marks() {
  static constexpr BoxMark marks[] = {{" ", Tick::Unticked, false},     {"x", Tick::Ticked, false},
                                      {"X", Tick::Ticked, false},       {"\u2610", Tick::Unticked, true},
                                      {"\u2713", Tick::Ticked, true},  {"\u2714", Tick::Ticked, true},
                                      {"\u2611", Tick::Ticked, true},  {"\u2705", Tick::Ticked, true}};
  return marks;
}

Tick take_box(std::string_view& text) {
  // An emoji's variation selector after a mark is part of it.
  const auto after_mark = [](std::string_view rest, std::string_view mark) -> std::optional<std::string_view> {
    if (!rest.starts_with(mark)) return std::nullopt;
    rest.remove_prefix(mark.size());
    if (rest.starts_with("\ufe0f")) rest.remove_prefix(3);
    return rest;
  };
  for (const BoxMark& mark : box_marks()) {
    std::optional<std::string_view> rest;
    if (text.starts_with('[')) {
      rest = after_mark(text.substr(1), mark.text);
      if (rest && !rest->starts_with(']')) rest.reset();
      if (rest) rest->remove_prefix(1);
    } else if (mark.bare) {
      rest = after_mark(text, mark.text);
    }
    if (!rest) continue;
    text = trim_start(*rest);
    return mark.tick;
  }
  return Tick::NoBox;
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
