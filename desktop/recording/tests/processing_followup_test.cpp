// The processing tick over a fake worker: a shell script that ends jobs the way the
// worker does, by moving their finished records into the archive. Each finished job is
// announced once, a refused announcement is offered again on the next pass, the
// horizon reaches back 2 s, and a worker that cannot start is reported.
#include "orvane/desktop_recording/processing_followup.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <thread>

#include "orvane/base/text/shell.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/test_support/data_dir.hpp"

namespace orvane::desktop_recording::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = base::timefmt::Clock;
using storage::bounded_child::BoundedCommand;

class ProcessingTick : public test_support::DataDirTest {
 protected:
  ProcessingTick() {
    followup_ = processing_followup_for(state_, [this](std::string_view title, std::string_view) {
      const std::lock_guard lock(told_);  // two ticks may tell at once
      notices_.emplace_back(title);
    });
    followup_.poll = 20ms;
  }

  // A failed job's record, kept aside until the fake worker ends it.
  fs::path finished(const std::string& id, const std::string& title, Clock::time_point at = Clock::now()) {
    jobs::ProcessingJob job;
    job.id = id;
    job.title = title;
    job.state = jobs::JobState::Failed;
    job.audio_path = file(id + ".wav");
    job.created_at = base::timefmt::to_local(at);
    job.finished_at = base::timefmt::to_local(at);
    const fs::path staged = tmp_ / "staged" / (id + ".json");
    fs::create_directories(staged.parent_path());
    EXPECT_TRUE(jobs::write_job_to(staged, job));
    return staged;
  }

  // The worker: `script` run by sh, the archive folder made first.
  void worker(const std::string& script) {
    fs::create_directories(jobs::archive_dir());
    followup_.worker_command = [script] {
      return std::expected<BoundedCommand, IoError>(BoundedCommand("/bin/sh").arg("-c").arg(script));
    };
  }
  std::string archive(const fs::path& staged) const {
    return "mv " + base::text::shell_quote(staged.string()) + " " + base::text::shell_quote(jobs::archive_dir().string());
  }

  desktop_state::AppState state_ = desktop_state::make_app_state({}, {}, {});
  ProcessingFollowup followup_;
  std::mutex told_;
  std::vector<std::string> notices_;
};

TEST_F(ProcessingTick, EachJobTheWorkerEndsIsAnnouncedOnceAndARefusedOneIsOfferedAgain) {
  const fs::path first = finished("job-a", "Standup");
  const fs::path second = finished("job-b", "Retro");
  // The second job ends while the first has long been told; the worker then lingers
  // for several passes, so a repeat would show.
  worker(archive(first) + "; sleep 0.3; " + archive(second) + "; sleep 0.4");
  std::map<std::string, int> offered;
  followup_.announce = [&](const desktop_state::LatestOutput& output) {
    // The note's lock is busy the first time "Retro" is offered.
    if (++offered[output.title] == 1 && output.title == "Retro") return false;
    return announce_finished_output(*state_.latest_output, output, followup_.notice);
  };

  processing_tick(followup_);

  EXPECT_EQ(notices_, (std::vector<std::string>{"Standup", "Retro"}));
  EXPECT_EQ(offered["Standup"], 1);
  EXPECT_EQ(offered["Retro"], 2) << "refused, then offered again on the next pass and told";
  ASSERT_TRUE(state_.latest_output->get());
  EXPECT_EQ(state_.latest_output->get()->title, "Retro");
  EXPECT_FALSE(state_.processing_active->load());

  // A tick started at once after it reaches back over both records and tells neither again.
  notices_.clear();
  worker("exit 0");
  processing_tick(followup_);
  EXPECT_TRUE(notices_.empty());
}

TEST_F(ProcessingTick, TwoTicksStartedTogetherTellAJobOnce) {
  const fs::path staged = finished("job-together", "Planning");
  // Each tick starts its own worker; only one of them finds the record to end.
  worker("sleep 0.1; mv " + base::text::shell_quote(staged.string()) + " " +
         base::text::shell_quote(jobs::archive_dir().string()) + " 2>/dev/null; sleep 0.3");
  std::thread other([this] { processing_tick(followup_); });
  processing_tick(followup_);
  other.join();
  EXPECT_EQ(notices_, std::vector<std::string>{"Planning"});
}

TEST_F(ProcessingTick, TheHorizonReachesBackTwoSecondsAndNoFurther) {
  const fs::path recent = finished("job-recent", "Just now", Clock::now() - 1s);
  const fs::path old = finished("job-old", "Last week", Clock::now() - 168h);
  fs::create_directories(jobs::archive_dir());
  for (const fs::path& staged : {recent, old}) fs::rename(staged, jobs::archive_dir() / staged.filename());
  // Their records were written when they ended.
  const auto age = [](const fs::path& path, std::chrono::seconds back) {
    const auto when = std::chrono::duration_cast<std::chrono::seconds>((Clock::now() - back).time_since_epoch());
    const struct timespec times[2] = {{when.count(), 0}, {when.count(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  age(jobs::archive_dir() / "job-recent.json", 1s);
  age(jobs::archive_dir() / "job-old.json", 168h);
  worker("exit 0");

  processing_tick(followup_);
  EXPECT_EQ(notices_, std::vector<std::string>{"Just now"});

  // A later worker with nothing to do does not repeat last week's job, the newest left.
  notices_.clear();
  fs::remove(jobs::archive_dir() / "job-recent.json");
  processing_tick(followup_);
  EXPECT_TRUE(notices_.empty());
}

TEST_F(ProcessingTick, AWorkerThatCannotStartIsReportedAndTheQueueStillShows) {
  put("queued.wav", "audio");
  jobs::CaptureJobInfo info;
  info.audio_path = file("queued.wav");
  ASSERT_TRUE(jobs::enqueue_capture_job(info));
  followup_.worker_command = [this] {
    return std::expected<BoundedCommand, IoError>(BoundedCommand((tmp_ / "no-such-worker").string()));
  };
  ::testing::internal::CaptureStderr();
  processing_tick(followup_);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[orvane] failed to spawn processing worker: ")) << err;
  EXPECT_TRUE(state_.processing_active->load());
  EXPECT_EQ(state_.status_text->get(), "Queued for processing");
  EXPECT_TRUE(notices_.empty());
}

}  // namespace
}  // namespace orvane::desktop_recording::commands
