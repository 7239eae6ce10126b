// `pellum vocabulary` and `pellum people merge` through the real binary, on a real
// vocabulary.toml and the real in-process graph; the suggestion rules as one table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "program.hpp"
#include "commands/vocabulary.hpp"
#include "orvane/base/json/nlohmann.hpp"

namespace orvane::cli_app {
namespace vocabulary_test {

namespace fs = std::filesystem;
using testing::Home;
using Json = nlohmann::ordered_json;

class VocabularyCommand : public ::testing::Test {
 protected:
  Home home;
  fs::path file = home.data() / "vocabulary.toml";

  Json entries() {
    auto listed = home.run({"vocabulary", "list", "--json"});
    EXPECT_EQ(listed.code(), 0) << listed.err;
    return Json::parse(listed.out)["entries"];
  }
  void add(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"vocabulary", "add"};
    all.insert(all.end(), args.begin(), args.end());
    auto run = home.run(all);
    ASSERT_EQ(run.code(), 0) << run.err;
  }
};

TEST_F(VocabularyCommand, AnEmptyStoreListsItsHint) {
  // Standard output is a pipe: the JSON comes beside the report.
  auto text = home.run({"vocabulary", "list"});
  EXPECT_EQ(text.code(), 0) << text.err;
  EXPECT_EQ(text.out, "{\n  \"entries\": []\n}\n");
  EXPECT_EQ(text.err, "No vocabulary entries yet.\n"
                      "Add one with: pellum vocabulary add --kind person \"Maren Holt\" --alias Maren\n"
                      "Vocabulary file: " + file.string() + "\n");
  auto json = home.run({"vocabulary", "list", "--json"});
  EXPECT_EQ(json.out, "{\n  \"entries\": []\n}\n");
  EXPECT_EQ(json.err, "");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(VocabularyCommand, AddKeepsWhatWasTypedAndListShowsIt) {
  auto added = home.run({"vocabulary", "add", "--kind", "term", "  Quelvar Health ", "--alias", "Quelvar", "--alias",
                         "QH", "--json"});
  ASSERT_EQ(added.code(), 0) << added.err;
  EXPECT_EQ(added.err, "");
  const Json saved = Json::parse(added.out);
  EXPECT_EQ(saved["path"], file.string());
  EXPECT_EQ(saved["note"], "Saved. Future transcripts, search, and live graph answers can use this vocabulary; "
                           "existing raw transcripts stay unchanged.");
  auto text = home.run({"vocabulary", "add", "--kind", "person", "Maren Holt"});
  EXPECT_EQ(text.err, "Saved vocabulary entry for \"Maren Holt\".\n"
                      "Future transcripts, search, and live graph answers can use it.\n"
                      "Existing raw transcripts stay unchanged.\n");
  EXPECT_EQ(text.out, "");

  const Json all = entries();
  ASSERT_EQ(all.size(), 2u);
  const Json& term = all[1]["kind"] == "term" ? all[1] : all[0];
  EXPECT_EQ(term["canonical"], "Quelvar Health");
  EXPECT_EQ(term["aliases"], Json({"Quelvar", "QH"}));
  EXPECT_FALSE(term.contains("misspellings"));
  EXPECT_EQ(term["scope"], "global");
  EXPECT_EQ(term["priority"], "normal");
  EXPECT_EQ(term["source"], "manual");
  EXPECT_EQ(term["notes"], nullptr);
  EXPECT_EQ(term["created_at"], term["updated_at"]);
  EXPECT_TRUE(term["created_at"].is_string());

  auto listed = home.run({"vocabulary", "list"});
  EXPECT_NE(listed.err.find("Vocabulary entries (2):\n"), std::string::npos) << listed.err;
  EXPECT_NE(listed.err.find("\n  person-maren-holt [person] Maren Holt\n"), std::string::npos) << listed.err;
  EXPECT_NE(listed.err.find(" [term] Quelvar Health aliases: Quelvar, QH\n"), std::string::npos) << listed.err;
}

TEST_F(VocabularyCommand, RemoveMatchesIdsAndCanonicalsExactly) {
  add({"--kind", "person", "Maren Holt"});
  // This entry's canonical is the other entry's id.
  add({"--kind", "term", "person-maren-holt"});
  add({"--kind", "term", "Pellum"});
  auto nothing = home.run({"vocabulary", "remove", "pellum"});
  EXPECT_EQ(nothing.code(), 0) << nothing.err;
  EXPECT_EQ(nothing.err, "No vocabulary entry found with id or canonical: pellum\n");
  auto removed = home.run({"vocabulary", "remove", "person-maren-holt", "--json"});
  ASSERT_EQ(removed.code(), 0) << removed.err;
  const Json body = Json::parse(removed.out);
  EXPECT_EQ(body["removed"], true);
  ASSERT_EQ(body["entries"].size(), 1u);
  EXPECT_EQ(body["entries"][0]["canonical"], "Pellum");
}

TEST_F(VocabularyCommand, ABadFileOrEntryIsAnErrorAndWritesNothing) {
  std::ofstream(file) << "[[entries]]\ncanonical = [\n";
  const std::string before = testing::slurp(file);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"vocabulary", "list"}, {"vocabulary", "add", "--kind", "term", "X"}, {"vocabulary", "remove", "x"}}) {
    auto run = home.run(args);
    EXPECT_EQ(run.code(), 1) << args[1];
    EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
  }
  EXPECT_EQ(testing::slurp(file), before);
  fs::remove(file);
  auto blank = home.run({"vocabulary", "add", "--kind", "term", "   "});
  EXPECT_EQ(blank.code(), 1);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(VocabularyCommand, ConcurrentAddsKeepEveryEntry) {
  std::vector<testing::Running> running;
  for (int i = 0; i < 6; ++i)
    running.push_back(home.start({"vocabulary", "add", "--kind", "term", "Term" + std::to_string(i)}));
  for (auto& run : running) EXPECT_EQ(run.finish().code(), 0);
  EXPECT_EQ(entries().size(), 6u);
}

TEST_F(VocabularyCommand, RebuildReportsTheLiveProjection) {
  const fs::path meetings = home.meetings_folder();
  std::ofstream(meetings / "a.md") << "---\ntitle: Budget\ntype: meeting\ndate: 2025-03-04T09:30:00+01:00\n"
                                      "attendees: [Ana Ruiz, Bo Li]\n---\nbody\n";
  auto text = home.run({"vocabulary", "rebuild"});
  ASSERT_EQ(text.code(), 0) << text.err;
  EXPECT_TRUE(text.err.starts_with("Verified vocabulary against a live graph projection: 2 people, 1 meetings, 0 "
                                   "commitments in "))
      << text.err;
  EXPECT_TRUE(text.err.ends_with("ms\nExisting raw transcripts stay unchanged.\n")) << text.err;
  auto json = home.run({"vocabulary", "rebuild", "--json"});
  const Json stats = Json::parse(json.out);
  EXPECT_EQ(stats["people_count"], 2);
  EXPECT_TRUE(stats.contains("topic_count"));
}

// ---- Suggestions ----

std::string note_of(const std::string& attendees, const std::string& body) {
  return "---\ntitle: T\ntype: meeting\ndate: 2025-03-04T09:30:00+01:00\nattendees: [" + attendees + "]\n---\n" + body;
}

TEST_F(VocabularyCommand, SuggestReadsOnlyAnAuthorizedMeeting) {
  const fs::path meetings = home.meetings_folder();
  std::ofstream(meetings / "a.md") << note_of("Maren Holt", "Kestrel Way. Kestrel Way.\n");
  std::ofstream(meetings / "r.md") << "---\ntitle: R\ntype: meeting\ndate: 2025-03-04T09:30:00+01:00\n"
                                      "sensitivity: restricted\nattendees: [Ana]\n---\nbody\n";
  auto text = home.run({"vocabulary", "suggest", (meetings / "a.md").string()});
  ASSERT_EQ(text.code(), 0) << text.err;
  EXPECT_NE(text.err.find("  Maren Holt [person] — attendee not in vocabulary (count: 1)\n"), std::string::npos) << text.err;
  EXPECT_NE(text.err.find("  Kestrel Way [term] — repeated capitalized phrase in transcript (count: 2)\n"),
            std::string::npos);
  auto json = home.run({"vocabulary", "suggest", (meetings / "a.md").string(), "--json"});
  EXPECT_EQ(text.out, json.out) << "a pipe gets the JSON beside the report";
  EXPECT_EQ(Json::parse(json.out).size(), 2u);
  for (const std::string& path : {(meetings / "r.md").string(), (meetings / "gone.md").string(), std::string("/etc/passwd")}) {
    auto refused = home.run({"vocabulary", "suggest", path}, {{"ORVANE_CLI_RESTRICTED_POLICY", "deny"}});
    EXPECT_EQ(refused.code(), 1) << path;
    EXPECT_EQ(refused.err, "Error: meeting is unavailable under the active assistant policy\n") << path;
  }
}

// A slug is resolved as `get` resolves it; only a denying policy speaks of the policy.
TEST_F(VocabularyCommand, SuggestTakesASlug) {
  const fs::path meetings = home.meetings_folder();
  std::ofstream(meetings / "2025-03-04-kestrel-review.md") << note_of("Maren Holt", "body\n");
  std::ofstream(meetings / "2025-03-05-planning-a.md") << note_of("Bo Li", "body\n");
  std::ofstream(meetings / "2025-03-06-planning-b.md") << note_of("Bo Li", "body\n");
  auto found = home.run({"vocabulary", "suggest", "kestrel-review"});
  ASSERT_EQ(found.code(), 0) << found.err;
  EXPECT_NE(found.err.find("  Maren Holt [person] — attendee not in vocabulary (count: 1)\n"), std::string::npos)
      << found.err;
  auto missing = home.run({"vocabulary", "suggest", "no-such-meeting"});
  EXPECT_EQ(missing.code(), 1);
  EXPECT_EQ(missing.err, "Error: no meeting found matching slug or path: no-such-meeting\n");
  auto several = home.run({"vocabulary", "suggest", "planning"});
  EXPECT_EQ(several.code(), 1);
  EXPECT_TRUE(several.err.starts_with("Error: planning names 2 meetings; give the full file name or path of one:\n"))
      << several.err;
}

// ---- People merge ----

class PeopleMerge : public VocabularyCommand {
 protected:
  fs::path meetings = home.meetings_folder();
  void SetUp() override {
    std::ofstream(meetings / "a.md") << note_of("Maren Holt, M. Holt, Bo Li", "body\n");
    std::ofstream(meetings / "b.md") << note_of("Maren Holt, \"Bo  Li\"", "body\n");
  }
};

TEST_F(PeopleMerge, ResolvesSelectorsAndSavesOneManualEntry) {
  auto merged = home.run({"people", "merge", "maren-holt", "M. Holt", "maren holt", "Nobody Known", "--json"});
  ASSERT_EQ(merged.code(), 0) << merged.err;
  EXPECT_EQ(merged.err, "  Note: not currently in the graph, treated as literal name(s): Nobody Known\n");
  const Json body = Json::parse(merged.out);
  EXPECT_EQ(body["canonical"], "Maren Holt");
  EXPECT_EQ(body["aliases"], Json({"M. Holt", "Nobody Known"}));
  EXPECT_EQ(body["saved"], true);
  EXPECT_EQ(body["rebuilt"], true);
  EXPECT_TRUE(body["people_after"].is_number());
  const Json saved = entries();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["kind"], "person");
  EXPECT_EQ(saved[0]["source"], "manual");
  EXPECT_EQ(saved[0]["created_at"], saved[0]["updated_at"]);

  auto unverified = home.run({"people", "merge", "Maren Holt", "Mare", "--no-rebuild", "--json"});
  ASSERT_EQ(unverified.code(), 0) << unverified.err;
  const Json saved_only = Json::parse(unverified.out);
  EXPECT_EQ(saved_only["rebuilt"], false);
  EXPECT_EQ(saved_only["people_after"], nullptr);
  EXPECT_EQ(saved_only["saved"], true);

  auto text = home.run({"people", "merge", "Maren Holt", "MH", "--no-rebuild"});
  ASSERT_EQ(text.code(), 0) << text.err;
  EXPECT_EQ(text.err, "  Note: not currently in the graph, treated as literal name(s): MH\n"
                      "Merged 1 variant(s) into \"Maren Holt\": MH\n"
                      "  Saved without validation (--no-rebuild); future graph commands read it automatically.\n");
}

TEST(PeopleSelectors, SlugThenAUniqueNameElseLiteral) {
  std::vector<graph::PersonSummary> people(3);
  people[0].slug = "maren-holt", people[0].name = "Maren Holt";
  people[1].slug = "bo-li", people[1].name = "Bo Li";
  people[2].slug = "bo-li-2", people[2].name = "bo li";
  const std::pair<std::string, ResolvedPerson> cases[] = {
      {" MAREN-holt ", {"Maren Holt", true}},
      {"maren holt", {"Maren Holt", true}},
      {"BO-LI-2", {"bo li", true}},
      {"Bo Li", {"Bo Li", false}},  // two people by that name: kept as typed
      {"  Nobody ", {"Nobody", false}},
  };
  for (const auto& [selector, expected] : cases) {
    const ResolvedPerson got = resolve_graph_person(selector, people);
    EXPECT_EQ(got.name, expected.name) << selector;
    EXPECT_EQ(got.found, expected.found) << selector;
  }
}

// Two merges at once: the second waits for the first's projection instead of failing,
// and both are saved.
TEST_F(PeopleMerge, TwoConcurrentMergesBothSucceed) {
  for (int round = 0; round < 4; ++round) {
    const std::string a = "Maren " + std::to_string(round), b = "Bo " + std::to_string(round);
    testing::Running first = home.start({"people", "merge", "Maren Holt", a});
    testing::Running second = home.start({"people", "merge", "Bo Li", b});
    const auto one = first.finish();
    const auto two = second.finish();
    EXPECT_EQ(one.code(), 0) << one.err;
    EXPECT_EQ(two.code(), 0) << two.err;
    const std::string saved = entries().dump();
    EXPECT_NE(saved.find(a), std::string::npos) << round;
    EXPECT_NE(saved.find(b), std::string::npos) << round;
  }
}

TEST_F(PeopleMerge, OnlyTheCanonicalAgainIsNothingToMerge) {
  auto run = home.run({"people", "merge", "maren-holt", "MAREN holt", " Maren Holt "});
  EXPECT_EQ(run.code(), 1);
  EXPECT_EQ(run.err, "Error: nothing to merge: no variant distinct from canonical \"Maren Holt\"\n");
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(PeopleMerge, AVariantOfAnotherEntryNamesThatEntry) {
  add({"--kind", "person", "Marina Holt", "--alias", "M. Holt"});
  const std::string before = testing::slurp(file);
  auto run = home.run({"people", "merge", "Maren Holt", "M. Holt", "--no-rebuild", "--json"});
  EXPECT_EQ(run.code(), 1);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.ends_with(
            "Error: \"M. Holt\" is already a confirmed variant of \"Marina Holt\" (vocabulary entry person-marina-holt). "
            "Merge into \"Marina Holt\" instead (make it the canonical), or remove that entry first: pellum vocabulary "
            "remove person-marina-holt.\n"))
      << run.err;
  EXPECT_EQ(testing::slurp(file), before);
}


}  // namespace vocabulary_test
}  // namespace orvane::cli_app
