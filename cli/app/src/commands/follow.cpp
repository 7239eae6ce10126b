#include "commands/follow.hpp"

#include <fmt/core.h>
#include <spdlog/spdlog.h>
#include "orvane/base/fmt_extern.hpp"
#include "orvane/cli_tree/display.hpp"

#include <array>
#include <thread>

#include "app/meeting_rules.hpp"
#include "app/output.hpp"
#include "app/policy.hpp"
#include "commands/process_queue.hpp"
#include "orvane/base/data_files.hpp"
#include "orvane/base/paths.hpp"
#include "orvane/base/util/files.hpp"
#include "orvane/config/config.hpp"
#include "orvane/dictation/desktop_control.hpp"
#include "orvane/jobs/job_record.hpp"
#include "orvane/jobs/note_drafts.hpp"
#include "orvane/jobs/queue.hpp"
#include "orvane/jobs/session_notes.hpp"
#include "orvane/jobs/status.hpp"
#include "orvane/search/authorized_read.hpp"

namespace orvane::cli_app {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 10> state_labels = {
    "queued", "transcribing", "transcript-ready", "diarizing", "summarizing",
    "saving", "needs-review", "nothing-to-transcribe", "complete", "failed"};
constexpr std::array<std::string_view, 4> mode_labels = {"meeting", "quick thought", "dictation", "live transcript"};
constexpr std::array<std::string_view, 4> default_titles = {"Meeting recording", "Quick thought", "Dictation",
                                                            "Live transcript"};

std::string_view mode_label(storage::RecordingMode mode) { return mode_labels[static_cast<std::size_t>(mode)]; }

nlohmann::ordered_json or_null(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Waits while `owner` holds `path`: until it lets the file go, ends without letting go
// (killed, or crashed: nothing would ever remove the file then), or `limit` passes.
storage::pid::Holding wait_for_release(const fs::path& path, const storage::Holder& owner,
                                       std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    const storage::pid::Holding now = storage::pid::holding_of(path, owner);
    if (now != storage::pid::Holding::Held || std::chrono::steady_clock::now() - started >= limit) return now;
    std::this_thread::sleep_for(step);
    err(".");
  }
}

std::string ended_without_finishing(std::string_view what, std::uint32_t owner, std::string_view next) {
  return fmt::format("{} process (PID {}) ended without finishing; {} recovers what it left", what, owner, next);
}

std::string job_text_view(const jobs::ProcessingJob& job) {
  std::string text = fmt::format("{}  {}  {}\n", job.id, state_labels[static_cast<std::size_t>(job.state)],
                                 job.title.value_or(std::string(default_titles[static_cast<std::size_t>(job.mode)])));
  text += fmt::format("  mode: {}\n", mode_label(job.mode));
  if (job.stage) text += fmt::format("  stage: {}\n", *job.stage);
  if (job.output_path) text += fmt::format("  output: {}\n", job.output_path->string());
  if (job.word_count) text += fmt::format("  words: {}\n", *job.word_count);
  if (job.error) text += fmt::format("  error: {}\n", *job.error);
  text += fmt::format("  created: {}\n", base::timefmt::format_rfc3339(job.created_at));
  text += fmt::format("  audio: {}\n\n", job.audio_path.string());
  return text;
}

// Asks the holder of `pid_file` to stop: the stop request, which its holder reads
// wherever it runs, and the termination signal when the kernel shows that holder here
// (never to the desktop program, whose stop is the request alone). Refused, with nothing
// to wait for, when the holder is another user's.
CliResult<> ask_to_stop(const fs::path& pid_file, const storage::Holder& owner, std::string_view what) {
  if (auto written = storage::pid::request_stop_sentinel("stop"); !written)
    return std::unexpected(CliError(fmt::format("failed to write stop sentinel: {}", written.error().text())));
  if (dictation::desktop_control::desktop_app_owns_pid(owner.pid)) {
    spdlog::info("{} is owned by the desktop app; using sentinel-only stop pid={}", what, owner.pid);
    return {};
  }
  auto signalled = storage::pid::terminate_holder(pid_file, owner);
  if (!signalled && signalled.error().kind() == IoErrorKind::PermissionDenied)
    return std::unexpected(CliError(signalled.error().text()));
  if (!signalled) spdlog::info("{}: {}; the stop request ends it", what, signalled.error().text());
  return {};
}

CliResult<> stop_live_transcript(std::chrono::milliseconds limit) {
  const fs::path pid_file = base::data_dir() / base::data_files::live_transcript_pid;
  const auto owner = storage::pid::holder(pid_file);
  if (!owner) {
    err("No recording or live transcript in progress.\n");
    return {};
  }
  err(fmt::format("Stopping live transcript (PID {})...\n", owner->pid));
  if (auto asked = ask_to_stop(pid_file, *owner, "live transcript"); !asked) return asked;
  err("Finalizing live transcript");
  const auto held = wait_for_release(pid_file, *owner, limit, std::chrono::milliseconds(500));
  err("\n");
  if (held == storage::pid::Holding::Abandoned)
    return std::unexpected(CliError(ended_without_finishing("live transcript", owner->pid, "the next live transcript")));
  if (held == storage::pid::Holding::Held)
    return std::unexpected(CliError("live transcript process did not stop within 30 seconds"));
  err("Live transcript stopped.\n");
  return {};
}

// What a recorder left for the stopper, else the first active job as a queued answer.
CliResult<> report_stopped_recording() {
  const fs::path result = base::data_dir() / "last-result.json";
  if (base::util::exists_no_follow(result)) {
    auto text = base::util::read_file(result);
    if (!text) return std::unexpected(CliError::from_io(text.error()));
    if (auto shown = out(*text + "\n"); !shown) return shown;
    std::error_code ec;
    fs::remove(result, ec);
    return {};
  }
  const auto active = jobs::display_jobs(std::nullopt, false);
  if (active.empty()) {
    err("Recording stopped but no result file found.\n");
    return {};
  }
  const auto& job = active.front();
  nlohmann::ordered_json answer;
  answer["job_id"] = job.id;
  answer["mode"] = std::string(storage::recording_mode_name(job.mode));
  answer["status"] = "queued";
  answer["title"] = or_null(job.title);
  return out_json(answer);
}

// Stops the recording that runs, else the live transcript, and says what came of it.
CliResult<> stop_what_runs(const StopWaits& waits) {
  auto observed = storage::pid::check_recording_observed();
  if (!observed) return std::unexpected(CliError::from_core(observed.error()));
  if (!observed->owner) return stop_live_transcript(waits.live);
  const storage::Holder owner = *observed->owner;
  const auto meta = storage::pid::read_recording_metadata();
  const storage::RecordingMode mode = meta ? meta->mode : storage::RecordingMode::Meeting;
  err(fmt::format("Stopping recording (PID {})...\n", owner.pid));
  if (auto asked = ask_to_stop(storage::pid::recording_pid_path(), owner, "recording"); !asked) return asked;
  err(fmt::format("Processing {}", mode_label(mode)));
  const auto held = wait_for_release(storage::pid::recording_pid_path(), owner, waits.recording, std::chrono::seconds(1));
  err("\n");
  if (held == storage::pid::Holding::Abandoned)
    return std::unexpected(CliError(ended_without_finishing("recording", owner.pid, "the next recording")));
  if (held == storage::pid::Holding::Held)
    return std::unexpected(CliError("recording process did not stop within 120 seconds"));
  return report_stopped_recording();
}

}  // namespace

std::optional<std::string> restricted_stage_label(std::string_view stage) {
  std::string reduced;
  for (char c : stage) {
    if (c >= 'A' && c <= 'Z') reduced += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) reduced += c;
  }
  struct Label {
    std::string_view reduced, label;
  };
  constexpr std::array<Label, 12> labels = {{
      {"saving", "Saving"},
      {"savingartifact", "Saving"},
      {"needsreview", "Needs review"},
      {"needsreviewrawcapturepreserved", "Needs review"},
      {"transcribing", "Transcribing"},
      {"transcribingaudio", "Transcribing"},
      {"transcribingmeeting", "Transcribing"},
      {"transcriptready", "Transcript ready"},
      {"transcriptreadyenrichingartifact", "Transcript ready"},
      {"processingfailed", "Failed"},
      {"generatingsummary", "Generating summary"},
      {"separatingspeakers", "Separating speakers"},
  }};
  for (const auto& l : labels)
    if (l.reduced == reduced) return std::string(l.label);
  if (reduced == "queuedforprocessing") return "Queued for processing";
  return std::nullopt;
}

bool canonical_job_id(std::string_view id) {
  std::array<std::string_view, 4> parts;
  std::size_t count = 0;
  while (true) {
    const auto dash = id.find('-');
    if (count == 4) return false;
    parts[count++] = id.substr(0, dash);
    if (dash == std::string_view::npos) break;
    id.remove_prefix(dash + 1);
  }
  auto digits = [](std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
      if (c < '0' || c > '9') return false;
    return true;
  };
  return count == 4 && parts[0] == "job" && parts[1].size() == 17 && digits(parts[1]) && digits(parts[2]) &&
         digits(parts[3]);
}

nlohmann::ordered_json restricted_job_entry(const jobs::ProcessingJob& job, std::size_t position) {
  // Keys in ascending order, as any object assembled key by key.
  nlohmann::ordered_json entry;
  entry["id"] = canonical_job_id(job.id) ? job.id : fmt::format("job-{}", position);
  const auto stage = jobs::default_stage(job.state);
  entry["stage"] = stage ? nlohmann::ordered_json(std::string(*stage)) : nlohmann::ordered_json(nullptr);
  entry["state"] = std::string(json::EnumForms<jobs::JobState>::forms[static_cast<std::size_t>(job.state)]);
  return entry;
}

// `status` and `jobs` start the worker a waiting job lacks before they look, so what they
// say of the queue is so once they have said it.
CliResult<> cmd_status() {
  start_queue_worker_or_say();
  const jobs::RecordingStatus status = jobs::pid::recording_status();
  if (restricted_policy_allows()) return out_json(to_json(status));
  nlohmann::ordered_json reduced;
  reduced["processing"] = status.processing;
  reduced["processing_job_count"] = status.processing_job_count;
  const auto label = status.processing_stage ? restricted_stage_label(*status.processing_stage) : std::nullopt;
  reduced["processing_stage"] = or_null(label);
  reduced["recording"] = status.recording;
  reduced["recording_mode"] = status.recording_mode
                                  ? nlohmann::ordered_json(std::string(storage::recording_mode_name(*status.recording_mode)))
                                  : nlohmann::ordered_json(nullptr);
  return out_json(reduced);
}

CliResult<> cmd_jobs(bool all, bool json, std::size_t limit) {
  start_queue_worker_or_say();
  const auto list = jobs::display_jobs(limit, all);
  if (restricted_policy_allows()) {
    if (json) {
      auto array = nlohmann::ordered_json::array();
      for (const auto& job : list) {
        // The record as stored, its files as this process opens them.
        auto shown = nlohmann::ordered_json::parse(jobs::job_text(job));
        shown["audio_path"] = job.audio_path.string();
        if (job.output_path) shown["output_path"] = job.output_path->string();
        array.push_back(std::move(shown));
      }
      return out_json(array);
    }
    if (list.empty()) return out("No processing jobs.\n");
    std::string text;
    for (const auto& job : list) text += job_text_view(job);
    return out(text);
  }
  auto entries = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < list.size(); ++i) entries.push_back(restricted_job_entry(list[i], i + 1));
  if (json) return out_json(entries);
  if (entries.empty()) return out("No processing jobs.\n");
  std::string text;
  for (const auto& e : entries)
    text += fmt::format("{}  {}  {}\n", e["id"].is_string() ? e["id"].get<std::string>() : "job",
                        e["state"].is_string() ? e["state"].get<std::string>() : "unknown",
                        e["stage"].is_string() ? e["stage"].get<std::string>() : "Processing");
  return out(text);
}

CliResult<> cmd_stop(const StopWaits& waits) {
  // What the stopped capture queued has a worker, whatever became of the one its own
  // process started (a recording in a pid namespace takes its worker with it).
  auto stopped = stop_what_runs(waits);
  start_queue_worker_or_say();
  return stopped;
}


CliResult<> cmd_note(const std::string& text, const std::optional<fs::path>& meeting, const config::Config& config) {
  if (meeting) {
    const bool allowed = restricted_policy_allows();
    if (!allowed)
      return std::unexpected(CliError("meeting mutation is unavailable under the active assistant policy"));
    // A slug, a file name or a path, as every command that takes a meeting reads it.
    auto named = resolve_meeting_arg(meeting->native(), config, "meeting");
    if (!named) return std::unexpected(std::move(named.error()));
    auto snapshot = search::read_authorized_meeting(*named, config, allowed);
    if (!snapshot) return std::unexpected(CliError::from_core(snapshot.error()));
    if (auto same = snapshot->reauthorize_exact(config, allowed); !same)
      return std::unexpected(CliError::from_core(same.error()));
    if (auto added = jobs::note_drafts::annotate_meeting(snapshot->path, text); !added)
      return std::unexpected(CliError(added.error().text()));
    err(fmt::format("Note added to {}\n", cli_tree::escape_controls(snapshot->path.native())));
    return {};
  }
  auto added = restricted_policy_allows() ? jobs::session_notes::add_note(text) : jobs::session_notes::add_recording_note(text);
  if (!added) return std::unexpected(CliError(added.error().text()));
  err(*added + "\n");
  return {};
}

}  // namespace orvane::cli_app
