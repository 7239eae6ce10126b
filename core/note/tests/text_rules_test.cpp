#include <gtest/gtest.h>

#include "orvane/base/text/fold.hpp"
#include "orvane/note/text_rules.hpp"

namespace orvane {
namespace {

using note::section_edit::BulletLine;
using note::section_edit::Tick;

TEST(ParseBulletLine, Table) {
  const std::pair<const char*, std::optional<BulletLine>> cases[] = {
      {"- [ ] Call the bank", BulletLine{Tick::Unticked, "Call the bank"}},
      {"* [X] Ship it", BulletLine{Tick::Ticked, "Ship it"}},
      {"+ note", BulletLine{Tick::NoBox, "note"}},
      {"-[x]done", BulletLine{Tick::Ticked, "done"}},
      {"  - Review", BulletLine{Tick::NoBox, "Review"}},
      {"- [ ]", std::nullopt},
      {"- [ ]   ", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"-- text", BulletLine{Tick::NoBox, "- text"}},
      {"\u2022 item", std::nullopt},
      {"1. item", std::nullopt},
      {"- [ x ] Fix", BulletLine{Tick::NoBox, "[ x ] Fix"}},
      {"- [] empty box", BulletLine{Tick::NoBox, "[] empty box"}},
      {"- call [x] later", BulletLine{Tick::NoBox, "call [x] later"}},
      {"- [\u2713] Sent", BulletLine{Tick::Ticked, "Sent"}},
      {"- \u2705\ufe0f Booked", BulletLine{Tick::Ticked, "Booked"}},
      {"- \u2610 Open", BulletLine{Tick::Unticked, "Open"}},
      {"- \u2717 Dropped", BulletLine{Tick::NoBox, "\u2717 Dropped"}},
      {"\u00a0- [ ] Non-breaking lead\u3000", BulletLine{Tick::Unticked, "Non-breaking lead"}},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(note::section_edit::parse_bullet_line(line), expected) << line;
}

// The name-correction fold: lower case, then Latin-1 accents to their base letters.
std::string latin_fold(std::string_view s) {
  std::string out = base::text::to_lower(s);
  for (auto [from, to] : {std::pair{"\u00e9", "e"}, std::pair{"\u00e1", "a"}}) {
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from)) out.replace(at, 2, to);
  }
  return out;
}

TEST(SingleWordName, Table) {
  const std::vector<std::string> attendees = {"Jos\u00e9 Ruiz", "  ", "Jose  Ruiz"};
  const auto confirmed = note::name_correction::confirmed_name_keys(attendees, latin_fold);
  EXPECT_EQ(confirmed, (std::set<std::string, std::less<>>{"jose", "ruiz"}));

  using R = note::name_correction::SingleWordName;
  const std::pair<const char*, std::optional<R>> cases[] = {
      {"  Dana ", R{"Dana", "dana", false}},
      {"Dana Cole", std::nullopt},
      {"   ", std::nullopt},
      {"Jos\u00e9", R{"Jos\u00e9", "jose", true}},
      {"JOS\u00c9", R{"JOS\u00c9", "jose", true}},
  };
  for (const auto& [entry, expected] : cases)
    EXPECT_EQ(note::name_correction::single_word_name(entry, confirmed, latin_fold), expected) << entry;
  EXPECT_FALSE(note::name_correction::single_word_name("Jose", {}, latin_fold)->confirmed);
}

TEST(IsSpaceOrPunctuation, AsciiPunctuationAndUnicodeSpaceOnly) {
  for (char32_t c = 0; c < 128; ++c) {
    const bool expected = c == ' ' || (c >= '\t' && c <= '\r') || (c > ' ' && c < 127 && !std::isalnum(int(c)));
    EXPECT_EQ(note::is_space_or_punctuation(c), expected) << int(c);
  }
  for (char32_t c : {U'\u00a0', U'\u2003', U'\u3000', U'\u2028', U'\u0085'}) EXPECT_TRUE(note::is_space_or_punctuation(c));
  for (char32_t c : {U'\u201c', U'\u201d', U'\u2014', U'\u2026', U'\u00e9'}) EXPECT_FALSE(note::is_space_or_punctuation(c));
}

}  // namespace
}  // namespace orvane
