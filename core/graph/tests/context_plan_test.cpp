// The windowed statements of the context queries as SQLite plans them on the store's
// own schema: each searches the index made for it and none scans a table, so a moment
// lookup stays cheap on a store of millions of events; and their text bounds, only as
// wide as an offset moves a wall clock, still reach the farthest offsets.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "context_statements.hpp"
#include "orvane/graph/context_queries.hpp"
#include "orvane/graph/context_store.hpp"
#include "orvane/test_support/data_dir.hpp"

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

class ContextPlans : public test_support::DataDirTest {};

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

// One window, 09:00:00 to 09:00:00.5 UTC, and events at its edges written with the
// farthest offsets there are: +14:00, whose wall clock runs 14 hours ahead (with a
// fraction past the bound's whole second), and -12:00.
TEST_F(ContextPlans, WindowsReachEventsWrittenWithTheFarthestOffsets) {
  const auto written = [](int day, int hour, int second, std::uint32_t nanosecond, int offset_hours) {
    return DateTime{2026, 3, day, hour, 0, second, nanosecond, offset_hours * 3600};
  };
  NewContextSession fresh;
  fresh.started_at = written(17, 8, 0, 0, 0);
  auto session = start_session(fresh);
  ASSERT_TRUE(session) << session.error().text();
  const std::pair<DateTime, std::string> events[] = {
      {written(17, 22, 59, 0, 14), "before"},         // 08:59:59 UTC
      {written(17, 23, 0, 250'000'000, 14), "east"},  // 09:00:00.25 UTC
      {written(16, 21, 0, 0, -12), "west"},           // 09:00:00 UTC
      {written(16, 21, 1, 0, -12), "after"},          // 09:00:01 UTC
  };
  for (const auto& [at, app] : events) {
    NewContextEvent event;
    event.observed_at = at;
    event.app_name = app;
    ASSERT_TRUE(append_event(session->id, event));
  }
  const auto apps = [](const ContextResult<std::vector<ContextEvent>>& found) {
    std::vector<std::string> out;
    if (!found) return std::vector<std::string>{found.error().text()};
    for (const auto& e : *found) out.push_back(e.app_name.value_or(""));
    return out;
  };
  const DateTime start = written(17, 9, 0, 0, 0), end = written(17, 9, 0, 500'000'000, 0);
  const std::vector<std::string> inside = {"west", "east"};
  EXPECT_EQ(apps(list_events_in_window(start, end)), inside);
  EXPECT_EQ(apps(list_events_for_session(session->id, start, end)), inside);
}

// A stored time SQLite cannot read must not fall out of a window unseen: the read
// reports it.
TEST_F(ContextPlans, AWindowReportsAStoredTimeItCannotRead) {
  NewContextSession fresh;
  fresh.started_at = DateTime{2026, 3, 17, 8, 0, 0, 0, 0};
  auto session = start_session(fresh);
  ASSERT_TRUE(session) << session.error().text();
  auto db = open_db_at(db_path());
  ASSERT_TRUE(db) << db.error().text();
  auto insert = db->prepare(
      "INSERT INTO context_events(session_id, observed_at, source) VALUES(?1, '2026-03-17T09:00:00+0x:00', "
      "'window-focus')");
  ASSERT_TRUE(insert) << insert.error().text();
  ASSERT_TRUE(insert->bind(1, std::string_view(session->id)));
  ASSERT_TRUE(insert->run());
  const auto found = list_events_in_window(DateTime{2026, 3, 17, 8, 50, 0, 0, 0}, DateTime{2026, 3, 17, 9, 10, 0, 0, 0});
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().text().find("2026-03-17T09:00:00+0x:00"), std::string::npos) << found.error().text();
}

}  // namespace context_plan_test
}  // namespace orvane::graph::context_store
