// `pellum search` and `pellum list` on the real binary over a small library: the report
// on standard error and JSON on standard output, --format json lines, limits, intent
// records with their owner labels, the audited restricted override, note texts that
// try to drive the terminal, and notes that cannot be read, left out and counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program.hpp"
#include "commands/query_text.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/note/corpus.hpp"
#include "orvane/note/note_kinds.hpp"
#include "orvane/cli_tree/values.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;

TEST(OwnerLabel, NamesTheOriginalOnlyWhenItDiffers) {
  using O = std::optional<std::string>;
  struct Case {
    O who, original, provenance;
    std::string label;
  } cases[] = {
      {"A", "B", "P", "A (P: B)"},
      {"A", "A", "P", "A"},
      {"A", std::nullopt, "P", "A"},
      {"A", "B", std::nullopt, "A"},
      // Nobody is no owner, whichever word says so.
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {"unassigned", std::nullopt, std::nullopt, ""},
      {"TBD", std::nullopt, std::nullopt, ""},
      {"N/A", "Dana", std::nullopt, ""},
      {std::nullopt, "B", "P", "no owner (P: B)"},
      {"tbd", "B", "P", "no owner (P: B)"},
      {std::nullopt, "unassigned", "P", ""},
      {"A", "TBD", "P", "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(owner_label(c.who, c.original, c.provenance), c.label);
  EXPECT_EQ(owner_part("A", "B", "P"), "@A (P: B), ");
  EXPECT_EQ(owner_part(std::nullopt, "B", "P"), "no owner (P: B), ");
  EXPECT_EQ(owner_part("unassigned", std::nullopt, std::nullopt), "");
}

TEST(ReportText, ControlsAreEscapedAndPassagesFlattened) {
  EXPECT_EQ(shown("Evil \x1b]0;owned\x07 title"), "Evil \\x1B]0;owned\\x07 title");
  EXPECT_EQ(shown("caf\xc3\xa9 \xc2\x9b"), "caf\xc3\xa9 \\u{9B}");
  EXPECT_EQ(shown_passage("\n## Summary\n\n- one\r\n\t- two\x1b[2J\n"), "## Summary - one - two\\x1B[2J");
}

// The parser's list of note types for `-t` is the note's own.
TEST(TypeFilter, AcceptsTheNoteTypes) {
  ASSERT_EQ(std::size(cli_tree::content_types), note::markdown::content_type_forms.size());
  for (std::size_t i = 0; i < note::markdown::content_type_forms.size(); ++i)
    EXPECT_EQ(cli_tree::content_types[i], note::markdown::content_type_forms[i]);
}

std::string search_fixture_note(const std::string& title, const std::string& date, const std::string& extra,
                                const std::string& body) {
  return "---\ntitle: " + title + "\ntype: meeting\ndate: " + date + "\n" + extra + "---\n\n" + body;
}

class SearchProgram : public ::testing::Test {
 protected:
  Home home;
  fs::path meetings = home.meetings_folder();

  void SetUp() override {
    fs::create_directories(meetings / "memos");
    write("2026-02-28-pricing-strategy.md",
          search_fixture_note(
              "Pricing strategy", "2026-02-28T10:00:00+00:00",
              "speaker_map:\n  - speaker_label: SPEAKER_1\n    name: Maya Chen\n    confidence: high\n"
              "    source: manual\n"
              "intents:\n  - kind: open-question\n    what: Should pricing be monthly?\n    who: SPEAKER_1\n"
              "    status: open\n  - kind: action-item\n    what: Draft the pricing page\n    status: open\n"
              "    by_date: 2026-03-10\n",
              "## Summary\n\nWe discussed pricing for small teams.\n"));
    write("2026-03-25-pricing-reversal.md", search_fixture_note("Pricing reversal", "2026-03-25T10:00:00+00:00", "",
                                                                "## Summary\n\nThe pricing decision is reversed.\n"));
    write("memos/2026-03-02-voice-memo.md",
          "---\ntitle: Voice memo\ntype: memo\ndate: 2026-03-02T08:00:00+00:00\n---\n\nA thought on pricing.\n");
    write("2026-03-20-board.md", search_fixture_note("Board", "2026-03-20T10:00:00+00:00", "sensitivity: restricted\n",
                                                     "Board pricing talk.\n"));
    write("2026-03-10-evil.md", search_fixture_note("\"Evil \\e]0;owned\\a title\"", "2026-03-10T10:00:00+00:00", "",
                                                    "Pricing with a \x1b[2J clear-screen.\n"));
  }
  void write(const std::string& relative, const std::string& text) { std::ofstream(meetings / relative) << text; }
  Outcome run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    return home.run(args, env);
  }
  std::string events() const {
    std::ifstream in(home.data() / "events.jsonl");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static std::vector<std::string> titles(const nlohmann::ordered_json& hits) {
    std::vector<std::string> out;
    for (const auto& hit : hits) out.push_back(hit["title"]);
    return out;
  }
};

TEST_F(SearchProgram, ReportOnStandardErrorJsonOnStandardOutput) {
  const Outcome r = run({"search", "pricing"});
  ASSERT_EQ(r.code(), 0) << r.err;
  const auto hits = nlohmann::ordered_json::parse(r.out);
  ASSERT_EQ(hits.size(), 4u) << r.out;  // the restricted board meeting is left out
  for (const auto& hit : hits) EXPECT_NE(hit["title"], "Board");
  EXPECT_NE(r.err.find("— Pricing reversal [meeting]\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("  " + (meetings / "memos/2026-03-02-voice-memo.md").string() + "\n"), std::string::npos);
  // The escape sequences of a note are shown escaped in the report, kept in the JSON.
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x07'), std::string::npos);
  EXPECT_NE(r.err.find("Evil \\x1B]0;owned\\x07 title"), std::string::npos) << r.err;
  bool raw_title = false;
  for (const auto& hit : hits) raw_title |= hit["title"] == "Evil \x1b]0;owned\x07 title";
  EXPECT_TRUE(raw_title);
}

TEST_F(SearchProgram, FormatJsonWritesOneCompactObjectPerHit) {
  const Outcome r = run({"search", "pricing", "--format", "json", "--content-type", "meeting", "--limit", "3"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  for (std::size_t at = 0, next; (next = r.out.find('\n', at)) != std::string::npos; at = next + 1)
    lines.push_back(r.out.substr(at, next - at));
  ASSERT_EQ(lines.size(), 3u) << r.out;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find(": "), std::string::npos) << line;
    const auto hit = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto& [key, value] : hit.items()) keys.push_back(key);
    keys.resize(5);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "title", "date", "content_type", "snippet"}));
    EXPECT_FALSE(hit.contains("matched_via_alias"));
    EXPECT_EQ(hit["content_type"], "meeting");
  }
}

TEST_F(SearchProgram, NothingKeptAndNothingFound) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  } cases[] = {
      {{"search", "pricing", "--limit", "0"}, "[]\n", "No results found for \"pricing\"\n"},
      {{"search", "pricing", "--limit", "0", "--format", "json"}, "", ""},
      {{"search", "zeppelin"}, "[]\n", "No results found for \"zeppelin\"\n"},
      {{"search", "zeppelin", "--intents-only"}, "[]\n", "No intent records found for \"zeppelin\"\n"},
      {{"search", "zeppelin", "--format", "json"}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() > 2 ? c.args[1] + " " + c.args[2] + " " + c.args.back() : c.args[1]);
    const Outcome r = run(c.args);
    EXPECT_EQ(r.code(), 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(SearchProgram, IntentRecordsWithKindsAndOwners) {
  const Outcome r = run({"search", "pricing", "--intents-only"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("  OpenQuestion: Should pricing be monthly? (@Maya Chen (speaker_map: SPEAKER_1), open, "
                       "no due date)\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("  ActionItem: Draft the pricing page (open, 2026-03-10)\n"), std::string::npos)
      << r.err;
  const auto intents = nlohmann::ordered_json::parse(r.out);
  ASSERT_EQ(intents.size(), 2u);
  for (const auto& intent : intents) {
    if (intent["kind"] != "action-item") continue;
    EXPECT_TRUE(intent["who"].is_null());
    EXPECT_FALSE(intent.contains("who_original"));
    EXPECT_EQ(intent["by_date"], "2026-03-10");
  }

  const Outcome questions = run({"search", "pricing", "--intents-only", "--intent-kind", "open-question"});
  ASSERT_EQ(questions.code(), 0) << questions.err;
  const auto only = nlohmann::ordered_json::parse(questions.out);
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0]["kind"], "open-question");
}

TEST_F(SearchProgram, RestrictedOverrideIsAuditedOrRefused) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"search", "pricing", "--include-restricted"},
                                                                {"list", "--include-restricted"}}) {
    const Outcome denied = run(args, {{"ORVANE_CLI_RESTRICTED_POLICY", "DENY"}});
    EXPECT_EQ(denied.code(), 1);
    EXPECT_EQ(denied.out, "");
    EXPECT_EQ(denied.err, "Error: restricted meeting access is unavailable in this assistant session (cli.search)\n");
  }
  EXPECT_EQ(events(), "");

  const Outcome allowed = run({"search", "board", "--include-restricted"});
  ASSERT_EQ(allowed.code(), 0) << allowed.err;
  EXPECT_EQ(titles(nlohmann::ordered_json::parse(allowed.out)), std::vector<std::string>{"Board"});
  const std::string log = events();
  EXPECT_NE(log.find("\"event_type\":\"sensitivity.override\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"surface\":\"cli.search\""), std::string::npos) << log;
  EXPECT_EQ(log.find("\"query\""), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(SearchProgram, ListShowsTheNewestMeetings) {
  const Outcome r = run({"list"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(
      titles(nlohmann::ordered_json::parse(r.out)),
      (std::vector<std::string>{"Pricing reversal", "Evil \x1b]0;owned\x07 title", "Voice memo", "Pricing strategy"}));
  const Outcome memos = run({"list", "--content-type", "memo", "--limit", "5"});
  ASSERT_EQ(memos.code(), 0) << memos.err;
  EXPECT_EQ(titles(nlohmann::ordered_json::parse(memos.out)), std::vector<std::string>{"Voice memo"});
  const Outcome two = run({"list", "-l", "2"});
  EXPECT_EQ(nlohmann::ordered_json::parse(two.out).size(), 2u);

  fs::remove_all(meetings);
  fs::create_directories(meetings);
  const Outcome empty = run({"list"});
  EXPECT_EQ(empty.code(), 0) << empty.err;
  EXPECT_EQ(empty.out, "[]\n");
  EXPECT_TRUE(empty.err.starts_with("No meetings or memos to list in " + meetings.string() + ".\n")) << empty.err;
}

// A note no reader takes (over the note ceiling, not UTF-8) does not stop a search or
// a listing: the answer comes from the rest, and a closing line counts what was left
// out, whatever the output form.
TEST_F(SearchProgram, UnreadableNotesAreLeftOutAndCounted) {
  write("2026-03-30-huge.md", search_fixture_note("Huge", "2026-03-30T10:00:00+00:00", "",
                                                  "pricing " + std::string(note::markdown::note_size_ceiling, 'x')));
  struct Case {
    std::vector<std::string> args;
    std::size_t results;  // the hits on standard output, or 0 for JSON lines
  };
  const std::vector<Case> cases = {
      {{"search", "pricing"}, 4},
      {{"search", "pricing", "--format", "json"}, 0},
      {{"search", "pricing", "--intents-only"}, 2},
      {{"search", "zeppelin"}, 0},
      {{"list"}, 4},
  };
  for (const std::string& line :
       {std::string("1 note could not be read and was left out.\n"), std::string("2 notes could not be read and were left out.\n")}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.args.front() + " " + c.args.back());
      const Outcome r = run(c.args);
      ASSERT_EQ(r.code(), 0) << r.err;
      EXPECT_TRUE(r.err.ends_with(line)) << r.err;
      EXPECT_EQ(r.out.find("Huge"), std::string::npos);
      if (c.args.back() != "json") {
        EXPECT_EQ(nlohmann::ordered_json::parse(r.out).size(), c.results) << r.out;
      }
    }
    write("2026-03-31-latin1.md", search_fixture_note("Latin", "2026-03-31T10:00:00+00:00", "", "pricing caf\xe9\n"));
  }
}

}  // namespace
}  // namespace orvane::cli_app
