#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/dictation/polish_cues.hpp"

namespace orvane::dictation::dictation_polish {
namespace polish_cues_test {

TEST(PolishCues, QuestionMarks) {
  EXPECT_TRUE(has_question_mark("\u00bfVienes ma\u00f1ana"));
  EXPECT_TRUE(has_question_mark("Is it done?"));
  EXPECT_FALSE(has_question_mark("Is it done\uff1f"));
  EXPECT_FALSE(has_question_mark("Is it done\u037e"));
  EXPECT_FALSE(has_question_mark(""));
}

TEST(PolishCues, EsteWithAComma) {
  for (const char* yes : {"Bueno, ESTE, ma\u00f1ana", "este,", "a\u00a0Este,\u3000b"})
    EXPECT_TRUE(has_este_comma(yes)) << yes;
  for (const char* no : {"este , ma\u00f1ana", "este,,", "(este,", "este,ma\u00f1ana", "este", "", "\u00e9ste,"})
    EXPECT_FALSE(has_este_comma(no)) << no;
}

TEST(PolishCues, EsteBeforeAnImperative) {
  using Words = std::vector<std::string>;
  for (const Words& yes : {Words{"este", "pod\u00e9s", "venir"}, Words{"ok", "este", "este", "hacelo"},
                           Words{"este", "revis\u00e1"}, Words{"este", "podes"}})
    EXPECT_TRUE(has_este_imperative(yes)) << yes.back();
  for (const Words& no : {Words{"este"}, Words{}, Words{"este", "hace"}, Words{"Este", "pod\u00e9s"},
                          Words{"este", "pod\u00e9s?"}, Words{"este", "pode\u0301s"}, Words{"pod\u00e9s", "este"}})
    EXPECT_FALSE(has_este_imperative(no)) << (no.empty() ? "" : no.back());
}

TEST(PolishCues, SharedWords) {
  EXPECT_EQ(shared_word_count({"hola", "che"}, {"che", "vos"}), 1u);
  EXPECT_EQ(shared_word_count({"hola", "che"}, {}), 0u);
  EXPECT_EQ(shared_word_count({"Che", "vos"}, {"che", "vos"}), 1u);
}

}  // namespace polish_cues_test
}  // namespace orvane::dictation::dictation_polish
