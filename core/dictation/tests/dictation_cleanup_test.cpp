#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "orvane/dictation/cleanup.hpp"

namespace orvane::dictation::dictation_cleanup {
namespace dictation_cleanup_test {

CleanupOptions options(DictationTargetKind kind = DictationTargetKind::chat, bool spoken_punctuation = false) {
  CleanupOptions out;
  out.target_kind = kind;
  out.spoken_punctuation = spoken_punctuation;
  return out;
}

std::string clean(std::string_view text, const CleanupOptions& options) {
  return dictation_cleanup::clean(text, options, false);
}

TEST(DictationCleanup, TerminalAndOffOnlyTrim) {
  EXPECT_EQ(clean("  um git status  ", options(DictationTargetKind::terminal_code)), "um git status");
  CleanupOptions off = options();
  off.engine = CleanupEngine::parse(" RAW ");
  EXPECT_EQ(clean("  um  hello . ", off), "um  hello .");
}

TEST(DictationCleanup, CleansStageByStage) {
  struct Case {
    std::string_view text;
    bool spoken_punctuation;
    std::string_view expected;
  };
  const Case cases[] = {
      {"So, um, I think   it works", false, "So, I think it works"},
      {"Um. ok", false, "Um. Ok"},
      {"hello comma world period new line next", true, "Hello, world.\nNext"},
      {"one new paragraph two", true, "One\n\nTwo"},
      {"a period of time", true, "A. of time"},
      {"wait....", true, "Wait..."},
      {"really!!", true, "Really!"},
      {"wait....", false, "Wait...."},
      {"what?! no", true, "What?! No"},
      {"a\n\n\n\nb", false, "A\n\nB"},
      {"one\t two\u00a0 three", false, "One two three"},
      {"i think i'm right and i'll try", false, "I think I'm right and I'll try"},
      {"iPhone and pi is i'x", false, "iPhone and pi is i'x"},
      {"mi i", false, "Mi I"},
      {"the the cat sat", false, "The cat sat"},
      {"we met J. smith", false, "We met J. smith"},
      {"use e.g. this", false, "Use e.g. this"},
      {"the U.S. army", false, "The U.S. army"},
      {"we met mr. smith", false, "We met mr. Smith"},
      {"done? \"yes.\" ok", false, "Done? \"Yes.\" Ok"},
      {"3 apples. ¿qué?", false, "3 apples. ¿Qué?"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean(c.text, options(DictationTargetKind::chat, c.spoken_punctuation)), c.expected) << c.text;
}

TEST(DictationCleanup, AgentPromptLeavesCodeLinesButFixesThePronoun) {
  const CleanupOptions agent = options(DictationTargetKind::agent_prompt);
  EXPECT_EQ(clean("git commit -m fix\nplease review it", agent), "git commit -m fix\nPlease review it");
  EXPECT_EQ(clean("git commit -m fix\nplease review it", options()), "Git commit -m fix\nPlease review it");
  EXPECT_EQ(clean("ls -i src", agent), "ls -I src");
  EXPECT_EQ(clean("hello. world", agent), "hello. world");
}

TEST(DictationCleanup, AppliesReplacementsInOrderAsWholeWords) {
  CleanupOptions dictionary = options();
  dictionary.replacements = {{"jay son", "JSON"}};
  EXPECT_EQ(clean("send the Jay Son file", dictionary), "Send the JSON file");
  EXPECT_EQ(clean("send the jayson file", dictionary), "Send the jayson file");
  dictionary.replacements = {{"new york", "New York"}, {"york", "York City"}};
  EXPECT_EQ(clean("new york", dictionary), "New York City");
}

TEST(DictationCleanup, ReplacePhraseMatchesFullLowerCaseAndBoundaries) {
  EXPECT_EQ(replace_phrase("STRASSE and Straße", "straße", "X"), "STRASSE and X");
  EXPECT_EQ(replace_phrase("don't period's period", "period", "."), "don't period's .");
  EXPECT_EQ(replace_phrase("abc", "", "x"), "abc");
  EXPECT_EQ(replace_phrase("pe", "period", "."), "pe");
}

TEST(DictationCleanup, StripsOnlyKnownSoundAnnotations) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"I like (laughs) it", "I like it"},
      {"done (coughing).", "done."},
      {"(applause)", "(applause)"},
      {"(sighs)...", ""},
      {"well[Clears   Throat]next", "well next"},
      {"open (laughs", "open (laughs"},
      {"keep  spaces  here", "keep  spaces  here"},
      {"  (risas) hola ", "hola"},
      {"a (sigh)] b", "a ] b"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(strip_sound_annotations(text), expected) << text;
}

TEST(DictationCleanup, FillerWordsAllowOnlyATrailingComma) {
  EXPECT_TRUE(is_filler_word("UM,"));
  EXPECT_TRUE(is_filler_word("hmm"));
  EXPECT_FALSE(is_filler_word("um."));
  EXPECT_FALSE(is_filler_word("um?"));
  EXPECT_FALSE(is_filler_word("umbrella"));
}

TEST(DictationCleanup, LooksLikeCodeByTheFirstToken) {
  const std::pair<std::string_view, bool> cases[] = {
      {"$ git status", false}, {"$git status", true}, {"##>ls", true},       {"Git status", false},  {"--force now", true},
      {"http://x y", true},   {"src/main.cpp", true}, {"snake_case", true},  {"Done. yes", true},
      {"iPhone rocks", true}, {"Hello world", false}, {"", false},            {"  hello Foo", false},
  };
  for (const auto& [line, code] : cases) EXPECT_EQ(looks_like_code(line), code) << line;
  EXPECT_TRUE(looks_like_shell_command("  $git push"));
  EXPECT_FALSE(looks_like_shell_command("src/main.cpp"));
}

TEST(DictationCleanup, TidySpacingNormalisesAndPullsPunctuationIn) {
  EXPECT_EQ(tidy_spacing("  hello ,  world  !\n\n\n  next ? "), "hello, world!\n\nnext?");
}

TEST(DictationCleanup, RemovesDisfluenciesOnlyWhenAccumulateIsOff) {
  const CleanupOptions chat = options();
  EXPECT_EQ(dictation_cleanup::clean("meet on monday, actually tuesday", chat, true), "Meet on tuesday");
  EXPECT_EQ(dictation_cleanup::clean("meet on monday, actually tuesday", chat, false), "Meet on monday, actually tuesday");
  // Code-like lines, no fillers and terminals leave the text as it was.
  EXPECT_EQ(remove_disfluencies_by_line("git on monday, actually tuesday\nok", chat), "git on monday, actually tuesday\nok");
  CleanupOptions no_fillers = chat;
  no_fillers.remove_fillers = false;
  EXPECT_EQ(remove_disfluencies_by_line(" on monday, actually tuesday", no_fillers), " on monday, actually tuesday");
}

TEST(DictationCleanup, InvalidBytesBecomeReplacementCharactersNotCuts) {
  EXPECT_EQ(clean("\xff um hello\xc3", options()), "\uFFFD hello\uFFFD");
  EXPECT_EQ(strip_sound_annotations("\xff (laughs) ok"), "\uFFFD ok");
}

TEST(DictationCleanup, SpanishTextGetsItsRulesAndOpeningMarks) {
  CleanupOptions spanish = options(DictationTargetKind::chat, true);
  spanish.language = "es";
  EXPECT_EQ(clean("eh, mmm hola coma cómo estás?", spanish), "Hola, ¿cómo estás?");
  EXPECT_EQ(clean("la la coma", spanish), "La coma");
}

}  // namespace dictation_cleanup_test
}  // namespace orvane::dictation::dictation_cleanup
