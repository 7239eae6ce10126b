// `pellum demo`: the sample meetings dated from "now", seeding that never writes over a
// file, removal by the front matter's tag alone, a walkthrough that never waits without
// a terminal, the preview before seeding, and the pipeline demo's reports: a failure, and
// a recording in which the model heard no speech.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "program.hpp"
#include "commands/demo.hpp"
#include "orvane/base/json/nlohmann.hpp"
#include "orvane/note/frontmatter.hpp"
#include "orvane/pipeline/services.hpp"
#include "orvane/search/reports.hpp"
#include "orvane/note/layout.hpp"
#include "orvane/test_support/env.hpp"

namespace orvane::cli_app {
namespace {

namespace fs = std::filesystem;
using testing::Home;
using testing::Outcome;
using testing::slurp;
using Clock = std::chrono::system_clock;

Clock::time_point utc(int y, unsigned m, unsigned d, int hour) {
  return std::chrono::sys_days{std::chrono::year{y} / m / d} + std::chrono::hours(hour);
}

std::set<std::string> md_names(const fs::path& dir) {
  std::set<std::string> names;
  if (fs::exists(dir))
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".md") names.insert(e.path().filename().string());
  return names;
}

TEST(DemoMeetings, NamesAndDatesFollowNow) {
  orvane::test_support::ScopedTz tz("CET-1CEST,M3.5.0,M10.5.0/3");
  const auto files = demo_meeting_files(utc(2026, 4, 6, 12));
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].name, "2026-03-23-platform-migration-kickoff.md");
  EXPECT_EQ(files[4].name, "2026-04-05-launch-readiness-check.md");
  // Before and after the change to summer time: each day keeps its own offset.
  EXPECT_NE(files[0].text.find("\ndate: 2026-03-23T10:00:00+01:00\n"), std::string::npos) << files[0].text;
  EXPECT_NE(files[4].text.find("\ndate: 2026-04-05T16:00:00+02:00\n"), std::string::npos) << files[4].text;
  // The stale promise was due two days after the oldest meeting: long past.
  EXPECT_NE(files[0].text.find("    due: \"2026-03-25\"\n"), std::string::npos);
  EXPECT_EQ(demo_meeting_files(utc(2026, 4, 7, 12))[0].name, "2026-03-24-platform-migration-kickoff.md");

  std::set<std::string> people;
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    EXPECT_TRUE(is_demo_meeting(file.text));
    const auto split = note::markdown::split_frontmatter(file.text);
    auto fm = note::markdown::read_frontmatter(split.frontmatter);
    ASSERT_TRUE(fm) << fm.error().text();
    EXPECT_EQ(fm->tags.front(), demo_seed_tag);
    EXPECT_EQ(fm->speaker_map.size(), fm->attendees.size());
    people.insert(fm->attendees.begin(), fm->attendees.end());
  }
  EXPECT_EQ(people.size(), 6u);
}

// The sample library carries the two threads its walkthrough tells of, and the
// consistency report finds them as it would in notes the pipeline wrote: the route
// through Gate 3 against the gate's new hours, and the promises left open. Decisions
// that only share a theme are not paired.
TEST(DemoMeetings, TheConsistencyReportFindsTheSamplesThreads) {
  orvane::test_support::ScopedTz tz("UTC0");
  const auto now = utc(2026, 4, 6, 12);
  const auto files = demo_meeting_files(now);
  std::vector<fs::path> paths;
  for (const auto& file : files) paths.push_back(fs::path("/m") / file.name);
  const search::ReportNoteFeed feed = [&](const search::ReportNoteVisitor& visit) -> std::expected<void, SearchError> {
    for (std::size_t i = 0; i < files.size(); ++i) visit({paths[i], files[i].text});
    return {};
  };
  auto report = search::consistency_over(feed, std::nullopt, 7, now);
  ASSERT_TRUE(report) << report.error().text();

  ASSERT_EQ(report->decision_conflicts.size(), 1u) << "only the Gate 3 thread conflicts";
  const search::DecisionConflict& gate = report->decision_conflicts.front();
  EXPECT_EQ(gate.topic, "gate 3 access");
  EXPECT_EQ(gate.latest.what, "Gate 3 becomes badge-only and stays closed until 6 AM from Monday");
  ASSERT_EQ(gate.previous.size(), 1u);
  EXPECT_EQ(gate.previous.front().what, "East side vans leave through Gate 3");

  struct Case {
    std::string what;
    std::optional<std::string> reason;  // a reason it is reported with; none: not reported
  } cases[] = {
      {"Move the dispatch database to the managed cluster", "still open with due date 2026-03-25"},
      {"Write the webhook retry spec", "still open with due date 2026-04-01"},
      {"Install badge readers at Gate 3", "still open with due date 2026-04-04"},
      {"Brief the drivers on the Gate 3 route", "3 newer meetings since"},
      {"Approve the cluster budget", std::nullopt},         // done
      {"Share the API usage report", std::nullopt},         // done
      {"Confirm driver schedules for launch week", std::nullopt},  // yesterday's, the newest
      {"Send the Northgate access list", std::nullopt},     // two days old, one meeting since
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = std::ranges::find(report->stale_commitments, c.what,
                                         [](const search::StaleCommitment& s) { return s.entry.what; });
    ASSERT_EQ(found != report->stale_commitments.end(), c.reason.has_value());
    if (c.reason) {
      EXPECT_NE(std::ranges::find(found->reasons, *c.reason), found->reasons.end());
    }
  }
}

TEST(DemoMeetings, OnlyTheFrontMatterTagMarksASample) {
  const std::pair<std::string, bool> cases[] = {
      {"---\ntitle: A\ntags:\n  - orvane-demo-seed\n  - x\n---\nbody\n", true},
      {"---\ntitle: A\ntags: [work, orvane-demo-seed]\n---\nbody\n", true},
      {"---\ntitle: A\ntags:\n  - work\n---\nNotes:\n- orvane-demo-seed\n", false},
      {"---\ntitle: A\nkeywords:\n  - orvane-demo-seed\n---\n", false},
      {"---\ntitle: A\ntags: orvane-demo-seed\n---\n", false},
      {"Plain text\n- orvane-demo-seed\n", false},
      {"---\ntitle: [unclosed\ntags:\n  - orvane-demo-seed\n---\n", false},
  };
  for (const auto& [text, demo] : cases) EXPECT_EQ(is_demo_meeting(text), demo) << text;
}

TEST(DemoMeetings, BuiltInRecordingIsSixteenKilohertzMonoWithItsEncoder) {
  const auto wav = demo_wav();
  ASSERT_EQ(wav.size(), 340104u);
  const std::string_view bytes(reinterpret_cast<const char*>(wav.data()), wav.size());
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 4), "WAVE");
  EXPECT_EQ(bytes.substr(20, 2), std::string_view("\x01\x00", 2));              // PCM
  EXPECT_EQ(bytes.substr(22, 2), std::string_view("\x01\x00", 2));              // mono
  EXPECT_EQ(bytes.substr(24, 4), std::string_view("\x80\x3e\x00\x00", 4));      // 16 kHz
  EXPECT_EQ(bytes.substr(34, 2), std::string_view("\x10\x00", 2));              // 16 bits
  EXPECT_EQ(bytes.substr(36, 12), std::string_view("LIST\x1a\x00\x00\x00INFO", 12));
  EXPECT_EQ(bytes.substr(70, 8), std::string_view("data\x3a\x30\x05\x00", 8));  // 170,013 samples
}

TEST(DemoTerminalWidth, ClampedToFortyAndOneHundredTwenty) {
  EXPECT_EQ(clamp_width(20, nullptr), 40);
  EXPECT_EQ(clamp_width(100, "30"), 100);
  EXPECT_EQ(clamp_width(400, nullptr), 120);
  EXPECT_EQ(clamp_width(std::nullopt, "30"), 40);
  EXPECT_EQ(clamp_width(std::nullopt, "90"), 90);
  EXPECT_EQ(clamp_width(std::nullopt, "wide"), 80);
  EXPECT_EQ(clamp_width(std::nullopt, nullptr), 80);
}

class DemoCommand : public ::testing::Test {
 protected:
  Home home;
  fs::path meetings = home.root() / "meetings";

  void SetUp() override {
    home.write_config("output_dir = \"" + meetings.string() + "\"\n[transcription]\nmodel = \"test\"\nmodel_path = \"" +
                      (home.root() / "no-models").string() + "\"\nvad_model = \"\"\n");
  }

  // Standard input is a pipe that stays open and empty: a run that asked anything
  // would wait on it for ever, so it is ended after a minute and reported.
  Outcome run_with_open_stdin(const std::vector<std::string>& args) {
    int in[2];
    if (::pipe(in) != 0) return {};
    testing::Running running = home.start(args, {}, std::nullopt, false, in[0]);
    ::close(in[0]);
    for (int i = 0; i < 600; ++i) {
      int status = 0;
      if (::waitpid(running.pid, &status, WNOHANG) == running.pid) {
        Outcome r;
        r.status = status;
        r.out = testing::drain(running.out);
        r.err = testing::drain(running.err);
        ::close(in[1]);
        return r;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(running.pid, SIGKILL);
    ADD_FAILURE() << "demo waited for an answer without a terminal";
    ::close(in[1]);
    return running.finish();
  }
};

TEST_F(DemoCommand, FullSeedsOnceAndNeverWaitsWithoutATerminal) {
  const Outcome first = run_with_open_stdin({"demo", "--full"});
  ASSERT_EQ(first.code(), 0) << first.err;
  EXPECT_EQ(first.out, "");
  const auto names = md_names(meetings);
  ASSERT_EQ(names.size(), 5u);
  for (const auto& name : names) EXPECT_EQ(orvane::test_support::mode_of(meetings / name), 0600u) << name;
  EXPECT_NE(first.err.find("\n  14d  Platform Migration Kickoff  (Maya Chen, Priya Nair)\n"), std::string::npos)
      << first.err;
  EXPECT_NE(first.err.find("\n6 people \u00b7 5 meetings \u00b7 2 threads\n"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("Neither was discussed directly.\n\nPull the threads:\n"), std::string::npos) << first.err;
  EXPECT_EQ(first.err.find("Pick a thread"), std::string::npos);
  EXPECT_EQ(first.err.find('\x1b'), std::string::npos) << "escapes without a terminal";

  const std::string before = slurp(meetings / *names.begin());
  std::ofstream(meetings / *names.rbegin(), std::ios::app) << "\nmy own addition\n";
  const std::string edited = slurp(meetings / *names.rbegin());
  const Outcome second = home.run({"demo", "--full"});
  ASSERT_EQ(second.code(), 0) << second.err;
  EXPECT_EQ(second.err, "All demo meetings already exist. Run `pellum demo --clean --full` to re-seed.\n");
  EXPECT_EQ(slurp(meetings / *names.begin()), before);
  EXPECT_EQ(slurp(meetings / *names.rbegin()), edited);
  EXPECT_EQ(md_names(meetings), names);
}

// On a terminal (input and error on one pty 50 columns wide) the walkthrough hides the
// cursor, draws its rules to the width, asks which thread to follow, and "q" leaves
// the threads to the user.
TEST_F(DemoCommand, OnATerminalTheWalkthroughAsksAndDraws) {
  int master = -1, slave = -1;
  winsize size{};
  size.ws_row = 40;
  size.ws_col = 50;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
  ASSERT_EQ(::write(master, "q\n", 2), 2);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::dup2(slave, STDIN_FILENO);
    ::dup2(slave, STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::setenv("HOME", home.root().c_str(), 1);
    ::setenv("ORVANE_DATA_DIR", home.data().c_str(), 1);
    ::setenv("ORVANE_CONFIG_PATH", home.config().c_str(), 1);
    ::unsetenv("ORVANE_CLI_RESTRICTED_POLICY");
    ::execl(PELLUM_BINARY, "pellum", "demo", "--full", nullptr);
    ::_exit(127);
  }
  ::close(slave);
  std::string seen;
  char buffer[4096];
  for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<std::size_t>(n));
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
  std::string rule;
  for (int i = 0; i < 50; ++i) rule += "\u2500";
  EXPECT_NE(seen.find("\x1b[?25l"), std::string::npos) << seen;
  EXPECT_NE(seen.find(rule + "\r\nPELLUM "), std::string::npos) << seen;
  EXPECT_EQ(seen.find(rule + "\u2500"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Pick a thread (1/2), or q to explore on your own "), std::string::npos) << seen;
  EXPECT_NE(seen.find("Missed the threads? Run `pellum demo --clean --full` to replay."), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Reading 5 meetings"), std::string::npos) << seen;
  EXPECT_TRUE(seen.ends_with("\x1b[?25h")) << seen;
  EXPECT_EQ(md_names(meetings).size(), 5u);
}

TEST_F(DemoCommand, CleanRemovesOnlyNotesTaggedInTheirFrontMatter) {
  const Outcome none = home.run({"demo", "--clean"});
  ASSERT_EQ(none.code(), 0) << none.err;
  EXPECT_EQ(none.err, "No demo meetings found to remove.\n");

  ASSERT_EQ(home.run({"demo", "--full"}).code(), 0);
  const std::string mention = "---\ntitle: Retro\ntags:\n  - work\n---\nWe tagged the samples with\n- orvane-demo-seed\n";
  std::ofstream(meetings / "retro.md") << mention;
  fs::create_directories(meetings / "sub");
  std::ofstream(meetings / "sub" / "nested.md") << "---\ntags:\n  - orvane-demo-seed\n---\n";
  const Outcome cleaned = home.run({"demo", "--clean"});
  ASSERT_EQ(cleaned.code(), 0) << cleaned.err;
  EXPECT_NE(cleaned.err.find("  Removed "), std::string::npos);
  EXPECT_NE(cleaned.err.find("\nRemoved 5 demo meeting(s).\n"), std::string::npos) << cleaned.err;
  EXPECT_EQ(md_names(meetings), std::set<std::string>{"retro.md"});
  EXPECT_EQ(slurp(meetings / "retro.md"), mention);
  EXPECT_TRUE(fs::exists(meetings / "sub" / "nested.md"));

  const Outcome reseeded = home.run({"demo", "--clean", "--full"});
  ASSERT_EQ(reseeded.code(), 0) << reseeded.err;
  EXPECT_EQ(reseeded.err.rfind("No demo meetings found to remove.\n\nPELLUM ", 0), 0u) << reseeded.err;
  EXPECT_EQ(md_names(meetings).size(), 6u);
}

TEST_F(DemoCommand, QueryPreviewNeedsTheSamples) {
  const Outcome before = home.run({"demo", "--query"});
  ASSERT_EQ(before.code(), 0) << before.err;
  EXPECT_EQ(before.err, "No demo meetings found. Run `pellum demo --full` first.\n");
  ASSERT_EQ(home.run({"demo", "--full"}).code(), 0);
  const Outcome after = home.run({"demo", "--query"});
  ASSERT_EQ(after.code(), 0) << after.err;
  EXPECT_EQ(after.err.rfind("> Is the dispatch database migration on track?\n  Reading 5 meetings...\n", 0), 0u)
      << after.err;
  EXPECT_NE(after.err.find("One thread. Five meetings. Zero manual work.\n"), std::string::npos) << after.err;
}

TEST_F(DemoCommand, PipelineDemoWithoutAModelReportsAndCleansUp) {
  const Outcome r = home.run({"demo"});
  EXPECT_EQ(r.code(), 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("Running demo pipeline...\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\nDemo failed: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nRun `pellum logs --errors` to see what the pipeline reported.\n"
                       "If the speech model is missing, run `pellum setup`; otherwise please report the demo failure.\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("\nError: "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(meetings / ".demo-temp"));
}

// A model that hears nothing in the recording: the demo says so instead of "Demo
// complete!", says why, and its note offers no retry of the recording it removed.
TEST(DemoPipeline, NoSpeechIsSaidAndTheNoteOffersNoRemovedRecording) {
  orvane::test_support::TempDir dir;
  orvane::test_support::ScopedEnv home{"HOME", dir.path().string()};
  orvane::test_support::ScopedEnv data{"ORVANE_DATA_DIR", (dir / "data").string()};
  orvane::test_support::ScopedEnv orvane_home{"ORVANE_HOME", (dir / "data").string()};
  orvane::test_support::ScopedEnv config_path{"ORVANE_CONFIG_PATH", (dir / "config.toml").string()};
  config::Config config;
  config.output_dir = dir / "meetings";
  config.transcription.model = "test";
  config.diarization.engine = "none";
  config.summarization.engine = "none";
  pipeline::PipelineServices engines;
  engines.diarizer = nullptr;
  engines.transcriber.transcribe_path = [](const fs::path&, note::markdown::ContentType, const config::Config&,
                                           const transcribe::DecodeHints&) -> pipeline::TranscribeResult {
    transcribe::BatchTranscript heard;
    heard.stats.audio_secs = 10.6;
    return heard;
  };
  engines.transcriber.transcribe_capability = engines.transcriber.transcribe_path;

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const auto ran = cmd_demo(config, engines);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(ran) << ran.error().report();
  // In-process the log lines share standard output: the result is the last object.
  const auto result = nlohmann::ordered_json::parse(out.substr(out.rfind("{\n  \"file\"")));
  const fs::path note = result.at("file").get<std::string>();
  EXPECT_EQ(result.at("status"), "done");
  EXPECT_EQ(err.find("Demo complete!"), std::string::npos) << err;
  EXPECT_NE(err.find("\nNo speech was found in the demo recording; the note says so: " + note.string() + "\n"
                     "That is expected here: the speech model is the generated test model (ggml-test.bin)"),
            std::string::npos)
      << err;
  EXPECT_TRUE(err.ends_with("For real transcripts, download a speech model with `pellum setup`, then run "
                            "`pellum demo` again.\n"))
      << err;
  const std::string text = slurp(note);
  EXPECT_NE(text.find("*No speech detected in this recording.*"), std::string::npos) << text;
  EXPECT_EQ(text.find("Retry audio"), std::string::npos) << text;
  EXPECT_EQ(text.find(".demo-temp"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(config.output_dir / ".demo-temp"));
}

// What follows a written note, for each outcome and model.
TEST(DemoPipeline, OutcomeLines) {
  const fs::path note = "/m/memos/demo.md";
  struct Case {
    bool no_speech;
    std::string model;
    std::string lines;
  } cases[] = {
      {false, "small", "\nDemo complete! Saved: /m/memos/demo.md\n"},
      {false, "test",
       "\nDemo complete! Saved: /m/memos/demo.md\nIts words are noise: the speech model is the generated test model "
       "(ggml-test.bin), whose weights are random.\nFor real transcripts, download a speech model with `pellum setup`, "
       "then run `pellum demo` again.\n"},
      {true, "small",
       "\nNo speech was found in the demo recording; the note says so: /m/memos/demo.md\nThe recording holds ten "
       "seconds of clear speech, so the speech model (small) should have heard it: `pellum logs --errors` shows what "
       "the pipeline reported.\nFor real transcripts, download a speech model with `pellum setup`, then run "
       "`pellum demo` again.\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(demo_outcome_lines(note, c.no_speech, c.model), c.lines) << c.model;
}

}  // namespace
}  // namespace orvane::cli_app
