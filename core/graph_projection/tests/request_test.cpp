#include "orvane/graph_projection/request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace request_test {

using namespace orvane::graph_projection;
namespace graph = orvane::graph;
using Request = PolicyProjectionRequest;
namespace sqlite = orvane::storage::sqlite;

TEST(ProjectionRequest, WritesItsCompactGoldenText) {
  const std::pair<Request, std::string> cases[] = {
      {{Request::RebuildStats{}}, R"({"operation":"rebuild_stats"})"},
      {{Request::People{25, true, false}},
       R"({"operation":"people","limit":25,"include_commitments":true,"include_stats":false})"},
      {{Request::RelationshipMap{18'446'744'073'709'551'615u}},
       R"({"operation":"relationship_map","limit":18446744073709551615})"},
      {{Request::RelationshipContext{3}}, R"({"operation":"relationship_context","limit":3})"},
      {{Request::PersonProfile{"Ann \"Bo\"\nLee\\"}}, R"({"operation":"person_profile","selector":"Ann \"Bo\"\nLee\\"})"},
      {{Request::Commitments{std::nullopt, 50}}, R"({"operation":"commitments","selector":null,"limit":50})"},
      {{Request::Commitments{"José", 0}}, R"({"operation":"commitments","selector":"José","limit":0})"},
      {{Request::LosingTouch{10}}, R"({"operation":"losing_touch","limit":10})"},
      {{Request::ParakeetBoostPhrases{300}}, R"({"operation":"parakeet_boost_phrases","limit":300})"},
  };
  for (const auto& [request, golden] : cases) {
    EXPECT_EQ(request.write_json(), golden);
    auto back = read_request(golden);
    ASSERT_TRUE(back) << golden << ": " << back.error().text();
    EXPECT_EQ(*back, request) << golden;
    EXPECT_EQ(back->operation(), request.operation());
  }
}

TEST(ProjectionRequest, ReaderCases) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"limit":5,"operation":"losing_touch","extra":[1]})", "read"},
      {R"({"operation":"commitments","limit":5})", "read"},
      {R"({"operation":"people","limit":5})", "missing field `include_commitments`"},
      {R"({"operation":"people","limit":-1,"include_commitments":true,"include_stats":true})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"operation":"person_profile","selector":null})", "invalid type: null, expected a string"},
      {R"({"operation":"Losing_touch","limit":5})",
       "unknown variant `Losing_touch`, expected one of `rebuild_stats`, `people`, `relationship_map`, "
       "`relationship_context`, `person_profile`, `commitments`, `losing_touch`, `parakeet_boost_phrases`"},
      {R"({"operation":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"operation":null})", "invalid type: null, expected variant identifier"},
      {R"({"limit":5})", "missing field `operation`"},
      {R"(["people"])", "invalid type: sequence, expected struct PolicyProjectionRequest"},
      {R"("people")", "invalid type: string \"people\", expected struct PolicyProjectionRequest"},
      {R"({"operation":"rebuild_stats"} x)", "trailing characters"},
  };
  for (const auto& [text, want] : cases) {
    auto r = read_request(text);
    EXPECT_EQ(r ? "read" : r.error().message, want) << text;
  }
}

// One commitment row as the queries select it.
sqlite::Result<graph::Commitment> read_row(const std::string& values) {
  auto db = sqlite::Connection::open_memory_uri();
  if (!db) return std::unexpected(db.error());
  auto row = db->prepare("SELECT " + values);
  if (!row) return std::unexpected(row.error());
  auto ready = row->step();
  if (!ready) return std::unexpected(ready.error());
  return read_commitment_row(*row);
}

TEST(ProjectionRequest, ACommitmentRowReadsItsEightColumns) {
  auto full = read_row("'t', 'open', '2026-05-01', 'c', 'action_item', 'm', 'd', 'Ann'");
  ASSERT_TRUE(full) << full.error().text();
  EXPECT_EQ(*full, (graph::Commitment{"t", "open", "2026-05-01", "c", "action_item", "m", "d", "Ann"}));

  auto nobody = read_row("'t', 'stale', NULL, 'c', 'intent', 'm', 'd', NULL");
  ASSERT_TRUE(nobody) << nobody.error().text();
  EXPECT_EQ(nobody->due_date, std::nullopt);
  EXPECT_EQ(nobody->person_name, std::nullopt);

  // The first failing column wins; a number is not taken for text.
  auto untitled = read_row("'t', 'open', NULL, 'c', 'intent', NULL AS meeting_title, 'd', 7 AS person_name");
  ASSERT_FALSE(untitled);
  EXPECT_EQ(untitled.error().text(), "Invalid column type Null at index: 5, name: meeting_title");
  auto numbered = read_row("'t', 'open', 5 AS due_date, 'c', 'intent', 'm', 'd', NULL");
  ASSERT_FALSE(numbered);
  EXPECT_EQ(numbered.error().text(), "Invalid column type Integer at index: 2, name: due_date");
}

}  // namespace request_test
