#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/dictation/commands.hpp"

namespace orvane::dictation::dictation_commands {
namespace commands_test {

using Kind = DictationTargetKind;

// Utterances whose cleaned text is what was heard.
std::vector<CommandSegment> heard(const std::vector<std::string_view>& utterances) {
  std::vector<CommandSegment> out;
  for (const std::string_view u : utterances) out.push_back({u, u});
  return out;
}

ExplicitCommandResult apply(const std::vector<std::string_view>& utterances, Kind mode = Kind::chat,
                            const VoiceSnippets& snippets = {}) {
  const auto segments = heard(utterances);
  return apply_explicit_voice_commands(segments, mode, true, snippets);
}

std::vector<std::string> kinds(const ExplicitCommandResult& r) {
  std::vector<std::string> out;
  for (const auto& c : r.commands_applied) out.push_back(c.kind);
  return out;
}

TEST(SpokenCommands, Recognition) {
  const std::pair<std::string_view, ExplicitCommand> cases[] = {
      {"scratch that", ScratchThat{}},
      {"  Scratch that.  ", ScratchThat{}},
      {"Borrá eso!", ScratchThat{}},
      {"\u00bf\u00a1Nueva l\u00ednea?", NewLine{}},
      {"salto de linea", NewLine{}},
      {"New paragraph.", NewParagraph{}},
      {"P\u00c1RRAFO NUEVO", NewParagraph{}},
      {"Nueva vi\u00f1eta", Bullet{}},
      {"insert snippet  Address ", InsertSnippet{"address"}},
      {"insert snippet ", NotACommand{}},
      {"please scratch that", NotACommand{}},
      {"scratch that now", NotACommand{}},
      {"new-line", NotACommand{}},
      // Spelled words: 2 to 32 single ASCII letters, and a case word.
      {"Spell last word as capital k a t e confirm.", SpelledWord{"Kate"}},
      {"spell last word as all caps n a s a confirm", SpelledWord{"NASA"}},
      {"spell last word as lowercase I O confirm", SpelledWord{"io"}},
      {"spell last word as o k confirm", SpelledWord{"ok"}},
      {"spell last word as k confirm", NotACommand{}},
      {"spell last word as k a t 3 confirm", NotACommand{}},
      {"spell last word as ka te confirm", NotACommand{}},
      {"spell last word as \u00e9 a confirm", NotACommand{}},
      {"spell last word as confirm", NotACommand{}},
      {"spell last word as capital confirm", NotACommand{}},
  };
  for (const auto& [spoken, want] : cases) EXPECT_EQ(parse_explicit_command(spoken), want) << spoken;

  std::string letters;
  for (int i = 0; i < 32; ++i) letters += "a ";
  EXPECT_EQ(parse_explicit_command("spell last word as " + letters + "confirm"), ExplicitCommand(SpelledWord{std::string(32, 'a')}));
  EXPECT_EQ(parse_explicit_command("spell last word as " + letters + "b confirm"), ExplicitCommand(NotACommand{}));
}

TEST(SpokenCommands, SixUtteranceLetter) {
  const auto r = apply({"Dear Anna", "new paragraph", "thanks for the notes", "see you soon", "scratch that", "bye"});
  EXPECT_EQ(r.text, "Dear Anna\n\nthanks for the notes bye");
  EXPECT_EQ(kinds(r), (std::vector<std::string>{"new_paragraph", "scratch_that"}));
  EXPECT_EQ(r.commands_applied[1].spoken_phrase, "scratch that");
  EXPECT_EQ(r.pre_command_text, "Dear Anna new paragraph thanks for the notes see you soon scratch that bye");
}

TEST(SpokenCommands, Application) {
  struct Case {
    std::vector<std::string_view> utterances;
    Kind mode;
    std::string text;
    std::vector<std::string> applied;
  };
  const Case cases[] = {
      // Scratch that needs something to take back and, for the only piece, something after.
      {{"scratch that"}, Kind::chat, "scratch that", {}},
      {{"Hello", "scratch that"}, Kind::chat, "Hello scratch that", {}},
      {{"Hello", "scratch that", "Hi"}, Kind::chat, "Hi", {"scratch_that"}},
      {{"Hello", "scratch that", "new line", "Hi"}, Kind::chat, "Hi", {"scratch_that", "new_line"}},
      {{"Hello", "scratch that", "new line"}, Kind::chat, "Hello scratch that new line", {}},
      {{"One", "Two", "scratch that"}, Kind::chat, "One", {"scratch_that"}},
      // Scratching a piece that a paragraph started removes the break too.
      {{"A", "new paragraph", "B", "scratch that", "C"}, Kind::chat, "A C", {"new_paragraph", "scratch_that"}},
      // Structure only into prose targets, before plain text.
      {{"Hi", "\u00bfNueva l\u00ednea?", "there"}, Kind::chat, "Hi\nthere", {"new_line"}},
      {{"Hi", "\u00bfNueva l\u00ednea?", "there"}, Kind::terminal_code, "Hi \u00bfNueva l\u00ednea? there", {}},
      {{"Hi", "new line", "there"}, Kind::unknown, "Hi new line there", {}},
      {{"Hi", "new line"}, Kind::email_document, "Hi new line", {}},
      {{"Hi", "new line", "new paragraph", "there"}, Kind::chat, "Hi new line\n\nthere", {"new_paragraph"}},
      {{"new line", "first"}, Kind::agent_prompt, "first", {"new_line"}},
      {{"Items", "bullet", "milk", "bullet", "eggs"}, Kind::chat, "Items\n- milk\n- eggs", {"bullet", "bullet"}},
      // Spelling fixes the last word of the last piece; marks after it stay.
      {{"I met kait", "spell last word as capital k a t e confirm"}, Kind::chat, "I met Kate", {"confirmed_spelling"}},
      {{"call bob!!", "spell last word as r o b confirm"}, Kind::chat, "call rob!!", {"confirmed_spelling"}},
      {{"spell last word as r o b confirm"}, Kind::chat, "spell last word as r o b confirm", {}},
      {{"?!", "spell last word as r o b confirm"}, Kind::chat, "?! spell last word as r o b confirm", {}},
      {{"call Jos\u00e9", "spell last word as j o confirm"}, Kind::chat, "call jo", {"confirmed_spelling"}},
  };
  for (const Case& c : cases) {
    const auto r = apply(c.utterances, c.mode);
    SCOPED_TRACE(c.text);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(kinds(r), c.applied);
    EXPECT_EQ(r.pre_command_text.has_value(), !c.applied.empty());
  }
}

TEST(SpokenCommands, BulletBeforeAnEmptyUtterance) {
  const std::vector<CommandSegment> segments = {{"Shopping", "Shopping"}, {"bullet", "bullet"}, {"uh", ""}};
  const auto r = apply_explicit_voice_commands(segments, Kind::chat, true, {});
  EXPECT_EQ(r.text, "Shopping\n- ");
  EXPECT_EQ(kinds(r), std::vector<std::string>{"bullet"});
  // The pre-command text leaves the empty utterance out.
  EXPECT_EQ(r.pre_command_text, "Shopping bullet");
}

TEST(SpokenCommands, Snippets) {
  const VoiceSnippets snippets = {{" ADDRESS ", "  1 Main St  "}, {"empty", "   "}, {"sig", "Best, Ada"}};
  EXPECT_EQ(find_voice_snippet(snippets, "address"), "1 Main St");
  EXPECT_EQ(find_voice_snippet(snippets, "empty"), std::nullopt);
  EXPECT_EQ(find_voice_snippet(snippets, "home"), std::nullopt);
  // An empty entry is passed over for a later one of the same name.
  EXPECT_EQ(find_voice_snippet({{"Sig", ""}, {"sig", "Ada"}}, "sig"), "Ada");

  auto r = apply({"Send to", "insert snippet Address"}, Kind::chat, snippets);
  EXPECT_EQ(r.text, "Send to 1 Main St");
  EXPECT_EQ(kinds(r), std::vector<std::string>{"snippet"});
  r = apply({"Send to", "insert snippet home"}, Kind::chat, snippets);
  EXPECT_EQ(r.text, "Send to insert snippet home");
  EXPECT_TRUE(r.commands_applied.empty());
  // A snippet after the only piece lets scratch that take it back.
  r = apply({"Hello", "scratch that", "insert snippet sig"}, Kind::chat, snippets);
  EXPECT_EQ(r.text, "Best, Ada");
}

TEST(SpokenCommands, DisabledJoinsTheTexts) {
  const std::vector<CommandSegment> segments = {{"Hi", " Hi "}, {"scratch that", "scratch that"}, {"x", ""}, {"b", "bye"}};
  const auto r = apply_explicit_voice_commands(segments, Kind::chat, false, {});
  EXPECT_EQ(r, (ExplicitCommandResult{"Hi scratch that bye", {}, std::nullopt}));
}

}  // namespace commands_test
}  // namespace orvane::dictation::dictation_commands
