// The program's registration of the context store behind the queue's seams: a
// recording queued with its session and screenshots reaches the real store.
#include <gtest/gtest.h>

#include <filesystem>

#include "orvane/capture/screen.hpp"
#include "orvane/graph/screen_context_store.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/jobs_worker/context_store.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::jobs_worker {
namespace context_store_test {

namespace fs = std::filesystem;
namespace context = graph::context_store;

TEST(ContextStoreRegistration, AQueuedRecordingIsMarkedAndItsScreenshotsRelinked) {
  test_support::TempDir home;
  test_support::ScopedEnv data("ORVANE_DATA_DIR", (home / "data").string());
  register_context_store();
  struct Unregister {
    ~Unregister() {
      capture::screen::context_store() = nullptr;
      jobs::mark_capture_session_processing() = nullptr;
      jobs::relink_screen_context_directory() = nullptr;
    }
  } unregister;

  context::NewContextSession fresh;
  fresh.started_at = base::timefmt::DateTime{2025, 3, 4, 9, 0, 0, 0, 0};
  auto session = context::start_session(fresh);
  ASSERT_TRUE(session) << session.error().text();
  const fs::path audio = home / "rec" / "call.wav";
  fs::create_directories(audio.parent_path());
  test_support::write_text(audio, "RIFF");
  const fs::path shots = capture::screen::screens_dir_for(audio);
  fs::create_directories(shots);
  test_support::write_text(shots / "screen-0000-0000s.png", "png");
  ASSERT_TRUE(context::mark_screen_context_waiting(session->id, shots));
  ASSERT_TRUE(context::record_screen_capture_success(session->id, shots / "screen-0000-0000s.png",
                                                     fresh.started_at, 0, 0, 3));

  jobs::RecordingJobInfo info;
  info.context_session_id = session->id;
  info.recording_finished_at = base::timefmt::DateTime{2025, 3, 4, 9, 30, 0, 0, 0};
  auto job = jobs::enqueue_recording(info, audio, std::nullopt);
  ASSERT_TRUE(job) << job.error().text();

  auto db = context::open_db_at(context::db_path());
  ASSERT_TRUE(db);
  auto marked = context::query_session_by_id(*db, session->id);
  ASSERT_TRUE(marked && *marked);
  EXPECT_EQ((*marked)->state, context::ContextSessionState::Processing);
  EXPECT_EQ((*marked)->metadata["job_id"], job->id);
  ASSERT_TRUE((*marked)->ended_at);
  EXPECT_EQ((*marked)->ended_at->minute, 30);
  auto links = context::list_links_for_session(session->id);
  ASSERT_TRUE(links);
  const fs::path moved = fs::canonical(capture::screen::screens_dir_for(job->audio_path));
  std::vector<std::string> seen;
  for (const auto& link : *links) seen.push_back(std::string(context::text(link.kind)) + " " + link.target);
  EXPECT_EQ(seen, (std::vector<std::string>{"screenshot-directory " + moved.string(), "job " + job->id,
                                            "audio-capture " + job->audio_path.string()}));
  auto ref = db->prepare("SELECT artifact_path FROM context_events");
  ASSERT_TRUE(ref && ref->step().value_or(false));
  EXPECT_EQ(ref->column_text(0), (moved / "screen-0000-0000s.png").string());
}

}  // namespace context_store_test
}  // namespace orvane::jobs_worker
