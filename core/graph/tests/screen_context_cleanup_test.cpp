#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/graph/screen_context_cleanup.hpp"
#include "orvane/graph/screen_context_store.hpp"
#include "orvane/test_support/captured_log.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::graph::context_store {
namespace screen_context_cleanup_test {

namespace fs = std::filesystem;
using json::Json;

const DateTime at{2025, 3, 4, 9, 15, 27, 0, 3600};

std::int64_t count(const std::string& query) {
  auto db = open_db_at(db_path());
  if (!db) return -1;
  auto n = db->query_int(query);
  return n ? *n : -1;
}

std::string column(const std::string& query) {
  auto db = open_db_at(db_path());
  if (!db) return db.error().text();
  auto select = db->prepare(query);
  if (!select || !select->step().value_or(false)) return "<none>";
  return select->column_text(0);
}

class ScreenCleanup : public test_support::DataDirTest {
 protected:
  ScreenCleanup() {
    fs::create_directories(screens_);
    fs::create_directories(screens_ / "other-session");
    test_support::write_text(screens_ / "other-session" / "keep.png", "png");
  }
  std::string session() {
    NewContextSession fresh;
    fresh.started_at = at;
    auto started = start_session(fresh);
    EXPECT_TRUE(started) << started.error().text();
    return started ? started->id : "";
  }
  void link(const std::string& id, const fs::path& target) {
    auto linked = upsert_link(id, ContextLinkKind::ScreenshotDirectory, target.string(), Json());
    ASSERT_TRUE(linked) << linked.error().text();
  }
  void ref(const std::string& id, const fs::path& file) {
    NewContextEvent event;
    event.observed_at = at;
    event.source = ContextEventSource::ScreenshotRef;
    event.artifact_path = file.string();
    ASSERT_TRUE(append_event(id, event));
  }
  fs::path dir(const fs::path& path) {
    fs::create_directories(path);
    test_support::write_text(path / "screen-0000-0000s.png", "png");
    return path;
  }
  fs::path screens_ = data_ / "screens";
};

TEST_F(ScreenCleanup, OnlyWhatLiesStrictlyBelowTheScreensFolderIsRemoved) {
  struct Case {
    const char* name;
    // Makes the linked target; returns it and what must survive.
    std::function<std::pair<fs::path, std::vector<fs::path>>()> make;
    bool removed;           // the target is gone afterwards
    const char* warning;    // in the warning's error, or "" for none
  };
  const Case cases[] = {
      {"a folder inside",
       [this] {
         const fs::path d = dir(screens_ / "rec-1");
         dir(d / "nested");
         const fs::path outside = tmp_ / "outside.txt";
         test_support::write_text(outside, "mine");
         fs::create_symlink(outside, d / "link-out");
         return std::pair{d, std::vector<fs::path>{outside}};
       },
       true, ""},
      {"the screens folder itself",
       [this] { return std::pair{screens_, std::vector<fs::path>{}}; }, false,
       "the screens folder itself is never removed"},
      {"a link to the screens folder",
       [this] {
         fs::create_symlink(screens_, screens_ / "all");
         return std::pair{screens_ / "all", std::vector<fs::path>{}};
       },
       false, "the screens folder itself is never removed"},
      {"a sibling whose name begins the same",
       [this] { return std::pair{dir(data_ / "screens2" / "rec"), std::vector<fs::path>{}}; },
       false, ""},
      {"a folder outside",
       [this] { return std::pair{dir(tmp_ / "home" / "Pictures"), std::vector<fs::path>{}}; },
       false, ""},
      {"a link to a folder inside",
       [this] {
         const fs::path real = dir(screens_ / "rec-2");
         fs::create_symlink(real, screens_ / "current");
         return std::pair{screens_ / "current", std::vector<fs::path>{real / "screen-0000-0000s.png"}};
       },
       true, ""},
      {"a link on the way",
       [this] {
         dir(screens_ / "real" / "rec");
         fs::create_symlink(screens_ / "real", screens_ / "hop");
         return std::pair{screens_ / "hop" / "rec", std::vector<fs::path>{}};
       },
       false, "screenshot directory is reached through a link; nothing was removed"},
      {"a folder already gone",
       [this] { return std::pair{screens_ / "gone", std::vector<fs::path>{}}; }, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = session();
    auto [target, survivors] = c.make();
    link(id, target);
    ref(id, target / "screen-0000-0000s.png");
    orvane::test_support::CapturedWarnings warnings;
    auto cleaned = cleanup_screen_context(id);
    ASSERT_TRUE(cleaned) << cleaned.error().text();
    EXPECT_EQ(cleaned->state, ScreenContextState::Cleaned);
    EXPECT_EQ(cleaned->retention, ScreenContextRetention::Cleaned);
    EXPECT_EQ(!fs::exists(fs::symlink_status(target)), c.removed);
    for (const auto& survivor : survivors) EXPECT_TRUE(fs::exists(survivor)) << survivor;
    EXPECT_TRUE(fs::exists(screens_ / "other-session" / "keep.png"));
    EXPECT_EQ(count("SELECT count(*) FROM context_links WHERE kind = 'screenshot-directory' AND session_id = '" + id + "'"), 0);
    EXPECT_EQ(count("SELECT count(*) FROM context_events WHERE session_id = '" + id + "'"), 0);
    const std::string logged = warnings.text();
    if (*c.warning) {
      EXPECT_NE(logged.find("screen files could not be fully removed; retrieval references were cleaned session_id=" + id),
                std::string::npos)
          << logged;
      EXPECT_NE(logged.find(c.warning), std::string::npos) << logged;
    } else {
      EXPECT_EQ(logged, "");
    }
  }
}

TEST_F(ScreenCleanup, OfTwoFailedRemovalsTheLaterIsReported) {
  const std::string id = session();
  link(id, screens_);
  dir(screens_ / "real" / "rec");
  fs::create_symlink(screens_ / "real", screens_ / "hop");
  link(id, screens_ / "hop" / "rec");
  orvane::test_support::CapturedWarnings warnings;
  ASSERT_TRUE(cleanup_screen_context(id));
  EXPECT_NE(warnings.text().find("reached through a link"), std::string::npos) << warnings.text();
  EXPECT_EQ(warnings.text().find("itself is never removed"), std::string::npos) << warnings.text();
}

TEST_F(ScreenCleanup, CleaningKeepsTheSessionAndIsRepeatable) {
  const std::string id = session();
  ASSERT_TRUE(update_session_state(id, ContextSessionState::Processing, at, std::nullopt, std::nullopt,
                                   Json::parse(R"({"job_id":"j"})")));
  ScreenContextStatus status;
  status.state = ScreenContextState::Capturing;
  status.configured_interval_secs = 30;
  status.successful_capture_count = 2;
  ASSERT_TRUE(set_screen_context_status(id, status));
  auto first = cleanup_screen_context(id);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(first->worker_stopped_at);
  EXPECT_EQ(first->successful_capture_count, 2u);
  EXPECT_EQ(first->configured_interval_secs, 30u);
  EXPECT_EQ(first->context_session_id, id);
  auto second = cleanup_screen_context(id);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->worker_stopped_at, first->worker_stopped_at);
  const std::string where = " FROM context_sessions WHERE id = '" + id + "'";
  EXPECT_EQ(column("SELECT state" + where), "processing");
  EXPECT_EQ(Json::parse(column("SELECT metadata_json" + where))["job_id"], "j");

  auto unknown = cleanup_screen_context("ctx-none");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "invalid context request: unknown context session 'ctx-none'");
}

TEST_F(ScreenCleanup, AnUnknownSessionKeepsOtherSessionsReferences) {
  // The deletes run before the session is found missing: the rollback must keep rows
  // that a mistyped id happens to share nothing with, and any it shares.
  const std::string id = session();
  link(id, dir(screens_ / "rec"));
  ASSERT_FALSE(cleanup_screen_context("ctx-none"));
  EXPECT_EQ(count("SELECT count(*) FROM context_links"), 1);
  EXPECT_TRUE(fs::exists(screens_ / "rec"));
}

TEST_F(ScreenCleanup, RelinkingMovesEveryReferenceOrNone) {
  const std::string id = session();
  const fs::path old_dir = fs::canonical(dir(screens_ / "old"));
  const fs::path new_dir = fs::canonical(dir(screens_ / "new"));
  link(id, old_dir);
  ref(id, old_dir / "a.png");
  ref(id, old_dir / "sub" / "b.png");
  auto db = open_db_at(db_path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("UPDATE context_links SET linked_at = '2025-01-01T00:00:00+00:00'"));
  auto relinked = relink_screen_context_directory(id, screens_ / "new");
  ASSERT_TRUE(relinked) << relinked.error().text();
  EXPECT_EQ(column("SELECT target FROM context_links"), new_dir.string());
  EXPECT_NE(column("SELECT linked_at FROM context_links"), "2025-01-01T00:00:00+00:00");
  EXPECT_EQ(column("SELECT group_concat(artifact_path, '|') FROM (SELECT artifact_path FROM context_events ORDER BY id)"),
            (new_dir / "a.png").string() + "|" + (new_dir / "sub" / "b.png").string());

  // One reference elsewhere: nothing changes.
  ref(id, tmp_ / "c.png");
  const fs::path third = fs::canonical(dir(screens_ / "third"));
  auto refused = relink_screen_context_directory(id, third);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "invalid context request: screenshot ref is outside its linked directory: " + (tmp_ / "c.png").string());
  EXPECT_EQ(column("SELECT target FROM context_links"), new_dir.string());
  EXPECT_EQ(count("SELECT count(*) FROM context_events WHERE artifact_path LIKE '%/third/%'"), 0);
}

TEST_F(ScreenCleanup, RelinkingIsRefusedOutsideTheFolderAndOnADuplicate) {
  const std::string id = session();
  const fs::path root = fs::canonical(screens_);
  const fs::path outside[] = {dir(data_ / "screens2" / "rec"), screens_, tmp_.path()};
  for (const auto& target : outside) {
    auto refused = relink_screen_context_directory(id, target);
    ASSERT_FALSE(refused) << target;
    EXPECT_EQ(refused.error().text(), "invalid context request: screen directory is outside " + root.string());
  }
  auto missing = relink_screen_context_directory(id, screens_ / "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "IO error: No such file or directory (os error 2)");

  // Nothing linked: nothing to do.
  EXPECT_TRUE(relink_screen_context_directory(id, dir(screens_ / "a")));
  EXPECT_EQ(count("SELECT count(*) FROM context_links"), 0);

  const fs::path a = fs::canonical(screens_ / "a");
  const fs::path b = fs::canonical(dir(screens_ / "b"));
  link(id, b);
  link(id, a);  // the newest: the one relinked
  ref(id, a / "x.png");
  auto duplicate = relink_screen_context_directory(id, b);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().text(),
            "SQLite error: UNIQUE constraint failed: context_links.session_id, context_links.kind, context_links.target");
  EXPECT_EQ(column("SELECT artifact_path FROM context_events"), (a / "x.png").string());
  EXPECT_EQ(count("SELECT count(*) FROM context_links WHERE target = '" + a.string() + "'"), 1);
}

}  // namespace screen_context_cleanup_test
}  // namespace orvane::graph::context_store
