// The recording session on a private sound server: a meeting to a queued job, a short
// quick thought that leaves nothing, a queue failure that keeps the raw capture, a call
// through the real recorder helper with both stems, and the refusal while another
// recording holds the slot. Each leaves `starting` and `recording` false.
#include "orvane/storage/pid.hpp"
#include "orvane/desktop_recording/capture_gates.hpp"
#include "orvane/desktop_recording/recording_session.hpp"
#include "orvane/desktop_recording/failed_captures.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "orvane/base/util/set_aside.hpp"
#include "orvane/capture/recorder.hpp"
#include "orvane/config/config.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/note_drafts.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/note/sensitive/session.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::desktop_recording::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RecordingSession : public ::testing::Test {
 protected:
  test_support::PulseServer server;
  test_support::TempDir home;
  fs::path data = home / "data";
  test_support::ScopedEnv env_data{"ORVANE_DATA_DIR", data.string()};
  test_support::ScopedEnv env_config{"ORVANE_CONFIG_PATH", (home / "config.toml").string()};
  std::shared_ptr<desktop_state::AppState> state =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
  RecordingSessionServices services;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> notices;
  int follow_ups = 0;

  RecordingSession() {
    fs::create_directories(data);
    std::ofstream(home / "config.toml") << "output_dir = \"" << (home / "meetings").string()
                                        << "\"\n[live_transcript]\nrecording_sidecar = false\n"
                                           "[call_detection]\napps = []\n";
    services.state = state;
    services.notify = [this](std::string_view title, std::string_view body) {
      const std::lock_guard lock(mutex);
      notices.emplace_back(title, body);
    };
    services.start_processing_follow_up = [this] { ++follow_ups; };
    state->completion_notifications_enabled->store(true);
  }

  // Runs the session on its own thread, plays speech into the microphone while it
  // records and stops it; the session's lines on standard error.
  std::string record(RecordingRequest request, const std::function<void()>& before_stop = {}) {
    state->recording_starting->store(true);
    ::testing::internal::CaptureStderr();
    std::thread worker([&] { run_recording_session(services, request); });
    for (int i = 0; i < 1500 && !state->recording_active->load(); ++i) std::this_thread::sleep_for(20ms);
    if (state->recording_active->load()) {
      auto speech = server.speech_file("Budget review for the third quarter.", "speech");
      auto played = server.play(speech, "micsink");
      std::this_thread::sleep_for(2500ms);
      if (before_stop) before_stop();
      state->recording_stop_requested->store(true);
    }
    worker.join();
    return ::testing::internal::GetCapturedStderr();
  }

  void expect_idle() {
    EXPECT_FALSE(state->recording_starting->load());
    EXPECT_FALSE(state->recording_active->load());
    EXPECT_FALSE(native_call_route().load());
    EXPECT_FALSE(call_route().load());
    EXPECT_FALSE(fs::exists(data / "recording.pid"));
  }
  std::optional<desktop_state::LatestOutput> latest() const { return state->latest_output->get(); }
};

TEST_F(RecordingSession, AMeetingBecomesAQueuedJob) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  RecordingRequest request;
  request.title = "Budget review";
  request.calendar_event = calendar::CalendarEvent{};
  request.calendar_event->id = "evt-9";
  request.calendar_event->title = "Budget review";
  // The meeting's reminder goes as its capture begins, once.
  std::vector<std::string> began;
  services.meeting_recording_began = [&](const calendar::CalendarEvent& event) {
    began.push_back(event.id);
    EXPECT_TRUE(state->recording_active->load());
  };
  // The notices true only while it ran go as it ends.
  int withdrawn = 0;
  services.withdraw_recording_notices = [&] {
    ++withdrawn;
    EXPECT_FALSE(state->recording_active->load());
  };
  const auto err = record(request);
  EXPECT_EQ(began, std::vector<std::string>{"evt-9"});
  EXPECT_EQ(withdrawn, 1);
  expect_idle();
  const auto jobs = jobs::list_jobs();
  ASSERT_EQ(jobs.size(), 1u) << err;
  EXPECT_EQ(jobs[0].title, std::optional<std::string>("Budget review"));
  EXPECT_TRUE(fs::exists(jobs[0].audio_path));
  EXPECT_FALSE(fs::exists(data / "current.wav"));
  EXPECT_TRUE(state->processing_active->load());
  EXPECT_EQ(follow_ups, 1);
  EXPECT_NE(err.find("meeting started..."), std::string::npos) << err;
}

// The line the recording's libreta held unsent when the recording was stopped from
// elsewhere joins the job's notes once; one sent with Enter just before is not doubled.
TEST_F(RecordingSession, TheLineTheLibretaHeldJoinsTheNotesAtTheStop) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  struct Case {
    const char* name;
    bool sent_too;
  };
  for (const Case c : {Case{"held only", false}, Case{"sent and still held", true}}) {
    SCOPED_TRACE(c.name);
    for (const auto& job : jobs::list_jobs()) fs::remove(jobs::jobs_dir() / (job.id + ".json"));
    const auto err = record(RecordingRequest{}, [&] {
      if (c.sent_too) ASSERT_TRUE(jobs::session_notes::add_recording_note("Ana owns pricing"));
      ASSERT_TRUE(jobs::note_drafts::save_draft(held_line_key, "Ana owns pricing "));
    });
    expect_idle();
    const auto queued = jobs::list_jobs();
    ASSERT_EQ(queued.size(), 1u) << err;
    const std::string notes = queued[0].user_notes.value_or("");
    EXPECT_NE(notes.find("Ana owns pricing"), std::string::npos) << notes;
    EXPECT_EQ(notes.find("Ana owns pricing"), notes.rfind("Ana owns pricing")) << notes;
    EXPECT_FALSE(jobs::note_drafts::load_draft(held_line_key)) << "the line is no longer held";
  }
}

TEST_F(RecordingSession, AShortQuickThoughtLeavesNothing) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  RecordingRequest request;
  request.mode = storage::RecordingMode::QuickThought;
  request.style = CaptureStyle::Memo;
  request.discard = std::make_shared<desktop_state::CaptureDiscard>();
  request.capture = request.discard->draw();
  const auto err = record(request, [&] { request.discard->ask(request.capture); });
  expect_idle();
  EXPECT_NE(err.find("Discarded short quick thought capture."), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(data / "current.wav"));
  EXPECT_TRUE(jobs::list_jobs().empty());
  EXPECT_FALSE(request.discard->asked(request.capture));
  EXPECT_EQ(follow_ups, 0);
}

// The quick-thought key's stop that came before its capture began (the start clears the
// stop flag, which would lose it) ends the capture as it begins. What the microphone gave
// by then is kept; a capture that holds no sample is not filed, offered nor kept aside,
// and the notice says that nothing was recorded. A short hold's stop throws it away.
TEST_F(RecordingSession, TheKeysStopBeforeTheCaptureBeganEndsItAsItBegins) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  const fs::path meetings = home / "meetings";
  services.preserve_failed_capture = [&](const fs::path& capture, const CaptureError& error) {
    return preserve_failed_capture(capture, meetings, error);
  };
  struct Case {
    const char* name;
    bool discard;
  };
  for (const Case c : {Case{"a tap's stop", false}, Case{"a short hold's stop", true}}) {
    SCOPED_TRACE(c.name);
    notices.clear();
    state->latest_output->set(std::nullopt);
    RecordingRequest request;
    request.mode = storage::RecordingMode::QuickThought;
    request.style = CaptureStyle::Memo;
    request.quick_thought_hold = state->quick_thought_hold;
    request.discard = state->discard_capture;
    request.capture = request.discard->draw();
    state->quick_thought_hold->with([&](desktop_state::QuickThoughtHold& hold) {
      hold.capture = request.capture;
      hold.stop_at_start = true;
      hold.discard_at_start = c.discard;
    });
    state->recording_starting->store(true);
    ::testing::internal::CaptureStderr();
    std::atomic<bool> ended = false;
    std::thread worker([&] {
      run_recording_session(services, request);
      ended = true;
    });
    // The stop is taken as the capture begins; one that was lost records on, and is
    // stopped here once a loaded machine's start is long past.
    for (int i = 0; i < 1500 && !ended; ++i) std::this_thread::sleep_for(20ms);
    const bool recorded_on = !ended;
    state->recording_stop_requested->store(true);
    worker.join();
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(recorded_on) << "the stop asked before the capture began was lost\n" << err;
    expect_idle();
    EXPECT_NE(err.find("quick thought started..."), std::string::npos) << err;
    EXPECT_EQ(state->quick_thought_hold->get().capture, 0u);
    EXPECT_FALSE(state->quick_thought_hold->get().stop_at_start);
    EXPECT_FALSE(fs::exists(data / "current.wav"));
    // The session is over: its files go with it, and nothing is left to recover.
    EXPECT_FALSE(fs::exists(data / "recording-start.txt"));
    EXPECT_FALSE(fs::exists(data / "recording.pid"));
    EXPECT_TRUE(!fs::exists(meetings / "failed-captures") || fs::is_empty(meetings / "failed-captures")) << err;
    const auto jobs = jobs::list_jobs();
    if (c.discard) {
      EXPECT_NE(err.find("Discarded short quick thought capture."), std::string::npos) << err;
      EXPECT_TRUE(jobs.empty());
      EXPECT_TRUE(notices.empty());
      continue;
    }
    // Nothing came from the microphone before the stop, or something did and is kept.
    if (!jobs.empty()) {
      EXPECT_EQ(err.find("Capture error"), std::string::npos) << err;
      continue;
    }
    const auto output = latest();
    ASSERT_TRUE(output) << err;
    EXPECT_EQ(output->kind, "empty");
    EXPECT_EQ(output->title, "Nothing recorded");
    EXPECT_EQ(output->detail,
              "The quick thought stopped before the microphone gave any sound, so there is nothing to keep.");
    EXPECT_TRUE(output->path.empty());
    ASSERT_EQ(notices.size(), 1u) << err;
    EXPECT_EQ(notices[0], std::make_pair(output->title, output->detail));
  }
}

// A capture is thrown away only for a discard asked for it, with the stop that ends it:
// what each road that asks one may leave behind (a short hold of a capture that has
// ended, the discard of a note another process was recording, a stop that found nothing
// and took its discard back, a short hold whose stop the capture's own start dropped)
// reaches no meeting or quick thought recorded next, whose speech is queued.
TEST_F(RecordingSession, ADiscardNotMeantForTheStopThatEndsACaptureNeverThrowsItAway) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  auto& discard = *state->discard_capture;
  struct Left {
    const char* name;
    std::function<void(RecordingRequest&)> leave;
    storage::RecordingMode next;
  };
  const Left left[] = {
      {"a short hold of a capture that has ended",
       [&](RecordingRequest&) {
         const auto earlier = discard.draw();
         discard.begin(earlier);
         discard.ask(earlier);
         discard.end(earlier);
       },
       storage::RecordingMode::QuickThought},
      {"the discard of a note another process was recording",
       [&](RecordingRequest&) { discard.ask(discard.running()); }, storage::RecordingMode::Meeting},
      {"a short hold whose stop found nothing to stop",
       [&](RecordingRequest&) {
         const auto never_began = discard.draw();
         discard.ask(never_began);
         discard.withdraw(never_began);
       },
       storage::RecordingMode::QuickThought},
      {"a short hold whose stop came before the capture began",
       [&](RecordingRequest& request) {
         request.capture = discard.draw();
         discard.ask(request.capture);
         state->recording_stop_requested->store(true);
       },
       storage::RecordingMode::QuickThought},
  };
  for (const Left& l : left) {
    SCOPED_TRACE(std::string(l.name) + ", then a " + std::string(mode_label(l.next)));
    for (const auto& job : jobs::list_jobs()) fs::remove(jobs::jobs_dir() / (job.id + ".json"));
    RecordingRequest request;
    request.mode = l.next;
    if (l.next == storage::RecordingMode::QuickThought) request.style = CaptureStyle::Memo;
    l.leave(request);
    const auto err = record(request);
    expect_idle();
    EXPECT_EQ(err.find("Discarded short"), std::string::npos) << err;
    EXPECT_EQ(jobs::list_jobs().size(), 1u) << err;
  }
}

TEST_F(RecordingSession, AQueueFailureKeepsTheRawCapture) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  // A file where the queue's folder should be: nothing can be queued.
  std::ofstream(jobs::jobs_dir()) << "in the way";
  const auto err = record(RecordingRequest{});
  expect_idle();
  const auto output = latest();
  ASSERT_TRUE(output) << err;
  EXPECT_EQ(output->kind, "preserved-capture");
  EXPECT_EQ(output->title, "Raw capture preserved");
  EXPECT_EQ(output->detail, "Failed to queue background processing. Raw meeting capture preserved.");
  EXPECT_TRUE(fs::exists(output->path));
  EXPECT_GT(fs::file_size(output->path), 44u);
  EXPECT_NE(err.find("Queue error: "), std::string::npos) << err;
  EXPECT_FALSE(state->processing_active->load());
  EXPECT_EQ(follow_ups, 0);
}

TEST_F(RecordingSession, AnotherRecordingHoldsTheSlot) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  struct Case {
    std::string name;
    bool own;  // this process's recording, else another Pellum process's
  } cases[] = {{"another process", false}, {"this process", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notices.clear();
    std::optional<test_support::LockHolder> recorder;
    std::string owner = std::to_string(::getpid());
    // This process's own recording holds its claim, as a recording does while it runs,
    // and another process's holds its own.
    if (c.own) {
      ASSERT_TRUE(storage::pid::create_pid_file(data / "recording.pid"));
    } else {
      recorder.emplace(data / "recording.pid");
      owner = std::to_string(recorder->pid());
    }
    // The running recording's own state, which a refused attempt must leave alone.
    state->recording_active->store(c.own);
    state->started_from_call->store(c.own);
    state->pending_note->set(std::string("/notes/running.md"));
    state->recording_starting->store(true);
    ::testing::internal::CaptureStderr();
    run_recording_session(services, RecordingRequest{});
    const auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(state->recording_starting->load());
    EXPECT_EQ(state->recording_active->load(), c.own);
    if (c.own) {
      EXPECT_TRUE(state->started_from_call->load());
      EXPECT_EQ(state->pending_note->get(), std::optional<std::string>("/notes/running.md"));
    }
    EXPECT_EQ(test_support::read_text(data / "recording.pid"), owner);
    ASSERT_EQ(notices.size(), 1u) << err;
    EXPECT_EQ(notices[0].first, "Couldn\u2019t start recording");
    EXPECT_EQ(notices[0].second, "Another recording is already running. Stop it first, then try again.");
    // A refusal is said by its notice, never kept as the status's output.
    EXPECT_FALSE(latest());
    EXPECT_NE(err.find("Failed to create PID: already recording (PID: " + owner + ")"), std::string::npos) << err;
    if (c.own)
      ASSERT_TRUE(storage::pid::remove_pid_file(data / "recording.pid"));
    else
      fs::remove(data / "recording.pid");
  }
}

// A sensitive meeting that began after the start's own check refuses the session: its
// notice says so, and the status keeps nothing of it, to show once the meeting ended.
TEST_F(RecordingSession, ASensitiveMeetingRefusesTheSessionWithANoticeOnly) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  ASSERT_TRUE(note::sensitive::start(std::string("Board"), config::Config{}));
  state->recording_starting->store(true);
  ::testing::internal::CaptureStderr();
  run_recording_session(services, RecordingRequest{});
  const auto err = ::testing::internal::GetCapturedStderr();
  expect_idle();
  ASSERT_EQ(notices.size(), 1u) << err;
  EXPECT_EQ(notices[0].first, "Couldn\u2019t start recording");
  EXPECT_EQ(notices[0].second, sensitive_meeting_notice());
  EXPECT_FALSE(latest());
  EXPECT_TRUE(jobs::list_jobs().empty());
}

// One consent rule with `pellum record`: a consent record that cannot be saved stops the
// recording before anything is captured, by either route, and the user is told why.
TEST_F(RecordingSession, AConsentRecordThatCannotBeSavedStopsTheRecording) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  struct Case {
    std::string name;
    CaptureStyle style;
    bool helper;
  } cases[] = {{"the microphone", CaptureStyle::Room, false}, {"a call through the recorder helper", CaptureStyle::Call, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notices.clear();
    services.recorder_helper = c.helper ? fs::path(SYSREC_PATH) : fs::path();
    // A folder with a file in it where the consent record goes, put back as soon as it
    // is set aside, can be neither cleared nor replaced.
    fs::create_directories(data / "current-consent.json");
    std::ofstream(data / "current-consent.json" / "held") << "";
    base::util::AsideSeam::ScopedHook again([this](std::string_view point) {
      if (point == "folder synced") fs::create_directories(data / "current-consent.json" / "held");
    });
    RecordingRequest request;
    request.style = c.style;
    state->recording_starting->store(true);
    ::testing::internal::CaptureStderr();
    run_recording_session(services, request);
    const auto err = ::testing::internal::GetCapturedStderr();
    expect_idle();
    const auto output = latest();
    ASSERT_TRUE(output) << err;
    EXPECT_EQ(output->kind, "error");
    EXPECT_EQ(output->title, "Recording not started");
    EXPECT_NE(output->detail.find("the consent record of this recording could not be saved, so nothing was recorded"),
              std::string::npos)
        << output->detail;
    ASSERT_FALSE(notices.empty()) << err;
    EXPECT_EQ(notices.back().first, "Couldn\u2019t start recording");
    EXPECT_TRUE(jobs::list_jobs().empty());
    EXPECT_FALSE(fs::exists(data / "current.wav"));
    EXPECT_TRUE(!fs::exists(data / "native-captures") || fs::is_empty(data / "native-captures"));
    EXPECT_EQ(follow_ups, 0);
    fs::remove_all(data / "current-consent.json");
    for (const auto& entry : fs::directory_iterator(data))
      if (entry.path().filename().string().starts_with("current-consent.json.broken-")) fs::remove_all(entry.path());
  }
}

TEST_F(RecordingSession, ACallThroughTheRecorderHelperQueuesBothStems) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  services.recorder_helper = SYSREC_PATH;
  RecordingRequest request;
  request.style = CaptureStyle::Call;
  auto far_side = server.speech_file("The far side of the call is speaking now.", "far");
  std::unique_ptr<test_support::BackgroundProgram> playing;
  const auto err = record(request, [&] { playing = server.play(far_side, "speakers"); std::this_thread::sleep_for(2s); });
  expect_idle();
  const auto jobs = jobs::list_jobs();
  ASSERT_EQ(jobs.size(), 1u) << err;
  EXPECT_NE(err.find("[orvane] Native call capture started: "), std::string::npos) << err;
  fs::path stem = jobs[0].audio_path;
  stem.replace_extension();
  EXPECT_GT(fs::file_size(stem.string() + ".voice.wav"), 44'100u) << err;
  EXPECT_GT(fs::file_size(stem.string() + ".system.wav"), 44'100u) << err;
  EXPECT_TRUE(state->call_capture_health->get().has_value());
  EXPECT_EQ(follow_ups, 1);
}

TEST_F(RecordingSession, ASecondInstanceIsRefusedWhileAnotherOwnsTheCapture) {
  services.recorder_helper = SYSREC_PATH;
  auto& claim = capture::capture_ownership_claim();
  const auto real = claim;
  claim = [](const std::optional<copilot::RelayAttachment>&) -> std::expected<std::shared_ptr<void>, capture::CaptureOwnershipError> {
    return std::unexpected(capture::CaptureOwnershipError{capture::CaptureOwnershipError::Kind::OwnedByLiveProcess, 4242, ""});
  };
  auto refused = record_capture(services, RecordingRequest{}, CaptureContext{}, config::Config{});
  claim = real;
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "Another Pellum process (PID 4242) already owns capture. Pellum did not open a second recording.");
  EXPECT_FALSE(fs::exists(data / "recording.pid"));
  EXPECT_FALSE(state->recording_active->load());
}

// A WAV header of the given byte rate followed by zeros, `size` bytes in all.
void write_stem(const fs::path& path, std::uint32_t byte_rate, std::size_t size) {
  std::string header = "RIFF____WAVEfmt ";
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) header.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  u32(16);
  header += std::string("\x03\x00\x01\x00", 4);
  u32(byte_rate / 4);
  u32(byte_rate);
  header += std::string("\x04\x00\x20\x00", 4);
  header += "data";
  u32(static_cast<std::uint32_t>(size - 44));
  header.resize(size, '\0');
  std::ofstream(path, std::ios::binary) << header;
}

// A stand-in helper that leaves the prepared stems and an empty `.mov`, then waits for
// its stop: what a helper that finalized badly leaves behind.
TEST_F(RecordingSession, WhatAHelperLeftDecidesTheJob) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  const fs::path fixtures = home / "stems";
  fs::create_directories(fixtures);
  const fs::path helper = home / "helper.sh";
  std::ofstream(helper) << "#!/bin/sh\nstem=\"${1%.mov}\"\n"
                           "[ -f \"$STEM_FIXTURES/voice.wav\" ] && cp \"$STEM_FIXTURES/voice.wav\" \"$stem.voice.wav\"\n"
                           "[ -f \"$STEM_FIXTURES/system.wav\" ] && cp \"$STEM_FIXTURES/system.wav\" \"$stem.system.wav\"\n"
                           ": > \"$1\"\ntrap 'exit 0' TERM\necho ready\nwhile :; do sleep 0.1; done\n";
  fs::permissions(helper, fs::perms::owner_all);
  test_support::ScopedEnv env("STEM_FIXTURES", fixtures.string());
  services.recorder_helper = helper;

  // A stem of 40,000 bytes at 88,200 bytes a second is under half a second: truncated.
  fs::remove_all(fixtures);
  fs::create_directories(fixtures);
  write_stem(fixtures / "voice.wav", 88'200, 40'000);
  RecordingRequest request;
  request.style = CaptureStyle::Call;
  auto err = record(request);
  expect_idle();
  EXPECT_TRUE(jobs::list_jobs().empty());
  auto output = latest();
  ASSERT_TRUE(output) << err;
  EXPECT_EQ(output->kind, "preserved-capture");
  EXPECT_EQ(output->title, "Native call capture preserved");
  EXPECT_TRUE(output->detail.starts_with("Failed to queue native call capture for processing: failed to prepare "
                                         "native call capture for processing: native call capture did not produce a "
                                         "finalized PCM stem under " + data.string()))
      << output->detail;
  EXPECT_TRUE(fs::exists(output->path)) << output->path;

  // Sound stems beside an empty `.mov`: the job points at a stem anchor and says why.
  write_stem(fixtures / "voice.wav", 88'200, 88'244);
  write_stem(fixtures / "system.wav", 88'200, 88'244);
  err = record(request);
  expect_idle();
  const auto jobs = jobs::list_jobs();
  ASSERT_EQ(jobs.size(), 1u) << err;
  EXPECT_EQ(test_support::read_text(jobs[0].audio_path), "orvane native-call stem anchor");
  ASSERT_TRUE(jobs[0].recording_health);
  ASSERT_FALSE(jobs[0].recording_health->capture_warnings.empty());
  EXPECT_EQ(jobs[0].recording_health->capture_warnings[0].message,
            "Native call capture did not produce a usable .mov container; processing recovered PCM stems instead.");
}

TEST(CaptureNotice, PostedOnlyWhenNoticesAreOnAndTheMainWindowIsNotInFront) {
  struct Case {
    std::string name;
    bool notices_on;
    bool focused;
    std::string kind;
    std::optional<std::pair<std::string, std::string>> posted;
  } cases[] = {
      {"a saved note", true, false, "saved", std::pair<std::string, std::string>{"Weekly sync", "Your notes are ready."}},
      {"a kept capture", true, false, "preserved-capture", std::pair<std::string, std::string>{"Weekly sync", "the detail"}},
      {"nothing to say", true, false, "empty", std::nullopt},
      {"notices off", false, false, "saved", std::nullopt},
      {"the main window in front", true, true, "saved", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSessionServices services;
    services.state = std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
    services.state->completion_notifications_enabled->store(c.notices_on);
    services.main_window_focused = [&] { return c.focused; };
    std::optional<std::pair<std::string, std::string>> posted;
    services.notify = [&](std::string_view title, std::string_view body) { posted.emplace(title, body); };
    post_capture_notice(services,
                        desktop_state::LatestOutput{c.kind, "Weekly sync", "/x.wav", "the detail", std::nullopt});
    EXPECT_EQ(posted, c.posted);
  }
}

TEST(RecoveryTestSignal, OnlyTheDevelopmentBuildAsksAndOnlyForExactlyOne) {
  struct Case {
    std::optional<std::string> env;
    bool development;
    bool asked;
  } cases[] = {{"1", true, true}, {"1", false, false}, {"true", true, false}, {std::nullopt, true, false}};
  for (const auto& c : cases) {
    test_support::ScopedEnv env("ORVANE_CAPTURE_RECOVERY_TEST", c.env);
    EXPECT_EQ(recovery_test_signal_requested(c.development), c.asked) << c.env.value_or("unset") << c.development;
  }
}

}  // namespace
}  // namespace orvane::desktop_recording::commands
