#include <gtest/gtest.h>

#include <cstdlib>

#include "orvane/note/evidence.hpp"
#include "orvane/note/generated_sections.hpp"
#include "orvane/note/layout.hpp"

namespace orvane::note::markdown {
namespace {

const bool utc = [] {
  setenv("TZ", "UTC", 1);
  tzset();
  return true;
}();

Frontmatter record() {
  Frontmatter fm;
  fm.title = "Weekly sync";
  fm.date = *parse_frontmatter_local_datetime("2025-03-04T09:30:00Z");
  return fm;
}

constexpr std::string_view block = "---\ntitle: Weekly sync\ntype: meeting\ndate: 2025-03-04T09:30:00Z\nduration: 0s\n---\n\n";

std::string render(const Frontmatter& fm, std::string_view transcript, std::optional<std::string_view> summary = {},
                   std::optional<std::string_view> notes = {}, std::optional<std::filesystem::path> retry = {}) {
  auto text = render_markdown(fm, transcript, summary, notes, retry);
  EXPECT_TRUE(text) << text.error().text();
  return text ? *text : std::string();
}

TEST(NoteLayout, RenderCases) {
  const std::string b(block);
  Frontmatter no_speech = record();
  no_speech.status = OutputStatus::NoSpeech;
  const std::string ns_block = b.substr(0, b.size() - 5) + "status: no-speech\n---\n\n";
  Frontmatter complete = record();
  complete.status = OutputStatus::Complete;
  // A summary's sections are recorded as written, after the last key the block writes.
  const auto recorded = [&](std::string_view summary) {
    return b.substr(0, b.size() - 5) + "generated_sections:\n  Summary: " + evidence::evidence_hash(summary) + "\n---\n\n";
  };
  const std::pair<std::string, std::string> cases[] = {
      {render(record(), ""), b + "## Transcript\n\n\n"},
      {render(record(), "[00:01] hi", ""), recorded("") + "## Summary\n\n\n\n## Transcript\n\n[00:01] hi\n"},
      {render(record(), "t", "Sum", "\n \n"), recorded("Sum") + "## Summary\n\nSum\n\n## Notes\n\n\n## Transcript\n\nt\n"},
      {render(record(), "t", {}, "  first  \r\n\r\n- second\r\n"),
       b + "## Notes\n\n- first\n- - second\n\n## Transcript\n\nt\n"},
      {render(no_speech, "t"), ns_block + "*No speech detected in this recording.*\n\n## Transcript\n\nt\n"},
      {render(complete, "t", {}, {}, "/tmp/a.wav"),
       b.substr(0, b.size() - 5) + "status: complete\n---\n\n## Transcript\n\nt\n"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

// What the renderer records of a summary it writes is what the note holds: each
// generated section once, read back from the note; a later change to one makes it the
// user's, as `edited_sections` does, and a note without a record has only the latter.
TEST(NoteLayout, TheGeneratedSectionsAreRecordedAsWritten) {
  const std::string summary =
      "- Ship on Friday [0:01]\n\n## Decisions\n\n- [x] Ship it\n\n## Action Items\n\n- [ ] @Ann: ship\n\n"
      "## Open Questions\n\n- Who tests?\n\n## Commitments\n\n- Ann: a demo";
  const std::string text = render(record(), "[0:01] Ann: we ship", summary, "budget first");
  const auto split = split_frontmatter(text);
  auto fm = read_frontmatter(split.frontmatter);
  ASSERT_TRUE(fm) << fm.error().text();
  const SectionDigests recorded = recorded_section_digests(*fm);
  EXPECT_EQ(recorded, generated_section_digests(split.body));
  EXPECT_EQ(recorded.size(), std::size(generated_section_names));
  EXPECT_TRUE(user_edited_sections(*fm, split.body).empty());
  for (std::string_view name : generated_section_names) {
    const std::string body(split.body);
    const auto section = find_unique_section(body, name);
    ASSERT_TRUE(section && *section) << name;
    std::string changed = body;
    changed.insert((*section)->body_start, "- mine\n");
    EXPECT_EQ(user_edited_sections(*fm, changed), (std::vector<std::string>{std::string(name)})) << name;
    // Blank lines after a section's text are no change.
    std::string padded = body;
    padded.insert((*section)->end, "\n\n");
    EXPECT_TRUE(user_edited_sections(*fm, padded).empty()) << name;
  }
}

// A section Pellum has no record of writing is the user's, unless the note records
// nothing and Pellum made it (written before records were kept): then only
// `edited_sections` makes one the user's.
TEST(NoteLayout, ASectionWithoutARecordIsTheUsersUnlessPellumMadeTheNoteBeforeRecords) {
  const std::string body = "## Summary\n\nanything\n\n## Decisions\n\n- x\n\n## Action Items\n\n- [ ] @Ann: ship\n";
  const auto with = [](auto change) {
    Frontmatter fm = record();
    change(fm);
    return fm;
  };
  const auto none = [](Frontmatter&) {};
  const auto edited = [](Frontmatter& fm) { fm.edited_sections = {"Decisions"}; };
  using V = std::vector<std::string>;
  const V all = {"Summary", "Decisions", "Action Items"};
  const struct {
    const char* what;
    Frontmatter fm;
    V want;
  } cases[] = {
      {"written by hand", with(none), all},
      {"written by hand, one edited in Pellum", with(edited), all},
      {"begun in Pellum as an empty note", with([](Frontmatter& fm) { fm.type = ContentType::Note; }), all},
      {"recorded before records", with([](Frontmatter& fm) { fm.recording_health = RecordingHealth{}; }), {}},
      {"processed before records", with([](Frontmatter& fm) { fm.status = OutputStatus::Complete; }), {}},
      {"processed before records, one edited",
       with([](Frontmatter& fm) {
         fm.status = OutputStatus::Complete;
         fm.edited_sections = {"Decisions"};
       }),
       {"Decisions"}},
      {"summarized before records",
       with([](Frontmatter& fm) { fm.summarization = SummarizationHealth{}; }), {}},
      {"imported", with([](Frontmatter& fm) { fm.source = "granola"; }), {}},
      {"Pellum's Summary recorded, the rest added by hand",
       with([&](Frontmatter& fm) {
         fm.status = OutputStatus::Complete;
         record_section_digests(fm, generated_section_digests("## Summary\n\nanything\n"));
       }),
       {"Decisions", "Action Items"}},
  };
  for (const auto& c : cases) EXPECT_EQ(user_edited_sections(c.fm, body), c.want) << c.what;
}

TEST(NoteLayout, NoSpeechWithDiagnosisAndARetryPathThatNeedsQuoting) {
  Frontmatter fm = record();
  fm.status = OutputStatus::NoSpeech;
  fm.diagnosis = "microphone muted";
  const std::string text = render(fm, "", "S", {}, std::filesystem::path("/home/ana/My Rec's/a;b.wav"));
  const auto body = split_frontmatter(text).body;
  EXPECT_EQ(body,
            "\n## Summary\n\nS\n\n*No speech detected in this recording.*\n\n**Diagnosis**: microphone muted\n\n"
            "**Retry audio**: `/home/ana/My Rec's/a;b.wav`\n\nTo retry after adjusting your transcription "
            "settings:\n`pellum process '/home/ana/My Rec'\\''s/a;b.wav'`\n\n## Transcript\n\n\n");
}

// The split leaves the block's last line feed out; texts that end in line breaks
// still come back whole, in the last key as in any other.
TEST(NoteLayout, MultiLineTextsSurviveRenderAndSplit) {
  for (std::string value : {"a\n", "a\n\n", "\n", "\n\n", "a\n\n\n", " lead\nx", "x\n ", "a\nb"}) {
    Frontmatter fm = record();
    fm.context = value;
    fm.call_app = value;
    fm.unknown_keys.push_back(yaml::CarriedKey{39, yaml::Node::scalar("pinned_note"), yaml::text_node(value)});
    auto back = read_frontmatter(split_frontmatter(render(fm, "t")).frontmatter);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, fm) << value;
  }
}

TEST(NoteLayout, SplitCases) {
  struct Case {
    std::string text, frontmatter, body;
  };
  const Case cases[] = {
      {"---\ntitle: a\n---\n\nbody\n", "\ntitle: a", "\nbody\n"},
      {"--- \ntitle: a\n---\nbody", " \ntitle: a", "body"},
      {"---\ntitle: a\nbody without close\n", "", "---\ntitle: a\nbody without close\n"},
      {"no front matter\n", "", "no front matter\n"},
      {"---\n---\nbody\n", "", "body\n"},
      {"---\ntitle: a\n----- extra\nbody\n", "\ntitle: a", "body\n"},
      {"---\ntitle: a\n---", "\ntitle: a", ""},
      {"---\r\ntitle: a\r\n---\r\nbody\r\n", "\r\ntitle: a\r", "body\r\n"},
  };
  for (const auto& c : cases) {
    const auto split = split_frontmatter(c.text);
    EXPECT_EQ(split.frontmatter, c.frontmatter) << c.text;
    EXPECT_EQ(split.body, c.body) << c.text;
  }
}

TEST(NoteLayout, HeadingsSkipFencesAndOddLines) {
  const std::string text =
      "## Summary\nx\n```\n## not a heading\n~~~\n## still fenced\n````\n## Action Items\n### three\n  ## indented\n"
      "##\tTab\n##\n## \n~~~~ lang\n## fenced\n~~~\n~~~~~ \n## Summary\r\n";
  EXPECT_EQ(h2_heading_names(text), (std::vector<std::string>{"Summary", "Action Items", "", "Summary"}));
  const auto summaries = find_sections(text, "Summary");
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0].heading_start, 0u);
  EXPECT_EQ(summaries[0].body_start, 11u);
  EXPECT_EQ(summaries[0].end, text.find("## Action Items"));
  EXPECT_EQ(summaries[1].end, text.size());
  auto unique = find_unique_section(text, "Summary");
  ASSERT_FALSE(unique);
  EXPECT_EQ(unique.error().text(),
            "ambiguous document: found 2 '## Summary' sections; refusing to operate on an ambiguous file");
  EXPECT_EQ(find_unique_section(text, "Missing").value(), std::nullopt);
  // An unclosed fence runs to the end.
  EXPECT_EQ(h2_heading_names("```\n## a\n"), std::vector<std::string>{});
}

TEST(NoteLayout, SectionText) {
  const std::string text = "## Summary\r\n\r\nOne line\r\n\r\n## Next\nrest";
  const auto s = find_unique_section(text, "Summary").value().value();
  EXPECT_EQ(section_text(text, s), "One line\n");
  const std::string last = "x\n## Summary";
  const auto l = find_unique_section(last, "Summary").value().value();
  EXPECT_EQ(l.body_start, last.size());
  EXPECT_EQ(l.end, last.size());
  EXPECT_EQ(section_text(last, l), "");
  EXPECT_EQ(section_text("## N\nrest", find_sections("## N\nrest", "N")[0]), "rest");
}

TEST(NoteLayout, LineLevelFields) {
  const std::string fm = "\ntitle: \"Quoted \\\" title\"\nother: 'It''s'\nlong_key: x\nkey: \n  nested: n\n";
  EXPECT_EQ(extract_field(fm, "title"), "Quoted \\\" title");
  EXPECT_EQ(extract_field(fm, "other"), "It''s");
  EXPECT_EQ(extract_field(fm, "long"), std::nullopt);
  EXPECT_EQ(extract_field(fm, "key"), "");
  EXPECT_EQ(extract_field(fm, "nested"), "n");
  EXPECT_EQ(title_lines("title: a\ntitle:: b\n  title: c\r\nsubtitle: d\n"),
            (std::vector<TitleLine>{{0, "title: a"}, {2, "  title: c"}}));
}

TEST(NoteLayout, DoubleQuotedTitlesReadBackUnchanged) {
  EXPECT_EQ(yaml_double_quoted("a\tb\"c\x01"), "\"a\\tb\\\"c\\x01\"");
  const std::pair<std::string, std::string> cases[] = {
      {"del\x7f", "\"del\\x7f\""},
      {"c1\xc2\x9b", "\"c1\\x9b\""},
      {"nel\xc2\x85", "\"nel\\N\""},
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "\"ls\\Lps\\P\""},
      {"back\\slash\r\n", "\"back\\\\slash\\r\\n\""},
      {"ünï 会议", "\"ünï 会议\""},
  };
  for (const auto& [title, quoted] : cases) {
    EXPECT_EQ(yaml_double_quoted(title), quoted);
    auto fm = read_frontmatter("title: " + quoted + "\ntype: note\ndate: 2025-03-04\n");
    ASSERT_TRUE(fm) << quoted << ": " << fm.error().text();
    EXPECT_EQ(fm->title, title);
  }
}

TEST(NoteLayout, ValidateArtifactContent) {
  EXPECT_TRUE(validate_artifact_content(render(record(), "t")));
  for (std::string text : {"no block\n", "---\n---\nbody\n", "---\ntitle: T\n---\nbody\n",
                           "---\ntitle: T\ntype: meeting\ndate: 2025-03-04\nstatus: done\n---\n"}) {
    auto r = validate_artifact_content(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), "failed to serialize frontmatter: artifact frontmatter validation failed");
  }
}

}  // namespace
}  // namespace orvane::note::markdown
