#include <gtest/gtest.h>

#include <string>

#include "orvane/jobs_worker/resummarize.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/note/generated_sections.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/note/meeting_id.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::jobs_worker::resummarize {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::read_text;
using test_support::write_text;

std::string meeting(const std::string& extra_frontmatter = "", const std::string& nl = "\n") {
  std::string text = "---\ntitle: Weekly\ntype: meeting\ndate: 2025-03-04T10:00:00+01:00\nattendees:\n- Ann Lee\n- Bob\n" +
                     extra_frontmatter +
                     "---\n\n## Notes\n\nbudget first\n\n## Transcript\n\n[0:01] Ann: we ship on Friday\n";
  if (nl == "\n") return text;
  std::string out;
  for (char c : text) out += c == '\n' ? nl : std::string(1, c);
  return out;
}

// A scripted summarizer: it answers the same summary each time and can act while it
// "runs" (an editor saving the note meanwhile).
class Resummarize : public ::testing::Test {
 protected:
  TempDir tmp_;
  ScopedEnv env_{"ORVANE_DATA_DIR", (tmp_.path() / "data").string()};
  fs::path note_ = tmp_.path() / "weekly.md";
  config::Config config_;
  ResummarizeServices services_;
  std::function<void()> during_call_;
  std::vector<std::string> roster_seen_;

  Resummarize() {
    config_.summarization.engine = "openai";
    services_.summarize = [this](const summarize::SummaryRequest& request) {
      roster_seen_ = request.roster.people;
      if (during_call_) during_call_();
      note::StructuredSummary s;
      s.key_points = {"Shipping is on Friday"};
      s.action_items = {"Ann: ship the build"};
      summarize::SummaryReport report;
      report.summary = s;
      return report;
    };
    services_.extract_action_items = [](const note::StructuredSummary& s) {
      std::vector<note::markdown::ActionItem> items;
      for (const auto& line : s.action_items) items.push_back({"Ann", line.substr(5), std::nullopt, "open", std::nullopt});
      return items;
    };
  }
  std::expected<ResummarizeOutcome, ResummarizeError> run(bool apply) {
    return resummarize_meeting(note_, config_, {std::nullopt, apply, false}, services_);
  }
  std::vector<fs::path> backups() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(tmp_.path()))
      if (e.path().filename().string().starts_with(".weekly.md.pre-resummarize.")) out.push_back(e.path());
    return out;
  }
};

TEST_F(Resummarize, PreviewWritesNothing) {
  write_text(note_, meeting());
  auto out = run(false);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_FALSE(out->written);
  EXPECT_NE(out->new_ai_body.find("@Ann: ship the build"), std::string::npos) << out->new_ai_body;
  EXPECT_TRUE(out->sections_replaced.empty());
  EXPECT_EQ(read_text(note_), meeting());
  EXPECT_TRUE(backups().empty());
  // Pipeline notes keep no calendar text: the first pass's roster is used.
  EXPECT_EQ(roster_seen_, (std::vector<std::string>{"Ann Lee", "Bob"}));
}

// An item nobody owns is written as its task alone, whichever word the model used.
TEST_F(Resummarize, AnItemNobodyOwnsIsItsTaskAlone) {
  write_text(note_, meeting());
  services_.extract_action_items = [](const note::StructuredSummary&) {
    return std::vector<note::markdown::ActionItem>{{"TBD", "book the room", std::nullopt, "open", std::nullopt},
                                                   {"Unassigned", "send the notes", std::nullopt, "open", std::nullopt}};
  };
  auto out = run(false);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_NE(out->new_ai_body.find("\n- [ ] book the room"), std::string::npos) << out->new_ai_body;
  EXPECT_NE(out->new_ai_body.find("\n- [ ] send the notes\n"), std::string::npos) << out->new_ai_body;
  EXPECT_EQ(out->new_ai_body.find("@TBD"), std::string::npos) << out->new_ai_body;
  EXPECT_EQ(out->new_ai_body.find("@Unassigned"), std::string::npos) << out->new_ai_body;
}

// A re-summary keeps the id the meeting writes for itself; one that another note held
// too (by its facts, or a copy writing it) is first made each note's own, so the
// webhooks told of the re-summary name it alone.
TEST_F(Resummarize, TheMeetingKeepsItsIdAndOneItSharedBecomesItsOwn) {
  config_.output_dir = tmp_.path();
  write_text(note_, *note::markdown::with_meeting_id(meeting(), "0123456789abcdef"));
  ASSERT_TRUE(run(true));
  EXPECT_EQ(note::markdown::meeting_id(read_text(note_)), "0123456789abcdef") << read_text(note_);

  const fs::path other = tmp_.path() / "weekly-2.md";
  write_text(note_, meeting());
  write_text(other, meeting() + "\nAnother meeting that day.\n");
  const std::string shared = note::markdown::meeting_id(read_text(note_));
  ASSERT_EQ(shared, note::markdown::meeting_id(read_text(other)));
  ASSERT_TRUE(run(true));
  const std::string ours = read_text(note_), theirs = read_text(other);
  ASSERT_TRUE(note::markdown::written_meeting_id(ours)) << ours;
  ASSERT_TRUE(note::markdown::written_meeting_id(theirs)) << theirs;
  EXPECT_NE(note::markdown::meeting_id(ours), note::markdown::meeting_id(theirs));
  EXPECT_NE(note::markdown::meeting_id(ours), shared);

  // A copy of the note writes the id the note writes: told apart as well.
  write_text(note_, *note::markdown::with_meeting_id(meeting(), "0123456789abcdef"));
  write_text(other, *note::markdown::with_meeting_id(meeting(), "0123456789abcdef"));
  ASSERT_TRUE(run(true));
  const std::string rewritten = read_text(note_), copy = read_text(other);
  EXPECT_NE(note::markdown::meeting_id(rewritten), "0123456789abcdef") << rewritten;
  EXPECT_NE(note::markdown::meeting_id(copy), "0123456789abcdef") << copy;
  EXPECT_NE(note::markdown::meeting_id(rewritten), note::markdown::meeting_id(copy));
}

TEST_F(Resummarize, ApplyKeepsCrlfAndAtMostThreeBackups) {
  const std::string original = meeting("", "\r\n");
  write_text(note_, original);
  auto out = run(true);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_TRUE(out->written);
  ASSERT_TRUE(out->backup_path);
  EXPECT_EQ(read_text(*out->backup_path), original);
  const std::string text = read_text(note_);
  EXPECT_TRUE(text.starts_with("---\r\n")) << text;
  EXPECT_NE(text.find("## Summary\r\n\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("## Notes\r\n\r\nbudget first\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n\n"), std::string::npos) << "a bare line feed pair crept in";
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(true));
  EXPECT_EQ(backups().size(), 3u);
}

// The user saves the note in an editor while the model runs: nothing is written and no
// backup is made.
TEST_F(Resummarize, OutsideEditDuringTheModelCallIsRefused) {
  write_text(note_, meeting());
  during_call_ = [this] { write_text(note_, meeting() + "\nmy own line\n"); };
  auto out = run(true);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "file changed while summarizing — save your editor and re-run");
  EXPECT_TRUE(backups().empty());
  EXPECT_EQ(read_text(note_), meeting() + "\nmy own line\n");
}

TEST_F(Resummarize, RefusalsTable) {
  const std::pair<std::string, std::string> cases[] = {
      {"no front matter\n", "unsupported artifact: " + note_.string() + " is not a Pellum artifact (no YAML frontmatter)"},
      {"---\ntitle: D\ntype: dictation\ndate: 2025-03-04T10:00:00+01:00\n---\n\n## Transcript\n\nx\n",
       "unsupported artifact: " + note_.string() + " is a dictation artifact; resummarize supports meetings and memos"},
      {"---\ntitle: M\ntype: meeting\ndate: 2025-03-04T10:00:00+01:00\n---\n\n## Transcript\n\n\n\n",
       "unsupported artifact: " + note_.string() + " has no non-empty '## Transcript' section"},
  };
  for (const auto& [text, error] : cases) {
    write_text(note_, text);
    auto out = run(true);
    ASSERT_FALSE(out) << text;
    EXPECT_EQ(out.error().text(), error);
    EXPECT_EQ(read_text(note_), text);
  }
  config_.summarization.engine = "none";
  EXPECT_EQ(run(true).error().text(), "summarization produced nothing (engine 'none'): disabled; file left untouched");
}

// The people and project links follow the regenerated items, not the first pass.
TEST_F(Resummarize, ApplyRebuildsPeopleAndEntities) {
  write_text(note_, meeting("tags:\n- roadmap\npeople:\n- Old Person\nentities:\n  people:\n  - slug: old-person\n"
                            "    label: Old Person\n    aliases: []\n  projects: []\n"));
  services_.summarize = [](const summarize::SummaryRequest&) {
    note::StructuredSummary s;
    s.key_points = {"Shipping is on Friday"};
    s.action_items = {"Ann: ship the build", "Cleo: book the room"};
    summarize::SummaryReport report;
    report.summary = s;
    return report;
  };
  services_.extract_action_items = [](const note::StructuredSummary&) {
    return std::vector<note::markdown::ActionItem>{{"Cleo Park", "book the room", std::nullopt, "open", std::nullopt}};
  };
  ASSERT_TRUE(run(false));
  EXPECT_NE(read_text(note_).find("Old Person"), std::string::npos) << "a preview links nothing";
  auto out = run(true);
  ASSERT_TRUE(out) << out.error().text();
  const std::string text = read_text(note_);
  auto fm = note::markdown::read_frontmatter(note::markdown::split_frontmatter(text).frontmatter);
  ASSERT_TRUE(fm) << text;
  auto slugs = [](const std::vector<note::markdown::EntityRef>& refs) {
    std::vector<std::string> out;
    for (const auto& r : refs) out.push_back(r.slug);
    return out;
  };
  EXPECT_EQ(slugs(fm->entities.people), (std::vector<std::string>{"ann-lee", "bob", "cleo-park"})) << text;
  EXPECT_EQ(fm->people, (std::vector<std::string>{"Ann Lee", "Bob", "Cleo Park"}));
  // The tags are the extra project labels; attendees never become projects.
  const auto projects = slugs(fm->entities.projects);
  EXPECT_NE(std::find(projects.begin(), projects.end(), "roadmap"), projects.end()) << text;
  EXPECT_EQ(std::find(projects.begin(), projects.end(), "ann-lee"), projects.end()) << text;
}

// A calendar writes "Name <address>": the pass names the person, not a cut address,
// and the date keeps the offset the user wrote.
TEST_F(Resummarize, AttendeeWithAddressIsOnePersonAndTheDateStays) {
  std::string text = meeting();
  text.replace(text.find("- Bob\n"), 6, "- Alice Example <alice@example.com>\n");
  text.replace(text.find("+01:00"), 6, "+05:30");
  write_text(note_, text);
  services_.extract_action_items = [](const note::StructuredSummary&) {
    return std::vector<note::markdown::ActionItem>{{"Alice Example", "book the room", std::nullopt, "open", std::nullopt}};
  };
  auto out = run(true);
  ASSERT_TRUE(out) << out.error().text();
  const std::string written = read_text(note_);
  auto fm = note::markdown::read_frontmatter(note::markdown::split_frontmatter(written).frontmatter);
  ASSERT_TRUE(fm) << written;
  std::vector<std::string> slugs;
  for (const auto& r : fm->entities.people) slugs.push_back(r.slug);
  EXPECT_EQ(slugs, (std::vector<std::string>{"alice-example", "ann-lee"})) << written;
  EXPECT_EQ(fm->people, (std::vector<std::string>{"Alice Example", "Ann Lee"})) << written;
  EXPECT_EQ(roster_seen_, (std::vector<std::string>{"Ann Lee", "Alice Example"}));
  EXPECT_NE(written.find("date: 2025-03-04T10:00:00+05:30\n"), std::string::npos) << written;
}

// The note's text with `line` added at the end of its section `name`, as another
// editor saves it.
std::string with_line_in(const std::string& text, std::string_view name, std::string_view line) {
  const std::string_view body = note::markdown::split_frontmatter(text).body;
  const std::size_t offset = text.size() - body.size();
  auto found = note::markdown::find_unique_section(body, name);
  if (!found || !*found) return text;
  std::size_t end = offset + (*found)->end;
  while (end > 0 && text[end - 1] == '\n') --end;
  return text.substr(0, end) + "\n" + std::string(line) + text.substr(end);
}

// A section is the user's when its text is no longer what Pellum last wrote there,
// whichever editor changed it: each generated section, changed in another editor after
// a regeneration wrote it, is kept as the user left it and not named as replaced,
// while the sections left alone are written anew; a preview of the same says the same.
TEST_F(Resummarize, ASectionChangedInAnotherEditorIsKept) {
  int pass = 0;
  services_.summarize = [&pass](const summarize::SummaryRequest&) {
    ++pass;
    note::StructuredSummary s;
    s.key_points = {"Shipping is on Friday, pass " + std::to_string(pass)};
    s.decisions = {"Ship on Friday, pass " + std::to_string(pass)};
    s.action_items = {"Ann: ship the build, pass " + std::to_string(pass)};
    s.open_questions = {"Who tests it, pass " + std::to_string(pass) + "?"};
    s.commitments = {"Ann: a demo, pass " + std::to_string(pass)};
    summarize::SummaryReport report;
    report.summary = s;
    return report;
  };
  services_.extract_decisions = [](const note::StructuredSummary& s) {
    std::vector<note::markdown::Decision> out;
    for (const auto& line : s.decisions) out.push_back({std::nullopt, std::nullopt, line, std::nullopt, std::nullopt, std::nullopt});
    return out;
  };
  write_text(note_, meeting());
  ASSERT_TRUE(run(true));
  const std::string written = read_text(note_);
  const std::vector<std::string> all(std::begin(note::markdown::generated_section_names),
                                     std::end(note::markdown::generated_section_names));
  for (const std::string& name : all) {
    SCOPED_TRACE(name);
    const std::string mine = "- my own line for " + name;
    const std::string edited = with_line_in(written, name, mine);
    ASSERT_NE(edited, written);
    for (const bool apply : {false, true}) {
      write_text(note_, edited);
      auto out = run(apply);
      ASSERT_TRUE(out) << out.error().text();
      EXPECT_EQ(out->sections_kept, (std::vector<std::string>{name}));
      EXPECT_EQ(std::ranges::find(out->sections_replaced, name), out->sections_replaced.end());
      EXPECT_NE(out->new_ai_body.find(mine), std::string::npos) << out->new_ai_body;
      if (!apply) continue;
      const std::string text = read_text(note_);
      EXPECT_NE(text.find(mine), std::string::npos) << text;
      // Every other section is the new pass's.
      const std::string body(note::markdown::split_frontmatter(text).body);
      for (const std::string& other : all) {
        if (other == name) continue;
        auto section = note::markdown::find_unique_section(body, other);
        ASSERT_TRUE(section && *section) << other << text;
        EXPECT_NE(note::markdown::section_text(body, **section).find("pass " + std::to_string(pass)), std::string::npos)
            << other << text;
      }
      // Kept, the section stays the user's on the next pass too.
      auto again = run(true);
      ASSERT_TRUE(again) << again.error().text();
      EXPECT_EQ(again->sections_kept, (std::vector<std::string>{name}));
      EXPECT_NE(read_text(note_).find(mine), std::string::npos);
    }
  }
  // Left as Pellum wrote it, nothing is the user's.
  write_text(note_, written);
  auto untouched = run(false);
  ASSERT_TRUE(untouched) << untouched.error().text();
  EXPECT_TRUE(untouched->sections_kept.empty());
  EXPECT_EQ(untouched->sections_replaced.size(), all.size());
}

}  // namespace
}  // namespace orvane::jobs_worker::resummarize
