#include <gtest/gtest.h>

#include <string>

#include "orvane/dictation/disfluency.hpp"

namespace orvane::dictation::dictation_disfluency {
namespace disfluency_test {

struct Case {
  std::string_view line;
  std::string_view expected;
  bool spanish = false;
};

TEST(Disfluency, CorrectionsAndRefusals) {
  const Case cases[] = {
      // Quick swaps of a weekday or a figure.
      {"meet on monday, actually tuesday", "meet on tuesday"},
      {"buy 3, actually 4 tickets", "buy 4 tickets"},
      {"buy 3, actually 4 red tickets", "buy 3, actually 4 red tickets"},
      {"move it -3, actually 4", "move it -3, actually 4"},
      // The replacement restates the sentence, or an article phrase with the same last word.
      {"I'll send it tomorrow, scratch that, I'll send it today", "I'll send it today"},
      {"send it tomorrow, scratch that, today", "send it tomorrow, scratch that, today"},
      {"I want the red car, actually the blue car", "I want the blue car"},
      {"Done. I'll call Ann, I mean I'll call Bob", "Done. I'll call Bob"},
      // Markers that are not corrections.
      {"I actually like it", "I actually like it"},
      {"actually tuesday", "actually tuesday"},
      {"on monday, actually", "on monday, actually"},
      // Discourse runs need "i mean".
      {"Well, I mean, let's start", "let's start"},
      {"Okay, well, let's start", "Okay, well, let's start"},
      {"Yes. Well, I mean, okay, go", "Yes. go"},
      // Guards return the line untouched, untrimmed.
      {"pay 3.5, actually 4 ", "pay 3.5, actually 4 "},
      {"on monday (actually tuesday)", "on monday (actually tuesday)"},
      {"say \u201cmonday, actually tuesday\u201d", "say \u201cmonday, actually tuesday\u201d"},
      {"'monday, actually tuesday", "'monday, actually tuesday"},
      {"ok. on monday, actually tuesday", "ok. on tuesday"},
      // A nothing-found pass trims.
      {"  hello there  ", "hello there"},
      // Spanish markers act only with the flag.
      {"el lunes, perdón, el martes", "el martes", true},
      {"el lunes, perdón, el martes", "el lunes, perdón, el martes", false},
      {"quedamos el lunes, no, el martes", "quedamos el martes", true},
      {"quedamos el lunes no el martes", "quedamos el lunes no el martes", true},
      {"no el lunes, perdón, el martes", "no el lunes, perdón, el martes", true},
      {"compré 3, digo, 4 entradas", "compré 4 entradas", true},
      {"compré 3, digo, 4 entradas rojas", "compré 3, digo, 4 entradas rojas", true},
      {"habla con Juan, perdón, con Pedro", "habla con Pedro", true},
      {"habla con Juan Carlos, mejor dicho, con Pedro", "habla con Pedro", true},
      {"el lunes, perdón, la martes", "el lunes, perdón, la martes", true},
      {"pagué 3,5, digo, 4", "pagué 3,5, digo, 4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(remove_disfluencies(c.line, c.spanish), c.expected);
  }
}

TEST(Disfluency, ChainedCorrectionsReTokenise) {
  EXPECT_EQ(remove_disfluencies("meet on monday, actually tuesday, actually friday", false), "meet on friday");
  EXPECT_EQ(remove_disfluencies("Ñoño pidió 3, actually 4, actually 5", false), "Ñoño pidió 5");
  EXPECT_EQ(remove_disfluencies("el lunes, perdón, el martes, digo, el miércoles", true), "el miércoles");
  // The longest line still processed, and one byte more.
  std::string line = "meet on monday, actually tuesday";
  line += std::string(4096 - line.size(), ' ');
  EXPECT_EQ(remove_disfluencies(line, false), "meet on tuesday");
  line += ' ';
  EXPECT_EQ(remove_disfluencies(line, false), line);
}

TEST(Disfluency, LongCorrectionChainKeepsTheLastValue) {
  // Each pass swaps the last pair, and the next pass sees the shortened line.
  std::string line = "buy 3";
  int last = 3;
  for (int n = 4; line.size() < 4080; ++n, ++last) line += ", actually " + std::to_string(n);
  EXPECT_EQ(remove_disfluencies(line, false), "buy " + std::to_string(last));
  std::string days = "on monday";
  while (days.size() < 4070) days += ", actually tuesday, actually monday";
  EXPECT_EQ(remove_disfluencies(days, false).substr(0, 3), "on ");
}

TEST(Disfluency, Helpers) {
  EXPECT_TRUE(is_soft_separator(""));
  EXPECT_TRUE(is_soft_separator(" ,\u2013\u2014- "));
  EXPECT_FALSE(is_soft_separator(", ."));
  const std::string_view line = "Éa b Ñ";
  EXPECT_TRUE(is_capitalized_word(line, 0, 3));
  EXPECT_FALSE(is_capitalized_word(line, 4, 5));
  EXPECT_FALSE(is_capitalized_word(line, 6, 8));  // one character

  const auto tokens = tokenize("Don’t STOP. Ça va, 3rd!");
  ASSERT_EQ(tokens.size(), 5u);
  EXPECT_EQ(tokens[0].text, "don’t");
  EXPECT_EQ(tokens[1].text, "stop");
  EXPECT_EQ(tokens[2].text, "ça");
  EXPECT_TRUE(starts_clause("Don’t STOP. Ça va, 3rd!", tokens, 2));
  EXPECT_FALSE(starts_clause("Don’t STOP. Ça va, 3rd!", tokens, 4));

  const std::string_view run = "So. well, I mean, go on";
  const auto range = find_discourse_run(run, tokenize(run));
  ASSERT_TRUE(range);
  EXPECT_EQ(run.substr(range->first, range->second - range->first), "well, I mean, ");
  EXPECT_FALSE(find_discourse_run("well, okay, go", tokenize("well, okay, go")));
}

}  // namespace disfluency_test
}  // namespace orvane::dictation::dictation_disfluency
