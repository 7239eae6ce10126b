#include "orvane/graph_projection/projection_database.hpp"

#include <gtest/gtest.h>

#include <string>

namespace projection_database_test {

using namespace orvane::graph_projection;
namespace graph = orvane::graph;
using orvane::storage::sqlite::Limit;
using Request = PolicyProjectionRequest;

std::string failure(const std::expected<void, GraphError>& result) {
  return result ? std::string("ok") : result.error().text();
}

TEST(ProjectionDatabase, OpensUnderItsPolicyWithTheSchema) {
  auto db = open_projection_database();
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(*db->query_int("PRAGMA max_page_count"), 65'536);
  EXPECT_EQ(*db->query_int("PRAGMA temp.max_page_count"), 32'768);
  EXPECT_EQ(*db->query_int("PRAGMA foreign_keys"), 0);
  EXPECT_EQ(db->limit(Limit::Attached), 0);
  EXPECT_EQ(db->limit(Limit::VariableNumber), 64);
  EXPECT_EQ(*db->query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 8);
  EXPECT_EQ(*db->query_int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 6);
  // The defaults the rebuild relies on.
  ASSERT_TRUE(db->exec("INSERT INTO people (slug, name, first_seen, last_seen) VALUES ('a', 'A', 'x', 'x');"
                       "INSERT INTO people_meetings (person_id, meeting_id) VALUES (1, 7);"));
  auto row = db->prepare("SELECT aliases, meeting_count, (SELECT role FROM people_meetings) FROM people");
  ASSERT_TRUE(row && *row->step());
  EXPECT_EQ(row->column_text(0), "[]");
  EXPECT_EQ(row->column_int64(1), 0);
  EXPECT_EQ(row->column_text(2), "attendee");
  // No second database may be attached to it.
  EXPECT_FALSE(db->exec("ATTACH DATABASE ':memory:' AS other"));
}

TEST(ProjectionDatabase, ALimitOrPragmaThatDoesNotReadBackRefuses) {
  // SQLite caps a column count at its compiled ceiling without saying so.
  auto limits = projection_database_policy();
  limits.limits[2] = {Limit::Column, 1'000'000};
  auto refused = open_projection_database(limits);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "IO error: SQLite refused the bounded graph connection policy");

  auto pragmas = projection_database_policy();
  pragmas.pragma_batch.replace(pragmas.pragma_batch.find("temp_store=MEMORY"), 17, "temp_store=FILE");
  refused = open_projection_database(pragmas);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "IO error: SQLite refused the bounded memory-only graph policy");

  auto pages = projection_database_policy();
  pages.read_backs[2].second = 16'384;
  EXPECT_FALSE(open_projection_database(pages));

  auto broken = projection_database_policy();
  broken.pragma_batch = "PRAGMA nonsense(";
  refused = open_projection_database(broken);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("SQLite error: ")) << refused.error().text();
}

// The test clock: the deadline is reached when a statement has begun.
orvane::graph_projection::MonotonicInstant clock_now{std::chrono::seconds(50)};
orvane::graph_projection::MonotonicInstant read_clock() { return clock_now; }

TEST(ProjectionDatabase, AStatementPastTheDeadlineIsCutOff) {
  auto db = open_projection_database();
  ASSERT_TRUE(db);
  bound_projection_statements(*db, {clock_now + std::chrono::seconds(1), &read_clock});
  const std::string count = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                            "SELECT count(*) FROM n";
  EXPECT_EQ(*db->query_int(count), 100'000);
  clock_now += std::chrono::seconds(1);
  auto cut = db->query_int(count);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(orvane::storage::sqlite::is_interrupted(cut.error()));
  EXPECT_TRUE(GraphError(cut.error()).text().starts_with("SQLite error: interrupted")) << cut.error().text();
}

TEST(ProjectionDatabase, RequestsAreCheckedBeforeAnyDatabase) {
  const std::string big = "IO error: graph projection result limit exceeded";
  const std::string field = "IO error: graph entity field budget exceeded";
  struct Case {
    Request request;
    std::string expected;
  } cases[] = {
      {{Request::RebuildStats{}}, "ok"},
      {{Request::People{10'000, true, true}}, "ok"},
      {{Request::People{10'001, false, false}}, big},
      {{Request::RelationshipMap{10'001}}, big},
      {{Request::RelationshipContext{10'001}}, big},
      {{Request::LosingTouch{10'001}}, big},
      {{Request::ParakeetBoostPhrases{10'001}}, big},
      {{Request::ParakeetBoostPhrases{10'000}}, "ok"},
      // The limit is checked before the selector.
      {{Request::Commitments{std::string(5000, 'a'), 10'001}}, big},
      {{Request::Commitments{std::string(5000, 'a'), 10}}, field},
      {{Request::Commitments{std::nullopt, 10'000}}, "ok"},
      {{Request::PersonProfile{std::string(4096, 'a')}}, "ok"},
      {{Request::PersonProfile{std::string(4097, 'a')}}, field},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.write_json().substr(0, 80));
    EXPECT_EQ(failure(check_projection_request(c.request)), c.expected);
  }
}

TEST(ProjectionDatabase, GraphErrorsDisplayTheirCase) {
  EXPECT_EQ(GraphError(GraphError::MeetingsDirMissing{"/m"}).text(), "meetings directory does not exist: /m");
  EXPECT_EQ(GraphError(orvane::storage::sqlite::Error{1, "no such table: x"}).text(), "SQLite error: no such table: x");
  const auto ambiguous = graph_refusal("graph person selector is ambiguous");
  EXPECT_EQ(ambiguous.text(), "IO error: graph person selector is ambiguous");
  ASSERT_NE(ambiguous.io(), nullptr);
  EXPECT_EQ(ambiguous.io()->kind(), orvane::IoErrorKind::Other);
}

TEST(ProjectionDatabase, OnlyStatisticsComputeAliases) {
  EXPECT_TRUE(request_computes_aliases({Request::RebuildStats{}}));
  EXPECT_TRUE(request_computes_aliases({Request::People{25, false, true}}));
  EXPECT_FALSE(request_computes_aliases({Request::People{25, true, false}}));
  EXPECT_FALSE(request_computes_aliases({Request::RelationshipContext{25}}));
}

}  // namespace projection_database_test
