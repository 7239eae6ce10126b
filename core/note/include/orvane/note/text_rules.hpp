// Small text rules that other subsystems apply to a meeting's text: the list-item
// reader of edited note sections, the single-word entries of the name-correction pool,
// and the character class a title is trimmed by. Pure functions without failures.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace orvane::note::section_edit {

enum class Tick : std::uint8_t { Ticked, Unticked, NoBox };

struct BulletLine {
  Tick tick = Tick::NoBox;
  std::string text;  // never empty
  bool operator==(const BulletLine&) const = default;
};

// "- [ ] Call the bank", "*[x]done", "+ note"; nothing for a line that is no list item
// or whose item text is empty.
std::optional<BulletLine> parse_bullet_line(std::string_view line);

// The marks of a task list's box and the check marks models draw in their place: each
// is read in brackets ("[x]", "[✓]"), the glyphs bare too ("✅ Done").
struct BoxMark {
  std::string_view text;
  Tick tick;
  bool bare;
};
std::span<const BoxMark> box_marks();

// A leading box of `box_marks` (an emoji's variation selector after its mark is part of
// it) taken off `text`, and the white space after it; NoBox, and `text` as it was, for
// any other start.
Tick take_box(std::string_view& text);

}  // namespace orvane::note::section_edit

namespace orvane::note::name_correction {

struct SingleWordName {
  std::string name;  // the entry trimmed, as written
  std::string key;
  bool confirmed = false;
  bool operator==(const SingleWordName&) const = default;
};

// The comparison key of a name; name correction passes its own folding rule so the
// pool and the confirmed attendees are keyed alike.
using FoldName = std::string (*)(std::string_view);

// Nothing unless the trimmed entry is exactly one word.
std::optional<SingleWordName> single_word_name(std::string_view entry, const std::set<std::string, std::less<>>& confirmed,
                                               FoldName fold_name);

// Every white-space separated word of the confirmed attendees, folded, empty keys left out.
std::set<std::string, std::less<>> confirmed_name_keys(std::span<const std::string> attendees, FoldName fold_name);

}  // namespace orvane::note::name_correction

namespace orvane::note {

// Unicode white space and the 32 printable ASCII punctuation characters; typographic
// quotes, dashes and the ellipsis are not included.
bool is_space_or_punctuation(char32_t c);

}  // namespace orvane::note
