#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/core.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/util/set_aside.hpp"
#include "orvane/desktop_main/commands.hpp"
#include "orvane/desktop_recording/abandoned_capture.hpp"
#include "orvane/dictation/dictation.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/data_dir.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"

namespace {

namespace fs = std::filesystem;
namespace pid = orvane::storage::pid;
using orvane::OrvaneError;
using orvane::test_support::ChildProcess;
using orvane::test_support::LockHolder;
using orvane::test_support::PellumNamedSleep;
using orvane::test_support::ScopedEnv;
using orvane::test_support::dead_pid;
using orvane::test_support::read_text;
using orvane::test_support::sleep_argv;

bool running(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

class Consumers : public orvane::test_support::DataDirTest {
 protected:
  Consumers()
      : home_env_("HOME", tmp_.path().string()), config_env_("ORVANE_CONFIG_PATH", (tmp_ / "config.toml").string()) {}

 private:
  ScopedEnv home_env_;
  ScopedEnv config_env_;
};

// --- Desktop stop request ------------------------------------------------------------

class StopRequest : public Consumers {
 protected:
  // Runs the request with the desktop application owning `desktop_pid` (none: no process).
  std::string request(std::optional<std::uint32_t> desktop_pid = std::nullopt) {
    testing::internal::CaptureStderr();
    auto result = orvane::desktop_main::commands::request_recording_stop(
        recording_, stop_requested_, [&](std::uint32_t pid) { return desktop_pid == pid; });
    stderr_ = testing::internal::GetCapturedStderr();
    return result ? "ok" : result.error().text();
  }

  std::atomic<bool> recording_{false};
  std::atomic<bool> stop_requested_{false};
  std::string stderr_;
};

TEST_F(StopRequest, NothingToStop) {
  recording_ = true;
  EXPECT_EQ(request(), "Not recording");
  EXPECT_FALSE(recording_);
  EXPECT_FALSE(stop_requested_);
}

TEST_F(StopRequest, OwnRecordingStopsThroughItsFlagsAndCountsAsDoneOnceItEnds) {
  ASSERT_TRUE(pid::create());
  EXPECT_EQ(request(), "ok");
  EXPECT_TRUE(recording_);
  EXPECT_TRUE(stop_requested_);
  EXPECT_FALSE(fs::exists(file("recording.stop")));

  ASSERT_TRUE(pid::remove());  // the recording loop saw the flag and ended
  EXPECT_EQ(request(), "ok");
  stop_requested_ = false;
  EXPECT_EQ(request(), "Not recording");
}

TEST_F(StopRequest, AnotherPellumRecordingGetsAnAimedStopAndSigterm) {
  LockHolder recorder(file("recording.pid"));

  EXPECT_EQ(request(), "ok");
  EXPECT_EQ(read_text(file("recording.stop")), fmt::format("stop-pid:{}", recorder.pid()));
  EXPECT_TRUE(stop_requested_);
  const int status = recorder.wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);

  // Its pid file is left behind; the stop we asked for has completed.
  EXPECT_EQ(request(), "ok");
  EXPECT_FALSE(fs::exists(file("recording.pid")));
}

TEST_F(StopRequest, DesktopOwnedRecordingGetsOnlyTheAimedStop) {
  LockHolder recorder(file("recording.pid"));
  recording_ = true;

  EXPECT_EQ(request(recorder.pid()), "ok");
  EXPECT_EQ(read_text(file("recording.stop")), fmt::format("stop-pid:{}", recorder.pid()));
  EXPECT_EQ(stderr_,
            fmt::format("recording PID {} is owned by the desktop app; using sentinel-only stop\n", recorder.pid()));
  EXPECT_TRUE(running(recorder.pid()));
}

TEST_F(StopRequest, RecordingThisAppOnlyBelievedItsOwnIsLeftRunning) {
  LockHolder recorder(file("recording.pid"));
  recording_ = true;

  EXPECT_EQ(request(),
            fmt::format("This app thought it was recording, but the active recording (PID {}) belongs to another "
                        "process. It was left running. Stop it where it was started, or restart the app if its state "
                        "looks wrong.",
                        recorder.pid()));
  EXPECT_EQ(stderr_, fmt::format("refusing to stop recording PID {}: it belongs to another process, and this app "
                                 "believed it was recording. Not stopping it.\n",
                                 recorder.pid()));
  EXPECT_FALSE(recording_);
  EXPECT_FALSE(stop_requested_);
  EXPECT_FALSE(fs::exists(file("recording.stop")));
  EXPECT_TRUE(running(recorder.pid()));
}

// A `recording.pid` nobody holds names no recording, whatever live process its pid names
// now (a Pellum program or another): the stop says so, signals nothing and leaves no
// request behind.
TEST_F(StopRequest, AProcessThatHoldsNothingIsNoRecordingAndIsSpared) {
  PellumNamedSleep program;
  ChildProcess pellum(program.argv());
  ChildProcess unrelated(sleep_argv());
  for (const std::uint32_t named : {pellum.pid(), unrelated.pid()}) {
    put("recording.pid", std::to_string(named));
    EXPECT_EQ(request(), "Not recording");
    EXPECT_EQ(stderr_, "");
    EXPECT_TRUE(running(named));
    EXPECT_FALSE(fs::exists(file("recording.stop")));
  }
}

TEST_F(StopRequest, FailedStopRequestIsReportedAndForgotten) {
  LockHolder recorder(file("recording.pid"));
  // A folder stands at the request's name again as soon as it is set aside.
  fs::create_directories(file("recording.stop") / "in-the-way");
  orvane::base::util::AsideSeam::ScopedHook again([this](std::string_view point) {
    if (point == "folder synced") fs::create_directories(file("recording.stop") / "in-the-way");
  });
  stop_requested_ = true;

  EXPECT_EQ(request(), "Is a directory (os error 21)");
  EXPECT_FALSE(stop_requested_);
  EXPECT_TRUE(running(recorder.pid()));
}

// --- Abandoned capture notice ----------------------------------------------------------

class AbandonedCapture : public Consumers {
 protected:
  orvane::desktop_recording::commands::AbandonedCaptureServices services(std::optional<fs::path> filed) {
    return {
        [this] { return app_recording_; },
        [this, filed](const fs::path& capture, const fs::path& pointer, const fs::path& meetings) {
          repairs_.push_back({capture, pointer, meetings});
          return filed;
        },
        [this](const fs::path& movie, const fs::path& pointer, const fs::path&) {
          native_repairs_.push_back(movie);
          EXPECT_EQ(pointer, file("abandoned-capture"));
          return std::optional<fs::path>(tmp_ / "meetings" / movie.filename());
        },
        [this](std::string_view title, std::string_view body) {
          notices_.push_back(fmt::format("{} / {}", title, body));
        },
        nullptr,  // the program's settings file: the test's own home holds it
    };
  }

  bool app_recording_ = false;
  std::vector<std::vector<fs::path>> repairs_;
  std::vector<fs::path> native_repairs_;
  std::vector<std::string> notices_;
};

TEST_F(AbandonedCapture, FiledCaptureIsAnnounced) {
  orvane::desktop_recording::commands::notify_abandoned_capture(services(tmp_ / "filed.wav"));
  ASSERT_EQ(repairs_.size(), 1u);
  EXPECT_EQ(repairs_[0], (std::vector<fs::path>{file("current.wav"), file("abandoned-capture"), tmp_ / "meetings"}));
  EXPECT_EQ(notices_, std::vector<std::string>{"A recording stopped unexpectedly / Your audio is safe on this "
                                               "computer. Open Pellum to recover it."});
}

TEST_F(AbandonedCapture, NothingToRecoverIsNotAnnounced) {
  orvane::desktop_recording::commands::notify_abandoned_capture(services(std::nullopt));
  EXPECT_EQ(repairs_.size(), 1u);
  EXPECT_TRUE(notices_.empty());
}

// A call recorded through the recorder helper leaves its movie and stems in
// `native-captures` when the program is killed: each call whose far side holds audio
// is filed, the oldest first so the pointer names the newest, and told once.
TEST_F(AbandonedCapture, CallsTheRecorderLeftAreFiledOldestFirstAndAnnouncedOnce) {
  const std::string audio(100'000, '\0');  // past the half second a header-less stem needs
  put("native-captures/2027-01-01-100000-call.mov", "movie");
  put("native-captures/2027-01-01-100000-call.voice.wav", audio);
  put("native-captures/2027-01-01-100000-call.system.wav", audio);
  // Killed before the movie was written: the stems still make a call.
  put("native-captures/2027-01-01-090000-call.voice.wav", audio);
  put("native-captures/2027-01-01-090000-call.system.wav", audio);
  // A far side of a few bytes is a start that never recorded: left where it is.
  put("native-captures/2027-01-01-110000-call.mov", "movie");
  put("native-captures/2027-01-01-110000-call.system.wav", "short");
  orvane::desktop_recording::commands::notify_abandoned_capture(services(std::nullopt));
  EXPECT_EQ(native_repairs_, (std::vector<fs::path>{file("native-captures/2027-01-01-090000-call.mov"),
                                                    file("native-captures/2027-01-01-100000-call.mov")}));
  EXPECT_EQ(notices_.size(), 1u);

  // While a recording runs its call is not abandoned.
  native_repairs_.clear();
  ASSERT_TRUE(pid::create());
  orvane::desktop_recording::commands::notify_abandoned_capture(services(std::nullopt));
  EXPECT_TRUE(native_repairs_.empty());
  ASSERT_TRUE(pid::remove());
}

TEST_F(AbandonedCapture, RunningRecordingIsNotAbandoned) {
  app_recording_ = true;
  orvane::desktop_recording::commands::notify_abandoned_capture(services(tmp_ / "filed.wav"));
  app_recording_ = false;
  ASSERT_TRUE(pid::create());
  orvane::desktop_recording::commands::notify_abandoned_capture(services(tmp_ / "filed.wav"));
  EXPECT_TRUE(repairs_.empty());
  EXPECT_TRUE(notices_.empty());
  ASSERT_TRUE(pid::remove());
}

// --- Dictation claim -------------------------------------------------------------------

class DictationClaim : public Consumers {
 protected:
  std::string run(bool model_present = true) {
    orvane::dictation::Session session{
        [model_present] { return model_present; },
        [this]() -> std::expected<void, OrvaneError> {
          ++sessions_;
          claim_during_session_ = read_text(file("dictation.pid"));
          if (body_error_) return std::unexpected(orvane::IoError(orvane::IoErrorKind::Other, *body_error_));
          return {};
        },
    };
    auto result = orvane::dictation::run(session);
    return result ? "ok" : result.error().text();
  }

  int sessions_ = 0;
  std::string claim_during_session_;
  std::optional<std::string> body_error_;
};

TEST_F(DictationClaim, MissingModelEndsQuietlyWithoutAClaim) {
  EXPECT_EQ(run(false), "ok");
  EXPECT_EQ(sessions_, 0);
  EXPECT_FALSE(fs::exists(file("dictation.pid")));
}

TEST_F(DictationClaim, YieldsToWhateverElseHoldsTheMicrophone) {
  ChildProcess unrelated(sleep_argv());
  // This process's own claim, another process holding the file, or text nobody holds.
  const std::string self = "claimed";
  const std::string other = "held by another process";
  struct Case {
    std::string file;
    std::string owner;
    std::string refusal;
  };
  const Case cases[] = {
      {"recording.pid", self, "recording in progress \u2014 stop recording before dictating"},
      {"live-transcript.pid", self, "live transcript in progress \u2014 stop it before dictating"},
      {"voice.pid", self, "a voice session is open \u2014 close it before dictating"},
      {"voice.pid", other, "a voice session is open \u2014 close it before dictating"},
      {"dictation.pid", other, "dictation already active (PID: {holder})"},
      // A file nobody holds is no obstacle, whatever it says: the claim takes it.
      {"dictation.pid", "abc", "ok"},
      {"voice.pid", std::to_string(unrelated.pid()), "ok"},
      {"live-transcript.pid", "-5", "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.owner);
    std::optional<LockHolder> holder;
    if (c.owner == self)
      ASSERT_TRUE(pid::create_pid_file(file(c.file)));
    else if (c.owner == other)
      holder.emplace(file(c.file));
    else
      put(c.file, c.owner);
    std::string want = c.refusal;
    if (const auto at = want.find("{holder}"); holder && at != std::string::npos)
      want.replace(at, 8, std::to_string(holder->pid()));
    EXPECT_EQ(run(), want);
    holder.reset();
    ASSERT_TRUE(pid::remove_pid_file(file(c.file)));
  }
  EXPECT_EQ(sessions_, 3);
}

// Nothing captures beside a sensitive meeting: the caller that owns the meetings says
// which one runs, and the dictation does not start.
TEST_F(DictationClaim, YieldsToASensitiveMeeting) {
  orvane::dictation::Session session{[] { return true; },
                                      [this]() -> std::expected<void, OrvaneError> {
                                        ++sessions_;
                                        return {};
                                      },
                                      [] { return std::optional<std::string>("Board"); }};
  auto result = orvane::dictation::run(session);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "sensitive meeting \"Board\" in progress \u2014 nothing is captured beside it; stop it before dictating");
  EXPECT_EQ(sessions_, 0);
  EXPECT_FALSE(fs::exists(file("dictation.pid")));
}

TEST_F(DictationClaim, SessionRunsUnderItsClaimWhicheverWayItEnds) {
  put("dictation.pid", std::to_string(dead_pid()));
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(claim_during_session_, std::to_string(::getpid()));
  EXPECT_FALSE(fs::exists(file("dictation.pid")));

  body_error_ = "microphone vanished";
  EXPECT_EQ(run(), "I/O error: microphone vanished");
  EXPECT_EQ(sessions_, 2);
  EXPECT_FALSE(fs::exists(file("dictation.pid")));
}

TEST(DictationFlush, AccumulatedUtterancesBecomeOneDeliveredResult) {
  struct Case {
    std::string name;
    bool cancelled;
    bool accumulate;
    std::string destination;
    std::vector<std::string> utterances;
    bool finish_yields;
    std::vector<std::string> events;     // what the session heard, in order
    bool utterances_kept;
  };
  const Case cases[] = {
      {"delivered", false, true, "insert", {"one", "two"}, true, {"finish", "event one two", "deliver one two"}, false},
      {"stdout printed them already", false, true, "stdout", {"one"}, true, {"finish", "event one"}, false},
      {"cancelled", true, true, "insert", {"one"}, true, {}, false},
      {"accumulation off", false, false, "insert", {"one"}, true, {}, true},
      {"nothing gathered", false, true, "insert", {}, true, {}, true},
      {"finish cancelled late", false, true, "insert", {"one"}, false, {"finish"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvane::config::DictationConfig settings;
    settings.accumulate = c.accumulate;
    settings.destination = c.destination;
    std::atomic<bool> cancel{c.cancelled};
    std::vector<std::string> heard;
    const orvane::dictation::FlushSteps<std::string, std::string> steps{
        [&](const std::vector<std::string>& items) -> std::optional<std::string> {
          heard.push_back("finish");
          if (!c.finish_yields) return std::nullopt;
          std::string joined;
          for (const auto& item : items) joined += (joined.empty() ? "" : " ") + item;
          return joined;
        },
        [&](const std::string& result) { heard.push_back("event " + result); },
        [&](std::string result) { heard.push_back("deliver " + result); },
    };
    std::vector<std::string> utterances = c.utterances;
    orvane::dictation::flush_accumulated(utterances, settings, &cancel, steps);
    EXPECT_EQ(heard, c.events);
    EXPECT_EQ(utterances.empty(), !c.utterances_kept || c.utterances.empty());
  }
}

}  // namespace
