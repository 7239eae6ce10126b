#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "orvane/dictation/spanish.hpp"

namespace orvane::dictation::dictation_es {
namespace spanish_rules_test {

struct DetectCase {
  std::optional<std::string_view> language;
  std::string_view text;
  bool spanish;
};

TEST(SpanishRules, DetectsSpanishFromSettingOrWords) {
  const DetectCase cases[] = {
      {"ES-ar", "the meeting", true},
      {" es ", "the meeting", true},
      {"es_MX", "", true},
      {"spanish", "el equipo y la agenda", false},
      {"en", "el equipo y la agenda", false},
      {"es-", "the meeting", true},
      {"e", "el equipo y la agenda", false},
      {"auto", "el equipo y la agenda", true},
      {"", "el equipo y la agenda", true},
      {std::nullopt, "hola, qué tal", true},       // one indicator, an accent, no English
      {std::nullopt, "la meeting", false},         // one indicator, no accent
      {std::nullopt, "the agenda de hoy", true},   // S = 2, E = 1
      {std::nullopt, "the meeting de hoy is", false},  // S = 2, E = 2
      {std::nullopt, "qué tal", false},            // an accent but no indicator word
      {std::nullopt, "de2hoy", true},              // digits separate words
  };
  for (const DetectCase& c : cases)
    EXPECT_EQ(is_spanish(c.language, c.text), c.spanish)
        << (c.language ? std::string(*c.language) : "(none)") << " / " << c.text;
}

TEST(SpanishRules, RemovesFillersOnlyInContext) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"eh, mmm quiero", "quiero"},
      {"es bueno saberlo", "es bueno saberlo"},
      {"mañana, este, vamos", "mañana, vamos"},
      {"o sea", "o sea"},
      {"eh pues bueno vamos", "vamos"},         // a soft run after a hard filler
      {"pues bueno eh vamos", "vamos"},         // a soft run before one
      {"pues vamos", "pues vamos"},             // a lone soft filler stays
      {"listo. este, vamos", "listo. este, vamos"},  // a sentence end is no clause comma
      {"eh   quiero  eso", "quiero eso"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(remove_spanish_fillers(line), expected) << line;
}

TEST(SpanishRules, CollapsesStutters) {
  const std::tuple<std::string_view, bool, std::string_view> cases[] = {
      {"the the cat", false, "the cat"},
      {"The the cat", false, "The cat"},  // kept as first written
      {"gato gato", true, "gato gato"},
      {"gato gato gato", true, "gato"},
      {"no no no", true, "no no no"},
      {"de de casa", true, "de casa"},
      {"de de casa", false, "de de casa"},
      {"it's it's fine", false, "it's it's fine"},
      {"hi, hi, hi", false, "hi, hi, hi"},  // tokens with commas are not words
  };
  for (const auto& [line, spanish, expected] : cases)
    EXPECT_EQ(collapse_repeated_words(line, spanish), expected) << line;
}

TEST(SpanishRules, ConvertsSpokenPunctuationWhereItIsPunctuation) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"hola coma qué tal", "hola, qué tal"},
      {"coma es una palabra", "coma es una palabra"},
      {"la coma", "la coma"},
      {"el sitio punto com", "el sitio punto com"},
      {"dos punto cinco", "dos punto cinco"},
      {"tengo dos puntos extra", "tengo dos puntos extra"},
      {"dice dos puntos", "dice:"},
      {"dice dos puntos nueva línea", "dice:\n"},
      {"hola punto y aparte mañana", "hola.\nmañana"},
      {"nueva línea de productos", "nueva línea de productos"},
      {"listo. nueva línea", "listo.\n"},
      {"nueva línea hola", "\nhola"},  // a line command at the line start converts
      {"hola nuevo párrafo chau", "hola\n\nchau"},
      {"fin punto y coma sigue", "fin; sigue"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(spanish_spoken_punctuation(line), expected) << line;
}

TEST(SpanishRules, PlainWordAndPhraseMatch) {
  EXPECT_EQ(plain_word("Hola,")->word, "hola");
  EXPECT_TRUE(plain_word("Hola,")->comma);
  EXPECT_FALSE(plain_word(",").has_value());
  EXPECT_FALSE(plain_word("hola.").has_value());
  const std::vector<std::string_view> tokens = {"Punto", "Y", "aparte"};
  EXPECT_TRUE(tokens_match_phrase(tokens, 0, {"punto", "y", "aparte"}));
  EXPECT_FALSE(tokens_match_phrase(tokens, 1, {"y", "aparte", "x"}));
  EXPECT_FALSE(tokens_match_phrase(tokens, 4, {"y"}));
}

TEST(SpanishRules, InvertedMarkGoesAfterLeadingInterjection) {
  EXPECT_EQ(question_start_after_interjection(U"hola, cómo estás?", 0), 6u);
  EXPECT_EQ(question_start_after_interjection(U"holanda, cómo estás?", 0), 0u);
  EXPECT_EQ(question_start_after_interjection(U"Ya. Mirá,   qué lindo", 4), 12u);
  EXPECT_EQ(question_start_after_interjection(U"hola", 0), 0u);
  EXPECT_EQ(question_start_after_interjection(U"hola,", 0), 5u);
}

TEST(SpanishRules, RemovesLineDisfluenciesExceptInShellCommands) {
  dictation_cleanup::CleanupOptions options;
  EXPECT_EQ(remove_line_disfluencies("meet on monday, actually tuesday", options), "meet on tuesday");
  EXPECT_EQ(remove_line_disfluencies("git push monday, actually tuesday", options), "git push monday, actually tuesday");
  EXPECT_EQ(remove_line_disfluencies("nothing  to  fix", options), "nothing  to  fix");
}

TEST(SpanishRules, TidiesLinesButNotShellCommands) {
  EXPECT_EQ(tidy_line("  hola ,  qué tal ? "), "hola, qué tal?");
  EXPECT_EQ(tidy_line("git  commit -m fix ,"), "git  commit -m fix ,");
}

TEST(SpanishRules, CapitalizesHintTermParts) {
  EXPECT_EQ(capitalized_term_parts("nueva-york"), (std::vector<std::string>{"Nueva", "York"}));
  EXPECT_EQ(capitalized_term_parts("a--b"), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(capitalized_term_parts("ßuper-ñandú"), (std::vector<std::string>{"SSuper", "Ñandú"}));
  EXPECT_TRUE(capitalized_term_parts("-").empty());
}

}  // namespace spanish_rules_test
}  // namespace orvane::dictation::dictation_es
