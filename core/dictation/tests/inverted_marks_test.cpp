#include <gtest/gtest.h>

#include <string_view>

#include "orvane/dictation/inverted_marks.hpp"

namespace orvane::dictation::dictation_es {
namespace inverted_marks_test {

struct Case {
  std::string_view text;
  std::string_view expected;
};

TEST(InvertedMarks, TagsInterjectionsQuotesAndQuestionWords) {
  const Case cases[] = {
      {"vienes mañana?", "¿vienes mañana?"},
      {"qué bien!", "¡qué bien!"},
      // Tag questions open at the tag; only the nearest comma counts.
      {"vienes mañana, verdad?", "vienes mañana, ¿verdad?"},
      {"lo hacemos así, te parece?", "lo hacemos así, ¿te parece?"},
      {"está listo,  No es cierto?", "está listo,  ¿No es cierto?"},
      {"vienes, amigo, mañana?", "¿vienes, amigo, mañana?"},
      {"oye, vienes?", "oye, ¿vienes?"},
      {"hola, qué tal! mira, vienes?", "hola, ¡qué tal! mira, ¿vienes?"},
      // Already opened.
      {"¿vienes?", "¿vienes?"},
      {"¡hola!", "¡hola!"},
      // An unpunctuated last sentence opening with a question word.
      {"hola. dónde estás", "hola. ¿dónde estás?"},
      {"por qué no vienes  ", "¿por qué no vienes?  "},
      {"dónde", "dónde"},
      {"quién sabe lo que pasó", "quién sabe lo que pasó"},
      {"qué hora es", "qué hora es"},
      {"dónde estás.", "dónde estás."},
      {"dónde estás. ya voy", "dónde estás. ya voy"},
      // Quotes: inside a sentence the mark opens the sentence; a quoted question opens after the quote.
      {"me dijo \"vienes?\" y se fue.", "¿me dijo \"vienes?\" y se fue."},
      {"\"vienes?\" dijo.", "\"¿vienes?\" dijo."},
      {"«vienes?» dijo.", "«¿vienes?» dijo."},
      // Sentences end at a mark followed by white space, a closing mark or nothing; line feeds split too.
      {"cuesta 3.5 euros?", "¿cuesta 3.5 euros?"},
      {"vienes?\nsí!", "¿vienes?\n¡sí!"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(add_inverted_marks(c.text), c.expected);
  }
}

TEST(InvertedMarks, PositionsCountCharactersNotBytes) {
  // Accented letters before the insertion point do not shift it.
  EXPECT_EQ(add_inverted_marks("ñandú año. está listo, verdad?"), "ñandú año. está listo, ¿verdad?");
  EXPECT_EQ(add_inverted_marks("é. á, oye, ó ú?"), "é. ¿á, oye, ó ú?");
}

}  // namespace inverted_marks_test
}  // namespace orvane::dictation::dictation_es
