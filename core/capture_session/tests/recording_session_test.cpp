// The recording session's steps on a real data directory in a temporary home: what
// refuses before the slot is claimed, the slot given back on every way out, the session
// files, the capture never lost whether the queue takes it or not, the worker
// started only when none holds the queue, and the record of what a recording is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utime.h>

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/base/data_files.hpp"
#include "orvane/base/logging.hpp"
#include "orvane/capture_session/recording_record.hpp"
#include "orvane/capture_session/recording_session.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs/cleanup.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/jobs/status.hpp"
#include "orvane/note/artifact_paths.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/forked.hpp"
#include "orvane/test_support/pulse_server.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/processes.hpp"

namespace orvane::capture_session {
namespace {

namespace fs = std::filesystem;
using note::markdown::ConsentBasis;
using test_support::read_text;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::write_text;

class Session : public ::testing::Test {
 protected:
  TempDir home_;
  fs::path data_ = home_ / "data";
  ScopedEnv env_home_{"HOME", home_.path().string()};
  ScopedEnv env_data_{"ORVANE_DATA_DIR", data_.string()};
  ScopedEnv env_config_{"ORVANE_CONFIG_PATH", (home_ / "config.toml").string()};
  ScopedEnv env_xdg_config_{"XDG_CONFIG_HOME", (home_ / "xdg-config").string()};
  ScopedEnv env_xdg_data_{"XDG_DATA_HOME", (home_ / "xdg-data").string()};

  Session() { fs::create_directories(data_); }
  bool present(std::string_view name) const { return fs::exists(fs::symlink_status(data_ / name)); }
  std::string own_pid() const { return std::to_string(::getpid()); }
  // Names in the data directory that start with `prefix`.
  std::vector<fs::path> starting_with(const std::string& prefix) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(data_))
      if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
    return found;
  }
};

TEST_F(Session, ACompetingSessionRefusesBeforeAnythingIsWritten) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;
  };
  // Each competitor is this process's own, holding its claim as a running one does.
  const std::string pid = own_pid();
  const auto claimed = [&](const char* name) { ASSERT_TRUE(storage::pid::create_pid_file(data_ / name)); };
  const Case cases[] = {
      {"live transcript", [&] { claimed("live-transcript.pid"); },
       "live transcript in progress \u2014 run `pellum stop` first"},
      {"voice session", [&] { claimed("voice.pid"); }, "a voice session is open \u2014 close it before recording"},
      {"sensitive meeting", [] { ASSERT_TRUE(note::sensitive::start("Board review", config::Config{})); },
       "sensitive meeting already active: Board review"},
      {"another recorder", [&] { claimed("recording.pid"); }, "already recording (PID: " + pid + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"live-transcript.pid", "voice.pid", "recording.pid"})
      ASSERT_TRUE(storage::pid::remove_pid_file(data_ / name));
    fs::remove_all(data_);
    fs::create_directories(data_);
    c.arrange();
    const auto pid_before = present("recording.pid") ? read_text(data_ / "recording.pid") : "";
    // As a program calls them: the refusal of a competing session, then the claim.
    auto refused = [&]() -> SessionResult<> {
      if (auto free = refuse_competing_sessions(); !free) return free;
      if (auto claim = RecordingClaim::take(storage::RecordingMode::Meeting); !claim) return std::unexpected(claim.error());
      return {};
    }();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), c.error);
    EXPECT_EQ(refused.error().cause(), nullptr);
    EXPECT_EQ(present("recording.pid") ? read_text(data_ / "recording.pid") : "", pid_before);
    EXPECT_FALSE(present(base::data_files::recording_metadata));
    EXPECT_FALSE(present(base::data_files::recording_start));
  }
}

TEST_F(Session, TheSlotIsGivenBackOnEveryWayOut) {
  struct Case {
    std::string name;
    bool finished;  // handed on, else dropped by a failure after the claim
  } cases[] = {{"a failure after the claim", false}, {"the hand-off", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto claim = RecordingClaim::take(storage::RecordingMode::QuickThought);
      ASSERT_TRUE(claim) << claim.error().text();
      EXPECT_EQ(read_text(data_ / "recording.pid").substr(0, own_pid().size()), own_pid());
      EXPECT_TRUE(present(base::data_files::recording_metadata));
      EXPECT_EQ(claim->capture_path(), data_ / "current.wav");
      ASSERT_TRUE(save_session_files(*claim, SessionStart{}));
      write_text(data_ / base::data_files::current_notes, "[0:03] budget\n");
      if (c.finished) claim->finish();
    }
    EXPECT_FALSE(present("recording.pid"));
    EXPECT_FALSE(present(base::data_files::recording_metadata));
    // Dropped, the running notes stay for the next recording's clean-up, as after a crash.
    EXPECT_EQ(present(base::data_files::current_notes), !c.finished);
    EXPECT_EQ(present(base::data_files::recording_start), !c.finished);
    fs::remove(data_ / base::data_files::current_notes);
    fs::remove(data_ / base::data_files::recording_start);
  }
}

TEST_F(Session, TheSessionFilesOfEachKindOfRecording) {
  struct Case {
    std::string name;
    storage::RecordingMode mode;
    SessionStart start;
    std::optional<std::string> consent;  // the file's text; none: no file
    std::optional<std::string> call_app;
    std::optional<std::string> context;
  };
  ConsentOutcome verbal;
  verbal.basis = note::markdown::ConsentBasis::VerbalAllParties;
  verbal.notice = "said at the start";
  const Case cases[] = {
      {"a call meeting", storage::RecordingMode::Meeting, SessionStart{true, "Zoom", verbal, "Q3 budget"},
       "{\n  \"basis\": \"verbal_all_parties\",\n  \"notice\": \"said at the start\"\n}", "Zoom", "Q3 budget"},
      {"a room meeting", storage::RecordingMode::Meeting, SessionStart{false, "Zoom", ConsentOutcome{}, std::nullopt},
       "{\n  \"basis\": \"unattested\"\n}", std::nullopt, std::nullopt},
      {"a quick thought records no consent or call", storage::RecordingMode::QuickThought,
       SessionStart{true, "Zoom", verbal, std::nullopt}, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier recording's consent never reaches this one.
    write_text(data_ / base::data_files::current_consent, "{\"basis\": \"na\"}");
    auto claim = RecordingClaim::take(c.mode);
    ASSERT_TRUE(claim);
    ASSERT_TRUE(save_session_files(*claim, c.start));
    EXPECT_TRUE(present(base::data_files::recording_start));
    EXPECT_EQ(present(base::data_files::current_consent) ? std::optional(read_text(data_ / base::data_files::current_consent))
                                                   : std::nullopt,
              c.consent);
    EXPECT_EQ(jobs::session_notes::recording_call_app(), c.call_app);
    EXPECT_EQ(jobs::session_notes::read_context(), c.context);
    claim->finish();
  }
}

TEST(ConsentGate, ModesBasesAndThePrompt) {
  struct Case {
    std::string name;
    config::ConsentMode mode;
    std::optional<std::string> basis;
    bool terminal;
    std::optional<std::string> answer;
    std::optional<ConsentBasis> expected;  // none: refused
    bool reminder = false;
    bool message = false;
  } cases[] = {
      {"off, no basis", config::ConsentMode::Off, std::nullopt, true, std::nullopt, ConsentBasis::Unattested},
      {"remind", config::ConsentMode::Remind, "na", true, std::nullopt, ConsentBasis::Na, true},
      {"require, YES and a space", config::ConsentMode::Require, std::nullopt, true, "YES ",
       ConsentBasis::VerbalAllParties},
      {"require, n", config::ConsentMode::Require, std::nullopt, true, "n", std::nullopt},
      {"require, Enter", config::ConsentMode::Require, std::nullopt, true, "", std::nullopt},
      {"require with a basis asks nothing", config::ConsentMode::Require, "notice_in_invite", true, std::nullopt,
       ConsentBasis::NoticeInInvite},
      {"require without a terminal", config::ConsentMode::Require, std::nullopt, false, std::nullopt,
       ConsentBasis::Unattested, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config config;
    config.consent.mode = c.mode;
    bool asked = false;
    std::string prompt;
    auto outcome =
        consent_gate(config, c.basis, std::string("  posted in the invite \n"), c.terminal, [&](std::string_view question) {
          asked = true;
          prompt = std::string(question);
          return c.answer;
        });
    EXPECT_EQ(asked, c.answer.has_value());
    if (asked) {
      EXPECT_EQ(prompt, "Has everyone present been notified and do they consent? [y/N] ");
    }
    if (!c.expected) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().text(), "Recording not started. Pass --consent <basis> or set [consent] mode = "
                                           "\"remind\" to use a reminder instead.");
      continue;
    }
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->basis, *c.expected);
    EXPECT_EQ(outcome->notice, "posted in the invite");
    EXPECT_EQ(outcome->reminder.has_value(), c.reminder);
    EXPECT_EQ(outcome->message.has_value(), c.message);
  }
  config::Config config;
  auto bad = consent_gate(config, std::string("everyone"), std::nullopt, false,
                          [](std::string_view) { return std::optional<std::string>(); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unknown consent basis: everyone. Use verbal_all_parties, notice_in_invite, "
                                   "recorded_disclosed, na, or unattested.");
}

TEST_F(Session, AnEarlierCaptureIsKeptAsideOrNothingIsRecorded) {
  const fs::path capture = data_ / "current.wav";
  write_text(capture, "");
  auto empty = keep_earlier_capture(capture);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(*empty) << "an empty file holds nothing to keep";
  write_text(capture, "RIFF earlier meeting");
  auto kept = keep_earlier_capture(capture);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(read_text(**kept), "RIFF earlier meeting");
  EXPECT_EQ((*kept)->parent_path(), data_);
  EXPECT_FALSE(fs::exists(capture));

  // A name with no room for the kept copy's suffix cannot be set aside: the step fails
  // and says why, and the file stays where it is.
  const fs::path tight = data_ / std::string(250, 'c');
  write_text(tight, "RIFF");
  auto refused = keep_earlier_capture(tight);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "an earlier capture at " + tight.string() + " could not be kept aside, so nothing was recorded over it");
  ASSERT_NE(refused.error().cause(), nullptr);
  EXPECT_EQ(read_text(tight), "RIFF");
}

TEST_F(Session, TheCaptureIsNeverLostWhetherTheQueueTakesItOrNot) {
  struct Case {
    std::string name;
    bool queue_refuses;
  } cases[] = {{"queued", false}, {"refused", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directories(data_);
    auto claim = RecordingClaim::take(storage::RecordingMode::Meeting);
    ASSERT_TRUE(claim);
    ConsentOutcome consent;
    consent.basis = note::markdown::ConsentBasis::NoticeInInvite;
    ASSERT_TRUE(save_session_files(*claim, SessionStart{false, std::nullopt, consent, std::nullopt}));
    write_text(data_ / base::data_files::current_notes, "[0:03] budget\n");
    const fs::path capture = claim->capture_path();
    write_text(capture, "RIFF the meeting");
    // A file where the queue's folder should be refuses the job.
    if (c.queue_refuses) write_text(data_ / "jobs", "not a folder");

    auto queued = queue_capture(*claim, QueueRequest{"Weekly", std::nullopt, std::nullopt, "ctx-1"}, capture);
    if (!c.queue_refuses) {
      ASSERT_TRUE(queued) << queued.error().text();
      EXPECT_EQ(queued->job.title, "Weekly");
      EXPECT_EQ(queued->job.consent, note::markdown::ConsentBasis::NoticeInInvite);
      EXPECT_EQ(queued->job.user_notes, "[0:03] budget\n");
      EXPECT_EQ(queued->job.context_session_id, "ctx-1");
      EXPECT_EQ(queued->summary,
                "{\n  \"job_id\": \"" + queued->job.id +
                    "\",\n  \"mode\": \"meeting\",\n  \"status\": \"queued\",\n  \"title\": \"Weekly\"\n}");
      EXPECT_EQ(read_text(data_ / "last-result.json"), queued->summary);
      EXPECT_EQ(read_text(queued->job.audio_path), "RIFF the meeting");
      EXPECT_FALSE(fs::exists(capture));
    } else {
      ASSERT_FALSE(queued);
      const auto kept = keep_unqueued(capture);
      ASSERT_TRUE(kept.capture && kept.notes);
      EXPECT_EQ(read_text(*kept.capture), "RIFF the meeting");
      EXPECT_EQ(read_text(*kept.notes), "[0:03] budget\n");
      EXPECT_EQ(kept.capture->parent_path(), data_);
    }
    claim->finish();
    EXPECT_FALSE(present("recording.pid"));
    EXPECT_EQ(starting_with("current.wav").size(), c.queue_refuses ? 1u : 0u);
  }
}

// The whole session up to the capture, with the program's hooks as a log: a competing
// session refuses before any hook runs; otherwise consent, the earlier capture and the
// context come in order, and a stop the program cannot watch ends the session with the
// slot given back and nothing captured.
TEST_F(Session, TheWholeSessionRunsItsStepsInOrder) {
  config::Config config;
  config.consent.mode = config::ConsentMode::Off;
  RecordingPlan plan;
  plan.mode = storage::RecordingMode::Meeting;
  plan.consent_basis = "verbal_all_parties";
  plan.start.context = "Q3 budget";
  std::vector<std::string> steps;
  RecordingHooks hooks;
  hooks.ask = [&](std::string_view) -> std::optional<std::string> {
    steps.push_back("ask");
    return std::nullopt;
  };
  hooks.meeting_starting = [&] { steps.push_back("meeting"); };
  hooks.consent_checked = [&](const ConsentOutcome& consent) {
    steps.push_back(consent.basis == note::markdown::ConsentBasis::VerbalAllParties ? "consent verbal" : "consent other");
  };
  hooks.abandoned_recording = [&](const fs::path& capture, const AbandonedRecording& earlier) {
    ASSERT_EQ(earlier.filed.size(), 1u);
    steps.push_back("earlier " + capture.filename().string() + " " + read_text(earlier.filed.front().capture) +
                    (earlier.filed.front().job ? " queued" : ""));
  };
  hooks.context_saved = [&](const std::string& context) { steps.push_back("context " + context); };
  hooks.capturing = [&](const std::shared_ptr<std::atomic<bool>>&) -> std::expected<void, IoError> {
    steps.push_back("capturing");
    return std::unexpected(IoError(IoErrorKind::Other, "no way to stop"));
  };
  hooks.kept_aside = [&](const KeptAside&) { steps.push_back("kept aside"); };

  ASSERT_TRUE(storage::pid::create_pid_file(data_ / "live-transcript.pid"));
  auto refused = run_recording(plan, config, hooks);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "live transcript in progress \u2014 run `pellum stop` first");
  EXPECT_TRUE(steps.empty());
  ASSERT_TRUE(storage::pid::remove_pid_file(data_ / "live-transcript.pid"));

  write_text(data_ / "current.wav", "RIFF earlier");
  auto stopped = run_recording(plan, config, hooks);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), "no way to stop");
  EXPECT_EQ(steps, (std::vector<std::string>{"meeting", "consent verbal", "earlier current.wav RIFF earlier queued",
                                             "context Q3 budget", "capturing"}));
  EXPECT_FALSE(present("recording.pid"));
  EXPECT_FALSE(present("current.wav"));
  EXPECT_EQ(jobs::session_notes::read_context(), std::optional<std::string>("Q3 budget"));
}

// One consent rule for every program: whether the gate settled it or the program did,
// a consent record that cannot be saved ends the session before anything is captured,
// says why, and leaves the slot free.
// What stands where the consent record goes that Pellum never makes there (a folder with
// a file in it) is set aside whole, and the recording's own record takes its place, on
// both programs' paths.
TEST_F(Session, WhatStandsWhereTheConsentRecordGoesIsSetAside) {
  struct Case {
    std::string name;
    bool settled;  // by the program, else by the gate
  } cases[] = {{"the gate's consent", false}, {"a consent the program settled", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(data_ / base::data_files::current_consent);
    write_text(data_ / base::data_files::current_consent / "held", "kept");
    config::Config config;
    config.consent.mode = config::ConsentMode::Off;
    RecordingPlan plan;
    if (c.settled) {
      plan.consent.emplace();
      plan.consent->basis = ConsentBasis::NoticeInInvite;
    }
    std::optional<std::string> consent;
    RecordingHooks hooks;
    hooks.capturing = [&](const std::shared_ptr<std::atomic<bool>>&) -> std::expected<void, IoError> {
      if (fs::is_regular_file(fs::symlink_status(data_ / base::data_files::current_consent)))
        consent = read_text(data_ / base::data_files::current_consent);
      return {};
    };
    (void)run_recording(plan, config, hooks);
    EXPECT_TRUE(consent.has_value()) << "the consent record was not written";
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(data_))
      if (entry.path().filename().string().starts_with(std::string(base::data_files::current_consent) + ".broken-")) {
        EXPECT_EQ(read_text(entry.path() / "held"), "kept");
        fs::remove_all(entry.path());
        ++kept;
      }
    EXPECT_EQ(kept, 1u) << "what stood there was not set aside";
    EXPECT_FALSE(present("recording.pid"));
    fs::remove_all(data_ / base::data_files::current_consent);
  }
}

// The same rule where only the save fails: the earlier record is cleared, then the new
// one cannot be written (a full disk, here a file size limit that the session's smaller
// files stay under and the record, its notice long, passes). Both programs' paths: the
// command line's gate settles the consent, the desktop settles it before the session.
TEST_F(Session, AConsentRecordThatClearsButCannotBeWrittenStopsTheRecording) {
  const std::string notice = "Posted in the invite: " + std::string(4000, 'n');
  for (const bool settled : {false, true}) {
    SCOPED_TRACE(settled ? "a consent the program settled" : "the gate's consent");
    write_text(data_ / base::data_files::current_consent, "{\"basis\": \"na\"}");
    config::Config config;
    config.consent.mode = config::ConsentMode::Off;
    RecordingPlan plan;
    if (settled) {
      plan.consent.emplace();
      plan.consent->basis = ConsentBasis::NoticeInInvite;
      plan.consent->notice = notice;
    } else {
      plan.consent_basis = "notice_in_invite";
      plan.consent_notice = notice;
    }
    test_support::ForkedChild child([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{1024, 1024};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 64;
      bool captured = false;
      RecordingHooks hooks;
      hooks.capturing = [&](const std::shared_ptr<std::atomic<bool>>&) -> std::expected<void, IoError> {
        captured = true;
        return {};
      };
      auto stopped = run_recording(plan, config, hooks);
      int code = 0;
      if (stopped) code |= 1;
      else if (!std::holds_alternative<SessionError::ConsentNotSaved>(stopped.error().value)) code |= 2;
      if (captured) code |= 4;
      return code;
    });
    EXPECT_EQ(child.wait(), 0) << "1: recorded, 2: another error, 4: captured";
    EXPECT_FALSE(present(base::data_files::current_consent)) << "the earlier recording's record was cleared";
    EXPECT_FALSE(present("recording.pid"));
  }
}

// A program's own recorder and its hooks after the capture: what it captured is queued
// with the health it adds, thrown away at its word, or kept where it files it when it
// cannot be readied; a recorder that cannot start captures nothing.
TEST_F(Session, AProgramsRecorderIsQueuedDiscardedOrFiled) {
  struct Case {
    std::string name;
    bool starts = true;
    bool discard = false;
    bool ready = true;
    std::string outcome;  // "queued", "discarded", "filed", "not started"
  } cases[] = {
      {"queued with its health", true, false, true, "queued"},
      {"discarded", true, true, true, "discarded"},
      {"not readied: filed by the program", true, false, false, "filed"},
      {"a recorder that cannot start", false, false, true, "not started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    fs::create_directories(data_);
    const fs::path call = data_ / "call.mov";
    const fs::path filed = home_ / "filed.mov";
    config::Config config;
    config.consent.mode = config::ConsentMode::Off;
    RecordingPlan plan;
    plan.consent.emplace();
    plan.consent->basis = ConsentBasis::VerbalAllParties;
    plan.request.title = "Call";
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::string> steps;
    RecordingHooks hooks;
    hooks.stop = stop;
    hooks.claimed = [&](const fs::path& capture) { steps.push_back("claimed " + capture.filename().string()); };
    hooks.record = [&](const RecorderCall& call_) -> SessionResult<fs::path> {
      EXPECT_EQ(call_.stop, stop) << "the program's own stop flag";
      EXPECT_EQ(call_.claim.mode(), storage::RecordingMode::Meeting);
      if (!c.starts) return std::unexpected(SessionError::RecorderNotStarted{"no helper"});
      write_text(data_ / base::data_files::current_notes, "[0:01] agenda\n");
      write_text(call, "RIFF the call");
      // What a call's recorder leaves beside its `.mov`: both stems and the live manifest.
      for (const char* beside : {"call.voice.wav", "call.system.wav", "call.live.json"}) write_text(data_ / beside, "x");
      return call;
    };
    hooks.discard = [&] { return c.discard; };
    hooks.prepare = [&](const fs::path& capture) -> SessionResult<std::optional<note::markdown::RecordingHealth>> {
      steps.push_back("prepare " + capture.filename().string());
      if (!c.ready) return std::unexpected(IoError(IoErrorKind::Other, "no usable stem"));
      note::markdown::RecordingHealth health;
      health.capture_warnings.push_back({});
      health.capture_warnings.back().message = "stems instead";
      return std::optional(health);
    };
    hooks.file_unqueued = [&](const fs::path& capture) -> std::optional<fs::path> {
      fs::rename(capture, filed);
      return filed;
    };
    std::optional<KeptAside> kept;
    hooks.kept_aside = [&](const KeptAside& aside) { kept = aside; };

    auto ran = run_recording(plan, config, hooks);
    EXPECT_FALSE(present("recording.pid"));
    if (c.outcome == "not started") {
      ASSERT_FALSE(ran);
      EXPECT_EQ(ran.error().text(), "no helper");
      EXPECT_EQ(steps, (std::vector<std::string>{"claimed current.wav"}));
      continue;
    }
    if (c.outcome == "discarded") {
      ASSERT_TRUE(ran) << ran.error().text();
      EXPECT_FALSE(*ran);
      for (const auto& file : jobs::capture_files(call)) EXPECT_FALSE(fs::exists(file)) << file.filename() << " stays";
      EXPECT_FALSE(present(base::data_files::current_notes));
      EXPECT_EQ(steps, (std::vector<std::string>{"claimed current.wav"}));
      continue;
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"claimed current.wav", "prepare call.mov"}));
    if (c.outcome == "queued") {
      ASSERT_TRUE(ran && *ran) << (ran ? "discarded" : ran.error().text());
      const auto& job = (*ran)->job;
      EXPECT_EQ(read_text(job.audio_path), "RIFF the call");
      EXPECT_EQ(job.title, "Call");
      EXPECT_EQ(job.consent, ConsentBasis::VerbalAllParties);
      EXPECT_EQ(job.user_notes, "[0:01] agenda\n");
      ASSERT_TRUE(job.recording_health);
      ASSERT_EQ(job.recording_health->capture_warnings.size(), 1u);
      EXPECT_EQ(job.recording_health->capture_warnings[0].message, "stems instead");
      continue;
    }
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().text(), "no usable stem");
    ASSERT_TRUE(kept && kept->capture && kept->notes);
    EXPECT_EQ(*kept->capture, filed);
    EXPECT_EQ(read_text(filed), "RIFF the call");
    EXPECT_EQ(read_text(*kept->notes), "[0:01] agenda\n");
    EXPECT_FALSE(present(base::data_files::current_notes));
  }
}

// A capture that holds no sample (stopped before the microphone gave any) leaves nothing:
// no capture, no session files for a recovery to find, and nothing kept by the program.
TEST_F(Session, ACaptureWithNoSampleLeavesNothingToKeepOrRecover) {
  config::Config config;
  config.consent.mode = config::ConsentMode::Off;
  RecordingPlan plan;
  plan.mode = storage::RecordingMode::QuickThought;
  RecordingHooks hooks;
  hooks.record = [&](const RecorderCall& call) -> SessionResult<fs::path> {
    write_text(call.claim.capture_path(), std::string("RIFF\0\0\0\0WAVE", 12) + std::string(32, '\0'));
    return std::unexpected(SessionError::Capture{CaptureError(CaptureError::EmptyRecording{})});
  };
  int kept = 0;
  hooks.keep_failed = [&](const fs::path&, const CaptureError&) -> std::optional<fs::path> {
    ++kept;
    return std::nullopt;
  };
  auto ran = run_recording(plan, config, hooks);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().text(), "recording produced empty audio (0 bytes)");
  EXPECT_EQ(kept, 0);
  for (const std::string_view left : {std::string_view("current.wav"), std::string_view("recording.pid"),
                                      base::data_files::recording_start})
    EXPECT_FALSE(present(left)) << left;
}

// Whichever recorder a program brings, the audio it hands capture's live sidecar is
// transcribed beside the recording, not drained away unread.
TEST_F(Session, AProgramsRecorderFeedsTheLiveTranscriber) {
  config::Config config;
  config.consent.mode = config::ConsentMode::Off;
  config.live_transcript.recording_sidecar = true;
  config.transcription.model_path = home_ / "models";  // none there: the sidecar says so and ends
  RecordingPlan plan;
  plan.mode = storage::RecordingMode::QuickThought;
  RecordingHooks hooks;
  hooks.record = [&](const RecorderCall& call) -> SessionResult<fs::path> {
    auto sidecar = capture::start_live_sidecar(config, call.stop);
    EXPECT_TRUE(sidecar);
    if (sidecar) {
      sidecar->sender->try_send(capture::SampleBatch(16'000, 0.0f));
      call.stop->store(true);
      sidecar->sender->sender_done();
      sidecar->thread.join();
    }
    return std::unexpected(SessionError::RecorderNotStarted{"done"});
  };
  (void)run_recording(plan, config, hooks);

  std::vector<std::string> steps;
  std::ifstream log(base::logging::log_path());
  for (std::string line; std::getline(log, line);) {
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (!parsed.is_discarded()) steps.push_back(parsed.value("step", ""));
  }
  const auto logged = [&](std::string_view step) { return std::find(steps.begin(), steps.end(), step) != steps.end(); };
  EXPECT_TRUE(logged("live_sidecar_started")) << "the sidecar never ran";
  EXPECT_TRUE(logged("live_sidecar_ended"));
}

// A running recording's status counts the recording's own seconds, through the real
// recorder: not the age of the WAV's last write, which the recorder makes all the time.
TEST_F(Session, TheStatusOfARunningRecordingCountsItsOwnSeconds) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  const auto seconds_since = [](Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
  };
  test_support::PulseServer server;
  server.load_module({"module-sine", "sink=micsink", "frequency=300"});
  capture::notice_sender() = [](const std::string&, const std::string&) {
    return std::expected<void, platform::PlatformError>();
  };
  config::Config config;
  config.consent.mode = config::ConsentMode::Off;
  config.live_transcript.recording_sidecar = false;
  config.call_detection.apps = {};
  RecordingPlan plan;
  plan.mode = storage::RecordingMode::QuickThought;
  RecordingHooks hooks;
  hooks.stop = std::make_shared<std::atomic<bool>>(false);

  const auto called = Clock::now();
  std::optional<SessionResult<std::optional<Queued>>> ran;
  std::thread recording([&] { ran = run_recording(plan, config, hooks); });
  // Audio past the header: the recorder is capturing.
  std::error_code ec;
  while (!(fs::file_size(data_ / "current.wav", ec) > 44 && !ec) && seconds_since(called) < 60)
    std::this_thread::sleep_for(20ms);
  const auto capturing = Clock::now();
  std::this_thread::sleep_for(3s);
  const double at_least = seconds_since(capturing);
  const auto status = jobs::pid::recording_status();
  const double at_most = seconds_since(called);
  hooks.stop->store(true);
  recording.join();
  capture::notice_sender() = nullptr;

  ASSERT_TRUE(ran && *ran) << (ran ? ran->error().text() : "no result");
  ASSERT_TRUE(status.recording);
  ASSERT_TRUE(status.duration_secs);
  EXPECT_GE(*status.duration_secs, at_least - 0.05);
  EXPECT_LE(*status.duration_secs, at_most + 0.05);
}

// What a recording is, kept for the capture a crash may leave: the session's record
// while it records, gone once it is over; a capture takes it only when written since
// the recording began; once filed, it stays beside the capture.
void set_written(const fs::path& path, std::time_t seconds) {
  struct utimbuf times {seconds, seconds};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

calendar::CalendarEvent pricing_review() {
  calendar::CalendarEvent event;
  event.id = "ev-1";
  event.title = "Pricing review";
  event.start = "2026-03-02T14:00:00Z";
  event.attendees = {"Ana", "Bruno"};
  return event;
}

// Each kind of recording, with a title and event or without: the record holds them and
// the claim's start while the capture runs, and the finished session removes it.
TEST_F(Session, TheSessionKeepsWhatItRecordsUntilItIsOver) {
  struct Case {
    const char* name;
    storage::RecordingMode mode;
    std::optional<std::string> title;
    std::optional<calendar::CalendarEvent> event;
  };
  const Case cases[] = {
      {"a quick thought", storage::RecordingMode::QuickThought, std::nullopt, std::nullopt},
      {"a meeting of the calendar", storage::RecordingMode::Meeting, "Pricing review", pricing_review()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config config;
    config.consent.mode = config::ConsentMode::Off;
    RecordingPlan plan;
    plan.mode = c.mode;
    if (c.mode == storage::RecordingMode::Meeting) plan.consent.emplace();
    plan.request.title = c.title;
    plan.request.calendar_event = c.event;
    std::optional<RecordingRecord> seen;
    std::optional<base::timefmt::DateTime> started;
    RecordingHooks hooks;
    hooks.record = [&](const RecorderCall& call) -> SessionResult<fs::path> {
      const fs::path capture = data_ / "call.mov";
      write_text(capture, "RIFF the call");
      seen = recording_record_of(capture);
      started = call.claim.started();
      return capture;
    };
    auto ran = run_recording(plan, config, hooks);
    ASSERT_TRUE(ran && *ran) << (ran ? "discarded" : ran.error().text());
    ASSERT_TRUE(seen) << "no record while it recorded";
    EXPECT_EQ(*seen, (RecordingRecord{c.mode, *started, c.title, c.event}));
    write_text(data_ / "later.wav", "RIFF");
    EXPECT_EQ(recording_record_of(data_ / "later.wav"), std::nullopt) << "the finished session left its record";
  }
}

TEST_F(Session, ACaptureTakesTheRecordOnlyWhenWrittenSinceTheRecordingBegan) {
  const fs::path capture = data_ / "current.wav";
  write_text(capture, "RIFF");
  EXPECT_EQ(recording_record_of(capture), std::nullopt) << "no session file";
  const RecordingRecord record{storage::RecordingMode::QuickThought, base::timefmt::local_from_unix(1'800'000'000),
                               std::nullopt, std::nullopt};
  ASSERT_TRUE(save_recording_record(record));
  const std::pair<std::time_t, bool> cases[] = {{1'799'999'999, false}, {1'800'000'000, true}, {1'800'000'012, true}};
  for (const auto& [written, takes] : cases) {
    set_written(capture, written);
    EXPECT_EQ(recording_record_of(capture).has_value(), takes) << written;
  }
  write_text(data_ / "current-recording.json", "{\"mode\": \"dictation\"");
  EXPECT_EQ(recording_record_of(capture), std::nullopt) << "a record that does not read";
  ASSERT_TRUE(save_recording_record(record));
  remove_recording_record();
  EXPECT_EQ(recording_record_of(capture), std::nullopt);
}

TEST_F(Session, AFiledCaptureKeepsItsRecordBesideIt) {
  const fs::path movie = home_ / "failed-captures" / "2026-03-02-101500-capture.mov";
  fs::create_directories(movie.parent_path());
  const RecordingRecord record{storage::RecordingMode::Meeting, base::timefmt::local_from_unix(1'800'000'000),
                               "Pricing review", pricing_review()};
  ASSERT_TRUE(keep_record_beside(movie, record));
  EXPECT_EQ(record_path_beside(movie).filename(), "2026-03-02-101500-capture.recording.json");
  EXPECT_EQ(record_beside(movie), record);
  EXPECT_EQ(record_beside(movie.parent_path() / "other.wav"), std::nullopt);
  const std::pair<const char*, bool> names[] = {{"2026-03-02-101500-capture.recording.json", true},
                                                {".recording.json", false},
                                                {"capture.json", false},
                                                {"capture.recording.json.tmp", false},
                                                {"capture.wav", false}};
  for (const auto& [name, is_record] : names) EXPECT_EQ(is_recording_record(name), is_record) << name;
}

// A WAV our writer left unfinished: the 44-byte header with its sizes still 0, then
// `seconds` of 16 kHz mono 16-bit samples.
void unfinished_wav(const fs::path& path, double seconds) {
  std::string bytes("RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x80\x3e\0\0\0\x7d\0\0\x02\0\x10\0data\0\0\0\0", 44);
  bytes.append(static_cast<std::size_t>(seconds * 16'000) * 2, '\x11');
  write_text(path, bytes);
}

// The data size a WAV's header states.
std::uint32_t stated_data(const fs::path& path) {
  const std::string bytes = read_text(path);
  if (bytes.size() < 44) return 0;
  std::uint32_t size = 0;
  for (int i = 3; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>(bytes[40 + i]);
  return size;
}

// What a recording killed before its stop leaves, by how far it got: the next session
// clears the way, files the capture with its stems and what the recording was (headers
// whole), queues it as that recording and keeps beside itself whatever it cannot file,
// so the next capture starts clean and nothing is filed under the next one.
TEST_F(Session, WhatAKilledRecordingLeftIsFiledTogetherAndQueuedAsThatRecording) {
  const fs::path meetings = home_ / "meetings";
  const fs::path capture = data_ / "current.wav";
  const fs::path voice = data_ / "current.voice.wav";
  const fs::path system = data_ / "current.system.wav";
  const RecordingRecord record{storage::RecordingMode::Meeting, base::timefmt::local_from_unix(1'800'000'000),
                               "Pricing review", pricing_review()};
  struct Case {
    const char* name;
    double mix, voice, system;  // seconds in each file; -1 none, 0 a header alone
    bool record;
    bool queue_refuses = false;
    bool filed, stems_filed;
    std::size_t kept;  // files moved aside beside themselves
  };
  const Case cases[] = {
      {"a call that failed as it began", 0, 0, 0, true, false, false, false, 0},
      {"a killed call", 3, 3, 3, true, false, true, true, 0},
      {"a killed memo of an older version, with no record", 2, -1, -1, false, false, true, false, 0},
      {"a call killed before the far side said half a second", 2, 2, 0.2, true, false, true, false, 2},
      {"a voice stem alone", -1, 2, -1, true, false, false, false, 1},
      {"a killed call the queue refuses", 3, 3, 3, true, true, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(meetings);
    fs::remove_all(data_);
    fs::create_directories(data_);
    if (c.record) ASSERT_TRUE(save_recording_record(record));
    // The notes typed before the kill go with the killed recording; none added since.
    ASSERT_TRUE(jobs::session_notes::append_notes_line("[01:02] pricing stays"));
    set_written(data_ / base::data_files::current_notes, 1'800'000'010);
    for (const auto& [file, seconds] : {std::pair{capture, c.mix}, {voice, c.voice}, {system, c.system}})
      if (seconds >= 0) {
        unfinished_wav(file, seconds);
        set_written(file, 1'800'000'060);
      }
    if (c.queue_refuses) write_text(data_ / "jobs", "not a folder");

    auto earlier = recover_abandoned_recording(capture, meetings);
    ASSERT_TRUE(earlier) << earlier.error().text();
    for (const fs::path& file : {capture, voice, system}) EXPECT_FALSE(fs::exists(file)) << file << " is in the way";
    const bool anything = c.filed || c.kept > 0;
    ASSERT_EQ(earlier->has_value(), anything);
    if (!anything) continue;
    const AbandonedRecording& left = **earlier;
    EXPECT_EQ(left.kept.size(), c.kept);
    for (const auto& [was, kept] : left.kept) EXPECT_GT(fs::file_size(kept), 44u) << was;
    ASSERT_EQ(left.filed.size(), c.filed ? 1u : 0u);
    if (!c.filed) continue;
    const FiledRecording& one = left.filed.front();
    const fs::path& filed = one.capture;
    EXPECT_EQ(filed.parent_path(), meetings / "failed-captures");
    EXPECT_EQ(stated_data(filed), fs::file_size(filed) - 44) << "the header says what the capture holds";
    const auto stems = note::stem_paths_for(filed);
    ASSERT_TRUE(stems);
    EXPECT_EQ(fs::exists(stems->first) && fs::exists(stems->second), c.stems_filed);
    for (const fs::path& stem : {stems->first, stems->second})
      if (fs::exists(stem)) EXPECT_EQ(stated_data(stem), fs::file_size(stem) - 44) << stem;
    // Kept beside the capture while it is only offered; a queued job holds what it held.
    const auto beside = record_beside(filed);
    EXPECT_EQ(beside.has_value(), c.record && c.queue_refuses);
    if (c.queue_refuses) {
      EXPECT_FALSE(one.job);
      EXPECT_TRUE(one.not_queued);
      EXPECT_EQ(read_text(data_ / base::data_files::abandoned_capture), filed.string()) << "not offered back";
      continue;
    }
    ASSERT_TRUE(one.job);
    EXPECT_EQ(one.job->audio_path, filed);
    EXPECT_EQ(one.job->title, c.record ? std::optional<std::string>("Pricing review") : "Recovered recording");
    if (c.record) {
      EXPECT_EQ(one.job->recording_started_at, record.started_at);
      EXPECT_EQ(one.job->calendar_event, record.calendar_event);
      EXPECT_EQ(one.job->user_notes, std::optional<std::string>("[01:02] pricing stays\n"));
      EXPECT_FALSE(jobs::session_notes::read_notes()) << "the killed recording's notes are left for the next one";
    }
  }
}

// Whose a note in the session files is: a note is only ever taken while a recording
// holds the slot, so one written after the killed capture's last audio (its writer lags
// the last note, and a kill comes right after a note) is still the killed recording's
// while nobody else holds it, and while the next recording's own start holds it to file
// the killed one; while another process's recording holds it, it is that recording's and
// stays in the session files.
TEST_F(Session, ANoteGoesWithTheKilledRecordingUnlessAnotherRecordingHoldsTheSlot) {
  enum class Slot { Free, TheNextStart, AnotherProcess };
  const std::pair<Slot, const char*> slots[] = {{Slot::Free, "nobody holds the slot"},
                                                {Slot::TheNextStart, "the next recording's start holds the slot"},
                                                {Slot::AnotherProcess, "another process's recording holds the slot"}};
  for (const auto& [slot, name] : slots) {
    SCOPED_TRACE(name);
    const fs::path capture = data_ / "current.wav";
    ASSERT_TRUE(save_recording_record({storage::RecordingMode::Meeting, base::timefmt::local_from_unix(1'800'000'000),
                                       std::nullopt, std::nullopt}));
    unfinished_wav(capture, 1);
    set_written(capture, 1'800'000'060);
    ASSERT_TRUE(jobs::session_notes::append_notes_line("pricing stays"));
    set_written(data_ / base::data_files::current_notes, 1'800'000'100);
    std::optional<test_support::LockHolder> running;
    std::optional<RecordingClaim> next;
    if (slot == Slot::AnotherProcess) running.emplace(storage::pid::recording_pid_path());
    if (slot == Slot::TheNextStart) {
      auto claim = RecordingClaim::take(storage::RecordingMode::Meeting);
      ASSERT_TRUE(claim) << claim.error().text();
      next.emplace(std::move(*claim));
    }
    auto earlier = recover_abandoned_recording(capture, home_ / "meetings");
    ASSERT_TRUE(earlier && *earlier && (*earlier)->filed.size() == 1 && (*earlier)->filed.front().job);
    const auto& job = *(*earlier)->filed.front().job;
    const bool theirs = slot == Slot::AnotherProcess;
    EXPECT_EQ(job.user_notes, theirs ? std::nullopt : std::optional<std::string>("pricing stays\n"));
    EXPECT_EQ(jobs::session_notes::read_notes(), theirs ? std::optional<std::string>("pricing stays\n") : std::nullopt);
    running.reset();
    next.reset();
    fs::remove(data_ / base::data_files::current_notes);
    (void)storage::pid::remove();
  }
}

TEST(StartedInfo, CapabilitiesFollowTheModeTheIntentAndTheLiveSidecar) {
  config::Config config;
  config.live_transcript.recording_sidecar = false;
  auto room = started_info(storage::RecordingMode::Meeting, capture::CaptureIntent::Room, config);
  EXPECT_EQ(room.source, "capture");
  EXPECT_EQ(room.capabilities, (std::vector<std::string>{"audio.capture", "mode.meeting", "intent.room"}));
  config.live_transcript.recording_sidecar = true;
  auto memo = started_info(storage::RecordingMode::QuickThought, capture::CaptureIntent::Memo, config);
  EXPECT_EQ(memo.capabilities,
            (std::vector<std::string>{"audio.capture", "mode.quick-thought", "intent.memo", "live.utterance.final"}));
}

}  // namespace
}  // namespace orvane::capture_session
