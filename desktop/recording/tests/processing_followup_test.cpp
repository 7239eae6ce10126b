// The processing tick over a fake worker: a shell script that ends jobs the way the
// worker does, by moving their finished records into the archive. Each finished job is
// announced once, a refused announcement is offered again on the next pass, the
// horizon reaches back 2 s, a worker that cannot start is reported, and the status
// never shows a job's end before its outcome.
#include "orvane/desktop_recording/processing_followup.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "orvane/base/text/shell.hpp"
#include "orvane/config/config.hpp"
#include "orvane/desktop_recording/capture_notices.hpp"
#include "orvane/desktop_recording/capture_status.hpp"
#include "orvane/desktop_recording/recovery.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/jobs/queue.hpp"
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

  // A job waiting in the queue, as its record holds it until a worker ends it: a tick
  // starts a worker only for a job that waits.
  void queue(const std::string& id, const std::string& title) {
    jobs::ProcessingJob queued;
    queued.id = id;
    queued.title = title;
    queued.audio_path = file(id + ".wav");
    queued.created_at = base::timefmt::to_local(Clock::now());
    ASSERT_TRUE(jobs::write_job_to(jobs::job_path(id), queued));
  }
  // The shell's words that take job `id` out of the queue.
  static std::string dequeue(const std::string& id) {
    return "rm -f " + base::text::shell_quote(jobs::job_path(id).string());
  }
  // A job queued only so that the tick starts its worker, which takes it out at once.
  std::string starter(const std::string& id) {
    queue(id, "Starter");
    return dequeue(id) + "; ";
  }

  // The worker: `script` run by sh, the archive folder made first.
  void worker(const std::string& script) {
    fs::create_directories(jobs::archive_dir());
    followup_.worker_command = [script] {
      return std::expected<BoundedCommand, IoError>(BoundedCommand("/bin/sh").arg("-c").arg(script));
    };
  }
  // The job of `staged` ended: its final record into the archive, out of the queue.
  std::string archive(const fs::path& staged) const {
    return "mv " + base::text::shell_quote(staged.string()) + " " + base::text::shell_quote(jobs::archive_dir().string()) +
           "; " + dequeue(staged.stem().string());
  }

  desktop_state::AppState state_ = desktop_state::make_app_state({}, {}, {});
  ProcessingFollowup followup_;
  std::mutex told_;
  std::vector<std::string> notices_;
};

TEST_F(ProcessingTick, EachJobTheWorkerEndsIsAnnouncedOnceAndARefusedOneIsOfferedAgain) {
  const fs::path first = finished("job-a", "Standup");
  const fs::path second = finished("job-b", "Retro");
  queue("job-a", "Standup");
  queue("job-b", "Retro");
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
  queue("job-together", "Planning");
  // Each tick starts its own worker; only one of them finds the record to end.
  worker("sleep 0.1; mv " + base::text::shell_quote(staged.string()) + " " +
         base::text::shell_quote(jobs::archive_dir().string()) + " 2>/dev/null; " + dequeue("job-together") +
         "; sleep 0.3");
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

// The seam between a job's end and its outcome: the announcement waits here, as it does
// for a busy note lock or a busy machine, until the test lets it go.
class HeldAnnouncement {
 public:
  void hold() {
    std::unique_lock lock(mutex_);
    offered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
  }
  bool offered(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return offered_; });
  }
  void release() {
    const std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool offered_ = false;
  bool released_ = false;
};

bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// A failed job's card offers its retry: once taken, the card goes, and the job run again
// is told again when it ends, its note or its failure again taking the card's place,
// whichever tick follows it (one started for the retry, or one already following a
// worker); a second press of a card no longer shown is told the job waits no more.
TEST_F(ProcessingTick, AJobRunAgainFromItsCardIsToldAgainWhenItEnds) {
  const struct {
    const char* what;
    jobs::JobState ends;
    bool same_tick;  // the tick that told the failure follows the retried run too
  } roads[] = {
      {"it makes the note", jobs::JobState::Complete, false},
      {"it fails again", jobs::JobState::Failed, false},
      {"it makes the note, followed by the tick that told the failure", jobs::JobState::Complete, true},
  };
  RecoveryServices recovery;
  recovery.settings = std::make_shared<const desktop_state::Settings>(tmp_ / "config.toml");
  int n = 0;
  for (const auto& road : roads) {
    SCOPED_TRACE(road.what);
    const std::string id = "job-again-" + std::to_string(++n);
    const fs::path staged = finished(id, "Standup");
    queue(id, "Standup");
    put(id + ".wav", "the capture");
    const fs::path note = file(id + ".md");
    put(note, "---\ntitle: Standup\ntype: meeting\ndate: 2027-01-02T09:00:00+00:00\n---\n\nWe met.\n");
    // The record the run again leaves: its note written, or its failure once more.
    jobs::ProcessingJob again;
    again.id = id;
    again.title = "Standup";
    again.state = road.ends;
    again.audio_path = file(id + ".wav");
    again.created_at = base::timefmt::to_local(Clock::now());
    again.finished_at = base::timefmt::to_local(Clock::now() + 1s);
    if (road.ends == jobs::JobState::Complete) again.output_path = note;
    else again.error = "Your disk is full again";
    const fs::path rerun = tmp_ / "staged" / ("again-" + id + ".json");
    ASSERT_TRUE(jobs::write_job_to(rerun, again));
    const std::string ends_again = "mv " + base::text::shell_quote(rerun.string()) + " " +
                                   base::text::shell_quote((jobs::archive_dir() / (id + ".json")).string()) + "; " +
                                   dequeue(id);
    followup_.announce = [&](const desktop_state::LatestOutput& output) {
      state_.latest_output->set(output);
      return true;
    };
    const auto latest = [&] { return state_.latest_output->get(); };

    const auto retry = [&] {
      // The card's Retry, pressed once its failure is the latest output.
      ASSERT_TRUE(eventually([&] { return latest() && latest()->job_id == id; }));
      const auto retried = retry_processing_job(state_, recovery, id);
      ASSERT_TRUE(retried) << retried.error().text();
      EXPECT_FALSE(latest() && latest()->job_id == id && latest()->kind == "preserved-capture")
          << "the card that offered the retry stays";
    };
    if (road.same_tick) {
      const std::string go = id + ".go";
      worker(archive(staged) + "; while [ ! -e " + base::text::shell_quote((tmp_ / go).string()) +
             " ]; do sleep 0.02; done; " + ends_again);
      std::thread tick([this] { processing_tick(followup_); });
      retry();
      test_support::write_text(tmp_ / go, "");
      tick.join();
    } else {
      worker(archive(staged));
      processing_tick(followup_);
      retry();
      worker(ends_again);
      processing_tick(followup_);
    }
    ASSERT_TRUE(latest());
    if (road.ends == jobs::JobState::Complete) {
      EXPECT_EQ(latest()->path, note.string());
      EXPECT_NE(latest()->kind, "preserved-capture");
    } else {
      EXPECT_EQ(latest()->job_id, id);
      EXPECT_EQ(latest()->detail, "Your disk is full again");
    }
    if (road.ends == jobs::JobState::Complete) {
      const auto pressed_again = retry_processing_job(state_, recovery, id);
      ASSERT_FALSE(pressed_again);
      EXPECT_EQ(pressed_again.error().text(), "That recording is no longer waiting to be recovered.");
    }
    state_.latest_output->set(std::nullopt);
  }
}

// Every road by which a followed job's end reaches the status: while its outcome is held
// on the way to the latest output, the status says processing, whatever lowered the
// processing flag meanwhile (the session's refresh, the status's own stale clear); once
// told, it says idle with that outcome. A page that takes "idle and the job gone" for
// done (the libreta finishing a kept note as a saved one) reads one outcome however
// slow the telling.
TEST_F(ProcessingTick, TheStatusSaysProcessingUntilAnEndedJobsOutcomeIsTheLatestOutput) {
  struct Road {
    const char* name;
    std::string after_the_end;  // what the worker does once the job ended
    int refusals;               // the lock refuses the outcome while the worker runs and this often after
    bool queued_while_followed; // queued to a tick already following a worker
  };
  const std::vector<Road> roads = {
      {"the worker lingers after ending the job", "; sleep 0.5", 0, false},
      {"the worker exits as soon as it ends the job", "", 0, false},
      {"the note's lock is busy until the worker has gone, and three times after", "", 3, false},
      {"the job is queued to a tick that follows a worker already", "; sleep 0.3", 0, true},
  };
  CaptureStatusServices status;
  status.settings = std::make_shared<const desktop_state::Settings>(tmp_ / "config.toml");
  const auto snapshot = [&] { return capture_status_snapshot(state_, false, status); };
  int n = 0;
  for (const Road& road : roads) {
    const std::string id = "job-owed-" + std::to_string(++n);
    const std::string title = std::string("Owed ") + road.name;
    const fs::path staged = finished(id, title);
    const std::string queued_at = base::text::shell_quote(jobs::job_path(id).string());
    // The job ends as the worker ends it: its record in the queue takes the final state,
    // then moves into the archive.
    const std::string ends = "mv " + base::text::shell_quote(staged.string()) + " " + queued_at + "; mv " + queued_at +
                             " " + base::text::shell_quote(jobs::archive_dir().string()) + road.after_the_end;
    state_.latest_output->set(std::nullopt);
    const std::string go = (tmp_ / (id + ".go")).string();
    if (road.queued_while_followed) {
      // Holds the queue as the worker does, and ends the job only once told to. Its file
      // comes into place already locked, as a claim's does: one seen unlocked names no
      // worker, and a reader removes it.
      const std::string worker_pid = base::text::shell_quote(jobs::worker_pid_path().string());
      const std::string unplaced = base::text::shell_quote(jobs::worker_pid_path().string() + ".claiming");
      worker(starter(id + "-starter") + "exec 9>" + unplaced + "; flock -x 9; echo $$ >&9; mv " + unplaced + " " +
             worker_pid + "; " +
             "while [ ! -e " + base::text::shell_quote(go) + " ]; do sleep 0.02; done; " + ends);
    } else {
      queue(id, title);
      worker("echo $$ > " + base::text::shell_quote((tmp_ / (id + ".pid")).string()) + "; " + ends);
    }
    // The worker's process, until it has been collected.
    const auto worker_runs = [&] {
      const std::string pid = test_support::read_text(tmp_ / (id + ".pid"));
      return !pid.empty() && fs::exists("/proc/" + pid.substr(0, pid.find('\n')));
    };
    HeldAnnouncement held;
    int offers = 0;
    followup_.announce = [&](const desktop_state::LatestOutput& output) {
      if (output.title != title) return announce_finished_output(*state_.latest_output, output, followup_.notice);
      if (road.refusals > 0 && worker_runs()) return false;
      if (++offers <= road.refusals) return false;
      held.hold();
      return announce_finished_output(*state_.latest_output, output, followup_.notice);
    };
    std::thread tick([this] { processing_tick(followup_); });
    if (road.queued_while_followed) {
      // The tick has followed its worker through a pass with nothing queued.
      EXPECT_TRUE(eventually([] { return jobs::worker_active() && !outcomes_owed(); })) << road.name;
      queue(id, title);
      processing_tick(followup_);  // the session's own tick finds the worker running
      test_support::write_text(go, "");
    }

    const bool offered = held.offered(30s);
    EXPECT_TRUE(offered) << road.name << ": the outcome was never offered";
    if (offered) {
      // As the session's refresh or the status's own stale clear leaves the flag.
      state_.processing_active->store(false);
      const auto seen = snapshot();
      EXPECT_EQ(seen["lifecycle"], "processing") << road.name;
      EXPECT_TRUE(seen["processing"].get<bool>()) << road.name;
      EXPECT_TRUE(seen["latestOutput"].is_null()) << road.name;
    }
    held.release();
    tick.join();
    const auto told = snapshot();
    EXPECT_EQ(told["lifecycle"], "idle") << road.name;
    EXPECT_EQ(told["latestOutput"].value("title", ""), title) << road.name;
    EXPECT_FALSE(outcomes_owed()) << road.name;
  }
}

// Two ticks and one job: the status owes the job's outcome whichever tick tells it. A
// marker job in the archive that neither tells (its outcome is none) counts each tick's
// passes; a job is queued and ended as the worker does, the final record into its
// queued place and then into the archive.
class TwoTicks : public ProcessingTick {
 protected:
  void SetUp() override {
    const fs::path marker = finished("job-marker", "Marker");
    fs::create_directories(jobs::archive_dir());
    fs::rename(marker, jobs::archive_dir() / marker.filename());
  }
  // The outcome of every job but the marker, whose offers are counted in `passes`; a
  // job named in `after` is offered only once `first` has offered it.
  std::function<std::optional<desktop_state::LatestOutput>(const jobs::ProcessingJob&)> counting(
      std::atomic<int>& passes, const std::string& after = {}, HeldAnnouncement* first = nullptr) {
    return [&passes, after, first](const jobs::ProcessingJob& job) -> std::optional<desktop_state::LatestOutput> {
      if (job.id == "job-marker") {
        ++passes;
        return std::nullopt;
      }
      if (job.id == after && first != nullptr) (void)first->offered(30s);
      return capture_outcome_notice(job);
    };
  }
  std::string ends(const fs::path& staged, const std::string& id) const {
    const std::string queued = base::text::shell_quote(jobs::job_path(id).string());
    return "mv " + base::text::shell_quote(staged.string()) + " " + queued + "; mv " + queued + " " +
           base::text::shell_quote(jobs::archive_dir().string());
  }
  std::string wait_for(const std::string& name) const {
    return "while [ ! -e " + base::text::shell_quote((tmp_ / name).string()) + " ]; do sleep 0.02; done";
  }
  void go(const std::string& name) { test_support::write_text(tmp_ / name, ""); }
  bool ended(const std::string& id) const {
    return !fs::exists(jobs::job_path(id)) && fs::exists(jobs::archive_dir() / (id + ".json"));
  }
  nlohmann::json snapshot() {
    CaptureStatusServices status;
    status.settings = std::make_shared<const desktop_state::Settings>(tmp_ / "config.toml");
    return capture_status_snapshot(state_, false, status);
  }
  // The title of the status's latest output, empty without one.
  static std::string latest_title(const nlohmann::json& status) {
    const auto& latest = status["latestOutput"];
    return latest.is_object() ? latest.value("title", "") : "";
  }
};

// Work handed over while the following tick's pass has read the queue, before the queue
// held it: the job ends before that pass settles and before the new tick's thread has
// begun, yet the status owes it until it is told.
TEST_F(TwoTicks, WorkHandedOverWhileAPassReadsTheQueueIsOwedBeforeItsTickRuns) {
  // A job the worker ended before the tick's first pass, and one it ends when told to.
  const fs::path first = finished("job-first", "First");
  fs::rename(first, jobs::archive_dir() / first.filename());
  const fs::path handed = finished("job-handed", "Handed");
  worker(starter("job-starter") + wait_for("end-handed") + "; " + ends(handed, "job-handed") + "; " + wait_for("exit"));
  std::atomic<int> passes{0};
  followup_.outcome = counting(passes);
  HeldAnnouncement first_told;
  HeldAnnouncement handed_told;
  followup_.announce = [&](const desktop_state::LatestOutput& output) {
    if (output.title == "First") first_told.hold();
    if (output.title == "Handed") handed_told.hold();
    return announce_finished_output(*state_.latest_output, output, followup_.notice);
  };
  std::thread tick([this] { processing_tick(followup_); });
  // The pass that tells the first job read the queue empty before anything was handed.
  ASSERT_TRUE(first_told.offered(30s));
  queue("job-handed", "Handed");
  ProcessingFollowup next = followup_;
  std::function<void()> next_tick;
  next.spawn = [&](std::function<void()> body) {
    next_tick = std::move(body);  // its thread has not begun
    return true;
  };
  next.worker_command = [] { return std::expected<BoundedCommand, IoError>(BoundedCommand("/bin/true")); };
  start_processing_followup(next);
  go("end-handed");
  EXPECT_TRUE(eventually([&] { return ended("job-handed"); }));
  first_told.release();
  // The next pass reads the queue empty and offers the handed job: the pass before it
  // has settled what it could.
  ASSERT_TRUE(handed_told.offered(30s));
  state_.processing_active->store(false);
  const auto seen = snapshot();
  EXPECT_EQ(seen["lifecycle"], "processing");
  EXPECT_EQ(latest_title(seen), "First");
  handed_told.release();
  go("exit");
  tick.join();
  ASSERT_TRUE(next_tick);
  next_tick();
  EXPECT_EQ(latest_title(snapshot()), "Handed");
  EXPECT_FALSE(outcomes_owed());
  EXPECT_EQ(notices_, (std::vector<std::string>{"First", "Handed"}));
}

// A tick that follows beside another (the other's worker had let the queue go, and a
// second worker took it) claims a job as it tells it: the other tick's passes, finding
// the queue empty and that job claimed, leave the status owing it, so a telling refused
// by the note's lock and offered again never shows the job gone and untold.
TEST_F(TwoTicks, ATickBesideAnotherNeverSettlesTheJobTheOtherIsTelling) {
  const fs::path job = finished("job-beside", "Beside");
  worker(starter("job-starter") + wait_for("exit-first"));
  std::atomic<int> first_passes{0};
  HeldAnnouncement telling;
  // The first tick would tell the job itself: it offers it only once the other has
  // claimed it.
  followup_.outcome = counting(first_passes, "job-beside", &telling);
  std::thread first([this] { processing_tick(followup_); });
  // Following with nothing queued, its debt settled.
  EXPECT_TRUE(eventually([&] { return first_passes.load() > 1 && !outcomes_owed(); }));

  queue("job-beside", "Beside");
  ProcessingFollowup second = followup_;
  std::atomic<int> second_passes{0};
  second.outcome = counting(second_passes);
  second.worker_command = [script = ends(job, "job-beside") + "; " + wait_for("exit-second")] {
    return std::expected<BoundedCommand, IoError>(BoundedCommand("/bin/sh").arg("-c").arg(script));
  };
  int offers = 0;
  second.announce = [&](const desktop_state::LatestOutput& output) {
    if (output.title != "Beside") return false;
    telling.hold();
    // The note's lock refuses it once; the next pass tells it.
    if (++offers == 1) return false;
    return announce_finished_output(*state_.latest_output, output, followup_.notice);
  };
  std::thread beside([&] { processing_tick(second); });
  if (telling.offered(30s)) {
    EXPECT_TRUE(ended("job-beside"));
    // Passes of the first tick that begin while the job is claimed and the queue empty.
    const int from = first_passes.load();
    EXPECT_TRUE(eventually([&] { return first_passes.load() >= from + 3; }));
    state_.processing_active->store(false);
    const auto seen = snapshot();
    EXPECT_EQ(seen["lifecycle"], "processing");
    EXPECT_TRUE(seen["latestOutput"].is_null());
  } else {
    ADD_FAILURE() << "the second tick never offered the job";
  }
  telling.release();
  EXPECT_TRUE(eventually([&] { return latest_title(snapshot()) == "Beside"; }));
  go("exit-second");
  go("exit-first");
  beside.join();
  first.join();
  EXPECT_FALSE(outcomes_owed());
  EXPECT_EQ(notices_, std::vector<std::string>{"Beside"});
}

}  // namespace
}  // namespace orvane::desktop_recording::commands
