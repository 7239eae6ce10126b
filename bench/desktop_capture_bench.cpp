// The capture status record the pages poll about once a second, in a generated home of
// one person's library (50,000 notes, 200 active jobs, a 100 MB event log, 5,000
// failed captures): `cmd_capture_status`'s body and reply, p50 and p95, beside reading
// the same files raw (their bytes, nothing parsed); the capture levels; and a Coach
// pass with its event cursor.
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/timefmt.hpp"
#include "orvane/config/config.hpp"
#include "orvane/copilot_coach/control.hpp"
#include "orvane/copilot_coach/model.hpp"
#include "orvane/desktop_coach/coach_worker.hpp"
#include "orvane/desktop_dispatch/command.hpp"
#include "orvane/desktop_recording/capture_levels.hpp"
#include "orvane/desktop_recording/capture_status.hpp"
#include "orvane/desktop_state/app_state.hpp"
#include "orvane/desktop_state/settings.hpp"
#include "orvane/events/envelope.hpp"
#include "orvane/events/kinds.hpp"
#include "orvane/jobs/job_files.hpp"
#include "orvane/jobs/store.hpp"
#include "orvane/storage/pid.hpp"
#include "orvane/test_support/env.hpp"

namespace {

namespace fs = std::filesystem;
namespace dd = orvane::desktop_dispatch;
namespace commands = orvane::desktop_recording::commands;
using orvane::jobs::ProcessingJob;

constexpr int note_count = 50'000;
constexpr int job_count = 200;
constexpr int failed_count = 5'000;
constexpr std::size_t event_log_bytes = 100u << 20;
constexpr int samples = 400;

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::uint64_t last_seq = 0;

// A line of the event log as the log writes it: a final utterance of the live text.
std::string utterance_line(std::uint64_t seq) {
  orvane::events::LiveUtteranceFinal said;
  said.source = "microphone";
  said.transcript_path = "live-sessions/s/transcript.jsonl";
  said.line = seq;
  said.text = "We agreed to ship on Friday.";
  orvane::events::EventEnvelope envelope;
  envelope.seq = seq;
  envelope.timestamp = orvane::base::timefmt::local_from_unix(1'772'442'000);
  envelope.event = std::move(said);
  return orvane::events::event_line(envelope);
}

void generate_home(const fs::path& home, const fs::path& data) {
  const fs::path meetings = home / "meetings";
  for (int i = 0; i < note_count; ++i)
    write_file(meetings / fmt::format("{:04}", 2020 + i % 6) / fmt::format("{:02}", i % 12 + 1) /
                   fmt::format("2024-01-01-meeting-{}.md", i),
               fmt::format("---\ntitle: Meeting {}\ntype: meeting\n---\n\n## Summary\n\nWe met.\n", i));
  for (int i = 0; i < failed_count; ++i)
    write_file(meetings / "failed-captures" / fmt::format("capture-{:05}.wav", i), "RIFF");

  std::ofstream events(data / "events.jsonl", std::ios::binary);
  std::size_t written = 0;
  while (written < event_log_bytes) {
    const std::string line = utterance_line(++last_seq) + '\n';
    events << line;
    written += line.size();
  }

  fs::create_directories(orvane::jobs::jobs_dir());
  for (int i = 0; i < job_count; ++i) {
    ProcessingJob job;
    job.id = orvane::jobs::new_job_id();
    job.title = fmt::format("Weekly planning {}", i);
    job.state = i == 0 ? orvane::jobs::JobState::Transcribing : orvane::jobs::JobState::Queued;
    job.stage = i == 0 ? "transcribing" : "Queued for processing";
    job.audio_path = meetings / fmt::format("capture-{}.wav", i);
    job.created_at = orvane::base::timefmt::local_from_unix(1'772'442'000 + i);
    job.user_notes = "Ask about the launch date.\nBudget owner?";
    if (!orvane::jobs::write_job_to(orvane::jobs::job_path(job.id), job)) std::abort();
  }
  write_file(home / "config.toml", fmt::format("output_dir = \"{}\"\n", meetings.string()));
  (void)orvane::storage::pid::set_processing_status("transcribing", orvane::storage::RecordingMode::Meeting,
                                                    "Weekly planning 0", "x", job_count);
}

// The same files the record reads, as bytes.
std::size_t read_raw(const fs::path& home, const fs::path& data) {
  std::size_t bytes = 0;
  auto slurp = [&](const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buf[16384];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) bytes += static_cast<std::size_t>(n);
    ::close(fd);
  };
  for (const char* name : {"processing-status.json", "recording.pid", "recording.stop", "recording-meta.json",
                           "processing-worker.pid", "recording-start.txt", "abandoned-capture",
                           "sensitive-session.json", "live-transcript-status.json"})
    slurp(data / name);
  for (const auto& entry : fs::directory_iterator(orvane::jobs::jobs_dir()))
    if (entry.is_regular_file()) slurp(entry.path());
  slurp(home / "config.toml");
  return bytes;
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5))];
}

template <class F>
std::vector<double> sample_ms(F&& body) {
  std::vector<double> ms;
  for (int i = 0; i < samples; ++i) {
    const auto start = std::chrono::steady_clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return ms;
}

}  // namespace

int main() {
  orvane::test_support::TempDir tmp;
  const fs::path home = tmp / "home";
  const fs::path data = home / ".orvane";
  fs::create_directories(data);
  orvane::test_support::ScopedEnv home_env("HOME", home.string());
  orvane::test_support::ScopedEnv data_env("ORVANE_DATA_DIR", data.string());
  orvane::test_support::ScopedEnv config_env("ORVANE_CONFIG_PATH", (home / "config.toml").string());
  generate_home(home, data);

  const auto state =
      std::make_shared<orvane::desktop_state::AppState>(orvane::desktop_state::make_app_state({}, {}, {}));
  commands::CaptureStatusServices services;
  services.settings = std::make_shared<const orvane::desktop_state::Settings>(home / "config.toml");

  // The record must see what was generated, or the comparison says nothing.
  const auto first = commands::capture_status_snapshot(*state, false, services);
  if (first["processingJobs"].size() != static_cast<std::size_t>(job_count) || first["lifecycle"] != "processing") {
    fmt::print("unexpected record: {} jobs, lifecycle {}\n", first["processingJobs"].size(),
               first["lifecycle"].dump());
    return 1;
  }

  std::size_t sink = 0;
  const auto raw = sample_ms([&] { sink += read_raw(home, data); });
  const auto ours = sample_ms([&] {
    sink += dd::answer_tree(commands::capture_status_snapshot(*state, false, services)).json.size();
  });

  const double raw_p50 = percentile(raw, 0.5), raw_p95 = percentile(raw, 0.95);
  const double p50 = percentile(ours, 0.5), p95 = percentile(ours, 0.95);
  fmt::print("generated home: {} notes, {} active jobs, {} MB events.jsonl, {} failed captures ({} bytes read)\n",
             note_count, job_count, event_log_bytes >> 20, failed_count, sink);
  fmt::print("reading the same files raw:         p50 {:7.2f} ms  p95 {:7.2f} ms\n", raw_p50, raw_p95);
  fmt::print("cmd_capture_status (body + reply):  p50 {:7.2f} ms  p95 {:7.2f} ms\n", p50, p95);

  // ---- cmd_capture_levels (goal ≤ 1 ms, no file access) ----
  state->recording_active->store(true);
  state->call_capture_health->set(orvane::desktop_state::NativeCaptureHealth{
      true, true, 40, 70, orvane::base::timefmt::rfc3339_local(std::chrono::system_clock::now())});
  const auto levels = sample_ms([&] { sink += commands::capture_levels(*state).mic; });
  state->recording_active->store(false);
  fmt::print("cmd_capture_levels:                 p50 {:7.3f} ms  p95 {:7.3f} ms (goal ≤ 1 ms)\n",
             percentile(levels, 0.5), percentile(levels, 0.95));

  // ---- A Coach pass with its event cursor over events.jsonl (goal ≤ 5 ms) ----
  // One utterance arrives before each pass; the cursor starts at the end of the log.
  orvane::desktop_coach::commands::CoachServices coach;
  coach.state = state;
  coach.attachment_message = [] { return std::string("Listening to the live transcript."); };
  coach.make_model = [](const orvane::config::CopilotConfig&) {
    return std::static_pointer_cast<const orvane::copilot_coach::CopilotModel>(
        std::make_shared<orvane::copilot_coach::AppleFoundationCopilotModel>());
  };
  orvane::config::Config coach_config;
  coach_config.copilot.history_grounding = false;
  state->coach_active->store(true);
  auto guard = orvane::copilot_coach::control::create_session_guard();
  if (!guard) {
    fmt::print("the Coach session could not be claimed\n");
    return 1;
  }
  // A pass is the time from the end of one pause to the start of the next; the pause
  // itself appends the next utterance and does not wait.
  std::ofstream appended(data / "events.jsonl", std::ios::binary | std::ios::app);
  std::vector<double> coach_passes;
  std::chrono::steady_clock::time_point pass_start{};
  coach.sleep = [&](std::chrono::milliseconds) {
    if (pass_start != std::chrono::steady_clock::time_point{})
      coach_passes.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - pass_start).count());
    if (coach_passes.size() >= static_cast<std::size_t>(samples)) state->coach_stopping->store(true);
    appended << utterance_line(++last_seq) << '\n' << std::flush;
    pass_start = std::chrono::steady_clock::now();
  };
  orvane::desktop_coach::commands::run_coach_session(coach, coach_config, "Agree on the launch date",
                                                     std::make_shared<orvane::storage::PidGuard>(std::move(*guard)));
  if (coach_passes.empty()) {
    fmt::print("the Coach worker did not start\n");
    return 1;
  }
  fmt::print("Coach pass with its event cursor:   p50 {:7.3f} ms  p95 {:7.3f} ms (goal ≤ 5 ms; cursor at {})\n",
             percentile(coach_passes, 0.5), percentile(coach_passes, 0.95),
             orvane::copilot_coach::control::read_session_status().cursor);

  fmt::print("capture status at 200 jobs: p95 {:.1f} ms, ratio {:.2f} to reading the same files raw "
             "(goal: p95 ≤ 10 ms, ratio ≤ 1.5)\n",
             p95, p95 / raw_p95);
  return 0;
}
