// The processing follow-up with the real worker: `pellum-app-dev --process-queue-worker`
// drains a queued recording with the random-weight Whisper model, is started only while
// a job waits and no worker holds the queue, and its job is announced once. And the running program's
// desktop-control poller: its heartbeat names it, and a command line's request is
// answered.
#include "orvane/desktop_recording/processing_followup.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>

#include <chrono>
#include <thread>

#include "app_home.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_recording/failed_captures.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/test_support/dbus_session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/xvfb.hpp"
#include "whisper_test_model.hpp"

namespace orvane::desktop_app {
namespace {

namespace fs = std::filesystem;
using testing::AppHome;

TEST(ProcessingFollowup, TheRealWorkerIsStartedOnlyWhenNoneHoldsTheQueueAndItsJobIsToldOnce) {
  AppHome home;
  // The worker transcribes the call, whose words nothing here reads: a model whose noise
  // ends quickly keeps the run short on a busy machine.
  ASSERT_TRUE(home.use_test_transcription({}, 0, 64));
  const fs::path meetings = home.meetings();
  const fs::path audio = home.root() / "call.wav";
  ASSERT_EQ(std::system(("espeak-ng -w '" + audio.string() + "' 'we agreed to ship on friday' 2>/dev/null").c_str()),
            0);
  // This process and the worker it starts see one home.
  const orvane::test_support::ScopedEnv home_env("HOME", home.root().string());
  const orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
  const orvane::test_support::ScopedEnv config("ORVANE_CONFIG_PATH", home.config().string());
  jobs::CaptureJobInfo info;
  info.audio_path = audio;
  info.title = "Friday plan";
  ASSERT_TRUE(jobs::enqueue_capture_job(info));

  desktop_state::AppState state = desktop_state::make_app_state({}, {}, {});
  std::vector<std::string> notices;
  auto followup =
      desktop_recording::commands::processing_followup_for(state, [&](std::string_view title, std::string_view body) {
        notices.push_back(std::string(title) + ": " + std::string(body));
      });
  int starts = 0;
  followup.worker_command = [&] {
    ++starts;
    return desktop_recording::commands::spawn_processing_worker(PELLUM_APP_DEV_BINARY);
  };

  {
    // Another worker holds the queue: the flag and line follow it, nothing is started.
    auto held = jobs::create_worker_guard();
    ASSERT_TRUE(held);
    desktop_recording::commands::processing_tick(followup);
    EXPECT_EQ(starts, 0);
    EXPECT_TRUE(state.processing_active->load());
    EXPECT_EQ(state.status_text->get(), "Queued for processing");
  }

  desktop_recording::commands::processing_tick(followup);
  EXPECT_EQ(starts, 1);
  bool note = false;
  for (const auto& entry : fs::recursive_directory_iterator(meetings))
    if (entry.path().extension() == ".md") note = true;
  EXPECT_TRUE(note) << "the worker wrote the note";
  EXPECT_FALSE(state.processing_active->load());
  EXPECT_EQ(state.status_text->get(), std::nullopt);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0].starts_with("Friday plan: ")) << notices[0];
  const auto latest = state.latest_output->get();
  ASSERT_TRUE(latest);
  EXPECT_EQ(fs::path(latest->path).extension(), ".md");

  // With nothing waiting no worker is started, and no notice is repeated.
  desktop_recording::commands::processing_tick(followup);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(notices.size(), 1u);
}

// Polls `done` every 100 ms for at most a minute (WebKit starts slowly on a busy machine).
template <class Done>
bool within_a_minute(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

TEST(DesktopControlProgram, TheRunningProgramBeatsAndAnswersTheCommandLine) {
  orvane::test_support::Xvfb x;
  orvane::test_support::DbusSession bus;
  AppHome home;
  const fs::path control = home.data() / "desktop-control";
  auto running = home.start(PELLUM_APP_DEV_BINARY, {"pellum-app-dev"},
                            {{"DISPLAY", x.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
  ASSERT_GT(running.pid, 0);
  const std::string pid = "\"pid\": " + std::to_string(running.pid);
  EXPECT_TRUE(within_a_minute([&] { return testing::slurp(control / "desktop-app.json").find(pid) != std::string::npos; }))
      << "the heartbeat names the program";

  // A request dropped the way `pellum record` drops it; its intent is refused at once.
  fs::create_directories(control / "requests");
  std::ofstream(control / "requests" / "cli-1.json")
      << R"({"id":"cli-1","created_at":"2026-03-02T09:00:00+01:00",)"
         R"("action":{"type":"start-recording","mode":"meeting","intent":"phone"}})";
  std::string answer;
  EXPECT_TRUE(within_a_minute([&] {
    answer = testing::slurp(control / "responses" / "cli-1.json");
    return !answer.empty();
  }));
  EXPECT_NE(answer.find("Unsupported recording intent: phone"), std::string::npos) << answer;

  ::kill(running.pid, SIGTERM);
  const testing::Outcome r = running.finish();
  EXPECT_EQ(r.code(), 0) << r.err;
}

}  // namespace
}  // namespace orvane::desktop_app
