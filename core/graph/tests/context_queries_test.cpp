#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/graph/context_queries.hpp"
#include "orvane/graph/screen_context_store.hpp"
#include "orvane/test_support/data_dir.hpp"

namespace orvane::graph::context_store {
namespace context_queries_test {

namespace fs = std::filesystem;
using json::Json;

DateTime utc(int hour, int minute, int second = 0) { return DateTime{2026, 3, 17, hour, minute, second, 0, 0}; }

ContextSession session_at(const DateTime& at) {
  NewContextSession fresh;
  fresh.started_at = at;
  auto session = start_session(fresh);
  EXPECT_TRUE(session) << session.error().text();
  return *session;
}

NewContextEvent event_at(const DateTime& at, std::string app, std::optional<std::string> title = std::nullopt) {
  NewContextEvent event;
  event.observed_at = at;
  event.app_name = std::move(app);
  event.window_title = std::move(title);
  return event;
}

std::vector<std::string> apps(const ContextResult<std::vector<ContextEvent>>& events) {
  std::vector<std::string> out;
  if (!events) return {events.error().text()};
  for (const auto& e : *events) out.push_back(e.app_name.value_or(""));
  return out;
}

class ContextQueries : public test_support::DataDirTest {};

TEST_F(ContextQueries, EmptyStoreAnswersNothing) {
  auto latest = latest_context_session();
  ASSERT_TRUE(latest) << latest.error().text();
  EXPECT_FALSE(*latest);
  auto by_id = get_session("ctx-none");
  ASSERT_TRUE(by_id);
  EXPECT_FALSE(*by_id);
  EXPECT_EQ(apps(search_events("x", 5)), std::vector<std::string>{});
}

TEST_F(ContextQueries, SessionLookups) {
  const auto early = session_at(utc(9, 0));
  const auto late = session_at(utc(11, 0));
  ASSERT_TRUE(update_session_state(early.id, ContextSessionState::Complete, utc(10, 0), std::nullopt, std::nullopt, Json()));
  ASSERT_TRUE(upsert_link(early.id, ContextLinkKind::MarkdownArtifact, "/notes/a.md", Json()));
  ASSERT_TRUE(upsert_link(late.id, ContextLinkKind::MarkdownArtifact, "/notes/b.md", Json()));

  auto latest = latest_context_session();
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->id, late.id);
  auto linked = get_session_for_artifact("/notes/a.md");
  ASSERT_TRUE(linked && *linked);
  EXPECT_EQ((*linked)->id, early.id);
  EXPECT_FALSE(*get_session_for_artifact("/notes/c.md"));

  struct Case {
    DateTime at;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {utc(8, 59), std::nullopt}, {utc(9, 0), early.id},  {utc(10, 0), early.id},
      {utc(10, 30), std::nullopt}, {utc(11, 0), late.id}, {utc(23, 0), late.id},
  };
  for (const auto& c : cases) {
    auto covering = get_session_covering_time(c.at);
    ASSERT_TRUE(covering) << covering.error().text();
    EXPECT_EQ(*covering ? std::optional((*covering)->id) : std::nullopt, c.id) << base::timefmt::format_rfc3339(c.at);
  }
}

TEST_F(ContextQueries, EventWindowsAreInclusiveAndOrderedByInstantThenRow) {
  const auto session = session_at(utc(9, 0));
  const auto other = session_at(utc(9, 0));
  // The same instant written with two offsets, and a later one written earlier.
  ASSERT_TRUE(append_event(session.id, event_at(utc(9, 10), "third")));
  ASSERT_TRUE(append_event(session.id, event_at(DateTime{2026, 3, 17, 10, 5, 0, 0, 3600}, "first")));
  ASSERT_TRUE(append_event(session.id, event_at(utc(9, 5), "second")));
  ASSERT_TRUE(append_event(other.id, event_at(utc(9, 6), "elsewhere")));
  ASSERT_TRUE(append_event(session.id, event_at(utc(9, 20), "late")));

  EXPECT_EQ(apps(list_events_for_session(session.id, std::nullopt, std::nullopt)),
            (std::vector<std::string>{"first", "second", "third", "late"}));
  EXPECT_EQ(apps(list_events_for_session(session.id, utc(9, 5), utc(9, 10))),
            (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(apps(list_events_in_window(utc(9, 5), utc(9, 6))),
            (std::vector<std::string>{"first", "second", "elsewhere"}));
  EXPECT_EQ(apps(list_events_in_window(utc(9, 21), utc(9, 30))), std::vector<std::string>{});
}

TEST_F(ContextQueries, SearchFoldsAsciiCaseKeepsWildcardsAndLimits) {
  const auto session = session_at(utc(9, 0));
  NewContextEvent page = event_at(utc(9, 1), "Browser");
  page.url = "https://example.org/zoom-tips";
  ASSERT_TRUE(append_event(session.id, event_at(utc(9, 0), "zoom.us")));
  ASSERT_TRUE(append_event(session.id, page));
  ASSERT_TRUE(append_event(session.id, event_at(utc(9, 2), "Editor", "ZOOM notes")));
  ASSERT_TRUE(append_event(session.id, event_at(utc(9, 3), "Sheet", "budget 50 and 7 500")));
  ASSERT_TRUE(append_event(session.id, event_at(utc(9, 4), "Mail", "Straße")));

  EXPECT_EQ(apps(search_events("Zoom", 10)), (std::vector<std::string>{"Editor", "Browser", "zoom.us"}));
  EXPECT_EQ(apps(search_events("Zoom", 2)), (std::vector<std::string>{"Editor", "Browser"}));
  EXPECT_EQ(apps(search_events("zoom", 0)), std::vector<std::string>{});
  // "%" keeps its wildcard meaning: "50%" is "50" followed by anything.
  EXPECT_EQ(apps(search_events("50%", 10)), std::vector<std::string>{"Sheet"});
  EXPECT_EQ(apps(search_events("7_5", 10)), std::vector<std::string>{"Sheet"});
  // Only ASCII letters fold.
  EXPECT_EQ(apps(search_events("STRASSE", 10)), std::vector<std::string>{});
  EXPECT_EQ(apps(search_events("straße", 10)), std::vector<std::string>{"Mail"});
  EXPECT_EQ(apps(search_events("", 2)), (std::vector<std::string>{"Mail", "Sheet"}));
}

class ScreenContextQueries : public test_support::DataDirTest {
 protected:
  fs::path shot(const fs::path& dir, const std::string& name) {
    fs::create_directories(dir);
    const fs::path path = dir / name;
    std::ofstream(path) << "png";
    return path;
  }
  void reference(const std::string& session, const fs::path& path, const DateTime& at) {
    NewContextEvent event = event_at(at, "screen");
    event.source = ContextEventSource::ScreenshotRef;
    event.artifact_path = path.string();
    ASSERT_TRUE(append_event(session, event));
  }
};

TEST_F(ScreenContextQueries, LimitsAndUnknownSession) {
  const auto session = session_at(utc(9, 0));
  for (std::uint32_t limit : {0u, 4u}) {
    auto result = get_screen_context(session.id, std::nullopt, limit);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "invalid context request: screen image limit must be between 1 and 3");
  }
  auto unknown = get_screen_context("ctx-gone", std::nullopt, 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "invalid context request: unknown context session 'ctx-gone'");
}

TEST_F(ScreenContextQueries, OnlyLinkedPngsInsideTheScreensFolderNearestFirst) {
  const auto session = session_at(utc(9, 0));
  const fs::path linked = base::data_dir() / "screens" / "s1";
  const fs::path unlinked = base::data_dir() / "screens" / "s2";
  ASSERT_TRUE(upsert_link(session.id, ContextLinkKind::ScreenshotDirectory, linked.string(), Json()));
  reference(session.id, shot(linked, "before.png"), utc(9, 9, 50));
  reference(session.id, shot(linked, "after.png"), utc(9, 10, 10));
  reference(session.id, shot(linked, "far.png"), utc(9, 20));
  reference(session.id, shot(linked, "CAPS.PNG"), utc(9, 10));
  reference(session.id, shot(linked, ".png"), utc(9, 10));
  reference(session.id, shot(unlinked, "other.png"), utc(9, 10));
  reference(session.id, linked / "missing.png", utc(9, 10));

  auto result = get_screen_context(session.id, utc(9, 10), 3);
  ASSERT_TRUE(result) << result.error().text();
  std::vector<std::pair<std::string, std::int64_t>> got;
  for (const auto& image : result->images) got.emplace_back(fs::path(image.path).filename(), image.distance_seconds);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::int64_t>>{{"before.png", -10}, {"after.png", 10}, {"far.png", 600}}));
  EXPECT_FALSE(result->reason);
  const Json out = to_json(*result);
  EXPECT_FALSE(out.contains("reason"));
  EXPECT_EQ(out["images"][0]["byte_size"], 3);
}

TEST_F(ScreenContextQueries, NoVerifiableImageGivesTheStatesReason) {
  const auto session = session_at(utc(9, 0));
  reference(session.id, base::data_dir() / "screens" / "x" / "a.png", utc(9, 1));
  ScreenContextStatus status;
  status.state = ScreenContextState::Capturing;
  ASSERT_TRUE(set_screen_context_status(session.id, status));
  auto result = get_screen_context(session.id, std::nullopt, 1);
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_TRUE(result->images.empty());
  EXPECT_EQ(result->reason, "no verified readable screenshot is available");
  EXPECT_EQ(to_json(*result)["images"], Json::array());
}

}  // namespace context_queries_test
}  // namespace orvane::graph::context_store
