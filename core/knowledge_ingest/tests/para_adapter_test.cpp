#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.hpp"
#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/para_recyclable.hpp"
#include "orvane/knowledge/para_scope.hpp"
#include "orvane/knowledge/para_slots.hpp"
#include "orvane/knowledge/preservation_store.hpp"
#include "orvane/knowledge_ingest/provenance_record.hpp"
#include "orvane/knowledge_ingest/wiki_adapter.hpp"

// Named apart: the folder's test files compile a few to a unit.
namespace orvane::knowledge_ingest::para_adapter_tests {
namespace {

namespace fs = std::filesystem;
using knowledge::Confidence;
using knowledge::KnowledgeFact;
using nlohmann::json;

constexpr std::string_view note_text =
    "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\nBody\n";

std::string outcome(const std::expected<WriteCounts, knowledge::KnowledgeError>& result) {
  return result ? fmt::format("written {}, skipped {}", result->written, result->skipped) : result.error().message;
}

class ParaLayout : public ::testing::Test {
 protected:
  ParaLayout() {
    config.output_dir = meetings;
    config.knowledge.enabled = true;
    config.knowledge.adapter = "para";
    config.knowledge.path = dir.path() / "kb";
    fs::create_directories(meetings);
  }

  EligibleSource note(const std::string& relative, std::string_view body = "Body\n") {
    test::write(meetings / relative, std::string(note_text) + std::string(body));
    auto read = read_eligible_source(meetings / relative, config);
    EXPECT_TRUE(read) << read.error().message;
    return read ? std::move(*read) : EligibleSource{};
  }
  KnowledgeFact fact(const EligibleSource& from, std::string text, Confidence confidence = Confidence::Strong,
                     std::string category = "context") {
    return {std::move(text), std::move(category), latest_v2_provenance(from.path, meetings).value(), "2026-03-17",
            confidence};
  }
  std::string update(const EligibleSource& from, const std::vector<KnowledgeFact>& facts,
                     std::string_view slug = "ana") {
    return outcome(adapter.update_person_authorized(slug, "Ana  López", facts, Confidence::Inferred, config, from));
  }
  // What the write path does after the adapter: the manifest learns the source's
  // revision and the digests of the items drawn from it.
  void record(const EligibleSource& from) {
    const std::string key = latest_v2_provenance(from.path, meetings).value();
    std::set<std::string> digests;
    for (const auto& item : items())
      if (item.value("source", "") == key) digests.insert(knowledge::value_to_bounded_json("para", item).value());
    auto store = knowledge::bind_preservation_store(config);
    ASSERT_TRUE(store);
    auto bound = knowledge::bound_preservation_directory(*store);
    ASSERT_TRUE(bound);
    ASSERT_TRUE(require_v2_provenance(config, *bound, from, std::move(digests)));
  }
  json items() const { return json::parse(test::read(person() / "items.json")); }
  std::vector<std::string> facts_public() const {
    std::vector<std::string> out;
    if (!fs::exists(person())) return out;
    for (const auto& item : items()) out.push_back(item["fact"]);
    return out;
  }
  fs::path people() const { return config.knowledge.path / "areas" / "people"; }
  fs::path person() const { return people() / "ana"; }

  test_support::TempDir dir;
  fs::path meetings = dir.path() / "meetings";
  config::Config config;
  ParaAdapter adapter;
};

TEST_F(ParaLayout, UnscopedUpdateOnlyMakesTheFolders) {
  EXPECT_EQ(outcome(adapter.update_person("ana", "Ana", {}, Confidence::Tentative, config.knowledge)),
            "unscoped PARA updates are disabled; publication requires the full source and output policy");
  EXPECT_EQ(test::mode_of(people()), 0700u);
  EXPECT_TRUE(fs::is_empty(people()));
}

TEST_F(ParaLayout, UnsafeSlugsAreRefusedBeforeAnyPath) {
  const auto standup = note("standup.md");
  for (std::string_view slug : {"", ".", "..", "../x", "a/b", ".orvane-person-slot-v2-x", ".hidden"}) {
    SCOPED_TRACE(slug);
    EXPECT_EQ(update(standup, {fact(standup, "x")}, slug), "knowledge person slug is not a safe file name");
  }
  EXPECT_FALSE(fs::exists(config.knowledge.path));
}

TEST_F(ParaLayout, FirstFactsCreateThePersonLaterOnesAreMerged) {
  const auto standup = note("standup.md");
  EXPECT_EQ(update(standup, {fact(standup, "likes tea"), fact(standup, "maybe", Confidence::Tentative)}),
            "written 1, skipped 1");
  record(standup);
  EXPECT_EQ(facts_public(), std::vector<std::string>{"likes tea"});
  EXPECT_EQ(test::read(person() / "summary.md"), "# Ana López\n\n## Context\n\n- likes tea\n\n");

  const auto review = note("review.md", "Other\n");
  // A fact already present and two equal new ones add one item.
  EXPECT_EQ(update(review, {fact(standup, "likes tea"), fact(review, "runs", Confidence::Strong, "action"),
                            fact(review, "runs", Confidence::Strong, "action")}),
            "written 1, skipped 0");
  record(review);
  EXPECT_EQ(facts_public(), (std::vector<std::string>{"likes tea", "runs"}));
  EXPECT_EQ(test::read(person() / "summary.md"),
            "# Ana López\n\n## Action\n\n- runs\n\n## Context\n\n- likes tea\n\n");
  EXPECT_EQ(update(review, {fact(review, "runs", Confidence::Strong, "action")}), "written 0, skipped 0");
}

TEST_F(ParaLayout, NothingAboveTheThresholdWritesNoPerson) {
  const auto standup = note("standup.md");
  EXPECT_EQ(update(standup, {fact(standup, "a", Confidence::Tentative), fact(standup, "b", Confidence::Tentative)}),
            "written 0, skipped 2");
  EXPECT_TRUE(fs::is_empty(people()));
}

TEST_F(ParaLayout, MalformedItemsAreRetained) {
  const auto standup = note("standup.md");
  test::write(person() / "items.json", R"({"not": "an array"})");
  test::write(person() / "summary.md", "# Ana\n");
  EXPECT_EQ(update(standup, {fact(standup, "x")}), "PARA items.json is malformed; the exact generation was retained");
  EXPECT_EQ(test::read(person() / "items.json"), R"({"not": "an array"})");

  fs::remove_all(person());
  fs::create_symlink(dir.path(), person());
  EXPECT_EQ(update(standup, {fact(standup, "x")}), "PARA person path is not a normal directory");
}

// The meeting the new facts came from changed at the publication boundary: the new
// facts are refused, the person's earlier facts stay public.
TEST_F(ParaLayout, ARefusedPublicationKeepsTheEarlierGeneration) {
  const auto standup = note("standup.md");
  ASSERT_EQ(update(standup, {fact(standup, "likes tea")}), "written 1, skipped 0");
  record(standup);
  const auto review = note("review.md", "Other\n");
  test::write(meetings / "review.md", std::string(note_text) + "Edited meanwhile\n");
  EXPECT_EQ(update(review, {fact(review, "runs")}), "PARA publication source changed at the publication boundary");
  EXPECT_EQ(facts_public(), std::vector<std::string>{"likes tea"});
}

// An existing person whose own source changed since its facts were recorded is taken
// out of the public folder, kept privately, and can be written again afterwards.
TEST_F(ParaLayout, AnUnprovenPersonIsQuarantinedAndCanBeWrittenAgain) {
  const auto standup = note("standup.md");
  ASSERT_EQ(update(standup, {fact(standup, "likes tea")}), "written 1, skipped 0");
  record(standup);
  note("standup.md", "Edited later\n");
  const auto review = note("review.md", "Other\n");
  const auto result = update(review, {fact(review, "runs")});
  EXPECT_TRUE(result.starts_with("unproven PARA person was removed from the public derivative and retained at "))
      << result;
  EXPECT_TRUE(result.ends_with(": PARA publication source is no longer strictly authorized")) << result;
  EXPECT_FALSE(fs::exists(person()));
  const fs::path kept = result.substr(76, result.find(": PARA") - 76);
  EXPECT_EQ(json::parse(test::read(kept / "items.json"))[0]["fact"], "likes tea");

  EXPECT_EQ(update(review, {fact(review, "runs")}), "written 1, skipped 0");
  EXPECT_EQ(facts_public(), std::vector<std::string>{"runs"});
}

// A removed person restored by a sync tool, byte for byte, beside the tombstone its
// removal parked: the next write merges into it, and it can be removed once more.
TEST_F(ParaLayout, ARestoredPersonIsWrittenAgain) {
  const auto standup = note("standup.md");
  ASSERT_EQ(update(standup, {fact(standup, "likes tea")}), "written 1, skipped 0");
  record(standup);
  const std::string items_bytes = test::read(person() / "items.json");
  const std::string summary_bytes = test::read(person() / "summary.md");
  const auto scope = knowledge::bind_para_people_scope(config).value();
  const fs::path parked = knowledge::recyclable_slot_paths(scope.private_namespace, person()).value().parked;
  const auto remove = [&] {
    auto inspection = knowledge::inspect_para_person(person());
    ASSERT_TRUE(inspection) << inspection.error().message;
    auto removed = knowledge::exchange_recyclable_generation(person(), scope.private_namespace, *inspection,
                                                             std::nullopt, std::nullopt, nullptr);
    ASSERT_TRUE(removed) << removed.error().message;
  };
  remove();
  ASSERT_TRUE(knowledge::is_zero_tombstone(parked));

  test::write(person() / "items.json", items_bytes);
  test::write(person() / "summary.md", summary_bytes);
  const auto review = note("review.md", "Other\n");
  EXPECT_EQ(update(review, {fact(review, "runs")}), "written 1, skipped 0");
  EXPECT_EQ(facts_public(), (std::vector<std::string>{"likes tea", "runs"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(parked)));
  remove();
  EXPECT_TRUE(knowledge::is_zero_tombstone(parked));
}

}  // namespace
}  // namespace orvane::knowledge_ingest::para_adapter_tests
