// Local offsets in the context store's texts. The time zone is the process's, so these
// run in a program of their own.
#include <gtest/gtest.h>

#include <string>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/graph/context_queries.hpp"
#include "orvane/graph/screen_context_store.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::graph::context_store {
namespace context_time_test {

using json::Json;

std::string column(const std::string& query) {
  auto db = open_db_at(db_path());
  if (!db) return db.error().text();
  auto select = db->prepare(query);
  if (!select || !select->step().value_or(false)) return "<none>";
  return select->column_text(0);
}

class ContextTimes : public test_support::DataDirTest {};

TEST_F(ContextTimes, ColumnsNeverUseZAndTheStatusUsesItAtOffsetZero) {
  struct Case {
    const char* tz;
    const char* column;  // the session's started_at
    const char* status;  // the status's last_attempt_at
  };
  const Case cases[] = {
      {"UTC", "2025-06-01T08:00:00.250+00:00", "2025-06-01T08:00:00.250Z"},
      {"Europe/Madrid", "2025-06-01T10:00:00.250+02:00", "2025-06-01T10:00:00.250+02:00"},
      {"Asia/Kolkata", "2025-06-01T13:30:00.250+05:30", "2025-06-01T13:30:00.250+05:30"},
  };
  // 2025-06-01T08:00:00.25Z
  const auto instant = base::timefmt::Clock::time_point(std::chrono::milliseconds(1748764800250));
  for (const auto& c : cases) {
    test_support::ScopedTz tz(c.tz);
    NewContextSession fresh;
    fresh.started_at = base::timefmt::to_local(instant);
    auto session = start_session(fresh);
    ASSERT_TRUE(session) << session.error().text();
    ASSERT_TRUE(record_screen_capture_failure(session->id, base::timefmt::to_local(instant), "x"));
    const std::string where = " FROM context_sessions WHERE id = '" + session->id + "'";
    EXPECT_EQ(column("SELECT started_at" + where), c.column) << c.tz;
    const Json metadata = Json::parse(column("SELECT metadata_json" + where));
    EXPECT_EQ(metadata["screen_context"]["last_attempt_at"], c.status) << c.tz;
    // Whatever zone wrote them, the texts read back as the same instant.
    auto read = screen_context_status_for_session(session->id);
    ASSERT_TRUE(read && *read && (*read)->last_attempt_at);
    EXPECT_EQ(base::timefmt::to_time_point(*(*read)->last_attempt_at), instant);
  }
}

}  // namespace context_time_test
}  // namespace orvane::graph::context_store

namespace orvane::graph::context_store {
namespace context_time_test {

// Written in Berlin on the night clocks go back: 02:50+02:00 comes before 02:10+01:00,
// though its text sorts after it. Windows and the covering session follow the instants.
TEST_F(ContextTimes, QueriesFollowInstantsAcrossADaylightSavingChange) {
  test_support::ScopedTz tz("Europe/Berlin");
  const auto at = [](int hour, int minute) { return base::timefmt::to_local(DateTime{2026, 10, 25, hour, minute, 0, 0, 0}); };
  NewContextSession fresh;
  fresh.started_at = at(0, 40);
  auto session = start_session(fresh);
  ASSERT_TRUE(session) << session.error().text();
  for (const auto& [when, app] : {std::pair{at(0, 50), "summer"}, std::pair{at(1, 10), "winter"}}) {
    NewContextEvent event;
    event.observed_at = when;
    event.app_name = app;
    ASSERT_TRUE(append_event(session->id, event));
  }
  ASSERT_EQ(column("SELECT observed_at FROM context_events ORDER BY id LIMIT 1"), "2026-10-25T02:50:00+02:00");
  const auto names = [](const ContextResult<std::vector<ContextEvent>>& events) {
    std::vector<std::string> out;
    for (const auto& e : events.value()) out.push_back(*e.app_name);
    return out;
  };
  EXPECT_EQ(names(list_events_in_window(at(0, 45), at(1, 15))), (std::vector<std::string>{"summer", "winter"}));
  EXPECT_EQ(names(list_events_in_window(at(0, 55), at(1, 15))), std::vector<std::string>{"winter"});
  EXPECT_EQ(names(list_events_for_session(session->id, at(0, 55), at(1, 15))), std::vector<std::string>{"winter"});
  EXPECT_EQ(names(search_events("", 1)), std::vector<std::string>{"winter"});
  // Started at 02:40+02:00, ended at 02:20+01:00: it covers 02:15+01:00.
  ASSERT_TRUE(update_session_state(session->id, ContextSessionState::Complete, at(1, 20), std::nullopt, std::nullopt, Json()));
  auto covering = get_session_covering_time(at(1, 15));
  ASSERT_TRUE(covering && *covering);
  EXPECT_EQ((*covering)->id, session->id);
}

}  // namespace context_time_test
}  // namespace orvane::graph::context_store
