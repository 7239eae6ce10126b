// The Recovery Center over real folders in a temporary home: what the inventory lists
// and hides, watch-root ownership, the retries' refusals and what they queue, and the
// rows as the pages call them.
#include "orvane/desktop_recording/recovery.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/config/config.hpp"
#include "orvane/desktop_dispatch/grants.hpp"
#include "orvane/desktop_settings/recovery_rows.hpp"
#include "orvane/desktop_test_support/fake_invoke.hpp"
#include "orvane/base/error.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/jobs/enqueue.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::desktop_settings::commands {

using desktop_recording::commands::RecoveryError;

namespace {

namespace fs = std::filesystem;
namespace dd = desktop_dispatch;
using namespace std::chrono_literals;

void put_recovery_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void set_recovery_mtime(const fs::path& path, std::time_t seconds) {
  struct utimbuf times {seconds, seconds};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

std::vector<std::string> recovery_kinds_and_titles(
    const std::vector<desktop_recording::commands::RecoveryItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.kind + ": " + item.title);
  return out;
}

class RecoveryCenter : public test_support::DataDirTest {
 protected:
  RecoveryCenter() {
    config_.output_dir = tmp_ / "meetings";
    config_.watch.paths = {};
    services_.settings = std::make_shared<const desktop_state::Settings>(tmp_ / "config.toml");
    services_.probes.recording_runs = [this] { return recording_runs_; };
    services_.probes.compressed_undecodable = [this](const config::Config&) { return undecodable_; };
    services_.start_processing_followup = [this] { ++followups_; };
    services_.process_file = [this](const fs::path& audio, bool memo,
                                    const std::function<void(std::string_view)>& stage)
        -> std::expected<fs::path, RecoveryError> {
      processed_.push_back(audio.string() + (memo ? " memo" : " meeting"));
      if (stage) stage("Transcribing");
      return std::unexpected(RecoveryError::Refused{"model missing"});
    };
  }

  fs::path failed(const std::string& name) const { return config_.output_dir / "failed-captures" / name; }
  std::expected<std::vector<desktop_recording::commands::RecoveryItem>, RecoveryError>
  scan() {
    return scan_recovery_items(config_, services_.probes);
  }
  std::vector<std::string> listed() {
    auto items = scan();
    EXPECT_TRUE(items) << items.error().text();
    return items ? recovery_kinds_and_titles(*items) : std::vector<std::string>{};
  }
  void watch(const fs::path& folder) { config_.watch.paths.push_back(folder); }
  std::string retry(const fs::path& path, const std::string& type = "meeting") {
    auto done = retry_recovery(state_, services(), path.string(), type);
    return done ? "ok" : done.error().text();
  }
  // The services over the settings file, which first takes the record as it is now.
  const desktop_recording::commands::RecoveryServices& services() {
    EXPECT_TRUE(config_.save_to(tmp_ / "config.toml"));
    return services_;
  }
  // The `abandoned-capture` pointer the services read, as a line naming the capture.
  fs::path abandoned_pointer() {
    const fs::path pointer = data_ / "abandoned-capture";
    services_.pointer_path = [pointer] { return pointer; };
    services_.read_pointer = [](const fs::path& p) -> std::optional<fs::path> {
      std::ifstream in(p);
      std::string text;
      if (!std::getline(in, text)) return std::nullopt;
      return fs::path(text);
    };
    return pointer;
  }
  void wait_for_retry() {
    for (int i = 0; i < 6000 && state_.processing_active->load(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(state_.processing_active->load());
  }

  config::Config config_;
  desktop_state::AppState state_ = desktop_state::make_app_state({}, {}, {});
  desktop_recording::commands::RecoveryServices services_;
  bool recording_runs_ = false;
  bool undecodable_ = false;
  int followups_ = 0;
  std::vector<std::string> processed_;
};

TEST_F(RecoveryCenter, NothingConfiguredAndNothingFailedIsAnEmptyList) {
  EXPECT_EQ(listed(), std::vector<std::string>{});
  // The default inbox may be missing; any other watch folder may not.
  watch(data_ / "inbox");
  EXPECT_EQ(listed(), std::vector<std::string>{});
  watch(tmp_ / "gone");
  auto items = scan();
  ASSERT_FALSE(items);
  EXPECT_TRUE(items.error().text().starts_with("Recovery inventory could not read configured watch folder at " +
                                               (tmp_ / "gone").string() + ": "))
      << items.error().text();
}

TEST_F(RecoveryCenter, FailedCapturesAreListedOncePerCaptureNewestFirst) {
  put_recovery_file(failed("team-sync.wav"), "a");
  put_recovery_file(failed("team-sync.voice.wav"), "v");
  put_recovery_file(failed("team-sync.system.wav"), "s");
  put_recovery_file(failed("---.wav"), "b");
  put_recovery_file(failed(".partial.wav"), "hidden");
  put_recovery_file(failed("orphan.voice.wav"), "no main file beside it");
  set_recovery_mtime(failed("team-sync.wav"), 1'700'000'300);
  set_recovery_mtime(failed("---.wav"), 1'700'000'200);
  set_recovery_mtime(failed("orphan.voice.wav"), 1'700'000'100);
  EXPECT_EQ(listed(), (std::vector<std::string>{"preserved-capture: team sync", "preserved-capture: Preserved capture",
                                                "preserved-capture: orphan.voice"}));
  const auto first = scan()->front();
  EXPECT_EQ(first.retry_type, "meeting");
  EXPECT_EQ(first.detail, "A live recording was preserved because capture or processing failed.");
  EXPECT_EQ(first.modified_at, base::timefmt::rfc3339_local(base::timefmt::Clock::from_time_t(1'700'000'300)));
}

TEST_F(RecoveryCenter, CurrentWavIsListedOnlyBetweenRecordings) {
  put_recovery_file(storage::pid::current_wav_path(), "capture");
  EXPECT_EQ(listed(), std::vector<std::string>{"stale-recording: Unprocessed live recording"});
  recording_runs_ = true;
  EXPECT_EQ(listed(), std::vector<std::string>{});
}

TEST_F(RecoveryCenter, WatchFoldersListTheirAudioAndHideWhatTheWatcherStillOwns) {
  const fs::path inbox = tmp_ / "drop";
  watch(inbox);
  config_.watch.type = "memo";
  put_recovery_file(inbox / "call.m4a", "compressed");
  put_recovery_file(inbox / "notes.txt", "not audio");
  put_recovery_file(inbox / "failed" / "broken.wav", "failed import");
  put_recovery_file(inbox / "failed" / "broken.json", "{\"error\":\"the watcher's note\"}");
  // A hard link in `failed` to a file still in the watch folder is that file.
  ASSERT_EQ(::link((inbox / "call.m4a").c_str(), (inbox / "failed" / "call.m4a").c_str()), 0);
  set_recovery_mtime(inbox / "call.m4a", 1'700'000'200);
  set_recovery_mtime(inbox / "failed" / "broken.wav", 1'700'000'100);

  auto items = scan();
  ASSERT_TRUE(items) << items.error().text();
  EXPECT_EQ(recovery_kinds_and_titles(*items),
            (std::vector<std::string>{"watch-root-preserved: call", "watch-failed: broken"}));
  EXPECT_EQ(items->front().retry_type, "memo");

  EXPECT_EQ(retry(inbox / "failed" / "call.m4a"),
            "This audio is still in the configured watch folder at " + (inbox / "failed" / "call.m4a").string() +
                ". Finish copying it, then restart the folder watcher; Recovery Center will not process or move it "
                "independently.");

  undecodable_ = true;
  EXPECT_EQ(listed(), (std::vector<std::string>{"watch-needs-ffmpeg: call", "watch-failed: broken"}));
}

TEST_F(RecoveryCenter, AQueuedFileIsNeitherListedNorRetried) {
  put_recovery_file(failed("queued.wav"), "audio");
  jobs::CaptureJobInfo info;
  info.audio_path = failed("queued.wav");
  ASSERT_TRUE(jobs::enqueue_capture_job(info));
  EXPECT_EQ(listed(), std::vector<std::string>{});
  EXPECT_EQ(retry(failed("queued.wav")), "This recovery item is already queued for processing.");
}

TEST_F(RecoveryCenter, ADirectRetryProcessesOnlyAListedFile) {
  put_recovery_file(failed("one.wav"), "audio");
  put_recovery_file(tmp_ / "elsewhere" / "private.wav", "not a recovery item");
  struct Case {
    std::string name;
    fs::path path;
    std::string type;
    std::string answer;
  };
  const std::vector<Case> refusals = {
      {"outside the inventory", tmp_ / "elsewhere" / "private.wav", "meeting",
       "Recovery item not found: " + (tmp_ / "elsewhere" / "private.wav").string()},
      {"missing", failed("nope.wav"), "meeting", "Recovery item not found: " + failed("nope.wav").string()},
      {"a type it cannot be", failed("one.wav"), "dictation", "Unsupported recovery type: dictation"},
  };
  for (const Case& c : refusals) EXPECT_EQ(retry(c.path, c.type), c.answer) << c.name;
  fs::create_symlink(failed("one.wav"), failed("link.wav"));
  EXPECT_EQ(retry(failed("link.wav")), "Recovery item not found: " + failed("link.wav").string());
  EXPECT_TRUE(processed_.empty());

  ASSERT_EQ(retry(failed("one.wav"), "memo"), "ok");
  wait_for_retry();
  EXPECT_EQ(processed_, std::vector<std::string>{failed("one.wav").string() + " memo"});
  EXPECT_EQ(state_.latest_output->get(),
            (desktop_state::LatestOutput{"error", "Retry failed", failed("one.wav").string(),
                                         "Recovery retry failed: model missing", std::nullopt}));
  EXPECT_EQ(state_.status_text->get(), std::nullopt);
}

TEST_F(RecoveryCenter, RetriesWaitForTheRecording) {
  put_recovery_file(failed("one.wav"), "audio");
  const std::string busy = "Finish the current recording before retrying recovery items.";
  state_.recording_active->store(true);
  EXPECT_EQ(retry(failed("one.wav")), busy);
  EXPECT_EQ(retry_all_recovery(state_, services()).error().text(), busy);
  state_.recording_active->store(false);
  recording_runs_ = true;
  EXPECT_EQ(retry(failed("one.wav")), busy);
  recording_runs_ = false;
  state_.processing_active->store(true);
  EXPECT_EQ(retry(failed("one.wav")), busy);
  state_.processing_active->store(false);
  state_.recording_starting->store(true);
  EXPECT_EQ(retry_all_recovery(state_, services()).error().text(), busy);
}

TEST_F(RecoveryCenter, RetryAllQueuesWhatItMayClaimAndExplainsTheRest) {
  const fs::path inbox = tmp_ / "drop";
  watch(inbox);
  config_.watch.extensions.push_back("opus");
  put_recovery_file(failed("one.wav"), "audio");
  put_recovery_file(inbox / "call.opus", "compressed");
  put_recovery_file(inbox / "failed" / "old.opus", "failed compressed");
  undecodable_ = true;
  auto result = retry_all_recovery(state_, services());
  ASSERT_TRUE(result) << result.error().text();
  EXPECT_EQ(result->queued, 1u);
  std::vector<std::string> failures;
  for (const auto& f : result->failed) failures.push_back(fs::path(f.path).filename().string() + ": " + f.error);
  std::sort(failures.begin(), failures.end());
  EXPECT_EQ(failures, (std::vector<std::string>{
                          "call.opus: Install ffmpeg, then restart the watcher. Pellum has left the original audio "
                          "untouched in the watch folder.",
                          "old.opus: Install ffmpeg, then restart the watcher. The previously failed import remains "
                          "preserved in Recovery Center."}));
  EXPECT_EQ(followups_, 1);
  const auto active = jobs::display_jobs(std::nullopt, false);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].audio_path, failed("one.wav"));
  {
    const auto worker = jobs::create_worker_guard();  // the status file is read while one holds its lock
    EXPECT_EQ(storage::pid::read_processing_status().job_id, active[0].id);
  }
  EXPECT_TRUE(state_.processing_active->load());

  // With ffmpeg the watched file is still the watcher's.
  undecodable_ = false;
  result = retry_all_recovery(state_, services());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->queued, 1u) << "the failed-folder file";
  ASSERT_EQ(result->failed.size(), 1u);
  EXPECT_TRUE(result->failed[0].error.starts_with("This audio is still in the configured watch folder"));
}

TEST_F(RecoveryCenter, JobsAndAbandonedCapturesGoBackToTheQueue) {
  EXPECT_EQ(desktop_recording::commands::retry_processing_job(state_, services_, "missing").error().text(),
            "Processing job not found: missing");

  const fs::path pointer = abandoned_pointer();
  EXPECT_EQ(recover_abandoned_capture(state_, services()).error().text(),
            "That recording is no longer waiting to be recovered.");
  put_recovery_file(failed("crash.wav"), "audio");
  put_recovery_file(pointer, failed("crash.wav").string());
  ASSERT_TRUE(recover_abandoned_capture(state_, services()));
  EXPECT_FALSE(fs::exists(pointer));
  EXPECT_EQ(followups_, 1);
  const auto active = jobs::display_jobs(std::nullopt, false);
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].title, "Recovered recording");
  EXPECT_EQ(active[0].audio_path, failed("crash.wav"));
}

TEST_F(RecoveryCenter, TheRowsAnswerThePagesInTheirOwnForms) {
  put_recovery_file(failed("team-sync.wav"), "audio");
  dd::Rows rows;
  bind_recovery_rows(rows, {services(), {}});
  dd::Grants grants = *dd::Grants::parse(
      R"({"main":{"pages":["index.html"],"commands":["cmd_recovery_items","cmd_retry_recovery",)"
      R"("cmd_retry_all_recovery","cmd_retry_processing_job","cmd_recover_abandoned_capture"]}})");
  dd::Managed managed;
  auto state = std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
  managed.manage(state);
  desktop_test_support::FakeInvoke invoke{rows, grants, managed};

  const dd::Answer items = invoke.answer("cmd_recovery_items", nlohmann::json::object());
  ASSERT_TRUE(items.ok) << items.json;
  const auto list = nlohmann::ordered_json::parse(items.json);
  ASSERT_EQ(list.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : list[0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "title", "path", "detail", "retry_type", "modified_at"}));
  EXPECT_EQ(list[0]["title"], "team sync");

  EXPECT_EQ(invoke.answer("cmd_retry_processing_job", nlohmann::json{{"jobId", "x"}}),
            (dd::Answer{false, nlohmann::json("Processing job not found: x").dump()}));
  EXPECT_EQ(invoke.answer("cmd_retry_recovery", nlohmann::json{{"path", (tmp_ / "x.wav").string()}, {"contentType", "meeting"}}),
            (dd::Answer{false, nlohmann::json("Recovery item not found: " + (tmp_ / "x.wav").string()).dump()}));
  const dd::Answer all = invoke.answer("cmd_retry_all_recovery", nlohmann::json::object());
  EXPECT_EQ(all, dd::success(R"({"queued":1,"failed":[]})"));
}

// On a full disk, or with the quota used up, every retry the pages ask for says so in the
// catalogue's words, what failed kept behind them: Recover, a failed job's Retry, and
// each item of Retry All. A failure the rows answer otherwise is in the log first, as
// the page's "Pellum saved the details" says.
TEST_F(RecoveryCenter, OnAFullDiskEveryRetrySaysSoAndEveryOtherFailureIsSaved) {
  const fs::path pointer = abandoned_pointer();
  dd::Rows rows;
  bind_recovery_rows(rows, {services(), {}});
  dd::Grants grants = *dd::Grants::parse(
      R"({"main":{"pages":["index.html"],"commands":["cmd_retry_all_recovery","cmd_retry_processing_job",)"
      R"("cmd_recover_abandoned_capture"]}})");
  dd::Managed managed;
  auto state = std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
  managed.manage(state);
  desktop_test_support::FakeInvoke invoke{rows, grants, managed};
  const std::string full = UserError::make("recording.disk_full", std::nullopt, "").message;

  struct Road {
    const char* name;
    std::function<nlohmann::json()> leave;  // what waits for the retry: its payload
    std::string command;
  };
  const Road roads[] = {
      {"Recover",
       [&] {
         put_recovery_file(failed("crash.wav"), "audio");
         put_recovery_file(pointer, failed("crash.wav").string());
         return nlohmann::json::object();
       },
       "cmd_recover_abandoned_capture"},
      {"a failed job's Retry",
       [&] {
         put_recovery_file(failed("job.wav"), "audio");
         jobs::CaptureJobInfo info;
         info.audio_path = failed("job.wav");
         const auto job = jobs::enqueue_capture_job(info);
         EXPECT_TRUE(job && jobs::update_job_state(job->id, jobs::JobState::Failed));
         return nlohmann::json{{"jobId", job ? job->id : ""}};
       },
       "cmd_retry_processing_job"},
      {"Retry All", [&] {
         put_recovery_file(failed("team-sync.wav"), "audio");
         return nlohmann::json::object();
       },
       "cmd_retry_all_recovery"},
  };
  for (const int err : {ENOSPC, EDQUOT}) {
    for (const Road& road : roads) {
      SCOPED_TRACE(std::string(road.name) + (err == ENOSPC ? ", the disk full" : ", the quota used up"));
      const nlohmann::json payload = road.leave();
      dd::Answer answer;
      {
        const base::util::ScopedWriteFault fault(err);
        answer = invoke.answer(road.command, payload);
      }
      const auto said = nlohmann::json::parse(answer.json, nullptr, false);
      if (road.command == "cmd_retry_all_recovery") {
        EXPECT_TRUE(answer.ok) << answer.json;
        EXPECT_EQ(said.value("failed", nlohmann::json::array()).size(), 1u) << answer.json;
        for (const auto& failure : said.value("failed", nlohmann::json::array()))
          EXPECT_EQ(failure.value("error", ""), full) << answer.json;
      } else {
        EXPECT_FALSE(answer.ok) << answer.json;
        const auto field = [&](const char* key) { return said.is_object() ? said.value(key, "") : std::string(); };
        EXPECT_EQ(field("code"), "recording.disk_full") << answer.json;
        EXPECT_EQ(field("message"), full) << answer.json;
        EXPECT_NE(field("detail").find("(os error"), std::string::npos) << answer.json;
      }
      for (const fs::path& left : {pointer, failed("crash.wav"), failed("job.wav"), failed("team-sync.wav")})
        fs::remove(left);
      fs::remove_all(data_ / "jobs");
    }
  }

  const dd::Answer missing = invoke.answer("cmd_retry_processing_job", nlohmann::json{{"jobId", "x"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(test_support::read_text(base::logging::log_path()).find("Processing job not found: x"), std::string::npos);
}

}  // namespace
}  // namespace orvane::desktop_settings::commands
