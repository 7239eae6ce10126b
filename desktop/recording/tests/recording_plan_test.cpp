// One recording plan through both programs: `pellum record` and the desktop's session
// record the same kind of recording on a private sound server, and the session files
// they write while recording, the job they queue and what they leave behind are the same.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "orvane/base/fmt_extern.hpp"
#include "orvane/desktop_recording/recording_session.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/note/note_kinds.hpp"
#include "orvane/test_support/env.hpp"
#include "orvane/test_support/processes.hpp"
#include "orvane/test_support/pulse_server.hpp"

namespace orvane::desktop_recording::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Plan {
  std::string name;
  storage::RecordingMode mode;
  std::optional<std::string> title;
  std::string consent_mode;  // the [consent] mode
  std::optional<std::string> basis;
  std::string script;
  std::string recorded;  // what the consent record and the job say, in part
};

class RecordingPlanBothPrograms : public ::testing::Test {
 protected:
  test_support::PulseServer server;
  test_support::TempDir home;
  fs::path data = home / "data";
  test_support::ScopedEnv env_data{"ORVANE_DATA_DIR", data.string()};
  test_support::ScopedEnv env_config{"ORVANE_CONFIG_PATH", (home / "config.toml").string()};
  std::shared_ptr<desktop_state::AppState> state =
      std::make_shared<desktop_state::AppState>(desktop_state::make_app_state({}, {}, {}));
  int worker_lock = -1;

  void SetUp() override {
    fs::create_directories(data);
    // A worker holds the queue, so neither program starts one and the jobs stay as queued.
    fs::create_directories(jobs::worker_pid_path().parent_path());
    worker_lock = ::open(jobs::worker_pid_path().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(worker_lock, 0);
    const std::string pid = std::to_string(::getpid());
    ASSERT_EQ(::write(worker_lock, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));
    ASSERT_EQ(::flock(worker_lock, LOCK_EX), 0);
  }
  void TearDown() override {
    if (worker_lock >= 0) ::close(worker_lock);
  }

  void configure(const Plan& plan) {
    std::ofstream config(home / "config.toml");
    config << "output_dir = \"" << (home / "meetings").string() << "\"\n[live_transcript]\nrecording_sidecar = false\n"
           << "[call_detection]\napps = []\n[consent]\nmode = \"" << plan.consent_mode << "\"\ndisclosure_script = \""
           << plan.script << "\"\n";
    if (plan.basis) config << "default_basis = \"" << *plan.basis << "\"\n";
  }

  static std::string text_or_none(const fs::path& path) {
    if (!fs::exists(path)) return "none";
    return test_support::read_text(path);
  }

  // Waits for the capture, notes a line, and reads the session files the recorder wrote.
  std::string while_recording() {
    for (int i = 0; i < 1000; ++i) {
      std::error_code ec;
      const auto size = fs::file_size(data / "current.wav", ec);
      if (fs::exists(data / "recording-start.txt") && !ec && size > 44) break;
      std::this_thread::sleep_for(20ms);
    }
    auto speech = server.speech_file("The budget review is on Friday.", "speech");
    auto played = server.play(speech, "micsink");
    std::ofstream(data / "current-notes.md", std::ios::app) << "[0:01] budget on friday\n";
    std::this_thread::sleep_for(1500ms);
    const auto meta = storage::pid::read_recording_metadata();
    return fmt::format("recording.pid: {}\nrecording-start.txt: {}\nconsent: {}\ncall app: {}\nmeta mode: {}\n",
                       fs::exists(data / "recording.pid"), fs::exists(data / "recording-start.txt"),
                       text_or_none(data / "current-consent.json"), text_or_none(data / "current-call-app.txt"),
                       meta ? std::string(mode_label(meta->mode)) : "none");
  }

  // The queued job as the plan settles it, and what the session left in the data folder.
  std::string after_recording() const {
    const auto jobs = jobs::list_jobs();
    std::string text = fmt::format("jobs: {}\n", jobs.size());
    for (const auto& job : jobs) {
      std::error_code ec;
      text += fmt::format(
          "mode: {}\ntitle: {}\nconsent: {}\nnotice: {}\nnotes: {}\nstarted and finished: {}\naudio kept: {}\n",
          mode_label(job.mode), job.title.value_or("none"),
          job.consent ? std::string(note::markdown::written_form(*job.consent)) : "none",
          job.consent_notice.value_or("none"), job.user_notes.value_or("none"),
          job.recording_started_at.has_value() && job.recording_finished_at.has_value(),
          fs::file_size(job.audio_path, ec) > 44 && !ec);
    }
    for (const char* scratch : {"recording.pid", "recording-meta.json", "recording-start.txt", "current-consent.json",
                                "current-notes.md", "current-call-app.txt", "current.wav"})
      if (fs::exists(data / scratch)) text += fmt::format("left: {}\n", scratch);
    return text;
  }

  std::string through_the_command_line(const Plan& plan) {
    std::vector<std::string> argv{PELLUM_BINARY, "record", "--mode",
                                  plan.mode == storage::RecordingMode::Meeting ? "meeting" : "quick-thought"};
    if (plan.title) argv.insert(argv.end(), {"--title", *plan.title});
    // The desktop records the disclosure it shows as the notice; the command line is told.
    if (plan.consent_mode != "off" && !plan.script.empty()) argv.insert(argv.end(), {"--consent-notice", plan.script});
    test_support::ChildProcess recorder(argv);
    std::string text = while_recording();
    ::kill(static_cast<pid_t>(recorder.pid()), SIGINT);
    const int status = recorder.wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return text + after_recording();
  }

  std::string through_the_desktop(const Plan& plan) {
    RecordingSessionServices services;
    services.state = state;
    RecordingRequest request;
    request.mode = plan.mode;
    request.style = plan.mode == storage::RecordingMode::Meeting ? CaptureStyle::Room : CaptureStyle::Memo;
    request.title = plan.title;
    state->recording_starting->store(true);
    std::thread worker([&] { run_recording_session(services, request); });
    std::string text = while_recording();
    state->recording_stop_requested->store(true);
    worker.join();
    return text + after_recording();
  }
};

TEST_F(RecordingPlanBothPrograms, LeaveTheSameSessionFiles) {
  ORVANE_SKIP_PULSE_UNDER_TSAN();
  const Plan plans[] = {
      {"a meeting under remind with a basis", storage::RecordingMode::Meeting, "Weekly", "remind", "notice_in_invite",
       "Heads up.", "\"basis\": \"notice_in_invite\",\n  \"notice\": \"Heads up.\"\n}\ncall app: none\nmeta mode: meeting\n"},
      {"a meeting with consent off", storage::RecordingMode::Meeting, "Sync", "off", std::nullopt, "Heads up.",
       "consent: unattested\nnotice: none\n"},
      {"a quick thought", storage::RecordingMode::QuickThought, std::nullopt, "remind", std::nullopt, "Heads up.",
       "consent: none\ncall app: none\nmeta mode: quick thought\n"},
  };
  for (const auto& plan : plans) {
    SCOPED_TRACE(plan.name);
    configure(plan);
    const std::string command_line = through_the_command_line(plan);
    fs::remove_all(jobs::jobs_dir());
    const std::string desktop = through_the_desktop(plan);
    fs::remove_all(jobs::jobs_dir());
    EXPECT_EQ(desktop, command_line);
    EXPECT_NE(command_line.find("jobs: 1\n"), std::string::npos) << command_line;
    EXPECT_NE(command_line.find(plan.recorded), std::string::npos) << command_line;
    EXPECT_NE(command_line.find("notes: [0:01] budget on friday\n"), std::string::npos) << command_line;
    EXPECT_EQ(command_line.find("left: "), std::string::npos) << command_line;
  }
}

}  // namespace
}  // namespace orvane::desktop_recording::commands
