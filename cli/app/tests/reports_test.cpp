// `pellum actions` and `pellum research` on the real binary: the report on standard
// error with note text escaped, the JSON on standard output as the notes hold it, the
// audited restricted override; and the topic and evidence forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program.hpp"
#include "commands/report_forms.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/text/shell.hpp"
#include "orvane/graph/overlays.hpp"
#include "orvane/note/content_records.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

TEST(ReportForms, TopicLabels) {
  const std::vector<search::TopicSummary> topics = {{"pricing", 3}, {"hiring plan", 1}};
  EXPECT_EQ(parenthesized_labels(topics), (std::vector<std::string>{"pricing (3)", "hiring plan (1)"}));
}

TEST(ReportForms, EvidenceInBothLayouts) {
  note::evidence::EvidenceSegment segment;
  segment.id = "seg";
  segment.source_id = "src";
  segment.source_revision = "rev";
  segment.path = "/m/a.md";
  segment.quote = "We \"agreed\"\n";
  segment.start = 3;
  segment.end = 15;
  segment.line_start = 2;
  segment.line_end = 3;
  std::string compact;
  serialize_segment(segment, JsonLayout::Compact, compact);
  EXPECT_EQ(compact,
            R"({"id":"seg","source_id":"src","source_revision":"rev","path":"/m/a.md","quote":"We \"agreed\"\n",)"
            R"("start":3,"end":15,"offset_unit":"utf16","line_start":2,"line_end":3})");

  segment.quote_truncated = true;
  segment.timestamp_seconds = 12.0;
  segment.speaker = note::evidence::EvidenceSpeaker{"SPEAKER_1", "Ana", note::markdown::AttributionConfidence::High, std::nullopt};
  note::evidence::SourceEvidence grounding{"src", "rev", {segment}, false};
  std::string indented;
  serialize_grounding(grounding, JsonLayout::Indented, indented);
  EXPECT_NE(indented.find("\n  \"segments\": [\n    {\n      \"id\": \"seg\","), std::string::npos) << indented;
  EXPECT_NE(indented.find("\"quote_truncated\": true,\n      \"timestamp_seconds\": 12.0,\n      \"speaker\": {\n"
                          "        \"label\": \"SPEAKER_1\",\n        \"name\": \"Ana\",\n        \"confidence\": \"high\"\n"),
            std::string::npos)
      << indented;
  EXPECT_TRUE(indented.ends_with("\n  ],\n  \"truncated\": false\n}")) << indented;
}

class ReportCommands : public ::testing::Test {
 protected:
  Home home;
  fs::path meetings = home.meetings_folder();

  void note(const std::string& name, const std::string& title, const std::string& date, const std::string& rest) {
    std::ofstream(meetings / name) << "---\ntitle: \"" << title << "\"\ntype: meeting\ndate: " << date << "\n"
                                   << rest << "---\n\nBody\n";
  }
  std::string events() const { return testing::slurp(home.data() / "events.jsonl"); }
  static nlohmann::json parsed(const std::string& text) { return nlohmann::json::parse(text); }
};

TEST_F(ReportCommands, ActionsReportEscapedAndJsonAsStored) {
  auto none = home.run({"actions"});
  EXPECT_EQ(none.code(), 0) << none.err;
  EXPECT_EQ(none.err, "No open action items found.\n");
  EXPECT_EQ(none.out, "[]\n");

  note("a.md", "Launch \\e]0;owned\\a review", "2026-03-17T09:00:00+00:00",
       "action_items:\n- {assignee: Ana, task: \"Send \\e[2Jdeck\", status: open, due: '2026-03-20'}\n"
       "- {assignee: Ben, task: Book room, status: open}\n- {assignee: Ana, task: Done, status: done}\n");
  note("b.md", "Board", "2026-03-18T09:00:00+00:00",
       "sensitivity: restricted\naction_items:\n- {assignee: Ana, task: Secret, status: open}\n");
  auto listed = home.run({"actions"});
  ASSERT_EQ(listed.code(), 0) << listed.err;
  EXPECT_EQ(listed.err,
            "Open action items (2):\n"
            "  @Ana: Send \\x1B[2Jdeck (2026-03-20)\n"
            "    from: 2026-03-17T09:00:00+00:00 — Launch \\x1B]0;owned\\x07 review\n"
            "  @Ben: Book room (no due date)\n"
            "    from: 2026-03-17T09:00:00+00:00 — Launch \\x1B]0;owned\\x07 review\n");
  const auto items = parsed(listed.out);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["task"], "Send \x1b[2Jdeck");
  EXPECT_EQ(items[0]["meeting_path"], fs::canonical(meetings / "a.md").string());
  EXPECT_TRUE(items[1]["due"].is_null());
  EXPECT_NE(listed.out.find("\"task\": \"Send \\u001b[2Jdeck\""), std::string::npos) << listed.out;
  EXPECT_TRUE(listed.out.starts_with("[\n  {\n    \"meeting_path\": "));

  // A task that already says when it is due is not followed by the date again.
  note("c.md", "Sync", "2026-03-19T09:00:00+00:00",
       "action_items:\n- {assignee: Cy, task: Send deck (due Friday), status: open, due: Friday}\n"
       "- {assignee: Cy, task: Call Mo by friday, status: open, due: Friday}\n"
       "- {assignee: Cy, task: Fix Doday, status: open, due: day}\n"
       // The summary's own form, in a note that carries no due field.
       "- {assignee: Cy, task: Book the venue (by Friday), status: open}\n");
  auto dated = home.run({"actions", "-a", "Cy"});
  ASSERT_EQ(dated.code(), 0) << dated.err;
  EXPECT_EQ(dated.err.find("(no due date)"), std::string::npos) << dated.err;
  for (const char* line : {"  @Cy: Send deck (due Friday)\n", "  @Cy: Call Mo by friday\n", "  @Cy: Fix Doday (day)\n",
                           "  @Cy: Book the venue (by Friday)\n"})
    EXPECT_NE(dated.err.find(line), std::string::npos) << line << dated.err;
  std::filesystem::remove(meetings / "c.md");

  auto by_ben = home.run({"actions", "-a", "BEN"});
  EXPECT_EQ(parsed(by_ben.out).size(), 1u);
  EXPECT_TRUE(events().empty());
}

// An item nobody owns is its task alone: "unassigned", "TBD" and the other words for
// nobody are never printed as an owner.
TEST_F(ReportCommands, ActionsNobodyOwnsShowTheirTaskAlone) {
  note("a.md", "Sync", "2026-03-17T09:00:00+00:00",
       "action_items:\n- {assignee: unassigned, task: Book room, status: open}\n"
       "- {assignee: TBD, task: Pick a venue, status: open, due: Friday}\n"
       "- {assignee: N/A, task: Close the ticket, status: open}\n- {assignee: Ana, task: Send deck, status: open}\n");
  auto listed = home.run({"actions"});
  ASSERT_EQ(listed.code(), 0) << listed.err;
  for (const char* line : {"  Book room (no due date)\n", "  Pick a venue (Friday)\n", "  Close the ticket (no due date)\n",
                           "  @Ana: Send deck (no due date)\n"})
    EXPECT_NE(listed.err.find(line), std::string::npos) << line << listed.err;
  EXPECT_EQ(listed.err.find("@unassigned"), std::string::npos) << listed.err;
  EXPECT_EQ(listed.err.find("@TBD"), std::string::npos) << listed.err;
  EXPECT_EQ(listed.err.find("@N/A"), std::string::npos) << listed.err;
}

// Every reader of owners knows nobody by one rule: an owner a model or a hand edit wrote
// as a decorated placeholder, a phrase still to come or a speaker label nobody named is
// no one in `actions`, `commitments`, `people` and the webhook's payload alike, while a
// person stays one in all of them, a surname that is also a placeholder ("Na") too. The
// rows come from the rule's own word tables.
TEST_F(ReportCommands, EveryReaderKnowsNobodyByOneRule) {
  std::vector<std::string> nobody = {"@Team", "?", "@unassigned", "[TBD]", "(unassigned)", "n.a.", "the team",
                                     "TBD (Dana)", "Owner: TBD"};
  const note::markdown::OwnerWords words = note::markdown::owner_words();
  const auto capital = [](std::string_view w) {
    std::string out(w);
    out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
  };
  for (std::string_view word : words.nobody) nobody.push_back(capital(word));
  for (std::string_view word : words.name_like) nobody.push_back(std::string(word));
  for (std::string_view lead : words.still_to_come) nobody.push_back(capital(lead) + " determined");
  for (std::string_view label : words.voice_labels) nobody.push_back(capital(label) + " 2");
  nobody.push_back("SPEAKER_1");
  const std::vector<std::string> someone = {"Na", "Nil"};
  std::string items;
  for (std::size_t i = 0; i < nobody.size(); ++i)
    items += "- {assignee: " + nlohmann::json(nobody[i]).dump() + ", task: Task " + std::to_string(i) + ", status: open}\n";
  for (const std::string& name : someone)
    items += "- {assignee: " + nlohmann::json(name).dump() + ", task: Task of " + name + ", status: open}\n";
  items += "- {assignee: Ana Ruiz, task: Send deck, status: open}\n";
  note("a.md", "Sync", "2026-03-17T09:00:00+00:00", "attendees: [Ana Ruiz]\naction_items:\n" + items);
  const auto owner_of = [](const nlohmann::json& list, std::string_view task_key, std::string_view owner_key,
                           const std::string& task) {
    for (const auto& item : list)
      if (item[task_key] == task) return item[owner_key];
    return nlohmann::json("missing");
  };

  const Outcome actions = home.run({"actions"});
  ASSERT_EQ(actions.code(), 0) << actions.err;
  const Outcome commitments = home.run({"commitments", "--json"});
  ASSERT_EQ(commitments.code(), 0) << commitments.err;
  const Outcome payload = home.run({"automations", "payload", "--meeting", "a.md"});
  ASSERT_EQ(payload.code(), 0) << payload.err;
  const auto committed = parsed(commitments.out);
  const auto sent = parsed(payload.out)["action_items"];
  for (std::size_t i = 0; i < nobody.size(); ++i) {
    SCOPED_TRACE(nobody[i]);
    const std::string task = "Task " + std::to_string(i);
    EXPECT_NE(actions.err.find("\n  " + task + " (no due date)\n"), std::string::npos) << actions.err;
    EXPECT_TRUE(owner_of(committed, "text", "person_name", task).is_null()) << commitments.out;
    EXPECT_TRUE(owner_of(sent, "task", "assignee", task).is_null()) << payload.out;
  }
  EXPECT_NE(actions.err.find("  @Ana Ruiz: Send deck (no due date)\n"), std::string::npos) << actions.err;
  EXPECT_EQ(owner_of(committed, "text", "person_name", "Send deck"), "Ana Ruiz") << commitments.out;
  EXPECT_EQ(owner_of(sent, "task", "assignee", "Send deck"), "Ana Ruiz") << payload.out;
  for (const std::string& name : someone) {
    SCOPED_TRACE(name);
    EXPECT_NE(actions.err.find("  @" + name + ": Task of " + name + " (no due date)\n"), std::string::npos) << actions.err;
    EXPECT_EQ(owner_of(committed, "text", "person_name", "Task of " + name), name) << commitments.out;
    EXPECT_EQ(owner_of(sent, "task", "assignee", "Task of " + name), name) << payload.out;
  }

  const Outcome people = home.run({"people", "--json", "--rebuild"});
  ASSERT_EQ(people.code(), 0) << people.err;
  std::vector<std::string> slugs;
  for (const auto& person : parsed(people.out)) slugs.push_back(person["slug"]);
  EXPECT_EQ(slugs, std::vector<std::string>{"ana-ruiz"}) << people.out;
}

// A note whose front matter the user broke is named by every report that leaves it
// out, the people graph's among them, with how to remove it: its open items would
// otherwise vanish without a word.
TEST_F(ReportCommands, EveryReportNamesTheNoteItLeavesOut) {
  note("a.md", "Budget", "2026-03-17T09:00:00+00:00",
       "attendees: [Ana Ruiz]\naction_items:\n- {assignee: Ana Ruiz, task: Send deck, status: open}\n");
  const fs::path broken = fs::canonical(meetings) / "b.md";
  std::ofstream(broken) << "---\ntitle: \"Budget review\ntype: meeting\n---\n\nBody\n";
  const std::string named = broken.native() + ": its front matter does not read, so it is left out (";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"actions"}, {"consistency"}, {"research", "budget"}, {"person", "Ana Ruiz"}, {"people", "--rebuild"},
           {"commitments"}}) {
    SCOPED_TRACE(args[0]);
    const Outcome run = home.run(args);
    EXPECT_EQ(run.code(), 0) << run.err;
    EXPECT_NE(run.err.find(named), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("remove the note with `pellum delete " + base::text::shell_quote(broken.native()) + " --force`"),
              std::string::npos)
        << run.err;
  }
}

TEST_F(ReportCommands, RestrictedOverrideIsAuditedOrRefused) {
  note("b.md", "Board", "2026-03-18T09:00:00+00:00",
       "sensitivity: restricted\ncontext: pricing\naction_items:\n- {assignee: Ana, task: Secret, status: open}\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"actions", "--include-restricted"}, {"research", "pricing", "--include-restricted"}}) {
    const std::string surface = "cli." + args.front();
    auto denied = home.run(args, {{"ORVANE_CLI_RESTRICTED_POLICY", "deny"}});
    EXPECT_EQ(denied.code(), 1) << args.front();
    EXPECT_EQ(denied.out, "") << args.front();
    EXPECT_NE(denied.err.find("restricted meeting access is unavailable in this assistant session (" + surface + ")"),
              std::string::npos)
        << denied.err;
    EXPECT_TRUE(events().empty()) << args.front();
  }
  auto allowed = home.run({"actions", "--include-restricted"});
  ASSERT_EQ(allowed.code(), 0) << allowed.err;
  EXPECT_EQ(parsed(allowed.out)[0]["task"], "Secret");
  const std::string log = events();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  const auto event = parsed(log.substr(0, log.find('\n')));
  EXPECT_EQ(event.dump().find("sensitivity.override") != std::string::npos, true) << log;
  EXPECT_NE(log.find("cli.actions"), std::string::npos) << log;
}

TEST_F(ReportCommands, ResearchReportAndContext) {
  auto nothing = home.run({"research", "pricing"});
  ASSERT_EQ(nothing.code(), 0) << nothing.err;
  EXPECT_EQ(nothing.err, "No cross-meeting results found for pricing.\n");
  EXPECT_EQ(parsed(nothing.out)["query"], "pricing");

  note("a.md", "Pricing review", "2026-03-10T09:00:00+00:00",
       "speaker_map:\n- {speaker_label: SPEAKER_1, name: Dana, confidence: high, source: llm}\n"
       "decisions:\n- {text: Raise the Pro tier, topic: Pricing}\n"
       "intents:\n- {kind: open-question, what: Annual pricing discount?, who: SPEAKER_1, status: open}\n");
  auto found = home.run({"research", "pricing"});
  ASSERT_EQ(found.code(), 0) << found.err;
  EXPECT_EQ(found.err,
            "Cross-meeting research for pricing:\n"
            "  Related topics: Pricing (1), annual pricing discount (1)\n"
            "  Recent decisions:\n"
            "    2026-03-10T09:00:00+00:00 — Raise the Pro tier\n"
            "  Open follow-ups:\n"
            "    OpenQuestion: Annual pricing discount? (@Dana (speaker_map: SPEAKER_1), no due date)\n"
            "  Matching meetings:\n"
            "    2026-03-10T09:00:00+00:00 — Pricing review\n");
  const auto context = parsed(found.out);
  EXPECT_EQ(context["related_open_intents"][0]["who"], "Dana");
  EXPECT_TRUE(context["related_open_intents"][0]["by_date"].is_null());
  EXPECT_FALSE(context["related_decisions"][0].contains("who_original"));

  note("b.md", "Red \\e[31m alert", "2026-03-11T09:00:00+00:00", "decisions:\n- {text: \"alert \\e[2J now\"}\n");
  auto escaped = home.run({"research", "alert"});
  ASSERT_EQ(escaped.code(), 0) << escaped.err;
  EXPECT_NE(escaped.err.find("    2026-03-11T09:00:00+00:00 — alert \\x1B[2J now\n"), std::string::npos) << escaped.err;
  EXPECT_NE(escaped.err.find("    2026-03-11T09:00:00+00:00 — Red \\x1B[31m alert\n"), std::string::npos) << escaped.err;
  EXPECT_EQ(parsed(escaped.out)["related_decisions"][0]["what"], "alert \x1b[2J now");
}

// The correction store is read once for the whole report, and each note still gets
// its own confirmed names.
TEST_F(ReportCommands, ResearchLaysEachNotesConfirmationsOver) {
  const struct {
    std::string file, title, date, name;
  } notes[] = {
      {"a.md", "Pricing one", "2026-03-10T09:00:00+00:00", "Dana Reyes"},
      {"b.md", "Pricing two", "2026-03-11T09:00:00+00:00", "Omar Haddad"},
  };
  for (const auto& n : notes) {
    note(n.file, n.title, n.date,
         "speaker_map:\n- {speaker_label: SPEAKER_1, name: Speaker 1, confidence: low, source: llm}\n"
         "intents:\n- {kind: open-question, what: " + n.title + " discount?, who: SPEAKER_1, status: open}\n");
    auto written = graph::overlays::write_speaker_confirmation_at(home.data() / "overlays.db", meetings / n.file,
                                                                  "SPEAKER_1", n.name, "Speaker 1", "test");
    ASSERT_TRUE(written) << written.error().text();
  }
  auto found = home.run({"research", "pricing"});
  ASSERT_EQ(found.code(), 0) << found.err;
  const auto context = parsed(found.out);
  std::vector<std::string> who;
  for (const auto& intent : context["related_open_intents"]) who.push_back(intent["who"]);
  std::ranges::sort(who);
  EXPECT_EQ(who, (std::vector<std::string>{"Dana Reyes", "Omar Haddad"})) << found.out;
}

}  // namespace
}  // namespace orvane::cli_app
