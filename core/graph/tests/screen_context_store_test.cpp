#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/graph/screen_context_store.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::graph::context_store {
namespace screen_context_store_test {

namespace fs = std::filesystem;
using json::Json;

const DateTime at{2025, 3, 4, 9, 15, 27, 0, 0};

std::string stored_metadata(const std::string& id) {
  auto db = open_db_at(db_path());
  if (!db) return db.error().text();
  auto select = db->prepare("SELECT metadata_json FROM context_sessions WHERE id = ?1");
  if (!select || !select->bind(1, std::string_view(id)) || !select->step().value_or(false)) return "<none>";
  return select->column_text(0);
}

std::int64_t count(const std::string& query) {
  auto db = open_db_at(db_path());
  if (!db) return -1;
  auto n = db->query_int(query);
  return n ? *n : -1;
}

class ScreenContextStore : public test_support::DataDirTest {
 protected:
  std::string session(const char* metadata = "{}") {
    NewContextSession fresh;
    fresh.started_at = at;
    fresh.metadata = Json::parse(metadata);
    auto started = start_session(fresh);
    EXPECT_TRUE(started) << started.error().text();
    return started ? started->id : "";
  }
  fs::path screens() {
    const fs::path dir = data_ / "screens" / "rec-1";
    fs::create_directories(dir);
    return dir;
  }
};

TEST_F(ScreenContextStore, ASessionWithoutAStatusReadsAsTheDefault) {
  const std::string id = session(R"({"job_id":"j"})");
  auto status = screen_context_status_for_session(id);
  ASSERT_TRUE(status && *status);
  EXPECT_EQ(**status, default_screen_context_status(id));
  auto none = screen_context_status_for_session("ctx-none");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto unknown = set_screen_context_status("ctx-none", ScreenContextStatus{});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "invalid context request: unknown context session 'ctx-none'");
  auto late = record_screen_capture_failure("ctx-none", at, "x");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "invalid context request: unknown context session 'ctx-none'");
  EXPECT_EQ(count("SELECT count(*) FROM context_sessions"), 1);
}

TEST_F(ScreenContextStore, WritingTheStatusTouchesOnlyItsOwnKey) {
  const std::string id = session(R"({"job_id":"j","z":[1]})");
  ASSERT_TRUE(update_session_state(id, ContextSessionState::Processing, at, std::nullopt, std::nullopt, Json()));
  ScreenContextStatus status;
  status.context_session_id = "ctx-other";
  auto written = set_screen_context_status(id, status);
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(written->context_session_id, id);
  EXPECT_EQ(stored_metadata(id),
            fmt::format(R"({{"job_id":"j","screen_context":{{"context_session_id":"{}","retention":"ephemeral",)"
                        R"("state":"off","successful_capture_count":0}},"z":[1]}})",
                        id));
  auto db = open_db_at(db_path());
  ASSERT_TRUE(db);
  auto read = query_session_by_id(*db, id);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->state, ContextSessionState::Processing);
  EXPECT_TRUE((*read)->ended_at);
}

TEST_F(ScreenContextStore, AStoredStatusThatDoesNotReadIsTheDefaultUntilReplaced) {
  const std::string id = session(
      R"({"screen_context":{"state":"capturing","retention":"kept","successful_capture_count":3},"other":1})");
  auto read = screen_context_status_for_session(id);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, default_screen_context_status(id));
  auto failed = record_screen_capture_failure(id, at, "display asleep");
  ASSERT_TRUE(failed) << failed.error().text();
  EXPECT_EQ(failed->state, ScreenContextState::CaptureDegraded);
  EXPECT_EQ(failed->successful_capture_count, 0u);

  // An extra key is read past and gone after the next write.
  const std::string extra = session(R"({"screen_context":{"state":"stopped","retention":"retained","x":1}})");
  auto stopped = mark_screen_context_stopped(extra, at);
  ASSERT_TRUE(stopped) << stopped.error().text();
  EXPECT_EQ(stopped->retention, ScreenContextRetention::Retained);
  EXPECT_EQ(stored_metadata(extra).find("\"x\""), std::string::npos) << stored_metadata(extra);
}

TEST_F(ScreenContextStore, StoppingKeepsOnlyTheStatesThatSayWhyNothingRan) {
  const std::pair<ScreenContextState, ScreenContextState> table[] = {
      {ScreenContextState::Off, ScreenContextState::Off},
      {ScreenContextState::Configured, ScreenContextState::Stopped},
      {ScreenContextState::PermissionUnavailable, ScreenContextState::PermissionUnavailable},
      {ScreenContextState::WaitingForFirstCapture, ScreenContextState::Stopped},
      {ScreenContextState::Capturing, ScreenContextState::Stopped},
      {ScreenContextState::CaptureDegraded, ScreenContextState::Stopped},
      {ScreenContextState::Stopped, ScreenContextState::Stopped},
      {ScreenContextState::Cleaned, ScreenContextState::Cleaned},
  };
  for (const auto& [before, after] : table) {
    const std::string id = session();
    ScreenContextStatus status;
    status.state = before;
    status.configured_interval_secs = 30;
    ASSERT_TRUE(set_screen_context_status(id, status));
    auto stopped = mark_screen_context_stopped(id, at);
    ASSERT_TRUE(stopped) << stopped.error().text();
    EXPECT_EQ(stopped->state, after) << json::enum_form(before);
    EXPECT_TRUE(stopped->worker_stopped_at);
    EXPECT_EQ(stopped->configured_interval_secs, 30u);
  }
}

TEST_F(ScreenContextStore, ARecordingsReportsMoveTheStatusAndLeaveReferences) {
  const std::string id = session();
  const fs::path real = screens();
  const fs::path link = data_ / "screens" / "current";
  fs::create_symlink(real, link);
  auto waiting = mark_screen_context_waiting(id, link);
  ASSERT_TRUE(waiting) << waiting.error().text();
  EXPECT_EQ(waiting->state, ScreenContextState::WaitingForFirstCapture);
  EXPECT_TRUE(waiting->worker_started_at);
  auto links = list_links_for_session(id);
  ASSERT_TRUE(links && links->size() == 1);
  EXPECT_EQ(links->front().kind, ContextLinkKind::ScreenshotDirectory);
  EXPECT_EQ(links->front().target, fs::canonical(real).string());

  test_support::write_text(real / "screen-0000-0000s.png", "png");
  auto captured = record_screen_capture_success(id, link / "screen-0000-0000s.png", at, 0, 0, 3);
  ASSERT_TRUE(captured) << captured.error().text();
  EXPECT_EQ(captured->state, ScreenContextState::Capturing);
  EXPECT_EQ(captured->successful_capture_count, 1u);
  EXPECT_EQ(captured->last_successful_capture_at, captured->last_attempt_at);
  auto db = open_db_at(db_path());
  ASSERT_TRUE(db);
  auto event = db->prepare("SELECT artifact_path, metadata_json, source FROM context_events");
  ASSERT_TRUE(event && event->step().value_or(false));
  EXPECT_EQ(event->column_text(0), (fs::canonical(real) / "screen-0000-0000s.png").string());
  EXPECT_EQ(event->column_text(1), R"({"byte_size":3,"capture_index":0,"elapsed_seconds":0})");
  EXPECT_EQ(event->column_text(2), "screenshot-ref");

  // A file gone before its report changes nothing.
  const std::string before = stored_metadata(id);
  auto vanished = record_screen_capture_success(id, real / "screen-0001-0030s.png", at, 1, 30, 3);
  ASSERT_FALSE(vanished);
  EXPECT_EQ(vanished.error().text(), "IO error: No such file or directory (os error 2)");
  EXPECT_EQ(stored_metadata(id), before);
  EXPECT_EQ(count("SELECT count(*) FROM context_events"), 1);
  auto nul = mark_screen_context_waiting(id, fs::path(std::string("/tmp\0x", 6)));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().text(), "IO error: path contains a NUL byte");

  // Reports that arrive after the stop still move it, but the stop keeps "unavailable".
  ASSERT_TRUE(mark_screen_context_stopped(id, at));
  auto late = record_screen_capture_success(id, real / "screen-0000-0000s.png", at, 2, 60, 3);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->state, ScreenContextState::Capturing);
  auto unavailable = mark_screen_context_unavailable(id, "Screen Recording permission is unavailable");
  ASSERT_TRUE(unavailable);
  EXPECT_EQ(unavailable->state, ScreenContextState::PermissionUnavailable);
  EXPECT_EQ(unavailable->most_recent_error, "Screen Recording permission is unavailable");
  auto stopped = mark_screen_context_stopped(id, at);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->state, ScreenContextState::PermissionUnavailable);
}

TEST_F(ScreenContextStore, TheCaptureCountSaturates) {
  const std::string id = session();
  const fs::path dir = screens();
  test_support::write_text(dir / "s.png", "png");
  ScreenContextStatus status;
  status.successful_capture_count = std::numeric_limits<std::uint64_t>::max();
  ASSERT_TRUE(set_screen_context_status(id, status));
  auto captured = record_screen_capture_success(id, dir / "s.png", at, 0, 0, 3);
  ASSERT_TRUE(captured) << captured.error().text();
  EXPECT_EQ(captured->successful_capture_count, std::numeric_limits<std::uint64_t>::max());
  auto read = screen_context_status_for_session(id);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->successful_capture_count, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace screen_context_store_test
}  // namespace orvane::graph::context_store
