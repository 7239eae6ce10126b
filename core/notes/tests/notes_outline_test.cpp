#include <gtest/gtest.h>

#include "orvane/notes/notes_outline.hpp"

namespace orvane::notes::notes_outline {
namespace {

TEST(NotesOutline, ClassifiesLines) {
  EXPECT_EQ(split_note_line("- - [before] Agenda item"), (NoteLine{NoteKind::Before, "Agenda item"}));
  EXPECT_EQ(split_note_line("[BEFORE] x"), (NoteLine{NoteKind::Before, "x"}));
  EXPECT_FALSE(split_note_line("[before]  "));
  EXPECT_EQ(split_note_line("[4:23] pricing"), (NoteLine{NoteKind::During, "pricing"}));
  EXPECT_FALSE(split_note_line("[4:23]"));
  EXPECT_EQ(split_note_line("[at 4:23] pricing"), (NoteLine{NoteKind::During, "[at 4:23] pricing"}));
  EXPECT_FALSE(split_note_line("   "));
}

TEST(NotesOutline, Headings) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"## Budget ##", "Budget"},          {"#Budget", std::nullopt},
      {"**Budget:**", "Budget"},           {"Risks and next moves:", "Risks and next moves"},
      {"Why did we stop?:", std::nullopt}, {"one two three four five six seven:", std::nullopt},
      {"Notes:", std::nullopt},            {"## Next steps", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const auto& [note, heading] : cases) EXPECT_EQ(note_heading(note), heading) << note;
  EXPECT_EQ(normalize("Pr\u00f3ximos  PASOS!"), "proximos pasos");
  EXPECT_EQ(normalize("\u00c5se \u00f8l"), "\u00e5se \u00f8l");
}

TEST(NotesOutline, ShapeLimitsAndEntries) {
  std::string notes = "# Budget\n#Costs\nNotes:\n[4:23] <b>pricing</b>\n[before] Pricing plan\nAgenda\nD\u00e9cision finale\ndecision finale\n";
  for (int i = 0; i < 13; ++i) notes += "## Heading " + std::to_string(i) + "\n";
  for (int i = 0; i < 41; ++i) notes += "entry " + std::to_string(i) + "\n";
  notes += std::string(250, 'z') + "\n";
  const NotesShape shape = NotesShape::from_notes(notes);
  ASSERT_EQ(shape.headings.size(), 12u);
  EXPECT_EQ(shape.headings[0], "Budget");
  EXPECT_EQ(shape.headings[1], "Heading 0");
  ASSERT_EQ(shape.notes.size(), 40u);
  EXPECT_EQ(shape.notes[0], (NoteEntry{"Budget", std::nullopt, NoteKind::During}));
  EXPECT_EQ(shape.notes[1].text, "Costs");
  EXPECT_EQ(shape.notes[2], (NoteEntry{"&lt;b&gt;pricing&lt;/b&gt;", "4:23", NoteKind::During}));
  EXPECT_EQ(shape.notes[3], (NoteEntry{"Pricing plan", std::nullopt, NoteKind::Before}));  // "Agenda" is generic
  EXPECT_EQ(shape.notes[4].text, "D\u00e9cision finale");
  EXPECT_EQ(shape.notes[5].text, "Heading 0");
  EXPECT_TRUE(shape.has_before);
  EXPECT_TRUE(shape.has_during);
  EXPECT_EQ(NotesShape::from_notes(std::string(250, 'z')).notes[0].text.size(), 200u);
}

TEST(NotesOutline, PromptBlockAndFraming) {
  EXPECT_FALSE(NotesShape::from_notes("   \n").prompt_block());
  const NotesShape during = NotesShape::from_notes("[4:23] pricing");
  const std::string block = *during.prompt_block();
  EXPECT_TRUE(block.starts_with("USER NOTES that start with a time such as [4:23]"));
  EXPECT_NE(block.find("\nENHANCE YOUR NOTES:"), std::string::npos);
  EXPECT_TRUE(block.ends_with("come after these headings.\n- [4:23] pricing"));
  EXPECT_EQ(block.find("[before]"), std::string::npos);

  const NotesShape both = NotesShape::from_notes("[before] Pricing plan\n## Budget");
  EXPECT_NE(both.prompt_block()->find("\nNOTES AS SKELETON: the person organized their notes under these headings, in "
                                      "this order:\n- Budget\nUse them"),
            std::string::npos);
  EXPECT_NE(both.prompt_block()->find("- (written before the meeting) Pricing plan"), std::string::npos);

  EXPECT_EQ(frame_notes(" [before] Agenda \n[4:23] pricing\n\nloose line"),
            "USER NOTES WRITTEN BEFORE THE MEETING (the agenda and what they meant to cover):\n[before] Agenda\n\n"
            "USER NOTES WRITTEN DURING THE MEETING (these moments were marked as important \u2014 weight them "
            "heavily):\n[4:23] pricing\nloose line");
  EXPECT_EQ(frame_notes(""), "");
}

}  // namespace
}  // namespace orvane::notes::notes_outline
