// The windowed statements of the context queries as SQLite plans them on the store's
// own schema: each searches the index made for it and none scans a table, so a moment
// lookup stays cheap on a store of millions of events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "context_statements.hpp"
#include "orvane/graph/context_store.hpp"
#include "support/data_dir.hpp"

namespace orvane::graph::context_store {
namespace context_plan_test {

// The detail column of each step of the plan.
std::vector<std::string> plan_of(Connection& db, const std::string& statement) {
  auto explain = db.prepare("EXPLAIN QUERY PLAN " + statement);
  EXPECT_TRUE(explain) << explain.error().text();
  std::vector<std::string> steps;
  if (!explain) return steps;
  for (;;) {
    auto row = explain->step();
    EXPECT_TRUE(row) << row.error().text();
    if (!row || !*row) return steps;
    steps.push_back(explain->column_text(3));
  }
}

class ContextPlans : public testing::DataDirTest {};

TEST_F(ContextPlans, WindowedStatementsSearchTheirIndexAndScanNothing) {
  struct Case {
    std::string name;
    std::string statement;
    std::string index;
  };
  const Case cases[] = {
      {"covering session", detail::covering_session_statement(), "idx_context_sessions_started_at"},
      {"session events", detail::session_events_statement(), "idx_context_events_session_time"},
      {"window events", detail::window_events_statement(), "idx_context_events_time"},
  };
  auto db = open_db_at(db_path());
  ASSERT_TRUE(db) << db.error().text();
  for (const Case& c : cases) {
    const std::vector<std::string> steps = plan_of(*db, c.statement);
    ASSERT_FALSE(steps.empty()) << c.name;
    bool searched = false;
    for (const std::string& step : steps) {
      // "SCAN t" reads the whole table, "SCAN t USING INDEX i" the whole index.
      EXPECT_FALSE(step.starts_with("SCAN ")) << c.name << ": " << step;
      searched = searched || (step.starts_with("SEARCH ") && step.find("INDEX " + c.index + " ") != std::string::npos);
    }
    EXPECT_TRUE(searched) << c.name << ": " << ::testing::PrintToString(steps);
  }
}

}  // namespace context_plan_test
}  // namespace orvane::graph::context_store
