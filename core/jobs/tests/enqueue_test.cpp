#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "enqueue_seam.hpp"
#include "orvane/base/util/file_lock.hpp"
#include "orvane/capture/mov_handoff.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/kill_at_write.hpp"

namespace orvane::jobs {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::read_text;
using test_support::write_text;

class Enqueue : public ::testing::Test {
 protected:
  TempDir tmp_;
  fs::path data_ = tmp_.path() / "data";
  fs::path rec_ = tmp_.path() / "rec";
  ScopedEnv env_{"ORVANE_DATA_DIR", data_.string()};

  Enqueue() {
    fs::create_directories(rec_);
    fs::create_directories(data_);
  }
  // A dual-source recording with its live sidecar and screen-context folder.
  fs::path recording(const std::string& name = "meeting.wav") {
    const fs::path main = rec_ / name;
    write_text(main, "RIFF main");
    write_text(rec_ / "meeting.voice.wav", "RIFF voice");
    write_text(rec_ / "meeting.system.wav", "RIFF system");
    write_text(rec_ / "meeting.live.json", "{}");
    fs::create_directories(data_ / "screens" / "meeting");
    write_text(data_ / "screens" / "meeting" / "1.png", "png");
    return main;
  }
  std::vector<std::string> originals() const {
    std::vector<std::string> missing;
    for (const char* name : {"meeting.wav", "meeting.voice.wav", "meeting.system.wav", "meeting.live.json"})
      if (!fs::exists(rec_ / name)) missing.push_back(name);
    if (!fs::exists(data_ / "screens" / "meeting" / "1.png")) missing.push_back("screens");
    return missing;
  }
  // The id of the enqueue in progress: its lock file is the first thing it makes.
  std::string current_id() const {
    for (const auto& e : fs::directory_iterator(data_ / "jobs" / ".locks")) return e.path().stem().string();
    return {};
  }
  // A non-empty folder where the next step wants to put a file makes that step fail.
  void block(const fs::path& path) const {
    fs::create_directories(path);
    write_text(path / "x", "x");
  }
};

TEST_F(Enqueue, RecordingMovesWithItsCompanions) {
  auto job = enqueue_recording({.title = "Weekly", .mode = storage::RecordingMode::QuickThought}, recording(), std::nullopt);
  ASSERT_TRUE(job) << job.error().text();
  const fs::path jobs = data_ / "jobs";
  EXPECT_EQ(job->audio_path, jobs / (job->id + ".wav"));
  for (const std::string ext : {".wav", ".voice.wav", ".system.wav", ".live.json"})
    EXPECT_TRUE(fs::exists(jobs / (job->id + ext))) << ext;
  EXPECT_TRUE(fs::exists(data_ / "screens" / job->id / "1.png"));
  EXPECT_FALSE(fs::exists(data_ / "screens" / "meeting"));
  auto stored = load_job(job->id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *job);
  EXPECT_EQ(stored->state, jobs::JobState::Queued);
  EXPECT_EQ(stored->stage, "Queued for processing");
  EXPECT_EQ(stored->content_type, note::markdown::ContentType::Memo);
  EXPECT_EQ(stored->title, "Weekly");
}

TEST_F(Enqueue, DestinationNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"/r/meeting.wav", "J.wav"}, {"/r/meeting", "J.wav"}, {"/r/a.m4a", "J.m4a"},
      {"/r/call.voice.wav", "J.voice.wav"}, {"/r/call.system.wav", "J.system.wav"}};
  for (const auto& [from, want] : cases) EXPECT_EQ(job_audio_destination("J", from), data_ / "jobs" / want) << from;
}

TEST_F(Enqueue, NativeCallSurvivorMovesItsGroup) {
  write_text(rec_ / "call.voice.wav", "v");
  write_text(rec_ / "call.mov", "m");
  auto job = enqueue_recording({}, rec_ / "call.voice.wav", std::nullopt);
  ASSERT_TRUE(job);
  for (const std::string ext : {".voice.wav", ".mov"}) EXPECT_TRUE(fs::exists(data_ / "jobs" / (job->id + ext)));
  EXPECT_EQ(job->audio_path, data_ / "jobs" / (job->id + ".voice.wav"));

  auto gone = enqueue_recording({}, rec_ / "gone.voice.wav", std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "native-call survivor is missing: " + (rec_ / "gone.voice.wav").string());
}

TEST_F(Enqueue, PendingContainerLeavesAPlaceholderAndAMarker) {
  write_text(rec_ / "meeting.mov", "being written");
  write_text(rec_ / "meeting.voice.wav", "v");
  auto job = enqueue_recording({}, rec_ / "meeting.mov", PendingVideo{4242});
  ASSERT_TRUE(job) << job.error().text();
  EXPECT_EQ(read_text(data_ / "jobs" / (job->id + ".mov")), capture::mov_handoff::placeholder_text);
  EXPECT_TRUE(fs::exists(data_ / "jobs" / (job->id + ".voice.wav")));
  EXPECT_EQ(read_text(rec_ / "meeting.mov"), "being written");
  EXPECT_TRUE(fs::exists(capture::mov_handoff::marker_path(job->id)));
}

// A failure at any step before the record leaves every file where it was and no marker.
TEST_F(Enqueue, FailureAtEachStepRollsEverythingBack) {
  using Sabotage = std::function<void(const std::string& id, bool pending)>;
  const std::pair<std::string, Sabotage> cases[] = {
      {"before-move", [&](const std::string& id, bool pending) {
         block(data_ / "jobs" / (id + (pending ? ".mov" : ".wav")));  // the capture or its placeholder
       }},
      {"before-move", [&](const std::string& id, bool) { block(data_ / "jobs" / (id + ".system.wav")); }},
      {"before-marker", [&](const std::string& id, bool) { block(capture::mov_handoff::marker_path(id)); }},
      {"before-record", [&](const std::string& id, bool) { block(job_path(id)); }},
  };
  for (const auto& [point, sabotage] : cases) {
    for (const bool pending : {false, true}) {
      if (point == "before-marker" && !pending) continue;
      const fs::path audio = pending ? rec_ / "meeting.mov" : recording();
      if (pending) {
        recording();
        write_text(audio, "being written");
      }
      std::string id;
      EnqueueSeam::ScopedHook hook([&](std::string_view reached) {
        if (reached == point) sabotage(id = current_id(), pending);
      });
      auto job = enqueue_recording({}, audio, pending ? std::optional(PendingVideo{}) : std::nullopt);
      ASSERT_FALSE(job) << point << " pending=" << pending;
      EXPECT_EQ(originals(), std::vector<std::string>{}) << point << " pending=" << pending;
      struct stat st{};
      const bool marker_file =
          ::lstat(capture::mov_handoff::marker_path(id).c_str(), &st) == 0 && S_ISREG(st.st_mode);
      EXPECT_FALSE(marker_file) << point;
      EXPECT_FALSE(fs::is_regular_file(job_path(id))) << point;
      EXPECT_FALSE(fs::exists(data_ / "jobs" / (id + ".mov")) && !fs::is_directory(data_ / "jobs" / (id + ".mov")))
          << point;
      fs::remove_all(data_ / "jobs");
    }
  }
}

TEST_F(Enqueue, PreservedCaptureKeepsTheOriginal) {
  write_text(rec_ / "live.wav", "RIFF");
  ::chmod((rec_ / "live.wav").c_str(), 0644);
  auto job = enqueue_preserved_capture_job({.mode = storage::RecordingMode::LiveTranscript, .audio_path = rec_ / "live.wav"});
  ASSERT_TRUE(job) << job.error().text();
  EXPECT_TRUE(fs::exists(rec_ / "live.wav"));
  struct stat st{};
  ASSERT_EQ(::stat(job->audio_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(job->content_type, note::markdown::ContentType::Meeting);

  auto missing = enqueue_preserved_capture_job({.audio_path = rec_ / "absent.wav"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("could not prepare preserved capture for processing (hard link: "));
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(data_ / "jobs"))
    if (e.is_regular_file() && e.path().extension() != ".json") ++files;
  EXPECT_EQ(files, 1u);  // only the first job's audio
}

// A producer that died after moving the capture but before its record: the capture is
// adopted, unless a producer still holds the job's lock.
TEST_F(Enqueue, OrphanedCapturesAreAdopted) {
  const fs::path jobs = data_ / "jobs";
  fs::create_directories(jobs);
  const std::string orphan = "job-20250304101500123-77-0";
  const std::string busy = "job-20250304101500123-78-0";
  write_text(jobs / (orphan + ".wav"), "RIFF");
  write_text(jobs / (orphan + ".voice.wav"), "RIFF");
  write_text(jobs / (busy + ".wav"), "RIFF");
  write_text(jobs / "job-notanid.wav", "RIFF");
  fs::create_directories(jobs / ".locks");
  auto held = base::util::FileLock::take(job_lock_path(busy), std::nullopt);
  ASSERT_TRUE(held);
  EXPECT_EQ(adopt_orphaned_captures(), std::vector<std::string>{orphan});
  auto adopted = load_job(orphan);
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->state, jobs::JobState::Queued);
  EXPECT_EQ(adopted->audio_path, jobs / (orphan + ".wav"));
  EXPECT_TRUE(adopt_orphaned_captures().empty());  // once
}


// A recording's hand-off killed at any of its writes loses nothing of what the recording
// was: its capture is still where it was recorded, or in jobs/ with a record, or adopted
// from there by the next worker as that recording, its title and kind kept.
TEST_F(Enqueue, AHandOffKilledAtEveryWriteIsAdoptedAsTheRecordingItWas) {
  const RecordingJobInfo info{.title = "Weekly sync", .mode = storage::RecordingMode::QuickThought};
  const auto arrange = [&] {
    fs::remove_all(data_);
    fs::remove_all(rec_);
    fs::create_directories(data_);
    fs::create_directories(rec_);
    return recording();
  };
  const auto hand_off = [&](std::size_t n) {
    const fs::path audio = arrange();
    return test_support::run_killed_at_write(
        n, [&] { return enqueue_recording(info, audio, std::nullopt) ? 0 : 1; }, tmp_.path());
  };
  const auto whole = hand_off(0);
  ASSERT_FALSE(whole.killed);
  ASSERT_EQ(whole.exit_code, 0);
  for (std::size_t n = 1; n <= whole.calls.size(); ++n) {
    const auto killed = hand_off(n);
    ASSERT_TRUE(killed.killed) << n;
    const std::string at = std::to_string(n) + ": " + killed.calls.back();
    (void)adopt_orphaned_captures();
    std::vector<ProcessingJob> queued;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(data_ / "jobs", ec)) {
      if (entry.path().extension() == ".json")
        if (auto job = load_job(entry.path().stem().string())) queued.push_back(*job);
      EXPECT_FALSE(entry.path().filename().string().ends_with(".json.tmp")) << "a kept record left behind, killed at " << at;
    }
    if (fs::exists(rec_ / "meeting.wav")) {
      EXPECT_TRUE(queued.empty()) << "a capture still where it was recorded was queued too, killed at " << at;
      continue;
    }
    ASSERT_EQ(queued.size(), 1u) << "killed at " << at;
    EXPECT_EQ(queued[0].title, "Weekly sync") << "killed at " << at;
    EXPECT_EQ(queued[0].content_type, note::markdown::ContentType::Memo) << "killed at " << at;
    EXPECT_TRUE(fs::exists(queued[0].audio_path)) << "killed at " << at;
  }
}

}  // namespace
}  // namespace orvane::jobs
