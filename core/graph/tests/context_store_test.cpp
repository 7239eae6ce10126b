#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/graph/context_store.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"

namespace orvane::graph::context_store {
namespace context_store_test {

namespace fs = std::filesystem;
using json::Json;

const DateTime started{2025, 3, 4, 9, 15, 27, 118'000'000, 3600};

NewContextSession recording(Json metadata = Json()) {
  NewContextSession session;
  session.title = "Standup";
  session.metadata = std::move(metadata);
  session.started_at = started;
  session.capture_mode = CaptureMode::Meeting;
  session.content_type = ContentType::Meeting;
  return session;
}

// Raw SQL on the store, as another program (or damage) would leave it.
void sql(const std::string& statement) {
  auto db = open_db_at(db_path());
  ASSERT_TRUE(db) << db.error().text();
  auto done = db->exec(statement);
  ASSERT_TRUE(done) << done.error().message;
}

std::string text_of(const std::string& query) {
  auto db = open_db_at(db_path());
  if (!db) return db.error().text();
  auto select = db->prepare(query);
  if (!select) return select.error().message;
  auto row = select->step();
  if (!row || !*row) return "<none>";
  return select->is_null(0) ? "<null>" : select->column_text(0);
}

std::int64_t count(const std::string& query) {
  auto db = open_db_at(db_path());
  if (!db) return -1;
  auto n = db->query_int(query);
  return n ? *n : -1;
}

ContextSession started_session(Json metadata = Json()) {
  auto session = start_session(recording(std::move(metadata)));
  EXPECT_TRUE(session) << session.error().text();
  return session ? *session : ContextSession{};
}

class ContextStore : public test_support::DataDirTest {};

TEST_F(ContextStore, AFreshStoreHasItsSchemaAndIsPrivateFromTheStart) {
  const mode_t old = ::umask(0);
  const fs::path path = db_path();
  ::umask(old);
  EXPECT_EQ(path, data_ / "context.db");
  EXPECT_EQ(test_support::mode_of(data_) & 07777, 0700u);
  {
    const mode_t wide = ::umask(0);
    auto db = open_db_at(path);
    ::umask(wide);
    ASSERT_TRUE(db) << db.error().text();
    EXPECT_EQ(test_support::mode_of(path) & 07777, 0600u);
    EXPECT_EQ(*db->query_int("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name LIKE 'context_%'"), 4);
    EXPECT_EQ(*db->query_int("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_context_%'"), 7);
    EXPECT_EQ(*db->query_int("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(*db->query_int("PRAGMA synchronous"), 1);  // NORMAL
    ASSERT_TRUE(db->exec("INSERT INTO context_meta(key, value) VALUES('probe', 'x')"));
    for (const char* suffix : {"-wal", "-shm"}) {
      const fs::path companion = path.string() + suffix;
      ASSERT_TRUE(fs::exists(companion)) << companion;
      EXPECT_EQ(test_support::mode_of(companion) & 07777, 0600u) << companion;
    }
  }
  EXPECT_EQ(text_of("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(text_of("SELECT value FROM context_meta WHERE key = 'schema_version'"), "1");
  sql("UPDATE context_meta SET value = '7' WHERE key = 'schema_version'");
  EXPECT_EQ(text_of("SELECT value FROM context_meta WHERE key = 'schema_version'"), "1");
  EXPECT_EQ(count("SELECT count(*) FROM context_meta"), 2);
  // A store left wider by an older build is narrowed on its next open.
  fs::permissions(path, fs::perms(0644));
  ASSERT_TRUE(open_db_at(path));
  EXPECT_EQ(test_support::mode_of(path) & 07777, 0600u);
}

TEST_F(ContextStore, AStoreThatIsALinkOrNotADatabaseIsRefusedAndKept) {
  fs::create_directories(data_);
  const fs::path elsewhere = tmp_ / "elsewhere.db";
  test_support::write_text(elsewhere, "");
  fs::create_symlink(elsewhere, data_ / "context.db");
  auto linked = start_session(recording());
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().text().starts_with("SQLite error: ")) << linked.error().text();
  EXPECT_EQ(fs::file_size(elsewhere), 0u);

  fs::remove(data_ / "context.db");
  const std::string junk(4096, 'x');
  test_support::write_text(data_ / "context.db", junk);
  auto corrupt = start_session(recording());
  ASSERT_FALSE(corrupt);
  EXPECT_EQ(corrupt.error().text(), "SQLite error: file is not a database");
  EXPECT_EQ(test_support::read_text(data_ / "context.db"), junk);
}

TEST_F(ContextStore, SessionIdsCountWithinAProcessAndAgainInAChild) {
  const ContextSession a = started_session();
  const ContextSession b = started_session();
  const std::string prefix = fmt::format("ctx-recording-20250304091527118-{}-", ::getpid());
  ASSERT_TRUE(a.id.starts_with(prefix)) << a.id;
  ASSERT_TRUE(b.id.starts_with(prefix)) << b.id;
  EXPECT_EQ(std::stoull(b.id.substr(prefix.size())), std::stoull(a.id.substr(prefix.size())) + 1);

  test_support::ForkedChild child([] {
    auto session = start_session(recording());
    return session && session->id == fmt::format("ctx-recording-20250304091527118-{}-0", ::getpid()) ? 0 : 1;
  });
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(ContextStore, ASessionReadsBackAsWritten) {
  NewContextSession bare;
  bare.started_at = started;
  bare.session_type = ContextSessionType::FocusSession;
  auto session = start_session(bare);
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_EQ(session->state, ContextSessionState::Active);
  EXPECT_EQ(session->session_type, ContextSessionType::FocusSession);
  EXPECT_FALSE(session->capture_mode);
  EXPECT_FALSE(session->content_type);
  EXPECT_FALSE(session->title);
  EXPECT_FALSE(session->ended_at);
  EXPECT_EQ(session->metadata, Json::object());
  EXPECT_EQ(text_of("SELECT capture_mode FROM context_sessions"), "<null>");
  EXPECT_EQ(text_of("SELECT content_type FROM context_sessions"), "<null>");
  EXPECT_EQ(text_of("SELECT started_at FROM context_sessions"), "2025-03-04T09:15:27.118+01:00");

  const ContextSession full = started_session();
  EXPECT_EQ(full.capture_mode, CaptureMode::Meeting);
  EXPECT_EQ(full.content_type, ContentType::Meeting);
  EXPECT_EQ(full.title, "Standup");
}

TEST_F(ContextStore, MetadataIsStoredSortedAndReadLeniently) {
  const std::pair<const char*, const char*> cases[] = {
      {"null", "{}"},
      {"{}", "{}"},
      {R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":2}})", R"({"a":{"c":2,"d":[{"y":2,"z":1}]},"b":1})"},
      {"[3,1]", "[3,1]"},
      {"true", "true"},
  };
  for (const auto& [given, stored] : cases) {
    const ContextSession session = started_session(Json::parse(given));
    EXPECT_EQ(text_of(fmt::format("SELECT metadata_json FROM context_sessions WHERE id = '{}'", session.id)), stored)
        << given;
  }
  NewContextSession broken = recording(Json(std::string("\xff")));
  auto refused = start_session(broken);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("JSON error: ")) << refused.error().text();

  const ContextSession session = started_session(Json::parse(R"({"a":1})"));
  sql(fmt::format("UPDATE context_sessions SET metadata_json = '{{not json' WHERE id = '{}'", session.id));
  auto db = open_db_at(db_path());
  ASSERT_TRUE(db);
  auto read = query_session_by_id(*db, session.id);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->metadata, Json::object());
}

TEST_F(ContextStore, UnknownStoredTextsReadAsTheFirstValueOrNone) {
  const ContextSession session = started_session();
  sql(fmt::format("UPDATE context_sessions SET session_type = 'meeting', state = 'paused', capture_mode = 'Meeting', "
                  "content_type = 'Memo' WHERE id = '{}'",
                  session.id));
  sql(fmt::format("INSERT INTO context_links(session_id, kind, target, linked_at) VALUES('{}', 'jobs', 't', "
                  "'2025-03-04T09:15:27+01:00')",
                  session.id));
  auto db = open_db_at(db_path());
  ASSERT_TRUE(db);
  auto read = query_session_by_id(*db, session.id);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->session_type, ContextSessionType::Recording);
  EXPECT_EQ((*read)->state, ContextSessionState::Active);
  EXPECT_FALSE((*read)->capture_mode);
  EXPECT_FALSE((*read)->content_type);
  auto links = list_links_for_session(session.id);
  ASSERT_TRUE(links && links->size() == 1);
  EXPECT_EQ(links->front().kind, ContextLinkKind::Job);
}

TEST_F(ContextStore, ABadStoredTimestampFailsTheReadWithTheStoredText) {
  const ContextSession session = started_session();
  sql(fmt::format("UPDATE context_sessions SET started_at = 'yesterday' WHERE id = '{}'", session.id));
  auto db = open_db_at(db_path());
  ASSERT_TRUE(db);
  auto read = query_session_by_id(*db, session.id);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "invalid timestamp 'yesterday': input contains invalid characters");
}

TEST_F(ContextStore, AStateChangeMergesItsPatch) {
  struct Case {
    const char* patch;
    const char* after;
  };
  const Case cases[] = {
      {R"({"x":1})", R"({"x":1,"y":2})"},
      {"null", R"({"x":0,"y":2})"},
      {"true", "true"},
      {R"({})", R"({"x":0,"y":2})"},
  };
  for (const auto& c : cases) {
    const ContextSession session = started_session(Json::parse(R"({"y":2,"x":0})"));
    auto done = update_session_state(session.id, ContextSessionState::Processing, std::nullopt, std::nullopt,
                                     std::nullopt, Json::parse(c.patch));
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_EQ(text_of(fmt::format("SELECT metadata_json FROM context_sessions WHERE id = '{}'", session.id)), c.after)
        << c.patch;
  }
  // A patch on metadata that is not an object starts from an empty one.
  const ContextSession odd = started_session(Json::parse("[1]"));
  ASSERT_TRUE(update_session_state(odd.id, ContextSessionState::Active, std::nullopt, std::nullopt, std::nullopt,
                                   Json::parse(R"({"k":"v"})")));
  EXPECT_EQ(text_of(fmt::format("SELECT metadata_json FROM context_sessions WHERE id = '{}'", odd.id)), R"({"k":"v"})");
}

TEST_F(ContextStore, AStateChangeKeepsWhatItIsNotGivenAndIgnoresUnknownSessions) {
  const ContextSession session = started_session();
  const DateTime ended{2025, 3, 4, 10, 0, 0, 0, 3600};
  ASSERT_TRUE(update_session_state(session.id, ContextSessionState::Complete, ended, std::string("Retro"),
                                   ContentType::Memo, Json()));
  ASSERT_TRUE(update_session_state(session.id, ContextSessionState::Failed, std::nullopt, std::nullopt, std::nullopt,
                                   Json::parse(R"({"diagnostic":"x"})")));
  auto db = open_db_at(db_path());
  ASSERT_TRUE(db);
  auto read = query_session_by_id(*db, session.id);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->state, ContextSessionState::Failed);
  ASSERT_TRUE((*read)->ended_at);
  EXPECT_EQ(base::timefmt::unix_seconds(*(*read)->ended_at), base::timefmt::unix_seconds(ended));
  EXPECT_EQ((*read)->title, "Retro");
  EXPECT_EQ((*read)->content_type, ContentType::Memo);

  const std::string before = text_of("SELECT group_concat(id || state || metadata_json) FROM context_sessions");
  EXPECT_TRUE(update_session_state("ctx-none", ContextSessionState::Failed, ended, std::nullopt, std::nullopt,
                                   Json::parse(R"({"diagnostic":"x"})")));
  EXPECT_EQ(text_of("SELECT group_concat(id || state || metadata_json) FROM context_sessions"), before);
  EXPECT_EQ(count("SELECT count(*) FROM context_sessions"), 1);
}

TEST_F(ContextStore, LinksAreUpsertedAndListedInOrder) {
  const ContextSession session = started_session();
  ASSERT_TRUE(upsert_link(session.id, ContextLinkKind::Job, "job-1", Json::parse(R"({"n":1})")));
  ASSERT_TRUE(upsert_link(session.id, ContextLinkKind::AudioCapture, "/a.wav", Json()));
  sql("UPDATE context_links SET linked_at = '2025-01-01T00:00:00+00:00'");
  ASSERT_TRUE(upsert_link(session.id, ContextLinkKind::Job, "job-1", Json::parse(R"({"n":2})")));
  EXPECT_EQ(count("SELECT count(*) FROM context_links WHERE kind = 'job'"), 1);
  auto links = list_links_for_session(session.id);
  ASSERT_TRUE(links) << links.error().text();
  ASSERT_EQ(links->size(), 2u);
  // The untouched link keeps its older time and comes first; the refreshed one last.
  EXPECT_EQ((*links)[0].kind, ContextLinkKind::AudioCapture);
  EXPECT_EQ((*links)[1].target, "job-1");
  EXPECT_EQ((*links)[1].metadata, Json::parse(R"({"n":2})"));
  EXPECT_NE(base::timefmt::unix_seconds((*links)[1].linked_at), base::timefmt::unix_seconds((*links)[0].linked_at));

  sql("UPDATE context_links SET linked_at = '2025-01-01T00:00:00+00:00'");
  links = list_links_for_session(session.id);
  ASSERT_TRUE(links && links->size() == 2);
  EXPECT_EQ((*links)[0].kind, ContextLinkKind::Job);  // equal times: insertion order

  auto empty = list_links_for_session("ctx-none");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(ContextStore, EventsAndLinksNeedTheirSession) {
  NewContextEvent event;
  event.observed_at = started;
  event.source = ContextEventSource::WindowFocus;
  event.window_title = "Inbox";
  auto orphan = append_event("ctx-none", event);
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().text(), "SQLite error: FOREIGN KEY constraint failed");
  auto link = upsert_link("ctx-none", ContextLinkKind::Job, "job-1", Json());
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().text(), "SQLite error: FOREIGN KEY constraint failed");

  const ContextSession session = started_session();
  auto appended = append_event(session.id, event);
  ASSERT_TRUE(appended) << appended.error().text();
  EXPECT_EQ(appended->session_id, session.id);
  EXPECT_EQ(appended->window_title, "Inbox");
  EXPECT_FALSE(appended->app_name);
  EXPECT_EQ(appended->privacy_scope, ContextPrivacyScope::Normal);
  EXPECT_EQ(base::timefmt::unix_seconds(appended->observed_at), base::timefmt::unix_seconds(started));
  EXPECT_EQ(appended->observed_at.nanosecond, started.nanosecond);
}

TEST_F(ContextStore, TheLatestActiveSessionIsTheLastStartedStillActive) {
  auto none = latest_active_context_session();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  NewContextSession early = recording();
  early.started_at = DateTime{2025, 3, 4, 9, 0, 0, 0, 3600};
  NewContextSession late = recording();
  late.started_at = DateTime{2025, 3, 4, 11, 0, 0, 0, 3600};
  NewContextSession middle = recording();
  middle.started_at = DateTime{2025, 3, 4, 10, 0, 0, 0, 3600};
  auto a = start_session(early);
  auto b = start_session(late);
  auto c = start_session(middle);
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(update_session_state(b->id, ContextSessionState::Complete, std::nullopt, std::nullopt, std::nullopt, Json()));
  auto latest = latest_active_context_session();
  ASSERT_TRUE(latest && *latest);
  EXPECT_EQ((*latest)->id, c->id);
}

TEST_F(ContextStore, TwoProcessesWritingAtOnceLoseNothing) {
  const ContextSession shared = started_session();
  constexpr int rounds = 40;
  auto writer = [&] {
    for (int i = 0; i < rounds; ++i) {
      auto session = start_session(recording());
      NewContextEvent event;
      event.observed_at = started;
      if (!session || !append_event(shared.id, event) ||
          !upsert_link(shared.id, ContextLinkKind::Job, fmt::format("job-{}-{}", ::getpid(), i), Json()) ||
          !update_session_state(session->id, ContextSessionState::Complete, std::nullopt, std::nullopt,
                                std::nullopt, Json::parse(fmt::format(R"({{"i":{}}})", i))))
        return 1;
    }
    return 0;
  };
  test_support::ForkedChild one(writer);
  test_support::ForkedChild two(writer);
  EXPECT_EQ(one.wait(), 0);
  EXPECT_EQ(two.wait(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM context_sessions WHERE state = 'complete'"), 2 * rounds);
  EXPECT_EQ(count("SELECT count(DISTINCT id) FROM context_sessions"), 2 * rounds + 1);
  EXPECT_EQ(count("SELECT count(*) FROM context_events"), 2 * rounds);
  EXPECT_EQ(count("SELECT count(*) FROM context_links"), 2 * rounds);
}

}  // namespace context_store_test
}  // namespace orvane::graph::context_store
