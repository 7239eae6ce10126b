// Recording from the command line: the consent gate and the capture sources as tables,
// an earlier capture never overwritten but filed and queued, `stop` against a helper that holds the slot, and
// `record` on a private sound server with `note` and `stop` from other processes.
#include <gtest/gtest.h>

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "program.hpp"
#include "commands/record.hpp"
#include "commands/follow.hpp"
#include "orvane/config/config.hpp"
#include "orvane/dictation/desktop_control.hpp"
#include "orvane/graph/context_store.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/jobs.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;
using testing::slurp;

TEST(CaptureSources, FromTheOptions) {
  struct Case {
    std::string name;
    std::vector<std::string> sources;
    std::optional<std::string> device;
    bool call;
    std::optional<std::string> loopback;
    std::optional<config::SourcesConfig> expected_sources;
    std::optional<std::string> expected_device;
    std::string error;
  } cases[] = {
      {"two sources", {"Mic (48000Hz, 1 ch)", "speakers.monitor"}, std::string("ignored"), true, std::nullopt,
       config::SourcesConfig{"Mic", "speakers.monitor"}, std::nullopt, ""},
      {"second source default", {"Mic", "default"}, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt,
       "dual-source capture requires a call/system source"},
      {"one source of default", {"default"}, std::nullopt, false, std::nullopt, std::nullopt, std::nullopt, ""},
      {"call with a loopback, followed from there", {"Mic"}, std::nullopt, true, std::string("speakers.monitor"),
       config::SourcesConfig{"Mic", "auto"}, std::nullopt, ""},
      {"call without a loopback", {"Mic"}, std::nullopt, true, std::nullopt, std::nullopt, std::string("Mic"), ""},
      {"device keeps default as a name", {}, std::string(" default "), false, std::nullopt, std::nullopt,
       std::string("default"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config::Config config;
    config.recording.device = "before";
    config.recording.sources = config::SourcesConfig{"old", std::nullopt};
    auto checked = check_dual_source(config, c.sources, c.device, c.call, c.loopback);
    if (!c.error.empty()) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(checked);
    EXPECT_EQ(config.recording.sources, c.expected_sources);
    EXPECT_EQ(config.recording.device, c.expected_device);
  }
}

TEST(RestrictedViews, StageLabelsAndJobIds) {
  struct Stage {
    std::string_view text;
    std::optional<std::string> label;
  } stages[] = {{"Transcribing meeting", "Transcribing"},
                {"Needs review \u2014 raw capture preserved", "Needs review"},
                {"Transcript ready, enriching artifact", "Transcript ready"},
                {"Nothing to transcribe", std::nullopt},
                {"queued for processing", "Queued for processing"}};
  for (const auto& s : stages) EXPECT_EQ(restricted_stage_label(s.text), s.label) << s.text;
  EXPECT_TRUE(canonical_job_id("job-20260317091500123-42-7"));
  for (const char* id : {"job-2026031709150012-42-7", "job-20260317091500123-42", "task-20260317091500123-4-7",
                         "job-20260317091500123-4-7-1", "job-20260317091500123--7"})
    EXPECT_FALSE(canonical_job_id(id)) << id;
  jobs::ProcessingJob job;
  job.id = "odd";
  job.state = jobs::JobState::TranscriptOnly;
  job.stage = "my own stage";
  const auto entry = restricted_job_entry(job, 3);
  EXPECT_EQ(entry.dump(), "{\"id\":\"job-3\",\"stage\":\"" + std::string(*jobs::default_stage(job.state)) +
                              "\",\"state\":\"transcript-only\"}");
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The start file is written before the sound server delivers anything; on a busy machine the first
// samples can come seconds later, so a test that plays speech waits for the capture to hold some.
bool capturing(const Home& home) {
  return wait_until(
      [&] {
        std::error_code ec;
        const auto size = fs::file_size(home.data() / "current.wav", ec);
        return fs::exists(home.data() / "recording-start.txt") && !ec && size > 44;
      },
      std::chrono::seconds(20));
}

// The owner, the process holding the recording's file, queues its capture when it is
// signalled, as a recording does: it leaves its result, lets the pid file go and ends.
TEST(Stop, SignalsTheHolderAndPrintsItsResult) {
  Home home;
  const fs::path data = home.data();
  orvane::test_support::LockHolder owner(data / "recording.pid", std::nullopt, false, [data] {
    std::ofstream(data / "signalled") << "stopped";
    std::ofstream(data / "last-result.json") << "{\"job_id\": \"j\"}";
    fs::remove(data / "recording.pid");
    return 0;
  });
  const std::string shown = std::to_string(owner.pid());
  auto stopping = home.start({"stop"});
  ASSERT_TRUE(wait_until([&] { return fs::exists(home.data() / "signalled"); }, std::chrono::seconds(20)))
      << "the owner was not signalled";
  EXPECT_TRUE(WIFEXITED(owner.wait()));
  EXPECT_EQ(slurp(home.data() / "signalled"), "stopped");
  EXPECT_EQ(slurp(home.data() / "recording.stop"), "stop");
  const Outcome r = stopping.finish();
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.out, "{\"job_id\": \"j\"}\n");
  EXPECT_TRUE(r.err.starts_with("Stopping recording (PID " + shown + ")...\nProcessing meeting"))
      << r.err;
  EXPECT_FALSE(fs::exists(home.data() / "last-result.json"));
}

TEST(Stop, ADesktopOwnedRecordingGetsNoSignal) {
  Home home;
  // The desktop program runs (it holds its instance lock) and holds the recording.
  orvane::test_support::LockHolder desktop(home.data() / "pellum-app.lock", "");
  const fs::path folder = home.data();
  orvane::test_support::LockHolder owner(folder / "recording.pid", std::nullopt, false, [folder] {
    std::ofstream(folder / "signalled") << "stopped";
    return 0;
  });
  {
    orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
    dictation::desktop_control::DesktopAppStatus heartbeat;
    heartbeat.pid = static_cast<std::uint32_t>(owner.pid());
    heartbeat.updated_at = base::timefmt::to_local(base::timefmt::Clock::now());
    heartbeat.platform = "linux";
    fs::create_directories(dictation::desktop_control::desktop_app_status_path().parent_path());
    std::ofstream(dictation::desktop_control::desktop_app_status_path()) << dictation::desktop_control::desktop_app_status_text(heartbeat);
  }
  auto stopping = home.start({"stop"});
  ASSERT_TRUE(wait_until([&] { return fs::exists(home.data() / "recording.stop"); }, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(home.data() / "signalled")) << "the desktop's recorder is stopped by the sentinel alone";
  fs::remove(home.data() / "recording.pid");
  const Outcome r = stopping.finish();
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_TRUE(r.err.ends_with("Recording stopped but no result file found.\n")) << r.err;
}

TEST(Stop, NothingToStop) {
  Home home;
  const Outcome r = home.run({"stop"});
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.err, "No recording or live transcript in progress.\n");
}

TEST(Record, OnAPrivateSoundServerWithNoteAndStopFromOtherProcesses) {
  orvane::test_support::PulseServer server;
  Home home;
  home.write_config("[consent]\nmode = \"require\"\n");
  const fs::path earlier = home.data() / "current.wav";
  std::ofstream(earlier) << "RIFF an earlier meeting";
  auto recording = home.start({"record", "--title", "Standup"});
  ASSERT_TRUE(capturing(home))
      << recording.finish().err;
  const auto speech = server.speech_file("We will ship the export fix on Friday.", "speech");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto player = server.play(speech, "micsink");
  const Outcome note = home.run({"note", "ship the fix friday"});
  EXPECT_EQ(note.code(), 0) << note.err;
  player->wait();
  const Outcome stopped = home.run({"stop"});
  const Outcome recorded = recording.finish();
  EXPECT_EQ(stopped.code(), 0) << stopped.err;
  ASSERT_EQ(recorded.code(), 0) << recorded.err;
  EXPECT_NE(recorded.err.find("consent gate skipped: non-interactive session; recording as unattested"),
            std::string::npos)
      << recorded.err;
  EXPECT_NE(recorded.err.find("Queued meeting processing for Standup.\n"), std::string::npos) << recorded.err;
  EXPECT_NE(recorded.out.find("\"status\": \"queued\""), std::string::npos) << recorded.out;
  EXPECT_EQ(stopped.out, recorded.out) << "stop prints what the recorder left";
  EXPECT_FALSE(fs::exists(home.data() / "last-result.json"));
  for (const char* scratch : {"recording.pid", "current-notes.md", "recording-start.txt", "current-consent.json"})
    EXPECT_FALSE(fs::exists(home.data() / scratch)) << scratch;
  // The earlier capture is filed for its recovery and queued, not recorded over.
  EXPECT_NE(recorded.err.find("[pellum] An earlier recording ended before it was stopped; it is recovered as a "
                              "meeting \"Recovered recording\" and queued as job "),
            std::string::npos)
      << recorded.err;
  std::size_t kept = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home.root()))
    if (entry.path().parent_path().filename() == "failed-captures")
      kept += slurp(entry.path()) == "RIFF an earlier meeting";
  EXPECT_EQ(kept, 1u);
  // The live transcriber ran beside the capture.
  const std::string log = slurp(home.data() / "logs" / "orvane.log");
  EXPECT_NE(log.find("\"step\":\"live_sidecar_started\""), std::string::npos) << log;
  const Outcome jobs = home.run({"jobs", "--all", "--json"});
  EXPECT_NE(jobs.out.find("ship the fix friday"), std::string::npos) << jobs.out;
  EXPECT_NE(jobs.out.find("\"consent\": \"unattested\""), std::string::npos) << jobs.out;
}

}  // namespace
}  // namespace orvane::cli_app

namespace orvane::cli_app {
namespace {

jobs::ProcessingJob job_named(const std::string& id, jobs::JobState state, std::optional<std::string> title) {
  jobs::ProcessingJob job;
  job.id = id;
  job.state = state;
  job.title = std::move(title);
  job.audio_path = "/tmp/a.wav";
  job.created_at = base::timefmt::to_local(base::timefmt::Clock::now());
  job.stage = "Transcript ready, enriching artifact";
  return job;
}

TEST(Jobs, TextJsonAndRestrictedViews) {
  Home home;
  fs::create_directories(home.data() / "jobs");
  {
    orvane::test_support::ScopedEnv data("ORVANE_DATA_DIR", home.data().string());
    ASSERT_TRUE(jobs::write_job_to(home.data() / "jobs" / "custom.json",
                                   job_named("custom", jobs::JobState::TranscriptOnly, std::nullopt)));
  }
  const Outcome text = home.run({"jobs"});
  EXPECT_EQ(text.code(), 0) << text.err;
  EXPECT_TRUE(text.out.starts_with("custom  transcript-ready  Meeting recording\n  mode: meeting\n"
                                   "  stage: Transcript ready, enriching artifact\n  created: "))
      << text.out;
  const Outcome json = home.run({"jobs", "--json"});
  EXPECT_NE(json.out.find("\"state\": \"transcript-only\""), std::string::npos) << json.out;
  const std::map<std::string, std::string> deny = {{"ORVANE_CLI_RESTRICTED_POLICY", "deny"}};
  const Outcome reduced = home.run({"jobs"}, deny);
  EXPECT_EQ(reduced.out, "job-1  transcript-only  " + std::string(*jobs::default_stage(jobs::JobState::TranscriptOnly)) + "\n");
  const Outcome status = home.run({"status"}, deny);
  EXPECT_NE(status.out.find("\"processing_stage\": \"Transcript ready\""), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("processing_title"), std::string::npos);
}

TEST(Note, AnExistingMeetingIsAnnotatedOnlyWithTheFullView) {
  Home home;
  const fs::path meetings = home.root() / "meetings";
  fs::create_directories(meetings);
  const fs::path meeting = meetings / "2026-03-17-standup.md";
  std::ofstream(meeting) << "---\ntitle: Standup\ntype: meeting\ndate: 2026-03-17T09:00:00+01:00\n---\n\n## Notes\n\n";
  const Outcome refused = home.run({"note", "follow up", "--meeting", meeting.string()},
                                   {{"ORVANE_CLI_RESTRICTED_POLICY", "DENY"}});
  EXPECT_EQ(refused.code(), 1);
  EXPECT_EQ(refused.err, "Error: meeting mutation is unavailable under the active assistant policy\n");
  const Outcome added = home.run({"note", "follow up", "--meeting", meeting.string()});
  EXPECT_EQ(added.code(), 0) << added.err;
  EXPECT_TRUE(added.err.ends_with("Note added to " + fs::canonical(meeting).string() + "\n")) << added.err;
  EXPECT_NE(slurp(meeting).find("follow up"), std::string::npos);
  const Outcome outside = home.run({"note", "x", "--meeting", (home.root() / "config.toml").string()});
  EXPECT_EQ(outside.code(), 1);

  // A slug names the note as it does for every command that takes a meeting; a name
  // that names none says so, and nothing is written.
  home.write_config("output_dir = \"" + meetings.string() + "\"\n");
  const Outcome by_slug = home.run({"note", "by slug", "--meeting", "standup"});
  EXPECT_EQ(by_slug.code(), 0) << by_slug.err;
  EXPECT_NE(slurp(meeting).find("by slug"), std::string::npos);
  const Outcome gone = home.run({"note", "x", "--meeting", (meetings / "gone.md").string()});
  EXPECT_EQ(gone.code(), 1);
  EXPECT_EQ(gone.err, "Error: no meeting found matching: " + (meetings / "gone.md").string() + "\n");
  const Outcome slug = home.run({"note", "x", "--meeting", "2026-03-25-pricing-reversal"});
  EXPECT_EQ(slug.code(), 1);
  EXPECT_EQ(slug.err, "Error: no meeting found matching: 2026-03-25-pricing-reversal\n");

  // A file name's control is shown escaped, never sent to the terminal.
  const fs::path odd = meetings / "2026-03-18-odd\x1b[2Jname.md";
  std::ofstream(odd) << "---\ntitle: Odd\ntype: meeting\ndate: 2026-03-18T09:00:00+01:00\n---\n\n## Notes\n\n";
  const Outcome escaped = home.run({"note", "odd one", "--meeting", odd.string()});
  EXPECT_EQ(escaped.code(), 0) << escaped.err;
  EXPECT_TRUE(escaped.err.ends_with("Note added to " + (fs::canonical(meetings) / "2026-03-18-odd\\x1B[2Jname.md").string() +
                                    "\n"))
      << escaped.err;
  EXPECT_FALSE(fs::exists(meetings / "gone.md"));
}

TEST(Record, LanguageAndRefusalsBeforeCaptureLeaveTheSettingsAlone) {
  Home home;
  const std::string settings = "# mine\n[transcription]\nlanguage = \"en\"\n";
  home.write_config(settings);
  const Outcome r = home.run({"record", "--language", "fr", "--template", "no-such-template"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_FALSE(fs::exists(home.data() / "recording.pid"));
  const Outcome contained = home.run({"record"}, {{"ORVANE_MCP_OUTER_PROCESS_GROUP", "42"}});
  EXPECT_EQ(contained.err, "Error: outer process containment requires authorized input\n");
  EXPECT_EQ(slurp(home.config()), settings);
}

}  // namespace
}  // namespace orvane::cli_app

namespace orvane::cli_app {
namespace {

// A call whose far side is still silent: the probe refuses in one sentence that says
// what it checked and how to record anyway; nothing is recorded.
TEST(Record, ASilentCallIsRefusedWithTheWayToRecordAnyway) {
  orvane::test_support::PulseServer server;
  Home home;
  const Outcome r = home.run({"record", "--source", "mic", "--source", "speakers.monitor"});
  EXPECT_EQ(r.code(), 1) << r.err;
  const std::string start =
      "Error: Before recording, Pellum listened to the call audio on 'speakers.monitor' for 5 s and heard only "
      "silence (";
  const std::string end =
      " frame(s), max RMS 0.0000); if the call is just quiet so far, start again with --skip-audio-probe \"call "
      "silent at start\" (the note records that reason), otherwise make the call play through that output.\n";
  const auto at = r.err.find(start);
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with(end)) << r.err;
  const std::string frames = r.err.substr(at + start.size(), r.err.size() - end.size() - at - start.size());
  EXPECT_FALSE(frames.empty());
  EXPECT_EQ(frames.find_first_not_of("0123456789"), std::string::npos) << frames;
  EXPECT_EQ(r.err.find("Recording anyway"), std::string::npos) << "no warning about a recording that does not start";
  EXPECT_FALSE(fs::exists(home.data() / "recording.pid"));
}

// The consent prompt on a real terminal: "YES " records, "n" and Enter refuse before the
// recording slot is taken.
TEST(Record, ConsentAtATerminal) {
  orvane::test_support::PulseServer server;
  struct Case {
    std::string answer;
    bool records;
  } cases[] = {{"n\n", false}, {"\n", false}, {"YES \n", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Home home;
    home.write_config("[consent]\nmode = \"require\"\n");
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::write(master, c.answer.data(), c.answer.size()), static_cast<ssize_t>(c.answer.size()));
    auto recording = home.start({"record"}, {}, std::nullopt, false, slave);
    ::close(slave);
    if (c.records) {
      ASSERT_TRUE(capturing(home));
      auto player = server.play(server.speech_file("Yes, everyone agrees.", "yes"), "micsink");
      player->wait();
      EXPECT_EQ(home.run({"stop"}).code(), 0);
    }
    const Outcome r = recording.finish();
    ::close(master);
    EXPECT_NE(r.err.find("Has everyone present been notified and do they consent? [y/N] "), std::string::npos) << r.err;
    if (c.records) {
      EXPECT_EQ(r.code(), 0) << r.err;
      const Outcome jobs = home.run({"jobs", "--all", "--json"});
      EXPECT_NE(jobs.out.find("\"consent\": \"verbal_all_parties\""), std::string::npos) << jobs.out;
    } else {
      EXPECT_EQ(r.code(), 1);
      EXPECT_TRUE(r.err.ends_with("Error: Recording not started. Pass --consent <basis> or set [consent] mode = "
                                  "\"remind\" to use a reminder instead.\n"))
          << r.err;
      EXPECT_FALSE(fs::exists(home.data() / "recording-start.txt"));
    }
  }
}

}  // namespace
}  // namespace orvane::cli_app

namespace orvane::cli_app {
namespace {

TEST(Record, CtrlCStopsTheRecordingAndQueuesIt) {
  orvane::test_support::PulseServer server;
  Home home;
  auto recording = home.start({"record", "--mode", "quick-thought"});
  ASSERT_TRUE(capturing(home));
  auto player = server.play(server.speech_file("One idea before I forget it.", "idea"), "micsink");
  player->wait();
  ::kill(recording.pid, SIGINT);
  const Outcome r = recording.finish();
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_NE(r.err.find("\nStopping recording... (Ctrl+C again to force quit)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Queued quick thought processing.\n"), std::string::npos) << r.err;
  // This home has no model: the recorder says so before it records, and records anyway.
  const auto warned = r.err.find("[pellum] Warning: this recording cannot be transcribed yet. Transcription model not "
                                 "found. Expected model file \"ggml-small.bin\" in " +
                                 (home.data() / "models").string() + ".\n\nTo fix this, run:\n\n    pellum setup "
                                 "--model small\n[pellum] Recording anyway: the audio is kept, and once a model is "
                                 "installed `pellum jobs` names the command that makes its note.\n");
  EXPECT_LT(warned, r.err.find("Recording quick thought...")) << r.err;
  EXPECT_NE(r.out.find("\"mode\": \"quick-thought\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"title\": null"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(home.data() / "recording.pid"));
}

}  // namespace
}  // namespace orvane::cli_app

namespace orvane::cli_app {
namespace {

// With desktop context on, the recording opens its context session, the job carries
// it, and a queue refusal marks it failed.
TEST(Record, ADesktopContextSessionIsOpenedHandedToTheJobAndMarkedWhenQueueingFails) {
  orvane::test_support::PulseServer server;
  Home home;
  home.write_config("[desktop_context]\nenabled = true\n");
  const auto session_of = [&home](const std::string& column) {
    auto db = graph::context_store::open_db_at(home.data() / "context.db");
    if (!db) return db.error().text();
    auto select = db->prepare("SELECT " + column + " FROM context_sessions");
    if (!select) return select.error().message;
    auto row = select->step();
    return row && *row ? select->column_text(0) : std::string("<none>");
  };
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    fs::remove(home.data() / "context.db");
    auto recording = home.start({"record", "--mode", "quick-thought"});
    ASSERT_TRUE(capturing(home));
    auto player = server.play(server.speech_file("One idea.", "idea"), "micsink");
    player->wait();
    if (refused) {
      fs::remove_all(home.data() / "jobs");
      std::ofstream(home.data() / "jobs") << "not a folder";
    }
    ::kill(recording.pid, SIGINT);
    const Outcome r = recording.finish();
    EXPECT_EQ(r.code(), refused ? 1 : 0) << r.err;
    EXPECT_EQ(session_of("session_type"), "memo-window");
    if (refused) {
      EXPECT_EQ(session_of("state"), "failed");
      fs::remove(home.data() / "jobs");
    } else {
      const Outcome jobs = home.run({"jobs", "--all", "--json"});
      EXPECT_NE(jobs.out.find("\"context_session_id\": \"" + session_of("id") + "\""), std::string::npos)
          << jobs.out;
    }
  }
}

TEST(Record, ASecondRecordingLeavesTheRunningOnesFileAlone) {
  orvane::test_support::PulseServer server;
  Home home;
  orvane::test_support::LockHolder owner(home.data() / "recording.pid");
  std::ofstream(home.data() / "current.wav") << "RIFF being written";
  const Outcome r = home.run({"record", "--mode", "quick-thought"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(slurp(home.data() / "current.wav"), "RIFF being written");
}

TEST(Record, ACaptureTheQueueRefusesIsKeptWithItsNotes) {
  orvane::test_support::PulseServer server;
  Home home;
  auto recording = home.start({"record", "--mode", "quick-thought"});
  ASSERT_TRUE(capturing(home));
  auto player = server.play(server.speech_file("Remember the budget review.", "memo"), "micsink");
  EXPECT_EQ(home.run({"note", "budget"}).code(), 0);
  player->wait();
  // The queue's folder is gone and a file stands in its way.
  fs::remove_all(home.data() / "jobs");
  std::ofstream(home.data() / "jobs") << "not a folder";
  ::kill(recording.pid, SIGINT);
  const Outcome r = recording.finish();
  EXPECT_EQ(r.code(), 1) << r.err;
  EXPECT_NE(r.err.find("[pellum] The recording was kept at "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("[pellum] The notes taken during it were kept at "), std::string::npos) << r.err;
  std::size_t wav = 0, notes = 0;
  std::string listing;
  for (const auto& entry : fs::directory_iterator(home.data())) {
    const std::string name = entry.path().filename().string();
    listing += name + (entry.is_regular_file() ? " " + std::to_string(fs::file_size(entry.path())) : "") + "\n";
    if (name.starts_with("current.wav.earlier-")) wav += fs::file_size(entry.path()) > 44;
    if (name.starts_with("current-notes.md.earlier-")) notes += slurp(entry.path()).find("budget") != std::string::npos;
  }
  EXPECT_EQ(wav, 1u) << listing << r.err;
  EXPECT_EQ(notes, 1u) << listing << r.err;
  EXPECT_FALSE(fs::exists(home.data() / "recording.pid"));
}

}  // namespace
}  // namespace orvane::cli_app

namespace orvane::cli_app {
namespace {

TEST(PreflightRecord, JsonRecordInOrderAndTheReadyLine) {
  orvane::test_support::PulseServer server;
  Home home;
  const Outcome json = home.run({"preflight-record", "--json", "--intent", "memo"});
  ASSERT_EQ(json.code(), 0) << json.err;
  const auto record = nlohmann::ordered_json::parse(json.out);
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"intent", "inferred_call_app", "input_device", "system_audio_ready",
                                            "allow_degraded", "microphone_permission", "screen_recording_permission",
                                            "blocking_reason", "blocking_kind", "warnings"}));
  EXPECT_EQ(record["intent"], "memo");
  EXPECT_EQ(record["allow_degraded"], false);

  const Outcome line = home.run({"preflight-record", "--mode", "quick-thought", "--intent", "memo"});
  ASSERT_EQ(line.code(), 0) << line.err;
  EXPECT_EQ(line.out, "");
  EXPECT_NE(line.err.find("memo intent ready on '" + record["input_device"].get<std::string>() + "'.\n"),
            std::string::npos)
      << line.err;
}

}  // namespace
}  // namespace orvane::cli_app
