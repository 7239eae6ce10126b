// Test support for the projection's answers: a projection database under its policy
// and schema, filled row by row as the rebuild would leave it, and the deadlines the
// answers are given.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "orvane/base/timefmt.hpp"
#include "orvane/graph_projection/budget.hpp"
#include "orvane/graph_projection/projection_database.hpp"

namespace orvane::graph_projection::projection_rows {

using storage::sqlite::Connection;

inline ProjectionDeadline in_two_minutes() { return ProjectionDeadline::after(std::chrono::minutes(2)); }
inline ProjectionDeadline passed() { return ProjectionDeadline::after(-std::chrono::seconds(1)); }

// The rebuild's date form for an instant: RFC 3339 in UTC.
inline std::string date_at(std::chrono::system_clock::time_point t) {
  return base::timefmt::format_rfc3339(base::timefmt::to_utc(t));
}

template <class T>
std::string failure(const std::expected<T, GraphError>& result) {
  return result ? std::string("ok") : result.error().text();
}

class ProjectionRows {
 public:
  ProjectionRows() {
    auto opened = open_projection_database();
    EXPECT_TRUE(opened) << opened.error().text();
    db_.emplace(std::move(*opened));
  }

  Connection& db() { return *db_; }

  void sql(const std::string& statement) {
    auto done = db_->exec(statement);
    ASSERT_TRUE(done) << done.error().message << "\n" << statement;
  }

  std::int64_t person(const std::string& slug, const std::string& name, std::int64_t meeting_count = 1,
                      const std::string& last_seen = "2025-03-04T09:00:00+00:00",
                      const std::string& aliases = "[]") {
    return insert("INSERT INTO people (slug, name, aliases, first_seen, last_seen, meeting_count) "
                  "VALUES (?1, ?2, ?3, ?4, ?4, ?5)",
                  {slug, name, aliases, last_seen}, meeting_count);
  }

  std::int64_t meeting(const std::string& path, const std::string& title, const std::string& date,
                       const std::string& content_type = "meeting") {
    return insert("INSERT INTO meetings (path, title, date, content_type) VALUES (?1, ?2, ?3, ?4)",
                  {path, title, date, content_type});
  }

  void attend(std::int64_t person, std::int64_t meeting, const std::string& role = "attendee") {
    auto st = db_->prepare("INSERT INTO people_meetings (person_id, meeting_id, role) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind(1, person) && st->bind(2, meeting) && st->bind(3, std::string_view(role)) && st->run());
  }

  void topic(std::int64_t meeting, const std::string& name) {
    auto st = db_->prepare("INSERT OR IGNORE INTO topics (name) VALUES (?1)");
    ASSERT_TRUE(st && st->bind(1, std::string_view(name)) && st->run());
    auto link = db_->prepare(
        "INSERT INTO meeting_topics (meeting_id, topic_id) SELECT ?1, id FROM topics WHERE name = ?2");
    ASSERT_TRUE(link && link->bind(1, meeting) && link->bind(2, std::string_view(name)) && link->run());
  }

  struct NewCommitment {
    std::int64_t meeting = 0;
    std::optional<std::int64_t> person{};
    std::string text;
    std::string status = "open";
    std::optional<std::string> due{};
    std::string type = "action_item";
  };
  void commitment(const NewCommitment& c) {
    auto st = db_->prepare(
        "INSERT INTO commitments (meeting_id, person_id, text, status, due_date, created_at, commitment_type) "
        "VALUES (?1, ?2, ?3, ?4, ?5, (SELECT date FROM meetings WHERE id = ?1), ?6)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind(1, c.meeting) && st->bind(2, c.person) && st->bind(3, std::string_view(c.text)) &&
                st->bind(4, std::string_view(c.status)) && st->bind(5, c.due) &&
                st->bind(6, std::string_view(c.type)) && st->run());
  }

  void decision(std::int64_t meeting, const std::string& text, const std::optional<std::string>& authority) {
    auto st = db_->prepare("INSERT INTO decisions (meeting_id, text, authority) VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(st && st->bind(1, meeting) && st->bind(2, std::string_view(text)) && st->bind(3, authority) &&
                st->run());
  }

 private:
  std::int64_t insert(const std::string& statement, std::initializer_list<std::string> texts,
                      std::optional<std::int64_t> last = std::nullopt) {
    auto st = db_->prepare(statement);
    EXPECT_TRUE(st) << st.error().message;
    if (!st) return -1;
    int at = 1;
    for (const std::string& t : texts) EXPECT_TRUE(st->bind(at++, std::string_view(t)));
    if (last) {
      EXPECT_TRUE(st->bind(at, *last));
    }
    auto done = st->run();
    EXPECT_TRUE(done) << done.error().message;
    return db_->last_insert_rowid();
  }

  std::optional<Connection> db_;
};

}  // namespace orvane::graph_projection::projection_rows
