#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "orvane/base/json/nlohmann.hpp"
#include "orvane/graph/context_marks.hpp"
#include "orvane/graph/screen_context_store.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::graph::context_store {
namespace context_marks_test {

namespace fs = std::filesystem;
using json::Json;

const DateTime at{2025, 3, 4, 9, 15, 27, 0, 0};

std::string column(const std::string& query) {
  auto db = open_db_at(db_path());
  if (!db) return db.error().text();
  auto select = db->prepare(query);
  if (!select || !select->step().value_or(false)) return "<none>";
  return select->is_null(0) ? "<null>" : select->column_text(0);
}

// Every row of the three tables, to tell that a refused mark wrote nothing.
std::string everything() {
  return column("SELECT group_concat(x, '|') FROM (SELECT id || state || coalesce(ended_at, '') || "
                "coalesce(content_type, '') || metadata_json AS x FROM context_sessions UNION ALL "
                "SELECT session_id || kind || target || linked_at || metadata_json FROM context_links UNION ALL "
                "SELECT session_id || source FROM context_events)");
}

// "kind target" of the session's links in list order.
std::vector<std::string> links_of(const std::string& id) {
  std::vector<std::string> out;
  auto links = list_links_for_session(id);
  if (!links) return {links.error().text()};
  for (const auto& link : *links) out.push_back(fmt::format("{} {}", text(link.kind), link.target));
  return out;
}

class ContextMarks : public test_support::DataDirTest {
 protected:
  std::string session(const char* metadata = "{}") {
    NewContextSession fresh;
    fresh.started_at = at;
    fresh.metadata = Json::parse(metadata);
    auto started = start_session(fresh);
    EXPECT_TRUE(started) << started.error().text();
    return started ? started->id : "";
  }
  std::optional<ContextSession> read(const std::string& id) {
    auto db = open_db_at(db_path());
    if (!db) return std::nullopt;
    auto found = query_session_by_id(*db, id);
    return found ? *found : std::nullopt;
  }
  fs::path note(const std::string& text = "# Standup\n") {
    const fs::path path = tmp_ / "notes" / "standup.md";
    fs::create_directories(path.parent_path());
    test_support::write_text(path, text);
    return path;
  }
};

TEST_F(ContextMarks, ACompletionWhoseNoteCannotBeReadChangesNothing) {
  const std::string id = session();
  ASSERT_TRUE(mark_capture_session_processing(id, "job-1", "/a.wav", at));
  const fs::path folder = tmp_ / "notes";
  fs::create_directories(folder);
  test_support::write_text(tmp_ / "elsewhere.md", "# Elsewhere\n");
  fs::create_symlink(tmp_ / "elsewhere.md", folder / "linked.md");
  test_support::write_text(folder / "latin1.md", "caf\xe9\n");
  test_support::write_text(folder / "huge.md", std::string((16u << 20) + 1, 'a'));
  const std::pair<fs::path, std::string> cases[] = {
      {"", "invalid context request: completed capture artifact must have a parent directory"},
      {"/", "invalid context request: completed capture artifact must have a parent directory"},
      {folder / "linked.md", "IO error: "},
      {folder / "latin1.md", "IO error: policy source is not valid UTF-8"},
      {folder / "huge.md", "IO error: "},
      {folder / "missing.md", "IO error: "},
  };
  const std::string before = everything();
  for (const auto& [path, message] : cases) {
    auto done = mark_capture_session_complete(id, path, fs::path("/b.wav"), ContentType::Meeting, at, Json());
    ASSERT_FALSE(done) << path;
    EXPECT_TRUE(done.error().text().starts_with(message)) << path << ": " << done.error().text();
  }
  EXPECT_EQ(everything(), before);
}

TEST_F(ContextMarks, ACompletionLinksTheNoteWithItsProofInPlaceOfTheCapture) {
  const std::string id = session();
  ASSERT_TRUE(mark_capture_session_processing(id, "job-1", "/jobs/a.wav", at));
  ASSERT_TRUE(mark_capture_session_failed(id, std::nullopt, "retry", fs::path("/kept/a.wav")));
  const fs::path path = note();
  auto done = mark_capture_session_complete(id, path, fs::path("/jobs/a.wav"), ContentType::Memo, at,
                                            Json::parse(R"({"job_id":"job-1","job_state":"complete"})"));
  ASSERT_TRUE(done) << done.error().text();
  auto session = read(id);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->state, ContextSessionState::Complete);
  EXPECT_EQ(session->content_type, ContentType::Memo);
  EXPECT_EQ(session->metadata["job_state"], "complete");
  EXPECT_EQ(links_of(id), (std::vector<std::string>{"job job-1", "markdown-artifact " + path.string(),
                                                     "audio-capture /jobs/a.wav"}));
  EXPECT_EQ(column("SELECT metadata_json FROM context_links WHERE kind = 'markdown-artifact'"),
            fmt::format(R"({{"content_type":"memo","source_path":"{}","source_sha256":)"
                        R"("f2cda8b2f887d9167d702c0b9e40cdbd427a2c8a8691443fecb1995225ce632b"}})",
                        fs::canonical(path).string()));

  const std::string audio_row = column("SELECT id FROM context_links WHERE kind = 'audio-capture'");
  const std::string first_hash = column("SELECT metadata_json FROM context_links WHERE kind = 'markdown-artifact'");
  note("# Standup, edited\n");
  ASSERT_TRUE(mark_capture_session_complete(id, path, fs::path("/jobs/a.wav"), ContentType::Memo, at, Json()));
  EXPECT_EQ(column("SELECT count(*) FROM context_links WHERE kind = 'markdown-artifact'"), "1");
  EXPECT_NE(column("SELECT metadata_json FROM context_links WHERE kind = 'markdown-artifact'"), first_hash);
  EXPECT_NE(column("SELECT id FROM context_links WHERE kind = 'audio-capture'"), audio_row);

  ASSERT_TRUE(mark_capture_session_complete(id, path, std::nullopt, ContentType::Memo, at, Json()));
  EXPECT_EQ(links_of(id), (std::vector<std::string>{"job job-1", "markdown-artifact " + path.string()}));
}

TEST_F(ContextMarks, AFailureKeepsTheJobAndOnlyTheNewPreservedCapture) {
  const std::string id = session();
  ASSERT_TRUE(mark_capture_session_processing(id, "job-1", "/jobs/a.wav", at));
  ASSERT_TRUE(mark_capture_session_processing(id, "job-1", "/jobs/a.wav", at));  // refreshed, not doubled
  EXPECT_EQ(links_of(id), (std::vector<std::string>{"job job-1", "audio-capture /jobs/a.wav"}));
  ASSERT_TRUE(mark_capture_session_failed(id, at, "first", fs::path("/kept/1.wav")));
  ASSERT_TRUE(mark_capture_session_failed(id, at, "transcription failed", fs::path("/kept/2.wav")));
  EXPECT_EQ(links_of(id), (std::vector<std::string>{"job job-1", "preserved-capture /kept/2.wav"}));
  auto session = read(id);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->state, ContextSessionState::Failed);
  EXPECT_EQ(session->metadata, Json::parse(R"({"diagnostic":"transcription failed","job_id":"job-1"})"));
}

TEST_F(ContextMarks, AnUnknownSessionChangesNothingAndALinkToItRollsBack) {
  const std::string id = session();
  const std::string before = everything();
  EXPECT_TRUE(mark_capture_session_failed("ctx-none", at, "x", std::nullopt));
  auto preserved = mark_capture_session_failed("ctx-none", at, "x", fs::path("/kept/a.wav"));
  ASSERT_FALSE(preserved);
  EXPECT_EQ(preserved.error().text(), "SQLite error: FOREIGN KEY constraint failed");
  auto complete = mark_capture_session_complete("ctx-none", note(), fs::path("/a.wav"), ContentType::Meeting, at, Json());
  ASSERT_FALSE(complete);
  EXPECT_EQ(complete.error().text(), "SQLite error: FOREIGN KEY constraint failed");
  auto live = mark_live_transcript_processing("ctx-none", "job", "/a.wav", "/a.jsonl", "/a.wav", at);
  ASSERT_FALSE(live);
  EXPECT_EQ(everything(), before);
  EXPECT_TRUE(links_of(id).empty());
}

TEST_F(ContextMarks, LiveTranscriptsAreMarkedWithTheirFiles) {
  const std::string id = session(R"({"source":"live"})");
  ASSERT_TRUE(mark_live_transcript_processing(id, "job-7", "/l/a.wav", "/l/a.jsonl", "/l/a.live.wav", at));
  auto live = read(id);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->state, ContextSessionState::Processing);
  EXPECT_EQ(live->content_type, ContentType::Meeting);
  EXPECT_EQ(live->metadata, Json::parse(R"({"background_processing":true,"job_id":"job-7","source":"live"})"));
  EXPECT_EQ(links_of(id), (std::vector<std::string>{"job job-7", "audio-capture /l/a.wav",
                                                     "live-transcript-jsonl /l/a.jsonl",
                                                     "live-transcript-wav /l/a.live.wav"}));

  const std::string other = session();
  ASSERT_TRUE(mark_live_transcript_complete(other, "/l/b.jsonl", std::nullopt, at,
                                            Json::parse(R"({"line_count":3,"duration_secs":null})")));
  EXPECT_EQ(links_of(other), std::vector<std::string>{"live-transcript-jsonl /l/b.jsonl"});
  EXPECT_EQ(read(other)->metadata, Json::parse(R"({"duration_secs":null,"line_count":3})"));
  const std::string failed = session();
  ASSERT_TRUE(mark_live_transcript_failed(failed, at, "microphone vanished"));
  EXPECT_EQ(read(failed)->state, ContextSessionState::Failed);
  EXPECT_EQ(read(failed)->metadata["diagnostic"], "microphone vanished");
}

TEST_F(ContextMarks, ADiscardCleansTheScreenshotsAndIsMarkedEvenWhenThatFails) {
  const std::string id = session();
  const fs::path shots = data_ / "screens" / "rec";
  fs::create_directories(shots);
  test_support::write_text(shots / "s.png", "png");
  ASSERT_TRUE(mark_screen_context_waiting(id, shots));
  std::optional<ScreenContextStatus> written;
  ASSERT_TRUE(mark_capture_session_discarded(id, at, [&](const ScreenContextStatus& s) { written = s; }));
  EXPECT_FALSE(fs::exists(shots));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->state, ScreenContextState::Cleaned);
  auto discarded = read(id);
  ASSERT_TRUE(discarded);
  EXPECT_EQ(discarded->state, ContextSessionState::Discarded);
  EXPECT_EQ(discarded->metadata["discarded"], true);

  const std::string stuck = session();
  NewContextEvent shot;
  shot.observed_at = at;
  shot.source = ContextEventSource::ScreenshotRef;
  ASSERT_TRUE(append_event(stuck, shot));
  auto db = open_db_at(db_path());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TRIGGER keep_events BEFORE DELETE ON context_events BEGIN SELECT RAISE(ABORT, 'kept'); END"));
  written.reset();
  ASSERT_TRUE(mark_capture_session_discarded(stuck, at, [&](const ScreenContextStatus& s) { written = s; }));
  EXPECT_FALSE(written);
  EXPECT_EQ(read(stuck)->state, ContextSessionState::Discarded);
  EXPECT_EQ(read(stuck)->metadata, Json::parse(R"({"discarded":true})"));
}

}  // namespace context_marks_test
}  // namespace orvane::graph::context_store
