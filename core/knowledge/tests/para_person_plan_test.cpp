#include <gtest/gtest.h>

#include <algorithm>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/knowledge/bounded_text.hpp"
#include "orvane/knowledge/layout.hpp"
#include "orvane/knowledge/para_person_plan.hpp"
#include "orvane/knowledge/para_summary.hpp"
#include "orvane/knowledge/preservation_store.hpp"
#include "scratch.hpp"

namespace orvane::knowledge {
namespace para_person_plan_test {
namespace {

namespace fs = std::filesystem;
using test::entries;
using test::read;
using test::write;

nlohmann::json item(std::string text, std::string source) {
  return para_item_from_fact("ana", {std::move(text), "decision", std::move(source), "2026-03-17",
                                     Confidence::Explicit});
}
std::string key(const nlohmann::json& value) { return value_to_bounded_json("para", value).value(); }

const nlohmann::json a = item("Decision: ship", "v2:a");
const nlohmann::json b = item("Decision: wait", "v2:b");
const nlohmann::json unrecorded_a = item("Decision: my own", "v2:a");
const SourceRecords records{{"v2:a", {key(a)}}, {"v2:b", {key(b)}}};

class PersonPlan : public ::testing::Test {
 protected:
  fs::path person() const { return s.kb() / "areas" / "people" / "ana"; }
  // Writes the person, inspects it and plans it; the records kept are in `kept`.
  std::expected<ParaPersonPlan, KnowledgeError> plan(const std::string& items, const std::optional<std::string>& summary,
                                                     const SourceSet& sources, FactClassifier classify) {
    fs::remove_all(person());
    write(person() / "items.json", items);
    if (summary) write(person() / "summary.md", *summary);
    auto inspection = inspect_para_person(person());
    EXPECT_TRUE(inspection) << inspection.error().message;
    const auto before = records_kept();
    auto result = plan_para_person(s.config, person(), *inspection, records, sources, classify);
    kept.clear();
    for (const auto& record : records_kept())
      if (std::find(before.begin(), before.end(), record) == before.end()) kept.push_back(read(store() / record));
    std::sort(kept.begin(), kept.end());
    return result;
  }
  fs::path store() { return bind_preservation_store(s.config).value().path; }
  std::vector<std::string> records_kept() { return entries(store()); }
  static std::string json_of(std::vector<nlohmann::json> items) { return nlohmann::json(std::move(items)).dump(); }
  static std::string summary_of(std::string_view title, const std::vector<nlohmann::json>& items) {
    return render_para_summary(title, items).value();
  }

  test::Scratch s;
  std::vector<std::string> kept;
};

TEST_F(PersonPlan, ItemsAreKeptOrDroppedByModeAndProof) {
  const struct {
    const char* name;
    std::vector<nlohmann::json> items;
    SourceSet sources;
    FactClassifier classify;
    std::vector<nlohmann::json> stays;
    std::uint64_t retracted;
    bool items_kept_privately;
  } cases[] = {
      {"targeted drops the recorded items of the source", {a, b}, {"v2:a"}, classify_para_item_targeted, {b}, 1,
       false},
      {"an empty retire set republishes every item", {a, b}, {}, classify_para_item_targeted, {a, b}, 0, false},
      {"an unrecorded item of the source is unproven", {unrecorded_a, b}, {"v2:a"}, classify_para_item_targeted,
       {b}, 1, true},
      {"an item without a source string is dropped and kept first",
       {a, nlohmann::json{{"fact", "x"}, {"source", 7}}, nlohmann::json("loose")}, {}, classify_para_item_targeted,
       {a}, 2, true},
      {"complete keeps recorded items of eligible sources", {a, unrecorded_a, b}, {"v2:a"},
       classify_para_item_eligible, {a}, 2, true},
      {"the inactive layout keeps nothing", {a, b}, {"v2:a", "v2:b"}, classify_inactive_para_item, {}, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto planned = plan(json_of(c.items), summary_of("ana", c.items), c.sources, c.classify);
    ASSERT_TRUE(planned) << planned.error().message;
    EXPECT_EQ(planned->retracted, c.retracted);
    EXPECT_EQ(kept, c.items_kept_privately ? std::vector<std::string>{json_of(c.items)} : std::vector<std::string>{});
    if (c.stays.empty()) {
      EXPECT_FALSE(planned->successor);
      continue;
    }
    ASSERT_TRUE(planned->successor);
    EXPECT_EQ(planned->successor->kept, c.stays);
    EXPECT_EQ(nlohmann::json::parse(planned->successor->items), nlohmann::json(c.stays));
    EXPECT_EQ(planned->successor->summary, summary_of("ana", c.stays));
  }
}

TEST_F(PersonPlan, UnreadableItemsRetireThePersonAfterKeepingBothFiles) {
  for (const std::string items : {"not json", "{\"items\": []}", "[\xff]"}) {
    SCOPED_TRACE(items);
    auto planned = plan(items, "# ana\n", {}, classify_para_item_targeted);
    ASSERT_TRUE(planned) << planned.error().message;
    EXPECT_EQ(planned->retracted, 1u);
    EXPECT_FALSE(planned->successor);
    std::vector<std::string> both{items, "# ana\n"};
    std::sort(both.begin(), both.end());
    EXPECT_EQ(kept, both);
  }
  // An empty list is nothing to retract: the person just goes.
  auto empty = plan("[]", std::nullopt, {}, classify_para_item_targeted);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->retracted, 0u);
  EXPECT_FALSE(empty->successor);
  EXPECT_TRUE(kept.empty());
}

TEST_F(PersonPlan, AnEditedSummaryIsKeptAndTheNewOneTitledByTheFolder) {
  // Our own summary under another title keeps that title.
  auto ours = plan(json_of({a, b}), summary_of("Ana López", {a, b}), {"v2:a"}, classify_para_item_targeted);
  ASSERT_TRUE(ours);
  EXPECT_EQ(ours->successor->summary, summary_of("Ana López", {b}));
  EXPECT_TRUE(kept.empty());

  const std::string edited = summary_of("Ana López", {a, b}) + "My own note\n";
  auto theirs = plan(json_of({a, b}), edited, {"v2:a"}, classify_para_item_targeted);
  ASSERT_TRUE(theirs);
  EXPECT_EQ(theirs->successor->summary, summary_of("ana", {b}));
  EXPECT_EQ(kept, std::vector<std::string>{edited});

  const std::string long_title = "# " + std::string(para_summary_title_bound + 1, 't') + "\n";
  auto too_long = plan(json_of({b}), long_title, {}, classify_para_item_targeted);
  ASSERT_TRUE(too_long);
  EXPECT_EQ(too_long->successor->summary, summary_of("ana", {b}));
  EXPECT_EQ(kept, std::vector<std::string>{long_title});
}

TEST_F(PersonPlan, TheItemBoundEndsThePlan) {
  auto over = plan(json_of(std::vector<nlohmann::json>(para_item_bound + 1, b)), std::nullopt, {},
                   classify_para_item_targeted);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "PARA person exceeded the reconciliation item bound");
  EXPECT_TRUE(kept.empty());
}

}  // namespace
}  // namespace para_person_plan_test
}  // namespace orvane::knowledge
