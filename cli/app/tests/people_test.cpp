// `pellum people`, `person` and `commitments`: the report's columns, colours and
// sections from a built projection, and the real binary against the real in-process
// graph over a small library.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "program.hpp"
#include "commands/people.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace orvane::cli_app {
namespace people_test {

namespace fs = std::filesystem;
using testing::Home;

graph::PersonSummary person(std::string name, std::int64_t meetings, double days, std::int64_t open = 0,
                            bool losing = false) {
  graph::PersonSummary p;
  p.slug = name;
  p.name = std::move(name);
  p.meeting_count = meetings;
  p.days_since = days;
  p.open_commitments = open;
  p.losing_touch = losing;
  return p;
}

TEST(PeopleReport, ColumnsStatusesAndSections) {
  graph::PolicyPeopleProjection projection;
  projection.people = {person("Ana", 1, 0.4), person("Bo", 2, 1.0, 1), person("Cy", 3, 2.9, 2, true),
                       person("Dee", 2, 30.5, 3), person("Evi", 5, 0.4, 0, true)};
  graph::Commitment stale;
  stale.text = "Send the deck";
  stale.status = "stale";
  graph::Commitment open = stale;
  open.status = "open";
  projection.commitments = {stale, open};
  const std::string report = people_report(projection, 3);
  EXPECT_EQ(report,
            "TOP CONTACTS (by relationship score)\n"
            "  Ana                  1 meeting   last: today        \x1b[32m✓ all clear\x1b[0m\n"
            "  Bo                   2 meetings  last: yesterday    1 open commitment\n"
            "  Cy                   3 meetings  last: 2d ago       \x1b[33m⚠ losing touch\x1b[0m\n"
            "\nSTALE COMMITMENTS\n"
            "  • Send the deck (assigned: unknown, due: no date)\n"
            // Every flagged contact, past the limit too; 0.4 days is "0d ago" here.
            "\nLOSING TOUCH\n"
            "  Cy — 3 meetings total, last seen 2d ago\n"
            "  Evi — 5 meetings total, last seen 0d ago\n");
  EXPECT_EQ(last_seen_text(2.0), "2d ago");
}

TEST(PeopleReport, NoteTextsCannotDriveTheTerminal) {
  graph::PolicyPeopleProjection projection;
  projection.people = {person("Eve\x1b]0;owned\x07", 1, 5, 0, true)};
  graph::Commitment stale;
  stale.text = "pay \x1b[2J now";
  stale.status = "stale";
  stale.person_name = "Mal\x9b";
  projection.commitments = {stale};
  const std::string report = people_report(projection, 15);
  EXPECT_EQ(report.find("\x1b]"), std::string::npos) << report;
  EXPECT_EQ(report.find("\x1b[2J"), std::string::npos) << report;
  EXPECT_EQ(report.find('\x07'), std::string::npos) << report;
}

TEST(PeopleReport, StatisticsAndQuotedMergeHints) {
  graph::GraphStats stats;
  stats.people_count = 4;
  stats.meeting_count = 3;
  stats.commitment_count = 2;
  stats.rebuild_ms = 7;
  stats.alias_clusters = {{{"Ana Ruiz", "A. Ruiz"}, {"a-b", "c.d"}, 0},
                          {{"Bo"}, {"bo li", "x$(id)", "it's"}, 2}};
  stats.alias_suggestions = {{"Ana", "Ana Ruiz", 3}};
  EXPECT_EQ(people_stats_lines(stats),
            "Verifying relationship projection...\n"
            "Projection verified: 4 people, 3 meetings, 2 commitments in 7ms\n"
            "\nPossible name variants (same person, different spellings?):\n"
            "  Ana Ruiz ↔ A. Ruiz\n"
            "    merge: pellum people merge a-b c.d\n"
            "  Bo (2 shared meetings)\n"
            "    merge: pellum people merge 'bo li' 'x$(id)' 'it'\\''s'\n"
            "\nPossible duplicates (shortened / last-name match):\n"
            "  Ana ↔ Ana Ruiz (3 shared meetings)\n"
            "\n");
}

TEST(PeopleAnswers, OnlyTheOperationAskedWithItsValueIsAccepted) {
  using graph::ProjectionOperation;
  using List = std::vector<graph::PersonSummary>;
  const std::string_view wrong = "policy graph worker returned the wrong relationship response";
  const graph::PolicyProjectionResponse map{ProjectionOperation::RelationshipMap, List{person("Ana", 1, 0)}};
  const graph::PolicyProjectionResponse losing{ProjectionOperation::LosingTouch, List{}};
  const graph::PolicyProjectionResponse stats{ProjectionOperation::RebuildStats, graph::GraphStats{}};
  EXPECT_EQ(answer_value<List>(map, ProjectionOperation::RelationshipMap, wrong).value().size(), 1u);
  // The same kind of list under another operation, and another value, are both refused.
  EXPECT_EQ(answer_value<List>(losing, ProjectionOperation::RelationshipMap, wrong).error().message(), wrong);
  EXPECT_EQ(answer_value<List>(stats, ProjectionOperation::RelationshipMap, wrong).error().message(), wrong);
  const graph::PolicyProjectionResponse mislabelled{ProjectionOperation::People, graph::GraphStats{}};
  EXPECT_FALSE(answer_value<graph::PolicyPeopleProjection>(mislabelled, ProjectionOperation::People, "x"));
}

class PeopleCommands : public ::testing::Test {
 protected:
  Home home;
  fs::path meetings = home.meetings_folder();

  void note(const std::string& name, const std::string& text) { std::ofstream(meetings / name) << text; }
  void library() {
    note("a.md", "---\ntitle: Budget\ntype: meeting\ndate: 2025-03-04T09:30:00+01:00\nattendees: [Ana Ruiz, Bo Li]\n"
                 "---\nbody\n");
    note("b.md", "---\ntitle: Hiring\ntype: meeting\ndate: 2025-03-05T09:30:00+01:00\nattendees: [Ana Ruiz]\n"
                 "---\nbody\n");
  }
};

TEST_F(PeopleCommands, AnEmptyLibraryHasNoContacts) {
  auto text = home.run({"people"});
  EXPECT_EQ(text.code(), 0) << text.err;
  EXPECT_EQ(text.err, "No relationship contacts found yet. Record a meeting with verified attendees or speakers first.\n");
  EXPECT_EQ(text.out, "[]\n") << "a pipe gets the JSON beside the report, as for commitments";
  auto json = home.run({"people", "--json", "--rebuild"});
  EXPECT_EQ(json.code(), 0) << json.err;
  EXPECT_EQ(json.out, "[]\n");
  EXPECT_NE(json.err.find("Projection verified: 0 people"), std::string::npos) << json.err;

  auto commitments = home.run({"commitments", "--person", "Zed"});
  EXPECT_EQ(commitments.code(), 0) << commitments.err;
  EXPECT_EQ(commitments.err, "No open commitments found for Zed.\n");
  EXPECT_EQ(home.run({"commitments"}).err, "No open commitments found.\n");
  EXPECT_EQ(home.run({"commitments", "--json"}).out, "[]\n");
}

TEST_F(PeopleCommands, ContactsAndProfilesFromTheRealGraph) {
  library();
  auto people = home.run({"people", "--limit", "1"});
  ASSERT_EQ(people.code(), 0) << people.err;
  EXPECT_NE(people.err.find("  Ana Ruiz             2 meetings  last: "), std::string::npos) << people.err;
  EXPECT_EQ(people.err.find("Bo Li"), std::string::npos) << people.err;
  auto listed = nlohmann::json::parse(people.out);
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed[0]["slug"], "ana-ruiz");

  auto profile = home.run({"person", "Ana Ruiz"});
  ASSERT_EQ(profile.code(), 0) << profile.err;
  EXPECT_NE(profile.err.find("Profile for Ana Ruiz:\n"), std::string::npos) << profile.err;
  EXPECT_NE(profile.err.find("    2025-03-05T09:30:00+01:00 — Hiring\n"), std::string::npos) << profile.err;
  auto body = nlohmann::ordered_json::parse(profile.out);
  EXPECT_EQ(body["recent_meetings"].size(), 2u);
  EXPECT_EQ(body["recent_meetings"][0]["path"], (fs::canonical(meetings) / "b.md").string());

  auto nobody = home.run({"person", "Nobody Here"});
  ASSERT_EQ(nobody.code(), 0) << nobody.err;
  EXPECT_EQ(nobody.err, "No profile data found for Nobody Here.\n");
  auto empty = nlohmann::ordered_json::parse(nobody.out);
  EXPECT_TRUE(empty["recent_meetings"].empty());
  EXPECT_TRUE(empty["top_topics"].empty());
}

// Someone met three times a month ago by name and four days ago with their address is
// one person, met four times and lately: no one the user is losing touch with.
TEST_F(PeopleCommands, APersonWrittenWithAndWithoutAnAddressIsOnePerson) {
  const auto days_ago = [](int days) {
    const std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - std::chrono::hours(24 * days));
    std::tm utc{};
    ::gmtime_r(&at, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text);
  };
  for (const int days : {40, 35, 30})
    note(fmt::format("old-{}.md", days), fmt::format("---\ntitle: Sync {}\ntype: meeting\ndate: {}\nattendees: [Maya Chen]\n"
                                                  "---\nbody\n", days, days_ago(days)));
  note("recent.md", fmt::format("---\ntitle: Launch\ntype: meeting\ndate: {}\nattendees: ['Maya Chen <maya@acme.io>']\n"
                                "---\nbody\n", days_ago(4)));
  auto people = home.run({"people"});
  ASSERT_EQ(people.code(), 0) << people.err;
  EXPECT_NE(people.err.find("  Maya Chen            4 meetings  last: 4d ago"), std::string::npos) << people.err;
  EXPECT_EQ(people.err.find("LOSING TOUCH"), std::string::npos) << people.err;
  EXPECT_EQ(people.err.find("maya@acme.io"), std::string::npos) << people.err;
  EXPECT_EQ(nlohmann::json::parse(people.out).size(), 1u) << people.out;
}

// Standard output and error are pipes here: the reports come without colour, and each
// report's JSON reaches the pipe beside it, as a script expects.
TEST_F(PeopleCommands, PipesGetPlainReportsAndTheJson) {
  note("c.md", "---\ntitle: Pricing\ntype: meeting\ndate: 2025-03-06T09:30:00+01:00\nattendees: [Ana Ruiz]\n"
               "action_items:\n- {assignee: Ana Ruiz, task: Send the deck, status: open}\n---\nbody\n");
  library();
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"people"}, {"commitments"}}) {
    SCOPED_TRACE(args[0]);
    auto run = home.run(args);
    ASSERT_EQ(run.code(), 0) << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    EXPECT_TRUE(nlohmann::json::parse(run.out).is_array()) << run.out;
  }
  auto commitments = home.run({"commitments"});
  EXPECT_NE(commitments.err.find("OPEN (1)\n  · Send the deck (Ana Ruiz; from: Pricing)\n"), std::string::npos)
      << commitments.err;
  EXPECT_EQ(nlohmann::json::parse(commitments.out)[0]["text"], "Send the deck") << commitments.out;

  // --json is the JSON alone.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"person", "Ana Ruiz", "--json"}, {"list", "--json"}}) {
    SCOPED_TRACE(args[0]);
    auto run = home.run(args);
    ASSERT_EQ(run.code(), 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(nlohmann::json::parse(run.out).empty()) << run.out;
  }
}

// A meetings folder never made is an empty library (see query_output_test); one that
// is a file cannot be projected.
TEST_F(PeopleCommands, AProjectionFailureIsTheCommandsError) {
  fs::remove_all(meetings);
  std::ofstream(meetings) << "not a folder\n";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"people"}, {"person", "x"}, {"commitments"}}) {
    auto run = home.run(args);
    EXPECT_EQ(run.code(), 1) << args[0];
    EXPECT_EQ(run.err, "Error: policy graph inputs could not be captured: IO error: the meetings folder " +
                           fs::canonical(meetings).string() + " is not a folder\n")
        << args[0];
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace people_test
}  // namespace orvane::cli_app
