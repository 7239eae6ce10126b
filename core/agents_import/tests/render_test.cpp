#include "orvane/agents_import/render.hpp"

#include <gtest/gtest.h>

#include "orvane/agents_import/importer.hpp"
#include "orvane/test_support/env.hpp"

namespace render_test {

using namespace orvane::agents_import;
using orvane::base::timefmt::DateTime;

const std::string english =
    "the plan is that we ship this with you and the team before they go and what about the budget for the "
    "quarter because it matters";
const std::string russian = "Привет как дела у тебя сегодня";
const std::string spanish =
    "que los las una por para con pero como más esto está también entonces muy porque tenemos vamos cuando bueno";

ImportedMeeting meeting() {
  ImportedMeeting m;
  m.source_id = "doc-1";
  m.title = "Big sync";
  m.source_sha256 = std::string(64, 'a');
  m.created = DateTime{2024, 3, 1, 9, 30, 0, 0, 3600};
  return m;
}

TEST(DemoteHeadings, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"# Agenda", "### Agenda"},
      {"## Two\n### Three\n#### Four", "#### Two\n##### Three\n###### Four"},
      {"###### Six", "###### Six"},
      {"####### Seven\n#hashtag\n #x", "####### Seven\n#hashtag\n #x"},
      {"#\n##", "###\n####"},
      {"```\n## inside\n\n```\n## outside", "```\n ## inside\n\n```\n#### outside"},
      {"  ~~~md\n# in\n~~~\r\n# out\r\n", "  ~~~md\n # in\n~~~\n### out\n"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(demote_headings(text), expected) << text;
}

TEST(TranscriptLines, OnlyLinesStartingWithAHashMove) {
  EXPECT_EQ(transcript_lines("# one\r\n  ## two\n#three\nplain"), " # one\n  ## two\n #three\nplain");
}

TEST(ProvenanceLine, Variants) {
  ImportedMeeting m = meeting();
  EXPECT_EQ(provenance_line(m, false), "*Imported from Granola, kept as Granola wrote it.*");
  m.original_title = "**Big** *sync*";
  m.transcript = "hello";
  EXPECT_EQ(provenance_line(m, true),
            "*Imported from Granola, kept as Granola wrote it. The sections above were organized from these notes, "
            "not rewritten. Granola titled it \u201cBig sync\u201d. The transcript has no speaker names or "
            "timestamps.*");
  m.source = "otter";
  m.transcript_has_speakers = true;
  EXPECT_EQ(provenance_line(m, false),
            "*Imported from another app, kept as another app wrote it. another app titled it \u201cBig sync\u201d.*");
}

TEST(ImportTags, LanguageFromTranscriptThenSummaryThenReview) {
  struct Case {
    const char* what;
    std::optional<std::string> summary, notes, transcript;
    bool review;
    std::vector<std::string> tags;
  };
  const Case cases[] = {
      {"the transcript wins over the summary", english, std::nullopt, russian, true,
       {"language:ru", "title-needs-review"}},
      {"a transcript without a guess falls back to the summary", english, std::nullopt, "short", false,
       {"language:en"}},
      {"notes are never asked", std::nullopt, spanish, std::nullopt, true, {"title-needs-review"}},
  };
  for (const Case& c : cases) {
    ImportedMeeting m = meeting();
    m.summary = c.summary;
    m.notes = c.notes;
    m.transcript = c.transcript;
    m.title_needs_review = c.review;
    EXPECT_EQ(import_tags(m), c.tags) << c.what;
  }
}

TEST(RenderBody, OrganizedSummaryNotesAndTranscript) {
  ImportedMeeting m = meeting();
  m.summary = "# Agenda\n- Pricing\n# Next steps\n- Send the deck (Ana)\n";
  m.notes = "my notes\n## Mine\n";
  m.transcript = "Hello there\n# not a heading\n";
  m.original_title = "**Big** sync";
  EXPECT_EQ(render_body(m),
            "## Summary\n\n### Agenda\n\n- Pricing\n\n## Action Items\n\n- [ ] @Ana: Send the deck\n\n"
            "## Imported notes\n\n*Imported from Granola, kept as Granola wrote it. The sections above were "
            "organized from these notes, not rewritten. Granola titled it \u201cBig sync\u201d. The transcript has no "
            "speaker names or timestamps.*\n\n### Agenda\n- Pricing\n### Next steps\n- Send the deck (Ana)\n\n"
            "## Notes\n\nmy notes\n#### Mine\n\n"
            "## Transcript\n\nHello there\n # not a heading\n");
}

TEST(RenderBody, WithoutStructureOrSummary) {
  ImportedMeeting m = meeting();
  m.summary = "We talked about pricing.\n";
  EXPECT_EQ(render_body(m),
            "## Imported notes\n\n*Imported from Granola, kept as Granola wrote it.*\n\nWe talked about pricing.\n\n");

  ImportedMeeting transcript_only = meeting();
  transcript_only.transcript = "line one\nline two\n\n";
  EXPECT_EQ(render_body(transcript_only), "## Transcript\n\nline one\nline two\n");

  ImportedMeeting notes_only = meeting();
  notes_only.notes = "# Mine";
  EXPECT_EQ(render_body(notes_only), "## Notes\n\n### Mine\n\n");
}

TEST(FrontmatterFor, FieldsOfAnImport) {
  // The stored date is the start in the local zone: a zone an hour behind the export's.
  orvane::test_support::ScopedEnv tz("TZ", "UTC");
  tzset();
  ImportedMeeting m = meeting();
  m.attendees = {"Ana"};
  m.summary = "# Decisions\n- Go with vendor A\n# Next steps\n- Send the deck (Ana)\n- Book a room\n";
  m.title_needs_review = true;
  const DateTime imported_at{2024, 3, 2, 10, 0, 0, 0, 0};
  const orvane::note::markdown::Frontmatter fm = frontmatter_for(m, imported_at);
  EXPECT_EQ(fm.title, "Big sync");
  EXPECT_EQ(fm.type, orvane::note::markdown::ContentType::Meeting);
  EXPECT_EQ(fm.date, (DateTime{2024, 3, 1, 8, 30, 0, 0, 0}));  // the same instant, local
  EXPECT_EQ(fm.duration, "unknown");
  EXPECT_EQ(fm.source, "granola");
  EXPECT_EQ(fm.source_id, "doc-1");
  EXPECT_EQ(fm.source_sha256, std::string(64, 'a'));
  EXPECT_EQ(fm.imported_at, imported_at);
  EXPECT_EQ(fm.status, orvane::note::markdown::OutputStatus::Complete);
  EXPECT_EQ(fm.tags, (std::vector<std::string>{"title-needs-review"}));
  EXPECT_EQ(fm.attendees, (std::vector<std::string>{"Ana"}));
  ASSERT_EQ(fm.action_items.size(), 2u);
  EXPECT_EQ(fm.action_items[0].assignee, "Ana");
  EXPECT_EQ(fm.action_items[0].task, "Send the deck");
  EXPECT_EQ(fm.action_items[1].assignee, "unassigned");
  ASSERT_EQ(fm.decisions.size(), 1u);
  EXPECT_EQ(fm.decisions[0].text, "Go with vendor A");
  EXPECT_FALSE(fm.capture);
  EXPECT_TRUE(fm.people.empty() && fm.speaker_map.empty() && !fm.captured_at && !fm.sensitivity);

  m.summary = "Plain words only.";
  const orvane::note::markdown::Frontmatter plain = frontmatter_for(m, imported_at);
  EXPECT_TRUE(plain.action_items.empty());
  EXPECT_TRUE(plain.decisions.empty());
}

}  // namespace render_test
